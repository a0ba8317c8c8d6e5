// The queue chart's history (src/page/list/queue_history.js): points over
// the last hour and no closer than MIN_GAP, the stored text and what is
// refused of it, and the lines' path data with its breaks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  BREAK_GAP, HOUR, MAX_POINTS, MIN_GAP, qhAppend, qhCount, qhLoad, qhNearest, qhPaths, qhSave, qhTrim, qhWait,
} from '../../src/page/list/queue_history.js';

const T = Date.UTC(2030, 0, 1);
const pt = (t, q = 1, r = 2, f = 3, o = 4) => ({ t, q, r, f, o });
const times = (pts) => pts.map((p) => p.t - T);

test('the limits: an hour, 2.5 s between points, 1440 points, a break after 15 s', () => {
  assert.deepEqual([HOUR, MIN_GAP, MAX_POINTS, BREAK_GAP], [3600000, 2500, 1440, 15000]);
});

test('qhTrim: a point exactly an hour old goes, one a millisecond younger stays; later than now goes', () => {
  // [what, point times (from T), now (from T), times kept]
  const cases = [
    ['exactly an hour', [0, 3000], HOUR, [3000]],
    ['a millisecond less', [0, 3000], HOUR - 1, [0, 3000]],
    ['all older', [0, 3000], HOUR + 3000, []],
    ['the clock put back', [0, 3000, 6000], 4000, [0, 3000]],
    ['a point at now stays', [0, 3000], 3000, [0, 3000]],
    ['none', [], 0, []],
  ];
  for (const [what, ts, now, want] of cases) {
    const pts = ts.map((t) => pt(T + t));
    qhTrim(pts, T + now);
    assert.deepEqual(times(pts), want, what);
  }
});

test('qhAppend: no closer than MIN_GAP; trims first; an hour of polls stays at MAX_POINTS', () => {
  // [what, times before, time added, added?, times after]
  const cases = [
    ['first point', [], 0, true, [0]],
    ['just under the gap', [0], MIN_GAP - 1, false, [0]],
    ['at the gap', [0], MIN_GAP, true, [0, MIN_GAP]],
    ['the oldest an hour before', [0, 3000], HOUR, true, [3000, HOUR]],
    ['clock put back past the newest', [0, 9000], 4000, true, [0, 4000]],
  ];
  for (const [what, ts, t, added, want] of cases) {
    const pts = ts.map((x) => pt(T + x));
    assert.equal(qhAppend(pts, pt(T + t)), added, what);
    assert.deepEqual(times(pts), want, what);
  }
  // Two hours of answers as fast as they count: the hour holds exactly
  // MAX_POINTS, never more.
  const pts = [];
  let most = 0;
  for (let t = 0; t <= 2 * HOUR; t += MIN_GAP) {
    qhAppend(pts, pt(T + t));
    most = Math.max(most, pts.length);
  }
  assert.equal(most, MAX_POINTS);
  assert.equal(pts.length, MAX_POINTS);
});

test('qhCount and qhWait: what the runner gave, as the chart draws it', () => {
  const counts = [[7, 7], ['12', 12], [2.9, 2], [-1, 0], ['<b>2</b>', 0], ['', 0], [null, 0], [undefined, 0], [true, 0], [1e9, 1e9], [1e9 + 1, 0], ['99999999999', 0], [NaN, 0], [Infinity, 0]];
  for (const [v, want] of counts) assert.equal(qhCount(v), want, String(v));
  const waits = [[0, 0], [6480.7, 6480], [-1, -1], [undefined, -1], ['5', -1], [1e12, 1e9], [NaN, -1]];
  for (const [v, want] of waits) assert.equal(qhWait(v), want, String(v));
});

test('qhSave and qhLoad: the same points back, trimmed to the hour before now', () => {
  const pts = [pt(T, 40, 5, 9, 6480), pt(T + 3012, 41, 5, 9, -1), pt(T + 9000, 0, 0, 0, 0)];
  const text = qhSave(pts);
  assert.equal(text, `q1 ${T},40,5,9,6480,3012,41,5,9,-1,5988,0,0,0,0`);
  assert.deepEqual(qhLoad(text, T + 9000), pts);
  assert.deepEqual(qhLoad(text, T + HOUR + 3012), pts.slice(2), 'the two oldest an hour old or more');
  assert.deepEqual(qhLoad(qhSave([]), T), []);
  // An hour's worth, the most there can be, comes back whole.
  const full = Array.from({ length: MAX_POINTS }, (_, i) => pt(T + i * MIN_GAP, i, 1e9, 0, -1));
  assert.deepEqual(qhLoad(qhSave(full), T + (MAX_POINTS - 1) * MIN_GAP), full);
});

test('qhLoad: a foreign, broken or impossible value gives no points, and never throws', () => {
  const good = `q1 ${T},1,2,3,4,3000,1,2,3,4`;
  assert.equal(qhLoad(good, T + 3000).length, 2);
  const cases = [
    ['nothing stored', null],
    ['not text', 42],
    ['another version', good.replace('q1 ', 'q2 ')],
    ['JSON', JSON.stringify([T, 1, 2, 3, 4])],
    ['a number short', good.slice(0, good.lastIndexOf(','))],
    ['an empty number', `q1 ${T},1,,3,4`],
    ['not a number', `q1 ${T},1,x,3,4`],
    ['a fraction', `q1 ${T},1,2.5,3,4`],
    ['a leading zero', `q1 ${T},01,2,3,4`],
    ['a negative count', `q1 ${T},-1,2,3,4`],
    ['a wait below -1', `q1 ${T},1,2,3,-2`],
    ['a count beyond 1e9', `q1 ${T},1000000001,2,3,4`],
    ['a step under MIN_GAP', `q1 ${T},1,2,3,4,${MIN_GAP - 1},1,2,3,4`],
    ['a step back in time', `q1 ${T},1,2,3,4,-3000,1,2,3,4`],
    ['a first time of 0', 'q1 0,1,2,3,4'],
    ['an unsafe number', `q1 ${T},1,2,3,9007199254740993`],
    ['more points than an hour holds', 'q1 ' + [T, 0, 0, 0, 0, ...Array(MAX_POINTS).fill([MIN_GAP, 0, 0, 0, 0]).flat()].join(',')],
    ['far too long', 'q1 ' + '1'.repeat(MAX_POINTS * 60)],
  ];
  for (const [what, text] of cases) assert.deepEqual(qhLoad(text, T + 3000), [], what);
});

test('qhPaths: scaled to the box, one scale for the three lines, broken where the page was away', () => {
  const W = 100;
  const H = 40;
  // [what, points, queue path, running path, failed path, maxima]
  const cases = [
    ['two points across the box', [pt(T, 0, 2, 4), pt(T + 3000, 4, 1, 4)], 'M0 40L100 0', 'M0 20L100 30', 'M0 0L100 0', [4, 2, 4]],
    ['all zero: the lines on the floor', [pt(T, 0, 0, 0), pt(T + 3000, 0, 0, 0)], 'M0 40L100 40', 'M0 40L100 40', 'M0 40L100 40', [0, 0, 0]],
    ['x by time, y by count, in whole units', [pt(T, 3), pt(T + 3000, 2), pt(T + 9000, 1)], 'M0 0L33 13L100 27', null, null, [3, 2, 3]],
    ['a pause of exactly BREAK_GAP joins', [pt(T, 1, 0, 0), pt(T + BREAK_GAP, 1, 0, 0)], 'M0 0L100 0', null, null, [1, 0, 0]],
    [
      'a longer pause breaks the line; a lone point is a dot',
      [pt(T, 1, 0, 0), pt(T + 3000, 1, 0, 0), pt(T + 3000 + BREAK_GAP + 1, 1, 0, 0), pt(T + 3000 + 2 * (BREAK_GAP + 1), 1, 0, 0), pt(T + 40000, 1, 0, 0)],
      'M0 0L8 0M45 0h0M83 0L100 0',
      null,
      null,
      [1, 0, 0],
    ],
  ];
  for (const [what, pts, q, r, f, max] of cases) {
    const d = qhPaths(pts, W, H);
    assert.equal(d.q, q, what);
    if (r !== null) assert.equal(d.r, r, what);
    if (f !== null) assert.equal(d.f, f, what);
    assert.deepEqual(d.max, max, what);
  }
  assert.deepEqual(qhPaths([], W, H), { q: '', r: '', f: '', max: [0, 0, 0] });
});

test('qhNearest: the point nearest in time, the earlier one on a tie', () => {
  const pts = [pt(T), pt(T + 3000), pt(T + 9000)];
  const cases = [[-5000, 0], [0, 0], [1499, 0], [1500, 0], [1501, 1], [6000, 1], [6001, 2], [99999, 2]];
  for (const [t, want] of cases) assert.equal(qhNearest(pts, T + t), want, String(t));
  assert.equal(qhNearest([], T), -1);
  assert.equal(qhNearest([pt(T)], T + 5), 0);
});
