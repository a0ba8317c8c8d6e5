// The log pane as a viewer: following a log by offset (append, gap,
// restart) without touching what is shown, earlier text, download, search,
// terminal colours and hostile text, and event rows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const IDS = ['f-1', 'g-1', 'e-1', 'e-2', 'd-1', 's-1', 'c-1', 'ev-1'];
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

const lines = (tag, n) => Array.from({ length: n }, (_, i) => `${tag} line ${i + 1}`).join('\n') + '\n';
const bodyText = (page) => page.$eval('#out .lp-body', (b) => b.textContent);
// The pane's windows (the error and warning marks, read beside them, left out).
const logQueries = (api) => api.filter((c) => c.query.startsWith('action=log') && !c.query.includes('&marks=1')).map((c) => c.query);

async function select(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
}
// One turn of the page's own poll: the list, then the selected job's text.
async function poll(page) {
  await andWait(page, 2, () => page.clock.runFor(3000));
}

// Records every change in the detail card from now on.
function watchCard(page) {
  return page.evaluate(() => {
    const card = document.getElementById('out').closest('.card');
    window.__muts = [];
    window.__mo = new MutationObserver((ms) => window.__muts.push(...ms));
    window.__mo.observe(card, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}
const changes = (page) =>
  page.evaluate(() =>
    [...window.__muts, ...window.__mo.takeRecords()].map((m) => ({
      type: m.type,
      target: m.target.nodeType === 1 ? m.target.className || m.target.id : '#text',
      added: m.addedNodes.length,
      removed: m.removedNodes.length,
    }))
  );

// The top of the line holding `needle`, relative to the pane's top.
const lineTop = (page, needle) =>
  page.evaluate((s) => {
    const out = document.getElementById('out');
    const w = document.createTreeWalker(out.querySelector('.lp-body'), NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      const i = n.data.indexOf(s);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + s.length);
      return r.getBoundingClientRect().top - out.getBoundingClientRect().top;
    }
    return null;
  }, needle);

describe('following by offset', () => {
  test('an unchanged log changes nothing; new text is appended; a selection survives', async () => {
    const first = lines('f-1', 50);
    rig.writeHomeFile('jobs/running/f-1.log', first);
    const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'f-1');
    assert.equal(await bodyText(page), first);
    await page.evaluate(() => {
      const t = document.createTreeWalker(document.querySelector('#out .lp-body'), NodeFilter.SHOW_TEXT).nextNode();
      const i = t.data.indexOf('f-1 line 10');
      const r = document.createRange();
      r.setStart(t, i);
      r.setEnd(t, i + 11);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
    });
    await watchCard(page);
    await poll(page);
    await poll(page);
    assert.deepEqual(await changes(page), [], 'two polls of an unchanged log');
    const size = Buffer.byteLength(first);
    assert.deepEqual(logQueries(api), [
      'action=log&view=log&id=f-1&from=0',
      `action=log&view=log&id=f-1&from=${size}`,
      `action=log&view=log&id=f-1&from=${size}`,
    ]);

    rig.appendHomeFile('jobs/running/f-1.log', 'appended \u00e9\n');
    await poll(page);
    assert.equal(await bodyText(page), first + 'appended \u00e9\n');
    assert.deepEqual(await changes(page), [{ type: 'childList', target: 'lp-body', added: 1, removed: 0 }]);
    assert.equal(await page.evaluate(() => getSelection().toString()), 'f-1 line 10');
    await poll(page);
    assert.equal(logQueries(api).at(-1), `action=log&view=log&id=f-1&from=${size + 12}`);
    assert.deepEqual(errors, []);
  });

  test('a gap is marked with the bytes skipped; a file cut short starts over', async () => {
    rig.writeHomeFile('jobs/running/g-1.log', 'start\n');
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'g-1');
    // 300000 bytes in one poll: the first 37856 of them fall out of the window.
    rig.appendHomeFile('jobs/running/g-1.log', 'x'.repeat(299996) + 'END\n');
    await poll(page);
    assert.equal(await bodyText(page), 'start\n\u2026 37.0 KB skipped' + 'x'.repeat(262140) + 'END\n');
    assert.equal(await page.$$eval('#out .lp-gap', (g) => g.length), 1);

    rig.writeHomeFile('jobs/running/g-1.log', 'fresh\n');
    await poll(page);
    assert.equal(await bodyText(page), 'fresh\n');
    assert.equal(await page.$$eval('#out .lp-gap, #out .lp-head', (g) => g.length), 0);
    rig.appendHomeFile('jobs/running/g-1.log', 'more\n');
    await poll(page);
    assert.equal(await page.$eval('#out', (o) => o.textContent), 'fresh\nmore\n');

    // Past the pane's limit, a reader at the end gets the tail anew on
    // the next poll, so a pane left following does not grow without end.
    await page.evaluate(() => __runnerPage.limitPaneChars(20));
    rig.appendHomeFile('jobs/running/g-1.log', 'x'.repeat(30) + '\n');
    await poll(page);
    await watchCard(page);
    await poll(page);
    assert.equal(logQueries(api).at(-1), 'action=log&view=log&id=g-1&from=0');
    assert.equal(await bodyText(page), 'fresh\nmore\n' + 'x'.repeat(30) + '\n');
    assert.ok((await changes(page)).some((c) => c.target === 'out' && c.removed > 0), 'drawn anew');
  });
});

describe('earlier text', () => {
  test('loading it keeps the line being read in place, up to the whole file', async () => {
    // 9792 lines of 64 bytes: 626688 bytes, two windows and 100 KiB.
    const line = (i) => `e-1 line ${String(i).padStart(6, '0')} `.padEnd(63, '.') + '\n';
    const whole = Array.from({ length: 9792 }, (_, i) => line(i + 1)).join('');
    rig.writeHomeFile('jobs/running/e-1.log', whole);
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'e-1');
    assert.equal(await page.$eval('#out .lp-note', (n) => n.textContent), '\u2026 356.0 KB earlier');
    assert.ok((await bodyText(page)).startsWith(line(364544 / 64 + 1)));

    // The reader scrolls up to the control and clicks it: the lines at the
    // top of the pane stay where they are, the earlier text above them.
    const loadEarlier = async (read) => {
      await page.$eval('#out', (o) => (o.scrollTop = 0));
      const before = await lineTop(page, read);
      await andWait(page, 1, () => page.click('#out .lp-head button'));
      const now = await lineTop(page, read);
      assert.ok(Math.abs(now - before) <= 1, `${read} stays where it was: ${before} -> ${now}`);
    };
    await loadEarlier('e-1 line 005699');
    assert.equal(await page.$eval('#out .lp-note', (n) => n.textContent), '\u2026 100.0 KB earlier');
    assert.ok((await bodyText(page)).startsWith(line(102400 / 64 + 1)));
    await loadEarlier('e-1 line 001603');
    assert.equal(await page.$$eval('#out .lp-head', (h) => h.length), 0, 'nothing earlier is left');
    assert.equal(await bodyText(page), whole);
  });

  test('event rows: the line cut at the window start is completed', async () => {
    const ev = (i) => JSON.stringify({ ts: '2030-01-01T00:00:00.000Z', type: 'tool_use', seq: i, text: 'y'.repeat(50 + (i % 7)) });
    const all = Array.from({ length: 4000 }, (_, i) => ev(i + 1));
    rig.writeHomeFile('work/e-2/.kestrune/sessions/e-2/events.jsonl', all.join('\n') + '\n');
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'e-2');
    await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
    // Rows far from the view are made as scrolling nears them: every row
    // is made before the rows are read.
    const seqs = async () => {
      await page.evaluate(() => __runnerPage.evFillAll(__runnerPage.lp.body));
      return page.$$eval('#out .lp-ev .lp-s', (s) => s.map((x) => Number(/seq=(\d+)/.exec(x.textContent)[1])));
    };
    await page.evaluate(() => __runnerPage.evFillAll(__runnerPage.lp.body));
    assert.equal(await page.$$eval('#out .lp-raw', (r) => r.length), 1, 'the cut first line');
    const firstSeq = (await seqs())[0];
    assert.ok(firstSeq > 1);
    await andWait(page, 1, () => page.click('#out .lp-head button'));
    assert.equal(await page.$$eval('#out .lp-raw, #out .lp-head', (r) => r.length), 0);
    assert.deepEqual(await seqs(), all.map((_, i) => i + 1));
  });
});

test('the download link gives the whole file, byte for byte', async () => {
  const bytes = Buffer.alloc(300000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  bytes.set(Buffer.from('\x00\xff\xfe\xc3\x28\x1b[31m<b>', 'latin1'), 10);
  rig.writeHomeFile('jobs/running/d-1.log', bytes);
  rig.writeHomeFile('jobs/running/d-1.trace.jsonl', '{"ts":1}\n\x00tail\n');
  const { page } = await openPaused(rig.ctx, rig.pageUrl('pwd=s%20x'));
  await select(page, 'd-1');
  assert.equal(await page.$eval('#lpDl', (a) => a.getAttribute('href')), '/plugins/runner?action=log&view=log&id=d-1&download=1&pwd=s%20x');
  for (const [viewName, name, want] of [
    ['log', 'd-1.log', bytes],
    ['trace', 'd-1.trace.jsonl', Buffer.from('{"ts":1}\n\x00tail\n')],
  ]) {
    if (viewName !== 'log') await andWait(page, 1, () => page.click(`.tabs button[data-v="${viewName}"]`));
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#lpDl')]);
    assert.equal(dl.suggestedFilename(), name);
    assert.ok(fs.readFileSync(await dl.path()).equals(want), `${name}: the same bytes`);
  }
});

test('search: count, Enter and Shift+Enter, and the count follows new text', async () => {
  const text = lines('s-1', 300).replace('s-1 line 5\n', 's-1 line 5 needle\n').replace('s-1 line 150\n', 's-1 line 150 NeEdLe\n').replace('s-1 line 290\n', 's-1 line 290 needle\n');
  rig.writeHomeFile('jobs/running/s-1.log', text);
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, 's-1');
  const nodes = await page.$eval('#out .lp-body', (b) => b.childNodes.length);
  const count = () => page.$eval('#lpCount', (c) => c.textContent);
  // The current match is in view and is the one painted as current.
  const current = () =>
    page.evaluate(() => {
      const r = [...CSS.highlights.get('lp-cur')][0];
      const box = document.getElementById('out').getBoundingClientRect();
      const rect = r.getBoundingClientRect();
      const line = r.startContainer.data.slice(0, r.startOffset).split('\n').pop();
      return { line, visible: rect.top >= box.top && rect.bottom <= box.bottom, painted: CSS.highlights.get('lp-find').size };
    });
  await page.fill('#lpFind', 'needle');
  // The pane is at its end: the first match from the visible part on.
  assert.equal(await count(), '3 / 3');
  assert.deepEqual(await current(), { line: 's-1 line 290 ', visible: true, painted: 3 });
  const steps = [
    ['Enter', '1 / 3', 's-1 line 5 '],
    ['Enter', '2 / 3', 's-1 line 150 '],
    ['Shift+Enter', '1 / 3', 's-1 line 5 '],
    ['Shift+Enter', '3 / 3', 's-1 line 290 '],
  ];
  for (const [key, n, line] of steps) {
    await page.press('#lpFind', key);
    assert.equal(await count(), n, key);
    assert.deepEqual(await current(), { line, visible: true, painted: 3 }, key);
  }
  await page.press('#lpFind', 'Shift+Enter');
  rig.appendHomeFile('jobs/running/s-1.log', 'one more needle\n');
  await poll(page);
  assert.equal(await count(), '2 / 4', 'the current match keeps its place');
  assert.equal(await page.$eval('#out .lp-body', (b) => b.childNodes.length), nodes + 1, 'matches are painted, not wrapped');
  await page.fill('#lpFind', 'nothing like it');
  assert.equal(await count(), '0 / 0');
  await page.fill('#lpFind', '');
  assert.equal(await count(), '');
});

test('colours are shown, other sequences hidden, and hostile text stays text', async () => {
  const hostile =
    '\x1b[31mred\x1b[0m plain \x1b[1;92mbold green\x1b[22;39m after\x1b[m\n' +
    '<img src=x onerror="window.__pwned=1"></pre><script>window.__pwned=2</script>&amp;\n' +
    '\x1b]0;title\x07\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\x1b[2J\x1b[H\x1b(Blone\x1b\n';
  rig.writeHomeFile('jobs/running/c-1.log', hostile);
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl('theme=dark'));
  await select(page, 'c-1');
  const shown =
    'red plain bold green after\n' +
    '<img src=x onerror="window.__pwned=1"></pre><script>window.__pwned=2</script>&amp;\n' +
    'linklone\n';
  assert.equal(await bodyText(page), shown);
  assert.deepEqual(
    await page.$$eval('#out .lp-body span', (s) => s.map((x) => [x.className, x.textContent])),
    [['a-f1', 'red'], ['a-f10 a-bo', 'bold green']]
  );
  assert.equal(await page.$$eval('#out img, #out script', (x) => x.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // A sequence cut between two polls, and the colour it sets, carry over.
  rig.appendHomeFile('jobs/running/c-1.log', 'x\x1b[3');
  await poll(page);
  rig.appendHomeFile('jobs/running/c-1.log', '2mgreen\n\x1b[0mend\n');
  await poll(page);
  assert.equal(await bodyText(page), shown + 'xgreen\nend\n');
  assert.deepEqual(await page.$$eval('#out .lp-body span.a-f2', (s) => s.map((x) => x.textContent)), ['green\n']);

  // Readable in both themes: each has its own red, and nothing in the
  // card fails an accessibility check (contrast of the colours included).
  await page.clock.resume();  // axe waits on timers of its own
  await page.evaluate(AXE);
  const red = () => page.$eval('#out .a-f1', (s) => getComputedStyle(s).color);
  const check = () =>
    page.evaluate(async () => {
      // Jump and kill keep the page's button colours, which are not this
      // pane's to choose.
      const card = document.getElementById('out').closest('.card');
      const r = await window.axe.run({ include: [card], exclude: [['#jump'], ['#kill']] }, { runOnly: ['wcag2a', 'wcag2aa'] });
      return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
  const dark = await red();
  assert.deepEqual(await check(), [], 'dark');
  await page.evaluate(() => window.qzApplyTheme('light'));
  assert.notEqual(await red(), dark);
  assert.deepEqual(await check(), [], 'light');
  assert.deepEqual(errors, []);
});

test('events: one row per JSON line, lines that are not JSON as they are, a partial line waits', async () => {
  const lines6 = [
    '{"ts":"2030-01-01T00:00:00.000Z","type":"session_start","job":"ev-1","agent":"scout","repo":"acme/site","task":"fix"}',
    'not json at all <b>x</b>',
    '{"time":1700000000,"event":"tool_use","tool":"bash","input":{"command":"npm run lint"}}',
    '{"t":1700000000123,"level":"error","msg":"boom \\u001b[31mred\\u001b[0m"}',
    '[1,2]',
  ];
  rig.writeHomeFile('work/ev-1/.kestrune/sessions/ev-1/events.jsonl', lines6.join('\n') + '\n{"ts":"2030-01-01T00:00:01.000Z","type":"par');
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, 'ev-1');
  await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
  const rows = () =>
    page.$$eval('#out .lp-evg > *', (rs) =>
      rs.map((r) =>
        r.matches('.lp-ev')
          ? [...r.querySelector('summary').children].map((s) => `${s.className}:${s.textContent}`).concat(r.classList.contains('lp-bad') ? ['bad'] : [])
          : ['raw:' + r.textContent]
      )
    );
  const want = [
    ['lp-t:2030-01-01T00:00:00.000Z', 'lp-k:session_start', 'lp-s:agent=scout repo=acme/site task=fix'],
    ['raw:not json at all <b>x</b>'],
    ['lp-t:2023-11-14T22:13:20.000Z', 'lp-k:tool_use', 'lp-s:tool=bash input={"command":"npm run lint"}'],
    ['lp-t:2023-11-14T22:13:20.123Z', 'lp-k:error', 'lp-s:msg=boom red', 'bad'],
    ['raw:[1,2]'],
  ];
  assert.deepEqual(await rows(), want);
  rig.appendHomeFile('work/ev-1/.kestrune/sessions/ev-1/events.jsonl', 'tial","seq":7}\n');
  await poll(page);
  assert.deepEqual(await rows(), [...want, ['lp-t:2030-01-01T00:00:01.000Z', 'lp-k:partial', 'lp-s:seq=7']]);

  // A row opens to the whole object, pretty-printed.
  await page.click('#out .lp-ev:nth-child(3) summary');
  await until(() => page.$('#out .lp-ev:nth-child(3) .lp-json'), 'the opened row');
  assert.equal(await page.$eval('#out .lp-ev:nth-child(3) .lp-json', (j) => j.textContent), JSON.stringify(JSON.parse(lines6[2]), null, 2));
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#out .lp-ev:nth-child(3)', (d) => d.open), false, 'the keyboard closes it again');
});
