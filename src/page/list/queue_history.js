// The queue's recent history, for the chart under the counts
// (list/queue_chart.js): one point per list answer, none sooner than
// MIN_GAP after the last, over the last hour, kept in the tab's session
// storage as one short text. Nothing here touches the page: the rules are
// tested on their own (tests/page/queue_history.test.mjs).
//
// A point: t, when the answer came (ms since the epoch); q, the jobs
// queued; r, those running or starting (the states the pills colour
// alike); f, the failed and killed ones; o, how long the oldest queued
// job had waited, in seconds (-1: none queued).
/** @typedef {{ t: number, q: number, r: number, f: number, o: number }} QPoint */

export var HOUR = 3600000;  // the history kept, in ms
export var MIN_GAP = 2500;  // an answer sooner than this after the last point adds none
// An hour holds at most this many points (their times more than MIN_GAP
// apart and less than an hour from the newest); a stored text with more
// is not this page's.
export var MAX_POINTS = HOUR / MIN_GAP;
// A longer pause between two points (the page closed or hidden, the node
// not answering) breaks the line: nothing is known of that time.
export var BREAK_GAP = 15000;
var TAG = 'q1 ';  // the stored text's version
var TOP = 1e9;  // a count or wait beyond this is not believed

// A count as the runner gave it (any JSON value), as the chart draws it:
// a whole number from 0 to TOP, else 0.
/** @param {unknown} v */
export function qhCount(v) {
  var n = typeof v === 'number' ? v : typeof v === 'string' && /^\d{1,10}$/.test(v) ? Number(v) : NaN;
  return n >= 0 && n <= TOP ? Math.floor(n) : 0;
}

// The oldest wait, in whole seconds up to TOP, or -1.
/** @param {unknown} s */
export function qhWait(s) {
  return typeof s === 'number' && s >= 0 ? Math.floor(Math.min(s, TOP)) : -1;
}

// Drops the points an hour or more older than `now`, and those later than
// it (the clock was put back). The points are in time order.
/**
 * @param {QPoint[]} pts
 * @param {number} now
 */
export function qhTrim(pts, now) {
  var end = pts.length;
  while (end > 0 && pts[end - 1].t > now) end--;
  var start = 0;
  while (start < end && now - pts[start].t >= HOUR) start++;
  pts.length = end;
  if (start) pts.splice(0, start);
}

// Adds point `p` (its t is now) after trimming, unless the newest point
// is less than MIN_GAP older. Whether it was added.
/**
 * @param {QPoint[]} pts
 * @param {QPoint} p
 */
export function qhAppend(pts, p) {
  qhTrim(pts, p.t);
  var last = pts[pts.length - 1];
  if (last && p.t - last.t < MIN_GAP) return false;
  pts.push(p);
  return true;
}

// The stored text: the tag, then five whole numbers a point, comma
// separated, each time as the step from the one before (the first from 0).
/** @param {QPoint[]} pts */
export function qhSave(pts) {
  var a = [];
  for (var i = 0, prev = 0; i < pts.length; i++) {
    var p = pts[i];
    a.push(p.t - prev, p.q, p.r, p.f, p.o);
    prev = p.t;
  }
  return TAG + a.join(',');
}

// The points of a stored text, trimmed to the hour before `now`. Anything
// else stored under the key (another version, a foreign or broken value,
// a step shorter than MIN_GAP, more points than an hour holds) gives none:
// the chart starts again rather than drawing what it cannot trust.
/**
 * @param {unknown} text
 * @param {number} now
 * @returns {QPoint[]}
 */
export function qhLoad(text, now) {
  /** @type {QPoint[]} */
  var pts = [];
  if (typeof text !== 'string' || text.slice(0, TAG.length) !== TAG || text.length > MAX_POINTS * 60) return pts;
  var a = text.slice(TAG.length).split(',');
  if (a.length % 5 || a.length > MAX_POINTS * 5) return pts;
  var t = 0;
  for (var i = 0; i < a.length; i += 5) {
    var v = [];
    for (var k = 0; k < 5; k++) {
      var n = Number(a[i + k]);
      if (String(n) !== a[i + k] || !Number.isSafeInteger(n)) return [];
      v.push(n);
    }
    if (v[0] < (i ? MIN_GAP : 1) || v[1] > TOP || v[2] > TOP || v[3] > TOP || v[4] > TOP) return [];
    if (v[1] < 0 || v[2] < 0 || v[3] < 0 || v[4] < -1) return [];
    t += v[0];
    pts.push({ t: t, q: v[1], r: v[2], f: v[3], o: v[4] });
  }
  qhTrim(pts, now);
  return pts;
}

// The three lines (queue, running, failed) as SVG path data in a box w
// wide and h high, in whole units: x by time from the first point (0) to the last (w), y
// by count from 0 (at h) to the largest of the three series (at 0), so
// that the lines compare. A pause longer than BREAK_GAP starts a new piece;
// a piece of one point is a dot (a zero-length segment with round caps).
// `max`: the largest count of each series.
/**
 * @param {QPoint[]} pts
 * @param {number} w
 * @param {number} h
 */
export function qhPaths(pts, w, h) {
  var n = pts.length;
  var max = [0, 0, 0];
  for (var i = 0; i < n; i++) {
    var p = pts[i];
    if (p.q > max[0]) max[0] = p.q;
    if (p.r > max[1]) max[1] = p.r;
    if (p.f > max[2]) max[2] = p.f;
  }
  var top = Math.max(1, max[0], max[1], max[2]);
  var t0 = n ? pts[0].t : 0;
  var span = n > 1 ? pts[n - 1].t - t0 : 1;
  var d = ['', '', ''];
  for (i = 0; i < n; i++) {
    p = pts[i];
    var start = i === 0 || p.t - pts[i - 1].t > BREAK_GAP;
    var lone = start && (i === n - 1 || pts[i + 1].t - p.t > BREAK_GAP);
    // Whole units: a pixel or so at the sizes drawn, and short text.
    var x = (start ? 'M' : 'L') + Math.round(((p.t - t0) / span) * w) + ' ';
    var end = lone ? 'h0' : '';
    d[0] += x + Math.round(h - (p.q / top) * h) + end;
    d[1] += x + Math.round(h - (p.r / top) * h) + end;
    d[2] += x + Math.round(h - (p.f / top) * h) + end;
  }
  return { q: d[0], r: d[1], f: d[2], max: max };
}

// The index of the point nearest in time to t (-1 when there is none).
/**
 * @param {QPoint[]} pts
 * @param {number} t
 */
export function qhNearest(pts, t) {
  var lo = 0;
  var hi = pts.length - 1;
  if (hi < 0) return -1;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (pts[mid].t < t) lo = mid + 1;
    else hi = mid;
  }
  return lo > 0 && t - pts[lo - 1].t <= pts[lo].t - t ? lo - 1 : lo;
}
