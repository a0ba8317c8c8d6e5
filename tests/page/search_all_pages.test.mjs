// Search all logs without the DOM (src/page/log/search_all_pages.js): the
// answers of action=find put together, the progress line, the state
// toggles' narrowing and the line of a place out of a window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { saCountText, saLineAt, saNarrow, saNumber, saProgressText, saRun, saTake } from '../../src/page/log/search_all_pages.js';

const row = (id, state, first = 0, count = 1, complete = true, bytes = 100) => ({ id, state, bytes, first, count, count_complete: complete });
const page = (results, cursor, files = results.length, bytes = 1000) => ({ ok: true, results, scanned_bytes: bytes, scanned_files: files, cursor });
const kb = (n) => n + ' B';

test('answers taken one after another', () => {
  const cases = [
    {
      name: 'pages append in order; the last cursor is null',
      pages: [page([row('a', 'running', 5)], 'a0.a'), page([], 'a2.'), page([row('b', 'done', 7, 3)], null)],
      want: { ids: ['running a', 'done b'], files: 2, bytes: 3000, cursors: ['a0.a', 'a2.', null] },
    },
    {
      name: 'a job under two states is two results',
      pages: [page([row('a', 'running'), row('a', 'done')], null)],
      want: { ids: ['running a', 'done a'], files: 2, bytes: 1000, cursors: [null] },
    },
    {
      name: 'a row sent again is taken once',
      pages: [page([row('a', 'done')], 'x'), page([row('a', 'done')], null)],
      want: { ids: ['done a'], files: 2, bytes: 2000, cursors: ['x', null] },
    },
    {
      name: 'rows that are no results are passed by',
      pages: [page([null, 3, { id: '', state: 'done', first: 0, count: 1 }, { id: 'x', state: 'done', first: -1, count: 1 }, { id: 'y', state: 'done', first: 0, count: 0 }, { id: 'z', first: 0, count: 1 }, { id: 'w', state: 'done', first: 1.5, count: 1 }, row('ok', 'failed')], null, 8)],
      want: { ids: ['failed ok'], files: 8, bytes: 1000, cursors: [null] },
    },
  ];
  for (const c of cases) {
    const run = saRun();
    const cursors = c.pages.map((p) => saTake(run, p).cursor);
    assert.deepEqual(
      { ids: run.results.map((r) => r.state + ' ' + r.id), files: run.files, bytes: run.bytes, cursors },
      c.want,
      c.name
    );
  }
});

test('a result keeps its place, count and completeness', () => {
  const run = saRun();
  saTake(run, page([row('j', 'killed', 42, 1000, false, 9999)], null));
  assert.deepEqual(run.results, [{ id: 'j', state: 'killed', bytes: 9999, first: 42, count: 1000, complete: false }]);
  assert.equal(saCountText(run.results[0]), '1,000+');
  assert.equal(saCountText({ ...run.results[0], count: 7, complete: true }), '7');
});

test('answers that are not results are errors and take nothing', () => {
  const cases = [
    [null, 'no answer'],
    ['text', 'no answer'],
    [{ ok: false, error: 'bad cursor' }, 'bad cursor'],
    [{ ok: false }, 'no answer'],
    [{ ok: true, results: {}, cursor: null }, 'not an answer of this node'],
    [{ ok: true, results: [], cursor: 5 }, 'not an answer of this node'],
    [{ ok: true, results: [] }, 'not an answer of this node'],
  ];
  for (const [d, error] of cases) {
    const run = saRun();
    assert.deepEqual(saTake(run, d), { error }, JSON.stringify(d));
    assert.deepEqual([run.results.length, run.files, run.answers], [0, 0, 0]);
  }
});

test('the progress line says what was searched, never of a total', () => {
  const run = saRun();
  saTake(run, page([row('a', 'done'), row('b', 'failed')], 'c', 840, 3100));
  const cases = [
    ['running', '', 2, 'searched 840 logs, 3100 B \u00b7 2 logs hold it so far'],
    ['running', '', 1, 'searched 840 logs, 3100 B \u00b7 2 logs hold it (1 in the states shown) so far'],
    ['done', '', 2, '2 logs hold it \u00b7 searched 840 logs, 3100 B, every log'],
    ['stopped', '', 0, '2 logs hold it (0 in the states shown) \u00b7 stopped: searched 840 logs, 3100 B'],
    ['failed', 'bad cursor', 2, 'search failed: bad cursor \u00b7 searched 840 logs, 3100 B'],
  ];
  for (const [phase, error, shown, want] of cases) assert.equal(saProgressText(run, phase, error, shown, kb), want, phase);
  const one = saRun();
  saTake(one, page([row('a', 'done')], null, 1, 5));
  assert.equal(saProgressText(one, 'running', '', 1, kb), 'searched 1 log, 5 B \u00b7 1 log holds it so far');
  assert.equal(saProgressText(saRun(), 'done', '', 0, kb), 'no log holds it \u00b7 searched 0 logs, 0 B, every log');
});

test('numbers with thousands marks', () => {
  for (const [n, want] of [[0, '0'], [999, '999'], [1000, '1,000'], [12400, '12,400'], [1234567, '1,234,567']]) assert.equal(saNumber(n), want);
});

test('the state toggles narrow the results by the list state, else the directory', () => {
  const rs = [row('a', 'running'), row('b', 'done'), row('c', 'failed')].map((r) => ({ ...r, complete: true }));
  const listState = { a: 'done' };  // a finished since its log was read
  const stateOf = (r) => listState[r.id] || r.state;
  const cases = [
    [[], ['a', 'b', 'c']],
    [['done'], ['a', 'b']],
    [['running'], []],
    [['failed', 'killed'], ['c']],
  ];
  for (const [states, want] of cases) assert.deepEqual(saNarrow(rs, new Set(states), stateOf).map((r) => r.id), want, states.join());
});

test('the line of a place out of a window', () => {
  const cases = [
    { name: 'window from the place: the rest of its line', text: 'merge conflict here\nnext', start: 100, at: 100, want: 'merge conflict here' },
    { name: 'window from before: the whole line', text: 'x\nline with merge conflict\nnext', start: 90, at: 90 + 12, want: 'line with merge conflict' },
    { name: 'the last line, no LF', text: 'a\nb conflict', start: 0, at: 4, want: 'b conflict' },
    { name: 'CR LF ends the line', text: 'a conflict\r\nb', start: 0, at: 2, want: 'a conflict' },
    { name: 'UTF-8 before the place counts in bytes', text: '\u00e9\u20ac\ud83d\ude00 hit\n', start: 0, at: 2 + 3 + 4 + 1, want: '\u00e9\u20ac\ud83d\ude00 hit' },
    { name: 'a place at an LF is the line before it', text: 'abc\ndef', start: 0, at: 3, want: 'abc' },
    { name: 'a place at the start of the window on an LF', text: '\nabc', start: 0, at: 0, want: '' },
    { name: 'the window starts after the place', text: 'abc', start: 10, at: 5, want: null },
    { name: 'the window ends before the place', text: 'abc', start: 0, at: 3, want: null },
    { name: 'a long line is cut', text: 'abcdefgh', start: 0, at: 0, max: 3, want: 'abc\u2026' },
  ];
  for (const c of cases) assert.equal(saLineAt(c.text, c.start, c.at, c.max ?? 400), c.want, c.name);
});
