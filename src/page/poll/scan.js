// What changed between two list answers, found in their text. On a live
// node nearly every list differs from the last one only in a few fields
// (durations tick), and reading the whole answer into objects again on
// every poll is most of the poll worker's work and nearly all of its
// garbage; on a machine with two cores its garbage collector then runs
// while the page draws. So the worker finds where each job and each of
// its fields sit in the text (scanList), compares them with the last
// answer's (deltaOfText) and reads only the fields whose text differs.
// Whatever this does not take on (a job added, dropped or moved, a key
// written with an escape, text it cannot follow) is read whole, so the
// list the page ends with is always the one JSON.parse makes of the text.
//
// These run in the poll's worker (poll/worker.js), which is given
// their source.

import { text } from '../shell/text.js';

// The messages between the page (poll/poll.js) and the poll's worker
// (poll/worker.js, which says what each means), declared here, where the
// type checks of both read them: the worker's own module runs in another
// global scope than the page's.
/**
 * The page's request: its number, the list's absolute address and that
 * of its jobs in play, the number of the answer whose list the page
 * shows (0: none), and whether
 * the whole list must be fetched (the user asked, or something was done
 * to a job), not only the jobs in play.
 * @typedef {object} PollRequest
 * @property {number} n
 * @property {string} url
 * @property {string} inPlayUrl
 * @property {number} shown
 * @property {boolean} [whole]
 */
/**
 * The worker's answer to request n, one of
 *   { n, failed: true }                      no answer, or a server error
 *   { n, status, unchanged: true }           the text the page shows
 *   { n, status, text, cols? }               the answer whole (cols with a list)
 *   { n, status, delta, head, cols }         the list the page shows, changed
 * and, with a list, its slow jobs and failure groups (slow, fails)
 * (the page reads the list it fetches itself as { status, text }).
 * @typedef {object} PollAnswer
 * @property {number} [n]
 * @property {true} [failed]
 * @property {number} [status]
 * @property {true} [unchanged]
 * @property {string} [text]
 * @property {import('../list/store.js').Delta} [delta]
 * @property {import('../list/store.js').ListAnswer} [head]
 * @property {import('../list/columns.js').RankCols | null} [cols]
 * @property {import('../list/slow_jobs.js').SlowList} [slow]
 * @property {import('../list/failure_groups.js').FailureGroups} [fails]
 */
/**
 * What the worker reads from the whole list beside the change: its slow
 * jobs, and its failure groups when they are new to the page.
 * @typedef {object} PollInsights
 * @property {import('../list/slow_jobs.js').SlowList} slow
 * @property {import('../list/failure_groups.js').FailureGroups} [fails]
 */

// A job: an object that is not an array.
export function jobLike(j) {
  return j !== null && typeof j === 'object' && !Array.isArray(j);
}

// The same value, as reading the whole answer would give it: numbers
// alike to Object.is (0 and -0 differ), objects and arrays member by
// member, keys in the same order. Not by their JSON text: that prints -0
// as 0, and Infinity (a literal too large for a double) as null, so a
// value that changed to one of those would be kept as it was. A value
// nested too deep to compare throws, as printing it did, and the answer
// is read whole.
function sameValue(a, b) {
  if (a === b) return a !== 0 || 1 / a === 1 / b;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  var list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  var ka = list ? null : Object.keys(a);
  var kb = list ? null : Object.keys(b);
  var n = list ? a.length : ka.length;
  if (n !== (list ? b.length : kb.length)) return false;
  for (var i = 0; i < n; i++) {
    var k = list ? i : ka[i];
    if ((!list && kb[i] !== k) || !sameValue(a[k], b[k])) return false;
  }
  return true;
}

function addChange(changes, key, i, v) {
  var c = changes.get(key);
  if (!c) changes.set(key, (c = { idx: [], vals: [] }));
  c.idx.push(i);
  c.vals.push(v);
}

// The fields of `j` whose values differ from those of `o`, added to
// `changes` at place i; false (and nothing added) when the two do not
// have the same fields in the same order, and the job goes whole.
export function fieldsChanged(o, j, i, changes) {
  if (!jobLike(o) || !jobLike(j)) return false;
  var ok = Object.keys(o);
  var nk = Object.keys(j);
  if (ok.length !== nk.length) return false;
  var diff = null;
  for (var x = 0; x < nk.length; x++) {
    var k = nk[x];
    if (ok[x] !== k || k === '__proto__') return false;
    if (!sameValue(o[k], j[k])) (diff || (diff = [])).push(k);
  }
  for (x = 0; diff && x < diff.length; x++) addChange(changes, diff[x], i, j[diff[x]]);
  return true;
}

// --- Where things are in the text ---
function scanSpace(t, i) {
  for (;;) {
    var c = t.charCodeAt(i);
    if (c !== 32 && c !== 10 && c !== 13 && c !== 9) return i;
    i++;
  }
}

// The end of the string whose opening quote is at i, or -1.
function scanString(t, i) {
  for (;;) {
    var q = t.indexOf('"', i + 1);
    if (q < 0) return -1;
    var b = q - 1;
    while (t.charCodeAt(b) === 92) b--;
    if ((q - b) % 2 === 1) return q + 1;  // an even run of backslashes
    i = q;
  }
}

// The end of the value that starts at i, or -1. Brackets are counted, not
// paired, and a number or a word runs to the next delimiter: in valid
// text that is exactly the value, and a value whose text differs from the
// last answer's is read by JSON.parse, which refuses what this lets by.
function scanValue(t, i) {
  var c = t.charCodeAt(i);
  if (c === 34) return scanString(t, i);
  if (c === 123 || c === 91) {
    for (var depth = 0; ; ) {
      c = t.charCodeAt(i);
      if (c === 34) {
        i = scanString(t, i);
        if (i < 0) return -1;
        continue;
      }
      if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) {
        if (--depth === 0) return i + 1;
      } else if (c !== c) return -1;  // past the end
      i++;
    }
  }
  var s = i;
  for (; i < t.length; i++) {
    c = t.charCodeAt(i);
    if (c === 44 || c === 125 || c === 93 || c === 32 || c === 10 || c === 13 || c === 9) break;
  }
  return i > s ? i : -1;
}

function grown(a, need) {
  if (need <= a.length) return a;
  var b = new a.constructor(Math.max(need, 2 * a.length));
  b.set(a);
  return b;
}

// The jobs array whose "[" is at i, into r: per job its span (job: start,
// end), its number of fields (nf; -1 for a job that is no object), its
// first field's number (first) and whether its text is that of the same
// place in scan `prev` (same); per field the spans of its key and of its
// value from the job's start (field: four numbers). A job whose text is
// the one before is not read again: its fields' spans are the earlier
// ones. The array's end, or -1.
function scanJobs(t, i, r, prev) {
  var n = 0;
  var m = 0;
  var o = prev ? prev.text : '';
  i = scanSpace(t, i + 1);
  if (t.charCodeAt(i) === 93) {
    r.n = 0;
    return i + 1;
  }
  for (;;) {
    if (n >= r.nf.length) {
      r.job = grown(r.job, 2 * n + 2);
      r.nf = grown(r.nf, n + 1);
      r.first = grown(r.first, n + 1);
      r.same = grown(r.same, n + 1);
    }
    var s = i;
    var os = prev && n < prev.n ? prev.job[2 * n] : -1;
    var oe = os >= 0 ? prev.job[2 * n + 1] : -1;
    r.same[n] = 0;
    if (os >= 0 && t.charCodeAt(i) === o.charCodeAt(os) && t.substring(i, i + oe - os) === o.substring(os, oe)) {
      var nf = (r.nf[n] = prev.nf[n]);
      if (nf >= 0) {
        var from = 4 * prev.first[n];
        r.first[n] = m;
        if (4 * (m + nf) > r.field.length) r.field = grown(r.field, 4 * (m + nf));
        var to = r.field;
        var pf = prev.field;
        for (var k = 0; k < 4 * nf; k++) to[4 * m + k] = pf[from + k];
        m += nf;
      }
      r.same[n] = 1;
      i += oe - os;
    } else if (t.charCodeAt(i) === 123) {
      r.first[n] = m;
      var f = 0;
      i = scanSpace(t, i + 1);
      if (t.charCodeAt(i) === 125) i++;
      else {
        for (;;) {
          if (t.charCodeAt(i) !== 34) return -1;
          var ke = scanString(t, i);
          if (ke < 0) return -1;
          var v = scanSpace(t, ke);
          if (t.charCodeAt(v) !== 58) return -1;
          v = scanSpace(t, v + 1);
          var ve = scanValue(t, v);
          if (ve < 0) return -1;
          if (4 * m + 4 > r.field.length) r.field = grown(r.field, 4 * m + 4);
          r.field[4 * m] = i - s;
          r.field[4 * m + 1] = ke - s;
          r.field[4 * m + 2] = v - s;
          r.field[4 * m + 3] = ve - s;
          m++;
          f++;
          i = scanSpace(t, ve);
          if (t.charCodeAt(i) === 125) {
            i++;
            break;
          }
          if (t.charCodeAt(i) !== 44) return -1;
          i = scanSpace(t, i + 1);
        }
      }
      r.nf[n] = f;
    } else {
      i = scanValue(t, i);
      if (i < 0) return -1;
      r.nf[n] = -1;
    }
    r.job[2 * n] = s;
    r.job[2 * n + 1] = i;
    n++;
    i = scanSpace(t, i);
    if (t.charCodeAt(i) === 93) {
      r.n = n;
      return i + 1;
    }
    if (t.charCodeAt(i) !== 44) return -1;
    i = scanSpace(t, i + 1);
  }
}

// Where the jobs of list answer `t` and their fields are, reusing the
// arrays of `room` (a scan no longer needed) and what is the same as in
// scan `prev` (of the last answer, or null); null when the text is not an
// object with a "jobs" array, or has a member whose key has an escape
// (which could be another "jobs").
export function scanList(t, room, prev) {
  var r = room || { job: new Int32Array(256), nf: new Int32Array(128), first: new Int32Array(128), same: new Uint8Array(128), field: new Int32Array(2048) };
  r.text = t;
  r.n = 0;
  r.jobsAt = -1;
  r.jobsEnd = -1;
  r.plain = null;
  r.prev = prev;
  var i = scanSpace(t, 0);
  if (t.charCodeAt(i) !== 123) return null;
  i = scanSpace(t, i + 1);
  for (;;) {
    if (t.charCodeAt(i) !== 34) return null;
    var ke = scanString(t, i);
    if (ke < 0) return null;
    for (var k = i + 1; k < ke - 1; k++) if (t.charCodeAt(k) === 92) return null;
    var isJobs = ke - i === 6 && t.startsWith('"jobs"', i);
    i = scanSpace(t, ke);
    if (t.charCodeAt(i) !== 58) return null;
    i = scanSpace(t, i + 1);
    var e;
    if (isJobs) {
      if (t.charCodeAt(i) !== 91) return null;
      r.jobsAt = i;
      e = r.jobsEnd = scanJobs(t, i, r, prev);
    } else {
      e = scanValue(t, i);
    }
    if (e < 0) return null;
    i = scanSpace(t, e);
    if (t.charCodeAt(i) === 125) break;
    if (t.charCodeAt(i) !== 44) return null;
    i = scanSpace(t, i + 1);
  }
  return scanSpace(t, i + 1) === t.length && r.jobsAt >= 0 ? r : null;
}

// Whether job i of scan r (read as `j`) can take changes field by field:
// an object with as many own keys as fields in its text (no key twice),
// none written with an escape, none "__proto__".
export function plainOf(r, i, j) {
  var nf = r.nf[i];
  if (nf < 0 || !jobLike(j) || Object.keys(j).length !== nf) return 0;
  var t = r.text;
  for (var x = 0; x < nf; x++) {
    var f = 4 * (r.first[i] + x);
    var ks = r.job[2 * i] + r.field[f];
    var ke = r.job[2 * i] + r.field[f + 1];
    if (ke - ks === 11 && t.startsWith('"__proto__"', ks)) return 0;
    for (var k = ks + 1; k < ke - 1; k++) if (t.charCodeAt(k) === 92) return 0;
  }
  return 1;
}

function textEq(a, as, ae, b, bs, be) {
  if (ae - as !== be - bs) return false;
  for (var k = 0; k < ae - as; k++) {
    if (a.charCodeAt(as + k) !== b.charCodeAt(bs + k)) return false;
  }
  return true;
}

// What turns the list of scan `prev` (its jobs read as `jobs`) into that
// of scan `next`, when the two have the same jobs in the same places:
// {changes, replaced, replacedJobs, whole}, as the poll worker's delta
// has them, with whole: place and job, in turn, of the jobs read whole.
// Null when they do not, or when more than half of the jobs changed in
// kind (the whole answer says that in less). Throws on text that is not
// JSON. Nothing is changed.
export function deltaOfText(prev, next, jobs) {
  var n = next.n;
  if (n !== prev.n || !prev.plain) return null;
  var t = next.text;
  var o = prev.text;
  var changes = new Map();
  var replaced = [];
  var replacedJobs = [];
  var whole = [];
  var names = [];  // per field number: the name last read there
  for (var i = 0; i < n; i++) {
    var s = next.job[2 * i];
    var e = next.job[2 * i + 1];
    var os = prev.job[2 * i];
    var oe = prev.job[2 * i + 1];
    if (next.prev === prev ? next.same[i] : e - s === oe - os && t.substring(s, e) === o.substring(os, oe)) continue;
    var nf = next.nf[i];
    if (nf < 0 || prev.nf[i] < 0) return null;
    var old = jobs[i];
    var a = 4 * next.first[i];
    var b = 4 * prev.first[i];
    var inPlace = prev.plain[i] === 1 && nf === prev.nf[i];
    for (var x = 0; inPlace && x < nf; x++) {
      inPlace = textEq(t, s + next.field[a + 4 * x], s + next.field[a + 4 * x + 1], o, os + prev.field[b + 4 * x], os + prev.field[b + 4 * x + 1]);
    }
    if (!inPlace) {
      var j = JSON.parse(t.substring(s, e));
      if (!jobLike(j) || text(j.id) !== text(old.id)) return null;
      if (!fieldsChanged(old, j, i, changes)) {
        replaced.push(i);
        replacedJobs.push(j);
      }
      whole.push(i, j);
      continue;
    }
    for (x = 0; x < nf; x++) {
      var f = a + 4 * x;
      var g = b + 4 * x;
      if (textEq(t, s + next.field[f + 2], s + next.field[f + 3], o, os + prev.field[g + 2], os + prev.field[g + 3])) continue;
      var ks = s + next.field[f] + 1;
      var ke = s + next.field[f + 1] - 1;
      var name = names[x];
      if (name === undefined || name.length !== ke - ks || !t.startsWith(name, ks)) name = names[x] = t.substring(ks, ke);
      var v = JSON.parse(t.substring(s + next.field[f + 2], s + next.field[f + 3]));
      if (name === 'id' && text(v) !== text(old.id)) return null;
      if (!sameValue(old[name], v)) addChange(changes, name, i, v);
    }
  }
  if (replaced.length * 2 > n && n > 0) return null;
  return { changes: changes, replaced: replaced, replacedJobs: replacedJobs, whole: whole };
}
