// Filter mode: "only matching lines" beside the pane's search box shows the
// lines of the whole file that hold the text, with context, read from the
// node (action=log&grep=...) one answer at a time as the reader scrolls,
// the gaps between them marked; while following, lines written since are
// filtered too; Esc goes back to the full log at the line the reader was
// at; a line longer than 4 KiB is cut and marked.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const IDS = ['f-1', 'f-2', 'f-3', 'f-4', 'f-5'];
const rig = useRig({
  ready: async () => {
    rig.setJobs({
      ok: true,
      counts: { running: IDS.length },
      jobs: IDS.map((id) => ({ id, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 })),
    });
  },
  context: { viewport: { width: 1280, height: 800 } },
});

// Lines of 64 bytes: line i starts at byte 64 * (i - 1); every `every`th
// one is a warning.
const line = (i, every = 10) => `${i % every === 0 ? 'WARN' : 'info'} line ${String(i).padStart(7, '0')} `.padEnd(63, '.') + '\n';
const lines = (from, to, every) => {
  let s = '';
  for (let i = from; i <= to; i++) s += line(i, every);
  return s;
};
const grepQueries = (api) => api.filter((c) => c.query.includes('&grep=')).map((c) => c.query.replace(/&pwd=.*$/, ''));
// What the pane shows: each line's text, each mark's words.
const shown = (page) =>
  page.$$eval('#out .lp-body > *', (els) =>
    els.map((e) => (e.classList.contains('lpf-line') ? (e.classList.contains('lpf-ctx') ? '  ' : '> ') + e.textContent.replace(/\n$/, '') : e.getAttribute('data-note')))
  );
const count = (page) => page.$eval('#lpCount', (c) => c.textContent);

async function select(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
}
async function poll(page) {
  await andWait(page, 2, () => page.clock.runFor(3000));
}
// Types `q` into the box and turns filter mode on (its first answer read).
async function filter(page, q, ctx = 0) {
  await page.fill('#lpFind', q);
  if (ctx) await page.selectOption('#lpCtx', String(ctx));
  await andWait(page, 1, () => page.click('#lpOnly'));
}

test('only the matching lines with context, the gaps marked; while following, new lines filtered too', async () => {
  const id = 'f-1';
  const file = `jobs/running/${id}.log`;
  rig.writeHomeFile(file, lines(1, 40));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await filter(page, 'warn', 2);
  assert.deepEqual(grepQueries(api), [`action=log&view=log&id=${id}&grep=warn&icase=1&context=2&from=0`]);
  assert.equal(await page.$eval('#lpOnly', (b) => b.getAttribute('aria-pressed')), 'true');
  const ctx = (i) => '  ' + line(i).trimEnd();
  const hit = (i) => '> ' + line(i).trimEnd();
  // A gap's bytes: the lines between, LFs included.
  const gap = (n) => `\u2026 ${n} B without a match \u2026`;
  // Lines 8..12, 18..22, 28..32, 38..40: between them six lines of 64 bytes.
  const want = [
    gap(7 * 64), ctx(8), ctx(9), hit(10), ctx(11), ctx(12),
    gap(5 * 64), ctx(18), ctx(19), hit(20), ctx(21), ctx(22),
    gap(5 * 64), ctx(28), ctx(29), hit(30), ctx(31), ctx(32),
    gap(5 * 64), ctx(38), ctx(39), hit(40),
  ];
  assert.deepEqual(await shown(page), want);
  assert.equal(await count(page), '4 lines', 'the whole file was read');
  // The full log's controls are off meanwhile.
  assert.deepEqual(await page.$$eval('#lpStart, #lpEnd, #lpFindAll', (bs) => bs.map((b) => b.disabled)), [true, true, true]);

  // A poll at the end asks from the last matching line, which still lacks
  // its context after it, and the new lines come in with their context;
  // a poll without growth changes nothing.
  await page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight));
  rig.appendHomeFile(file, lines(41, 52));
  await poll(page);
  assert.equal(grepQueries(api).at(-1), `action=log&view=log&id=${id}&grep=warn&icase=1&context=2&from=${39 * 64}`);
  assert.deepEqual(await shown(page), [...want, ctx(41), ctx(42), gap(5 * 64), ctx(48), ctx(49), hit(50), ctx(51), ctx(52)]);
  assert.equal(await count(page), '5 lines');
  await poll(page);
  assert.equal(grepQueries(api).at(-1), `action=log&view=log&id=${id}&grep=warn&icase=1&context=2&from=${52 * 64}`);
  assert.equal((await shown(page)).length, want.length + 8);

  // Each line's link is the full log's line link; the arrows go from
  // line to line over the gap marks.
  await page.focus('#out');
  await page.$eval('#out', (o) => {
    o.scrollTop = 0;
    o.scrollIntoView({ block: 'start' });
  });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lpLink');
  const at = () => page.$eval('#lpLink', (a) => Number(/at=(\d+)$/.exec(a.getAttribute('href'))[1]));
  assert.equal(await at(), 7 * 64);
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 17 * 64, 'line 18, after the gap');
  await page.keyboard.press('Enter');
  assert.equal(new URL(page.url()).hash, `#job=${id}&at=${17 * 64}`);
  assert.equal(await page.evaluate(() => [...CSS.highlights.get('lp-line')][0].toString()), line(18).trimEnd());
  assert.deepEqual(errors, []);
});

test('Esc in the box: the full log again, at the line the reader was at', async () => {
  // 20000 lines, 1.2 MB: a warning every 100 lines.
  const id = 'f-2';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(1, 20000, 100));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await filter(page, 'WARN');
  assert.equal(await count(page), '200 lines');
  // The reader scrolls until the 120th warning (line 12000) is the top line.
  await page.$eval('#out', (o) => {
    const el = o.querySelectorAll('.lpf-line')[119];
    o.scrollTop += el.getBoundingClientRect().top - o.getBoundingClientRect().top;
  });
  await andWait(page, 1, () => page.press('#lpFind', 'Escape'));
  const at = 11999 * 64;
  assert.equal(api.filter((c) => c.query.startsWith('action=log')).at(-1).query, `action=log&view=log&id=${id}&after=${at - 65536}`);
  assert.equal(await page.$eval('#lpOnly', (b) => b.getAttribute('aria-pressed')), 'false');
  assert.equal(await page.$eval('#lpFind', (b) => b.value), 'WARN', 'the text stays, searched in the full log');
  assert.equal(new URL(page.url()).hash, `#job=${id}&at=${at}`);
  assert.equal(await page.$$eval('#out .lpf-line', (l) => l.length), 0);
  // The line is in view, a third of the way down, highlighted.
  const y = await page.evaluate(() => {
    const hl = window.__runnerPage.lpLinkHl;
    const o = document.getElementById('out').getBoundingClientRect();
    return { top: hl.range.getBoundingClientRect().top - o.top, text: hl.range.toString(), h: o.height };
  });
  assert.equal(y.text, line(12000, 100).trimEnd());
  assert.ok(y.top > 0 && y.top < y.h / 2, `in view: ${JSON.stringify(y)}`);
  assert.notEqual(await count(page), '200 lines');

  // Clearing the box with the toggle on is the same way back; the toggle
  // stays on for the next text.
  await andWait(page, 1, () => page.click('#lpOnly'));
  assert.equal(await count(page), '200 lines');
  await page.$eval('#out', (o) => {
    const el = o.querySelectorAll('.lpf-line')[49];
    o.scrollTop += el.getBoundingClientRect().top - o.getBoundingClientRect().top;
  });
  await andWait(page, 1, () => page.fill('#lpFind', ''));
  assert.equal(new URL(page.url()).hash, `#job=${id}&at=${4999 * 64}`);
  assert.equal(await page.$eval('#lpOnly', (b) => b.getAttribute('aria-pressed')), 'true');
  assert.deepEqual(errors, []);
});

test('read one answer at a time as the reader scrolls, the count saying whether all was read', async () => {
  // 3000 warnings: the node sends 1000 matching lines an answer.
  const id = 'f-3';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(1, 3000, 1));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await filter(page, 'warn');
  assert.equal(grepQueries(api).length, 1, 'one screen: one answer');
  assert.equal(await count(page), '1000+ lines');
  assert.match(await page.$eval('#out .lpf-end', (e) => e.getAttribute('data-note')), /^\u2026 searched 62\.5 KB of 187\.5 KB, more as you scroll$/);
  await andWait(page, 1, () => page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight)));
  assert.equal(grepQueries(api).at(-1), `action=log&view=log&id=${id}&grep=warn&icase=1&from=${1000 * 64}`);
  await andWait(page, 1, () => page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight)));
  assert.equal(await count(page), '3000 lines');
  assert.equal(grepQueries(api).length, 3);
  assert.equal(await page.$('#out .lpf-end'), null, 'nothing after the last line');
  const texts = await page.$$eval('#out .lpf-line', (l) => l.map((e) => e.textContent));
  assert.equal(texts.join(''), lines(1, 3000, 1), 'every line once, in order');
  assert.deepEqual(errors, []);
});

test('a line longer than 4 KiB is cut and marked, the gap after it counted from the cut', async () => {
  const id = 'f-4';
  const long = 'WARN ' + '\u00e9'.repeat(3000) + '\n';  // 6006 bytes
  rig.writeHomeFile(`jobs/running/${id}.log`, 'first\n' + long + 'next\nWARN short\n');
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await filter(page, 'warn');
  const items = await page.$$eval('#out .lp-body > *', (els) =>
    els.map((e) => ({ text: e.textContent, note: e.getAttribute('data-note'), cut: e.querySelector('.lpf-cut')?.getAttribute('data-note') ?? null }))
  );
  // 4096 bytes: "WARN " and 2045 whole characters of two bytes, the cut
  // before the character that would not fit.
  assert.equal(items[1].text, 'WARN ' + '\u00e9'.repeat(2045) + '\n');
  assert.equal(items[1].cut, '\u2026 cut: the line is longer than 4 KiB');
  assert.equal(items[0].note, '\u2026 6 B without a match \u2026');
  // From the end of what was shown (6 + 4095) to the next line shown
  // (6 + 6006 + 5): the line's rest, its LF and "next".
  // 1916 bytes.
  assert.equal(items[2].note, '\u2026 1.9 KB to the next line shown, the rest of the cut line included \u2026');
  assert.equal(items[3].text, 'WARN short\n');
  assert.equal(await count(page), '2 lines');
  assert.deepEqual(errors, []);
});

test('a keyboard user: Alt+Enter in the box turns filter mode on and off; another job is filtered too', async () => {
  const id = 'f-5';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(1, 30));
  rig.writeHomeFile(`jobs/running/f-1.log`, lines(1, 20));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await page.fill('#lpFind', 'warn');
  await andWait(page, 1, () => page.press('#lpFind', 'Alt+Enter'));
  assert.equal(await count(page), '3 lines');
  assert.equal(await page.$eval('#lpFind', (b) => b.value), 'warn');
  // Another job: its file, filtered.
  await select(page, 'f-1');
  assert.equal(grepQueries(api).at(-1), 'action=log&view=log&id=f-1&grep=warn&icase=1&from=0');
  assert.equal(await count(page), '2 lines');
  await andWait(page, 1, () => page.press('#lpFind', 'Alt+Enter'));
  assert.equal(await page.$$eval('#out .lpf-line', (l) => l.length), 0);
  assert.deepEqual(errors, []);
});
