// What the table sorts by, worked out the same way in the page and in the
// poll's worker: a job's key in its list, its value per sort column, the
// ranks of those values, and the oldest queued job's wait. Nothing here
// reads the page, so the worker imports it as the page does.

import { STATES, asNumber, text } from '../shell/text.js';

/**
 * The rank columns of a list, as the poll's worker sends them with it
 * (poll/worker.js, columnsOf): per job of the list, in list order, its
 * rank by each sort column (RANK_COLS names them; equal values, equal
 * ranks) and how many ranks each column has, and the oldest queued wait
 * (oldestQueued). A column the worker did not send again is the same as
 * the one the page has (listTakeCols, list/store.js).
 * @typedef {object} RankCols
 * @property {number} n  the jobs of the list
 * @property {number} oldest  the longest a queued job has waited, or -1
 * @property {number} stateRanks
 * @property {number} prioRanks
 * @property {number} agentRanks
 * @property {number} ageRanks
 * @property {Int32Array} [stateRank]
 * @property {Int32Array} [prioRank]
 * @property {Int32Array} [agentRank]
 * @property {Int32Array} [ageRank]
 */

// The keys of a list's jobs (the poll's worker keys its lists the same
// way), one of its own for every job: the first job with an id has that
// id; the second with it (or the second without one) gets "#2" added,
// the third "#3", and so on, passing over any such key that is another
// job's own id ("a#2" in a list of "a", "a", "a#2"): a key twice would
// draw two jobs as one row, and have the worker take one job for the
// other.
/**
 * @param {import('./store.js').Job[]} list
 * @returns {string[]}
 */
export function keysOf(list) {
  var seen = new Map();  // id -> how many jobs so far have it
  var out = new Array(list.length);
  var twice = false;
  for (var i = 0; i < list.length; i++) {
    var j = list[i];
    var id = j && typeof j === 'object' ? text(j.id) : '';
    var n = (seen.get(id) || 0) + 1;
    seen.set(id, n);
    if (n === 1) out[i] = id;
    else {
      out[i] = null;
      twice = true;
    }
  }
  if (!twice) return out;
  // Only now is every job's own id known.
  var last = new Map();  // id -> the number its last key took
  for (i = 0; i < list.length; i++) {
    if (out[i] !== null) continue;
    j = list[i];
    id = j && typeof j === 'object' ? text(j.id) : '';
    n = (last.get(id) || 1) + 1;
    while (seen.has(id + '#' + n)) n++;
    last.set(id, n);
    out[i] = id + '#' + n;
  }
  return out;
}

// Sort: by a column, ascending (1) or descending (-1); '' keeps the
// runner's order. Equal values keep the runner's order in both directions.
// The columns, each with the job field it reads and the name of its ranks
// among the poll's worker's columns: every list of sort columns in the
// page is read from here.
export var SORT_COLUMNS = {
  state: { field: 'state', rank: 'stateRank' },
  agent: { field: 'agent', rank: 'agentRank' },
  prio: { field: 'priority', rank: 'prioRank' },
  age: { field: 'duration_s', rank: 'ageRank' },
};
export var SORT_KEYS = Object.keys(SORT_COLUMNS);
export var RANK_COLS = {};
SORT_KEYS.forEach(function (k) {
  RANK_COLS[k] = SORT_COLUMNS[k].rank;
});

/**
 * @param {import('./store.js').Job} j
 * @param {string} k
 */
export function sortValue(j, k) {
  if (k === 'state') {
    var s = STATES.indexOf(/** @type {string} */ (j.state));
    return s < 0 ? STATES.length : s;
  }
  if (k === 'agent') return text(j.agent).toLowerCase();
  var f = SORT_COLUMNS[k].field;
  var n = asNumber(j[f]);
  // Missing or odd values sort below every number.
  return j[f] == null || !isFinite(n) ? -Infinity : n;
}

// Fills `rank` with each value's rank (missing values, -Infinity, lowest)
// and returns how many ranks there are: whole numbers in a narrow range
// are their own ranks; other values are ranked among the distinct values.
export function rankOf(v, rank) {
  var n = v.length;
  var lo = Infinity;
  var hi = -Infinity;
  var whole = true;
  for (var i = 0; i < n; i++) {
    var x = v[i];
    if (x === -Infinity) continue;  // missing: below every number
    if (x < lo) lo = x;
    if (x > hi) hi = x;
    if (whole && x !== Math.floor(x)) whole = false;
  }
  if (lo > hi) {
    rank.fill(0);  // nothing but missing values: the runner's order
    return 1;
  }
  if (whole && hi - lo < 4 * n + 1024) {
    for (i = 0; i < n; i++) rank[i] = v[i] === -Infinity ? 0 : v[i] - lo + 1;
    return hi - lo + 2;
  }
  // The distinct values in order; each value's rank by binary search.
  var d = Float64Array.prototype.slice.call(v).sort();
  var k = 0;
  for (i = 0; i < n; i++) if (i === 0 || d[i] !== d[i - 1]) d[k++] = d[i];
  for (i = 0; i < n; i++) {
    var a = 0;
    var b = k - 1;
    while (a < b) {
      var mid = (a + b) >> 1;
      if (d[mid] < v[i]) a = mid + 1;
      else b = mid;
    }
    rank[i] = a;
  }
  return k;
}


// The counts of a list answer and, beside the queue's, its oldest wait.
// The longest a queued job of `list` has waited, or -1.
/** @param {import('./store.js').Job[]} list */
export function oldestQueued(list) {
  var oldest = -1;
  for (var n = 0; n < list.length; n++) {
    var j = list[n];
    if (!j || typeof j !== 'object' || j.state !== 'queue') continue;
    var d = asNumber(j.duration_s);
    if (j.duration_s !== null && isFinite(d) && d > oldest) oldest = d;
  }
  return oldest;
}

// The places `m` in order of their ranks (place x ranks as rank[x]), in
// the sort's direction: how many places each rank has, where each rank's
// run starts, then the places in turn (in m's order, so equal values keep
// the runner's order either way). `dir`: 1 ascending, -1 descending;
// `room`: {start}, an Int32Array the sort reuses (grown as needed).
export function countingSort(m, rank, ranks, dir, room) {
  var n = m.length;
  if (room.start.length < ranks + 1) room.start = new Int32Array(ranks + 1);
  var start = room.start;
  start.fill(0, 0, ranks + 1);
  var top = dir === 1 ? 0 : ranks - 1;  // rank r goes to run |top - r|
  var i;
  for (i = 0; i < n; i++) start[Math.abs(top - rank[m[i]]) + 1]++;
  for (i = 1; i <= ranks; i++) start[i] += start[i - 1];
  var out = new Int32Array(n);
  for (i = 0; i < n; i++) {
    var x = m[i];
    out[start[Math.abs(top - rank[x])]++] = x;
  }
  return out;
}
