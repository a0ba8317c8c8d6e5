// The error and warning marks and the overview bar's arithmetic
// (src/page/log/marks_math.js): the offsets of a scan's answers merged
// into one ascending list however the answers overlap, a byte's place on
// the bar and back, the bar's pixel rows the marks fall on and their runs,
// the next and previous mark from a place (e and Shift+E), and the count's
// words.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { barOffset, barRows, barRuns, barY, markStep, marksCut, marksMerge, marksText } from '../../src/page/log/marks_math.js';

test('answers merge into one ascending list, each offset once', () => {
  const cases = [
    // [known, answer, max, after, added]
    [[], [5, 9], 10, [5, 9], 2],
    [[5, 9], [12, 40], 10, [5, 9, 12, 40], 2],
    // An answer that starts again at what was read (a grown file read
    // from the last end): what is known already is not taken twice.
    [[5, 9], [9, 12], 10, [5, 9, 12], 1],
    [[5, 9], [3, 7, 9], 10, [5, 9], 0],
    // Anything but whole offsets is left out.
    [[], [1, '2', -3, 4.5, null, 6], 10, [1, 6], 2],
    // Not a list: nothing.
    [[1], undefined, 10, [1], 0],
    [[1], { 0: 2 }, 10, [1], 0],
    // At most `max` kept.
    [[1, 2], [3, 4, 5], 3, [1, 2, 3], 1],
    [[1, 2, 3], [4], 3, [1, 2, 3], 0],
  ];
  for (const [known, answer, max, after, added] of cases) {
    const into = known.slice();
    assert.equal(marksMerge(into, answer, max), added, JSON.stringify([known, answer]));
    assert.deepEqual(into, after, JSON.stringify([known, answer]));
  }
});

test('a scan again from a place drops what it will tell again', () => {
  const cases = [
    // [list, from, after]
    [[5, 9, 12], 9, [5]],
    [[5, 9, 12], 10, [5, 9]],
    [[5, 9, 12], 13, [5, 9, 12]],
    [[5, 9, 12], 0, []],
    [[], 3, []],
  ];
  for (const [list, from, after] of cases) {
    const l = list.slice();
    marksCut(l, from);
    assert.deepEqual(l, after, JSON.stringify([list, from]));
  }
});

test('a byte has its place on the bar, and a place its byte', () => {
  const cases = [
    // [offset, bytes, height, y]
    [0, 1000, 100, 0],
    [500, 1000, 100, 50],
    [999, 1000, 100, 99.9],
    [1000, 1000, 100, 100],
    [2000, 1000, 100, 100],  // past the end (the file grew since): the bottom
    [10, 0, 100, 0],  // an empty file: all at the top
    [10, 1000, 0, 0],
  ];
  for (const [off, bytes, h, y] of cases) assert.equal(barY(off, bytes, h), y, JSON.stringify([off, bytes, h]));
  const back = [
    // [y, bytes, height, offset]
    [0, 1000, 100, 0],
    [50, 1000, 100, 500],
    [99.99, 1000, 100, 999],
    [100, 1000, 100, 999],  // the bottom edge: the last byte, never the size
    [150, 1000, 100, 999],
    [-5, 1000, 100, 0],
    [50, 0, 100, 0],
    // A 1 TiB file on a 600-pixel bar: whole offsets, in range.
    [300, 2 ** 40, 600, 2 ** 39],
    [600, 2 ** 40, 600, 2 ** 40 - 1],
  ];
  for (const [y, bytes, h, off] of back) assert.equal(barOffset(y, bytes, h), off, JSON.stringify([y, bytes, h]));
});

test('marks fall on pixel rows, and neighbouring rows join into runs', () => {
  const cases = [
    // [marks, bytes, rows, rows set]
    [[], 1000, 10, []],
    [[0], 1000, 10, [0]],
    [[99, 100], 1000, 10, [0, 1]],  // row 0 holds bytes 0..99
    [[0, 50, 99], 1000, 10, [0]],  // many marks on one row: one row
    [[999, 1000, 5000], 1000, 10, [9]],  // at or past the end: the last row
    [[10], 0, 10, []],  // an empty file: none
    [[10], 1000, 0, []],
  ];
  for (const [marks, bytes, rows, set] of cases) {
    const mask = barRows(marks, bytes, rows);
    assert.equal(mask.length, Math.max(rows, 0));
    assert.deepEqual([...mask.keys()].filter((i) => mask[i]), set, JSON.stringify([marks, bytes, rows]));
  }
  const runs = [
    [[0, 0, 0], []],
    [[1, 0, 0], [[0, 1]]],
    [[1, 1, 0, 1], [[0, 2], [3, 1]]],
    [[0, 1, 1, 1], [[1, 3]]],
  ];
  for (const [mask, want] of runs) assert.deepEqual(barRuns(Uint8Array.from(mask)), want, JSON.stringify(mask));
  // 10,000 marks over a 600-row bar: every row at most once.
  const many = Array.from({ length: 10000 }, (_, i) => i * 1000);
  const r = barRuns(barRows(many, 1e7, 600));
  assert.deepEqual(r, [[0, 600]]);
});

test('the next and previous mark from a place', () => {
  const m = [10, 20, 30];
  const cases = [
    // [at, dir, index]
    [null, 1, 0],
    [null, -1, 2],
    [0, 1, 0],
    [10, 1, 1],  // on a mark: the one after it
    [15, 1, 1],
    [30, 1, -1],  // none after the last
    [31, 1, -1],
    [10, -1, -1],  // none before the first
    [20, -1, 0],  // on a mark: the one before it
    [25, -1, 1],
    [1000, -1, 2],
  ];
  for (const [at, dir, want] of cases) assert.equal(markStep(m, at, dir), want, JSON.stringify([at, dir]));
  assert.equal(markStep([], null, 1), -1);
  assert.equal(markStep([], 5, -1), -1);
});

test('the count says how many, and "+" while the file is not read to its end', () => {
  const cases = [
    [3, 12, true, '3 errors \u00b7 12 warnings'],
    [1, 1, true, '1 error \u00b7 1 warning'],
    [0, 0, true, '0 errors \u00b7 0 warnings'],
    [1, 0, false, '1+ errors \u00b7 0+ warnings'],
  ];
  for (const [e, w, whole, want] of cases) assert.equal(marksText(e, w, whole), want);
});
