import { keysOf } from './columns.js';
import { text } from '../shell/text.js';

export var jobs = [];
// Per job: its agent, repo and id in lower case, what the filter searches.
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
export var numsWaiting = null;  // { any: Uint8Array, fields: { key: { has, vals } } }, or null

// Job i of the list, with every number of it up to date.
export function job(i) {
  if (numsWaiting !== null && numsWaiting.any[i]) numsSettle(i);
  return jobs[i];
}

// The list with every number written into its job (for whatever reads the
// whole list at once).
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
export function numsWait(k, idx, vals) {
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
export function numsDrop(k, i) {
  if (numsWaiting !== null && numsWaiting.fields[k]) numsWaiting.fields[k].has[i] = 0;
}

// The list took a new order (`order` as the poll's worker gives it: per
// new place, the old place, or below 0 for a job new to the list); the
// numbers waiting move with their jobs.
export function numsReorder(order) {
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
export function numsForget(i) {
  if (numsWaiting === null) return;
  numsWaiting.any[i] = 0;
  for (var k in numsWaiting.fields) numsWaiting.fields[k].has[i] = 0;
}

// Per job of the list, in list order: its key. A job's key is its id; the
// second job with the same id (or without one) gets "#2" added, and so on,
// so every row has a key of its own.
export var keys = [];
export function indexJobs() {
  keys = keysOf(jobs);
}
export var listGen = 0;  // a new number for every list or change of it (client_poll.js)

// The places `m` (ascending) in the order of the sort: by value, in the
// sort's direction, and equal values in the runner's order. Each value
// becomes a small whole number, its rank among the values, and a counting
// sort puts the places in order with no comparison at all: on a hundred
// thousand jobs a few milliseconds, where a sort that calls a function per
// comparison takes tens. The poll's worker hands over each column's ranks
// among the whole list (they order any part of it as its own ranks
// would), so a click only counts and places.
export var listCols = null;  // the list's rank columns, from the poll's worker (client_poll_worker.js)

// What the filter searches in a job: its agent, repo and id, in lower case.
export function hayOf(j) {
  return j && typeof j === 'object' ? (text(j.agent) + ' ' + text(j.repo) + ' ' + text(j.id)).toLowerCase() : '';
}
