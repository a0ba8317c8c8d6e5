// The overview of the whole file beside the log: the error and warning
// lines the node finds across the file (action=log&marks=1), read once
// and then only as the log grows; e and Shift+E and "first error" going
// to errors in windows never loaded; a click and a drag on the bar
// loading that place; and the failed job's header telling its last error
// line, as a link to it, from two requests.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const JOBS = [
  { id: 'o-1', state: 'running' },
  { id: 'o-2', state: 'running' },
  { id: 'f-1', state: 'failed', outcome: 'failed', reason: 'tool crashed (exit 139)' },
  { id: 't-1', state: 'running' },
  { id: 'f-2', state: 'failed', outcome: 'failed', reason: 'tests failed' },
  { id: 'f-3', state: 'failed', outcome: 'failed', reason: 'timeout' },
];
const rig = useRig({
  ready: async () => {
    rig.setJobs({
      ok: true,
      counts: { running: 3, failed: 2 },
      jobs: JOBS.map((j) => ({ agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10, ...j })),
    });
  },
  context: { viewport: { width: 1280, height: 800 } },
});

// Lines of 64 bytes: line i starts at byte 64 * (i - 1). `kinds` puts a
// word on some of them.
const line = (tag, i, word = '') => `${tag} ${word ? word + ' ' : ''}line ${String(i).padStart(7, '0')} `.padEnd(63, '.') + '\n';
const lines = (tag, from, to, kinds = {}) => {
  let s = '';
  for (let i = from; i <= to; i++) s += line(tag, i, kinds[i]);
  return s;
};
const at = (i) => 64 * (i - 1);
// The pane's marks (the header's own backward scan left out).
const marksQueries = (api) => api.filter((c) => c.query.includes('&marks=1&from=')).map((c) => c.query);
const hook = (page, expr) => page.evaluate(expr);
const hlAt = (page) => hook(page, () => window.__runnerPage.lpHlAt);
const pane = (page) => hook(page, () => ({ start: window.__runnerPage.lp.start, end: window.__runnerPage.lp.end, follow: window.__runnerPage.lp.follow }));

async function select(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
}
async function marksRead(page, want) {
  await until(async () => (await page.textContent('#lpMarks')) === want, `the count "${want}"`);
}
// Waits until the line at `off` is the highlighted one and its text is
// `want` (its window loaded and drawn).
async function highlighted(page, off, want) {
  const shown = () =>
    page.evaluate(() => {
      const h = CSS.highlights.get('lp-line');
      return h && h.size ? [...h][0].toString() : null;
    });
  await until(async () => (await hlAt(page)) === off && (await shown()) === want, `the line at ${off} highlighted`);
}

test('e and Shift+E go to errors anywhere in the file; the marks are read once, then only what the log adds', async () => {
  const id = 'o-1';
  const file = `jobs/running/${id}.log`;
  // 12000 lines, 768000 bytes: three windows, errors in each, warnings too.
  const kinds = { 100: 'ERROR', 150: 'WARN', 6000: 'ERROR', 6001: 'WARNING', 11990: 'FATAL' };
  rig.writeHomeFile(file, lines(id, 1, 12000, kinds));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await marksRead(page, '3 errors \u00b7 2 warnings');
  assert.deepEqual(marksQueries(api), [`action=log&view=log&id=${id}&marks=1&from=0`]);
  await page.clock.runFor(50);  // the bar is drawn with the next frame
  assert.equal(await page.isVisible('#lpOv'), true);
  assert.ok(await page.getAttribute('#lpOv', 'aria-label'));

  // From the tail: e goes to the first error (nothing highlighted yet),
  // in a window never loaded; each e the next one, Shift+E back.
  await page.focus('#out');
  const logBefore = api.length;
  await page.keyboard.press('e');
  await highlighted(page, at(100), line(id, 100, 'ERROR').trimEnd());
  assert.ok(api.slice(logBefore).some((c) => c.query.endsWith('&after=0')), 'its window loaded');
  assert.equal(await page.textContent('#lpSay'), 'error 1 of 3');
  await page.keyboard.press('e');
  await highlighted(page, at(6000), line(id, 6000, 'ERROR').trimEnd());
  await page.keyboard.press('e');
  await highlighted(page, at(11990), line(id, 11990, 'FATAL').trimEnd());
  await page.keyboard.press('e');
  assert.equal(await page.textContent('#lpSay'), 'no error after this line');
  assert.equal(await hlAt(page), at(11990));
  await page.keyboard.press('Shift+E');
  await highlighted(page, at(6000), line(id, 6000, 'ERROR').trimEnd());
  await page.click('#lpFirstErr');
  await highlighted(page, at(100), line(id, 100, 'ERROR').trimEnd());
  // The keys are in the list "?" shows.
  await page.focus('#out');
  await page.keyboard.press('?');
  const keys = await page.$$eval('#keysAsk tbody tr', (rs) => rs.map((r) => r.cells[0].textContent + ': ' + r.cells[2].textContent));
  assert.ok(keys.includes('e: the next error line of the whole file'));
  assert.ok(keys.includes('Shift+E: the previous error line of the whole file'));
  await page.keyboard.press('Escape');

  // Back at the end, the log grows: only the new bytes are read.
  await andWait(page, 1, () => page.click('#lpEnd'));
  rig.appendHomeFile(file, lines(id, 12001, 12002, { 12002: 'ERROR' }));
  await andWait(page, 2, () => page.clock.runFor(3000));
  await marksRead(page, '4 errors \u00b7 2 warnings');
  assert.deepEqual(marksQueries(api), [`action=log&view=log&id=${id}&marks=1&from=0`, `action=log&view=log&id=${id}&marks=1&from=768000`]);
  await andWait(page, 2, () => page.clock.runFor(3000));
  assert.equal(marksQueries(api).length, 2, 'a poll that finds no new bytes asks for no marks');
  // A last line read before its end came is read again whole, from its
  // start: its error word came with the rest.
  const open = 768000 + 128;
  rig.appendHomeFile(file, 'half a line, then ');
  await andWait(page, 2, () => page.clock.runFor(3000));
  await until(async () => marksQueries(api).length === 3, 'the new bytes read');
  await until(() => hook(page, () => !window.__runnerPage.mk.busy), 'the marks read');
  rig.appendHomeFile(file, 'FATAL at last\n');
  await andWait(page, 2, () => page.clock.runFor(3000));
  await marksRead(page, '5 errors \u00b7 2 warnings');
  assert.equal(marksQueries(api).at(-1), `action=log&view=log&id=${id}&marks=1&from=${open}`);
  assert.equal(await hook(page, () => window.__runnerPage.mk.errors.at(-1)), open);
  assert.deepEqual(errors, []);
});

test('a click on the overview loads that place; a drag loads where it is let go', async () => {
  const id = 'o-2';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(id, 1, 12000, { 3000: 'ERROR' }));
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await marksRead(page, '1 error \u00b7 0 warnings');
  // The header's error line comes too.
  await until(() => page.isVisible('#jhWhy'), "the header's error line");
  await page.clock.runFor(50);  // the bar is drawn with the next frame
  const box = await page.$eval('#lpOv', (b) => {
    const r = b.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y, h: r.height };
  });
  assert.ok(box.h > 100, 'as tall as the text');
  const want = (y) => Math.floor((y / box.h) * 768000);

  // A click at a tenth of its height: the window around byte 76800.
  await andWait(page, 1, () => page.mouse.click(box.x, box.y + box.h / 10));
  let p = await pane(page);
  const off = want(box.h / 10);
  assert.ok(p.start <= off && off < p.end && !p.follow, JSON.stringify({ p, off }));

  // A drag from the top to the middle: nothing until it is let go, then
  // the middle.
  await page.mouse.move(box.x, box.y + 2);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y + box.h / 4);
  await page.mouse.move(box.x, box.y + box.h / 2);
  assert.deepEqual(await pane(page), p, 'nothing loads while it is dragged');
  await andWait(page, 1, () => page.mouse.up());
  p = await pane(page);
  const mid = want(box.h / 2);
  assert.ok(p.start <= mid && mid < p.end, JSON.stringify({ p, mid }));
  assert.deepEqual(errors, []);
});

test("a failed job's header says its last error line, as a link to it, from two requests", async () => {
  const id = 'f-1';
  const last = 'ERROR tool crashed: segmentation fault in \x1b[31mparse_block\x1b[0m';
  const text = lines(id, 1, 4000, { 10: 'ERROR' }) + last + '\n' + lines(id, 4002, 4010);
  rig.writeHomeFile(`jobs/failed/${id}.log`, text);
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  // Opened on the job view: no log is read, the header says why.
  await page.evaluate((id) => window.__runnerPage.setState(id, 'job'), id);
  await until(async () => (await page.isVisible('#jhWhy')) && (await page.textContent('#jhWhy .jh-why-a')) !== '', 'the reason line');
  assert.equal(await page.textContent('#jhWhy .jh-why-k'), 'last error');
  assert.equal(await page.textContent('#jhWhy .jh-why-a'), 'ERROR tool crashed: segmentation fault in parse_block');
  const logAsks = api.filter((c) => c.query.startsWith('action=log')).map((c) => c.query);
  assert.deepEqual(logAsks, [`action=log&view=log&id=${id}&marks=1&before=9007199254740991`, `action=log&view=log&id=${id}&after=${at(4001)}`]);
  const href = await page.getAttribute('#jhWhy a', 'href');
  assert.ok(href.endsWith(`#job=${id}&view=log&at=${at(4001)}`), href);

  // Its link opens the log at that line.
  await page.click('#jhWhy a');
  await highlighted(page, at(4001), last.replace(/\x1b\[[0-9;]*m/g, ''));
  assert.equal(await page.getAttribute('.tabs button[data-v="log"]', 'aria-pressed'), 'true');
  assert.deepEqual(errors, []);
});

test('the trace view gets the same bar: its error rows are those with an error member or level', async () => {
  const id = 't-1';
  const row = (i, extra) => JSON.stringify({ ts: 1893456000 + i, type: 'tool_use', seq: i, ...extra }) + '\n';
  let trace = '';
  const errs = [];
  for (let i = 0; i < 3000; i++) {
    const extra = i === 40 ? { level: 'error' } : i === 2500 ? { error: 'boom' } : i === 41 ? { msg: 'ERROR in text' } : {};
    if (i === 40 || i === 2500) errs.push(Buffer.byteLength(trace));
    trace += row(i, extra);
  }
  rig.writeHomeFile(`jobs/running/${id}.trace.jsonl`, trace);
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await andWait(page, 1, () => page.click('.tabs button[data-v="trace"]'));
  await marksRead(page, '2 errors \u00b7 0 warnings');
  await page.focus('#out');
  await page.keyboard.press('e');
  await until(async () => (await hlAt(page)) === errs[0] && (await page.$('#out .lp-hl')), 'the first error row highlighted');
  assert.match(await page.$eval('#out .lp-hl', (r) => r.textContent), /seq=40/);
  await page.keyboard.press('e');
  await until(async () => (await hlAt(page)) === errs[1], 'the second error row');
  assert.deepEqual(errors, []);
});

test("the runner's closing line, and a line red only, are passed over for the error line that says why", async () => {
  const id = 'f-2';
  const cause = 'ERROR [osprey] tool bash exited with status 1: make -j4';
  // After it, a line that is an error line only by its red text (a diff's
  // summary), then the runner's closing line.
  const diffstat = 'INFO  [osprey]  src/main.rs | 35 \x1b[32m+++++\x1b[m\x1b[31m----\x1b[m\n';
  const text = lines(id, 1, 500) + cause + '\n' + lines(id, 502, 509) + diffstat + 'ERROR [osprey] job finished: failed (tests failed)\n';
  rig.writeHomeFile(`jobs/failed/${id}.log`, text);
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await page.evaluate((id) => window.__runnerPage.setState(id, 'job'), id);
  await until(async () => (await page.textContent('#jhWhy .jh-why-a')) === cause, 'the cause in the header');
  const logAsks = api.filter((c) => c.query.startsWith('action=log')).map((c) => c.query);
  assert.deepEqual(logAsks, [`action=log&view=log&id=${id}&marks=1&before=9007199254740991`, `action=log&view=log&id=${id}&after=${at(501)}`]);
  assert.ok((await page.getAttribute('#jhWhy a', 'href')).endsWith(`&at=${at(501)}`));

  // No line that says so in words: the closing line, rather than the red one.
  const closing = 'ERROR [osprey] job finished: failed (timeout)';
  rig.writeHomeFile('jobs/failed/f-3.log', lines('f-3', 1, 20) + diffstat + closing + '\n');
  await page.evaluate(() => window.__runnerPage.setState('f-3', 'job'));
  await until(async () => (await page.textContent('#jhWhy .jh-why-a')) === closing, 'the closing line');
  assert.deepEqual(errors, []);
});
