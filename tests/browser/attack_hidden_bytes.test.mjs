// Attack: hidden log content. The pane follows a log from the end of the
// window it has, so a zero byte that ended a window's text would hide
// whatever a job wrote after it, with no gap to say so. Every zero byte
// is a visible, named mark in the pane and the text after it is shown, in
// the first window, in text appended while following and in earlier text
// loaded on demand; colours, line breaks and search carry on across it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
  shared: true,
  ready: async () => {
    const job = (id) => ({ id, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 });
    rig.setJobs({ ok: true, counts: { running: 2 }, jobs: [job('z-1'), job('z-2')] });
  },
});

// The pane's text as the reader sees it: a run of zero bytes is one mark,
// the symbol for NUL, with the count when there is more than one.
const shown = (bytes) =>
  bytes
    .replace(/\x1b\[[0-9;]*m/g, '')
    .replace(/\0+/g, (run) => (run.length === 1 ? '\u2400' : `\u2400\u00d7${run.length}`));
const bodyText = (page) => page.$eval('#out .lp-body', (b) => b.textContent);
const marks = (page) =>
  page.$$eval('#out .lp-nul', (ms) => ms.map((m) => [m.textContent, m.getAttribute('role'), m.getAttribute('aria-label')]));
// The pane's windows (the error and warning marks, read beside them, left out).
const logQueries = (api) => api.filter((c) => c.query.startsWith('action=log') && !c.query.includes('&marks=1')).map((c) => c.query.replace(/^action=log&view=\w+&id=[^&]+&/, ''));

test('attack: text after a zero byte is shown, with the byte marked, first window, followed and paged', async () => {
  // Earlier than the first window (the last 256 KiB): a zero byte in a
  // coloured line and one that ends a line.
  const earlier = 'early one\n\x1b[31mred\0still red\x1b[0m plain\nends in zero\0\n' + 'e'.repeat(39) + '\n';
  const filler = Array.from({ length: 4000 }, (_, i) => `filler ${String(i).padStart(5, '0')}`.padEnd(79, '.') + '\n').join('');
  const tail = 'tail line\0after zero, hidden no more\n\0line starts with zero\nrun\0\0\0\0of four\nlast line\n';
  const file = earlier + filler + tail;
  assert.ok(file.length - 262144 > earlier.length && file.length < 2 * 262144, 'the earlier part lies before the first window, and one page back');
  rig.writeHomeFile('jobs/running/z-1.log', file);

  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await andWait(page, 1, () => page.click('#rows tr[data-id="z-1"] td:nth-child(2)'));
  const start = file.length - 262144;
  assert.equal(await bodyText(page), shown(file.slice(start)), 'the first window whole: nothing after a zero byte is missing');
  assert.equal(await page.$$eval('#out .lp-gap', (g) => g.length), 0, 'no gap');

  // Followed: zero bytes in appended text, one cut between two polls.
  const poll = () => andWait(page, 2, () => page.clock.runFor(3000));
  rig.appendHomeFile('jobs/running/z-1.log', 'appended\0after append\nhalf\0');
  await poll();
  rig.appendHomeFile('jobs/running/z-1.log', '\0rest\n');
  await poll();
  const size = fs.statSync(`${rig.home}/jobs/running/z-1.log`).size;
  assert.equal(logQueries(api).at(-1), `from=${size - 6}`, 'followed from the end of what came, not past it');
  await poll();
  assert.equal(logQueries(api).at(-1), `from=${size}`);

  // Paged: the earlier text, zero bytes and colours in it.
  await andWait(page, 1, () => page.click('#out .lp-head button'));
  const appended = 'appended\0after append\nhalf\0\0rest\n';
  // The zero byte cut between two polls: one mark on each side of the cut.
  const want = shown(file + appended).replace('half\u2400\u00d72rest', 'half\u2400\u2400rest');
  assert.equal(await bodyText(page), want);
  assert.equal(await page.$$eval('#out .lp-head', (h) => h.length), 0, 'the whole file is shown');
  assert.deepEqual(await marks(page), [
    ...Array(2).fill(['\u2400', 'img', 'zero byte']),
    ...Array(2).fill(['\u2400', 'img', 'zero byte']),
    ['\u2400\u00d74', 'img', '4 zero bytes'],
    ...Array(3).fill(['\u2400', 'img', 'zero byte']),
  ]);
  // The colour goes on after the mark; every line is its own line.
  assert.deepEqual(await page.$$eval('#out .lp-body .a-f1', (s) => s.map((x) => x.textContent)), ['red', 'still red']);
  const lines = (await bodyText(page)).split('\n');
  for (const l of ['\u2400line starts with zero', 'ends in zero\u2400', 'tail line\u2400after zero, hidden no more', 'run\u2400\u00d74of four']) {
    assert.ok(lines.includes(l), l);
  }

  // Search finds text after zero bytes, across the whole pane.
  await page.fill('#lpFind', 'after');
  assert.equal(await page.$eval('#lpCount', (c) => c.textContent.replace(/^\d+/, 'n')), 'n / 2');
  await page.fill('#lpFind', 'zero');
  assert.equal(await page.$eval('#lpCount', (c) => c.textContent.replace(/^\d+/, 'n')), 'n / 3');

  // The marks pass the accessibility checks in both themes.
  await page.clock.resume();
  await page.evaluate(AXE);
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => window.qzApplyTheme(t), theme);
    const found = await page.evaluate(async () => {
      const r = await window.axe.run({ include: [document.getElementById('out')] }, { runOnly: ['wcag2a', 'wcag2aa'] });
      return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
    assert.deepEqual(found, [], theme);
  }
  assert.deepEqual(errors, []);
});

test('attack: a zero byte in event and trace lines is marked, and the rows after it are there', async () => {
  rig.writeHomeFile('jobs/running/z-2.trace.jsonl', '{"ts":1,"type":"a"}\n\0{"ts":2}\nraw\0line\n{"ts":3,"type":"c"}\n');
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await andWait(page, 1, () => page.click('#rows tr[data-id="z-2"] td:nth-child(2)'));
  await andWait(page, 1, () => page.click('.tabs button[data-v="trace"]'));
  const rows = await page.$$eval('#out .lp-evg > *', (rs) => rs.map((r) => (r.matches('.lp-ev') ? 'ev:' + r.querySelector('summary').textContent : 'raw:' + r.textContent)));
  assert.deepEqual(rows, ['ev:1970-01-01T00:00:01.000Z a', 'raw:\u2400{"ts":2}', 'raw:raw\u2400line', 'ev:1970-01-01T00:00:03.000Z c']);
  assert.equal(await page.$$eval('#out .lp-nul', (m) => m.length), 2);
});

test('attack: an event line the page cannot summarise hides none of the rows after it', async () => {
  const deep = '{"ts":2,"type":"deep","v":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
  const lines = ['{"ts":1,"type":"a"}', deep, '{"ts":3,"type":"odd","status":{"toString":1},"level":{"valueOf":{}}}', '{"ts":4,"type":"last"}'];
  rig.writeHomeFile('work/z-2/.kestrune/sessions/z-2/events.jsonl', lines.join('\n') + '\n');
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await andWait(page, 1, () => page.click('#rows tr[data-id="z-2"] td:nth-child(2)'));
  await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
  const kinds = await page.$$eval('#out .lp-ev .lp-k', (k) => k.map((x) => x.textContent));
  assert.deepEqual(kinds, ['a', 'deep', 'odd', 'last']);
  assert.equal(await page.$eval('#out .lp-ev:nth-child(2) .lp-s', (s) => s.textContent), 'v=(nested too deeply to show)');
  await page.click('#out .lp-ev:nth-child(2) summary');
  // The row is filled on its toggle event, a task after the click.
  await page.waitForSelector('#out .lp-ev:nth-child(2) .lp-json');
  assert.equal(await page.$eval('#out .lp-ev:nth-child(2) .lp-json', (j) => j.textContent), '(nested too deeply to show)');
  assert.deepEqual(errors, []);
});
