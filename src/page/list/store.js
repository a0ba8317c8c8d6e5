// The list the page shows: the jobs of the last list answer, their keys
// and what the filter searches in them, the rank columns the poll's
// worker sent, and its slow jobs and failure groups. Changed only here: a
// new list (listReplace), a change of it (listApplyDelta), its columns
// (listTakeCols), its slow jobs and groups (listTakeInsights); every other
// part reads.

import { RANK_COLS, keysOf } from './columns.js';
import { failureGroups } from './failure_groups.js';
import { sameSlowJobs, slowJobs } from './slow_jobs.js';
import { text } from '../shell/text.js';

/**
 * A job of a list answer, as the runner sent it: any fields, each of any
 * kind (the page reads them through asText and asNumber, shell/text.js,
 * and sorts by sortValue, list/columns.js). Those the page reads by name:
 * @typedef {{
 *   id?: unknown, state?: unknown, agent?: unknown, repo?: unknown,
 *   task?: unknown, priority?: unknown, position?: unknown,
 *   why_queued?: unknown, duration_s?: unknown, outcome?: unknown,
 *   reason?: unknown, created?: unknown, started?: unknown,
 *   ended?: unknown, [field: string]: unknown
 * }} Job
 */

/**
 * The list answer (action=jobs), as the page reads it: ok true with the
 * jobs (an item that is not an object is no row, and every reader passes
 * it by), the counts per state and the node's time in seconds; else the
 * runner's error.
 * @typedef {object} ListAnswer
 * @property {unknown} [ok]
 * @property {unknown} [jobs]
 * @property {unknown} [counts]
 * @property {unknown} [now]
 * @property {unknown} [error]
 */

/**
 * A change of the list the page shows, as the poll's worker sends it
 * (poll/worker.js says what each part means and in what order they
 * apply; listApplyDelta applies them).
 * @typedef {object} Delta
 * @property {Int32Array | null} order  per new place, the old place, or -1 - i for added[i]; null: the same places
 * @property {string} added  the jobs new to the list, as the JSON text of their array
 * @property {string[]} addedKeys  their keys
 * @property {number[]} replaced  the places of the jobs replaced whole in their places
 * @property {string} replacedJobs  those jobs, as the JSON text of their array
 * @property {DeltaChange[]} changes  per field, the jobs whose value of it changed
 */

/**
 * One field's change: the places (in the new list) of the jobs whose
 * value of field `key` changed, and the new values, as numbers when all
 * of them are (num), else as the JSON text of their array.
 * @typedef {object} DeltaChange
 * @property {string} key
 * @property {Int32Array} idx
 * @property {boolean} num
 * @property {Float64Array | string} vals
 */

/** @type {Job[]} */
export var jobs = [];
// Per job: its agent, repo and id in lower case, what the filter searches.
/** @type {string[]} */
export var hay = [];

// The jobs of the list the page shows, read through job(i).
//
// A poll on a live node changes a number in nearly every job (every
// duration moves on), and writing it into tens of thousands of job objects
// costs the page a fifth of a microsecond each, most of a frame at 50,000
// jobs, for jobs nobody looks at. So a changed number that neither the
// filter nor the sort reads from the job (they read the poll's worker's
// columns) waits in a typed array, and goes into its job when the job is
// read: job(i) writes the numbers waiting for job i and returns it. Only
// numbers wait; a change of any other kind goes into its job at once, and
// drops a number of the same field still waiting there.
//
// The fields are keyed by the runner's own names, whatever they are
// ("constructor", "toString" and the like included): the table of them
// has no prototype to find such a name in.
var numsWaiting = null;  // { any: Uint8Array, fields: { key: { has, vals } } }, or null

// Job i of the list, with every number of it up to date.
/** @returns {Job} */
export function job(i) {
  if (numsWaiting !== null && numsWaiting.any[i]) numsSettle(i);
  return jobs[i];
}

// The list with every number written into its job (for whatever reads the
// whole list at once).
/** @returns {Job[]} */
export function settledJobs() {
  if (numsWaiting !== null) {
    for (var i = 0; i < jobs.length; i++) if (numsWaiting.any[i]) numsSettle(i);
    numsWaiting = null;
  }
  return jobs;
}

function numsSettle(i) {
  var f = numsWaiting.fields;
  var j = jobs[i];
  for (var k in f) {
    if (!f[k].has[i]) continue;
    f[k].has[i] = 0;
    // A whole number goes in as one (as the first list's parse wrote it),
    // not as the typed array's double: a field that changes kind would
    // make every job of the list change its hidden class, one by one, as
    // it is next read.
    var v = f[k].vals[i];
    j[k] = v === (v | 0) && (v !== 0 || 1 / v > 0) ? v | 0 : v;
  }
  numsWaiting.any[i] = 0;
}

// Field k of the jobs at `idx` changed to the numbers `vals`: kept until read.
function numsWait(k, idx, vals) {
  var n = jobs.length;
  if (numsWaiting === null) numsWaiting = { any: new Uint8Array(n), fields: Object.create(null) };
  var f = numsWaiting.fields[k];
  if (!f) f = numsWaiting.fields[k] = { has: new Uint8Array(n), vals: new Float64Array(n) };
  var any = numsWaiting.any;
  for (var y = 0; y < idx.length; y++) {
    var i = idx[y];
    f.vals[i] = vals[y];
    f.has[i] = 1;
    any[i] = 1;
  }
}

// Field k of the job at i was written now: a number waiting for it is older.
function numsDrop(k, i) {
  if (numsWaiting !== null && numsWaiting.fields[k]) numsWaiting.fields[k].has[i] = 0;
}

// The list took a new order (`order` as the poll's worker gives it: per
// new place, the old place, or below 0 for a job new to the list); the
// numbers waiting move with their jobs.
function numsReorder(order) {
  if (numsWaiting === null) return;
  var n = order.length;
  var any = new Uint8Array(n);
  var old = numsWaiting.any;
  for (var i = 0; i < n; i++) if (order[i] >= 0) any[i] = old[order[i]];
  var fields = Object.create(null);
  for (var k in numsWaiting.fields) {
    var f = numsWaiting.fields[k];
    var g = (fields[k] = { has: new Uint8Array(n), vals: new Float64Array(n) });
    for (i = 0; i < n; i++) {
      var x = order[i];
      if (x >= 0 && f.has[x]) {
        g.has[i] = 1;
        g.vals[i] = f.vals[x];
      }
    }
  }
  numsWaiting = { any: any, fields: fields };
}

// The job at i was replaced by a new object: nothing waits for it.
function numsForget(i) {
  if (numsWaiting === null) return;
  numsWaiting.any[i] = 0;
  for (var k in numsWaiting.fields) numsWaiting.fields[k].has[i] = 0;
}

// Per job of the list, in list order: its key. A job's key is its id; the
// second job with the same id (or without one) gets "#2" added, and so on
// (passing over another job's own id), so every row has a key of its own
// (keysOf, list/columns.js).
/** @type {string[]} */
export var keys = [];
function indexJobs() {
  keys = keysOf(jobs);
}
export var listGen = 0;  // a new number for every list or change of it (poll/poll.js)

// The places `m` (ascending) in the order of the sort: by value, in the
// sort's direction, and equal values in the runner's order. Each value
// becomes a small whole number, its rank among the values, and a counting
// sort puts the places in order with no comparison at all: on a hundred
// thousand jobs a few milliseconds, where a sort that calls a function per
// comparison takes tens. The poll's worker hands over each column's ranks
// among the whole list (they order any part of it as its own ranks
// would), so a click only counts and places.
/** @type {import('./columns.js').RankCols | null} */
export var listCols = null;  // the list's rank columns, from the poll's worker (poll/worker.js)

// What the filter searches in a job: its agent, repo and id, in lower case.
export function hayOf(j) {
  return j && typeof j === 'object' ? (text(j.agent) + ' ' + text(j.repo) + ' ' + text(j.id)).toLowerCase() : '';
}

// Tests sort from the columns alone, with the jobs put out of reach.
export function setJobsAndCols(j, cols) {
  jobs = j;
  listCols = cols;
}

// The list the page shows from now on: the jobs of answer `d`.
/** @param {ListAnswer} d */
export function listReplace(d) {
  listGen++;
  jobs = Array.isArray(d.jobs) ? d.jobs : [];
  numsWaiting = null;
  hay = jobs.map(hayOf);
  indexJobs();
}

// The rank columns the poll's worker sent with the list (or null). A
// column the worker did not send is the same as the one the page has.
// The page sorts from the columns only with one for every sort key
// (RANK_COLS); without, from the jobs.
/** @param {import('./columns.js').RankCols | null | undefined} cols */
export function listTakeCols(cols) {
  var keep = cols && listCols && cols.n === listCols.n;
  var whole = !!cols && cols.n === jobs.length;
  for (var k in RANK_COLS) {
    var c = RANK_COLS[k];
    if (keep && !cols[c]) cols[c] = listCols[c];
    if (whole && !cols[c]) whole = false;
  }
  listCols = whole ? cols : null;
}

// The list changed as the poll's worker says (poll/worker.js): jobs
// moved, added and dropped, jobs replaced in their places, then the fields
// that changed. A job that stays keeps its object, changed in place; a new
// order is a new list (what is worked out from the ids is worked out
// again), the same order the same list. `filtered`: whether anything
// filters or sorts the table; `matchReads(k)`: whether a change of field k
// can change which jobs match or their order. Answers whether the table
// shows the same jobs in the same order (same), and, with the jobs in
// their places, which of them changed (touched; null after a new order).
/**
 * @param {Delta} dl
 * @param {boolean} filtered
 * @param {(k: string) => boolean} matchReads
 */
export function listApplyDelta(dl, filtered, matchReads) {
  listGen++;
  var o = dl.order;
  var added = JSON.parse(dl.added);
  var replacedJobs = JSON.parse(dl.replacedJobs);
  if (o) {
    var nj = new Array(o.length);
    var nk = new Array(o.length);
    var nh = new Array(o.length);
    for (var i = 0; i < o.length; i++) {
      var x = o[i];
      if (x >= 0) {
        nj[i] = jobs[x];
        nk[i] = keys[x];
        nh[i] = hay[x];
      } else {
        nj[i] = added[-1 - x];
        nk[i] = dl.addedKeys[-1 - x];
        nh[i] = hayOf(nj[i]);
      }
    }
    jobs = nj;
    keys = nk;
    hay = nh;
    numsReorder(o);
  }
  // A job replaced in its place may now match otherwise, when anything
  // filters or sorts.
  var same = !o && (!dl.replaced.length || !filtered);
  // With the jobs in their places, the rows of the jobs that did not
  // change stay as they are drawn (list/table.js).
  var touched = o ? null : new Uint8Array(jobs.length);
  for (var r = 0; r < dl.replaced.length; r++) {
    if (touched) touched[dl.replaced[r]] = 1;
    jobs[dl.replaced[r]] = replacedJobs[r];
    hay[dl.replaced[r]] = hayOf(replacedJobs[r]);
    numsForget(dl.replaced[r]);
  }
  for (var c = 0; c < dl.changes.length; c++) {
    var ch = dl.changes[c];
    var k = ch.key;
    if (same && matchReads(k)) same = false;
    var idx = ch.idx;
    if (touched) for (var t = 0; t < idx.length; t++) touched[idx[t]] = 1;
    var searched = k === 'agent' || k === 'repo' || k === 'id';
    if (ch.num && !searched) {
      // Numbers go into their jobs when the jobs are read (job(i)).
      numsWait(k, idx, ch.vals);
      continue;
    }
    var vals = ch.num ? ch.vals : JSON.parse(/** @type {string} */ (ch.vals));
    for (var y = 0; y < idx.length; y++) {
      var v = vals[y];
      // A whole number as one, as the first list's parse wrote it.
      jobs[idx[y]][k] = ch.num && v === (v | 0) && (v !== 0 || 1 / v > 0) ? v | 0 : v;
      numsDrop(k, idx[y]);
      if (searched) hay[idx[y]] = hayOf(jobs[idx[y]]);
    }
  }
  return { same: same, touched: touched };
}

// The list's slow jobs (list/slow_jobs.js) and failure groups
// (list/failure_groups.js), as the poll's worker sent them with it, or
// worked out here where no worker runs.
/** @type {import('./slow_jobs.js').SlowList | null} */
export var listSlow = null;
/** @type {import('./failure_groups.js').FailureGroups | null} */
export var listFails = null;
var slowPlace = null;  // per place: 1 + its index in listSlow, 0 when not slow

// What the slow mark says of job i: its ratio, its pair's median and the
// done jobs that median is of; null when it is not slow.
/** @param {number} i */
export function slowOf(i) {
  var x = slowPlace && i < slowPlace.length ? slowPlace[i] : 0;
  if (!x) return null;
  return { ratio: listSlow.ratio[x - 1], median: listSlow.median[x - 1], of: listSlow.of[x - 1] };
}

// The slow jobs and groups that came with the list just taken (`slow`,
// `fails`: undefined when the worker sent none). Groups the worker did not
// send are the ones the page has, on a change of the list; with a whole
// list (`whole`) or no worker, the page works out what is missing. The
// places of jobs whose slow mark came or went are set in `touched` (their
// rows are drawn again). Answers which of the two changed which jobs they
// take in.
/**
 * @param {import('./slow_jobs.js').SlowList | undefined} slow
 * @param {import('./failure_groups.js').FailureGroups | undefined} fails
 * @param {boolean} whole
 * @param {Uint8Array | null} [touched]
 */
export function listTakeInsights(slow, fails, whole, touched) {
  var n = jobs.length;
  if (!slow) slow = slowJobs(settledJobs());
  var slowMoved = !sameSlowJobs(listSlow, slow);
  if (touched) {
    if (listSlow) for (var a = 0; a < listSlow.at.length; a++) touched[listSlow.at[a]] = 1;
    for (a = 0; a < slow.at.length; a++) touched[slow.at[a]] = 1;
  }
  listSlow = slow;
  slowPlace = new Int32Array(n);
  for (a = 0; a < slow.at.length; a++) if (slow.at[a] < n) slowPlace[slow.at[a]] = a + 1;
  var failsMoved = false;
  if (fails) {
    listFails = fails;
    failsMoved = true;
  } else if (whole || !listFails || listFails.groupOf.length !== n) {
    listFails = failureGroups(jobs, keys, reasonMemo);
    failsMoved = true;
  }
  return { slow: slowMoved, fails: failsMoved };
}
var reasonMemo = new Map();  // failureGroups' memo, where the page groups itself
