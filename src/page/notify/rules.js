// What the page tells of jobs that end: which watched jobs ended or left
// the list, which jobs newly failed, the words for each, and how the
// watches are kept in the browser. Nothing here reads the page, so the
// tests load it as it is.
import { asText, stateEnded } from '../shell/text.js';

// Watches are kept per node: the page's origin and path name it (two nodes
// behind one host differ in their paths). The query is left out, and with
// it the node password.
export function watchKey(origin, path) {
  return 'runner_watch ' + origin + path;
}

/**
 * The watches as stored: {"v":1,"jobs":[[id, state last seen], ...],
 * "all":true when every failure is told}. Anything else reads as none.
 * @typedef {{ jobs: { id: string, state: string }[], all: boolean }} Watches
 * @param {string | null} t
 * @returns {Watches}
 */
export function watchParse(t) {
  var w = { jobs: [], all: false };
  var d;
  try {
    d = JSON.parse(t || '');
  } catch (e) {
    return w;
  }
  if (!d || d.v !== 1) return w;
  w.all = d.all === true;
  var seen = new Set();
  (Array.isArray(d.jobs) ? d.jobs : []).forEach(function (p) {
    if (!Array.isArray(p) || typeof p[0] !== 'string' || !p[0] || seen.has(p[0])) return;
    seen.add(p[0]);
    w.jobs.push({ id: p[0], state: asText(p[1]) });
  });
  return w;
}

/** @param {Watches} w */
export function watchFormat(w) {
  return JSON.stringify({ v: 1, jobs: w.jobs.map(function (x) { return [x.id, x.state]; }), all: w.all });
}

// A job can be watched until it ends.
export function watchable(st) {
  return st === 'queue' || st === 'starting' || st === 'running';
}

export function isFail(st) {
  return st === 'failed' || st === 'killed';
}

/**
 * The watches against the list (`find`: the job of an id, or null): those
 * that go on, those whose job ended or left the list (job null), and
 * whether a state seen moved.
 * @param {{ id: string, state: string }[]} watches
 * @param {(id: string) => any} find
 */
export function watchStep(watches, find) {
  var keep = [];
  var ended = [];
  var moved = false;
  watches.forEach(function (x) {
    var j = find(x.id);
    if (!j || typeof j !== 'object') j = null;
    var st = j ? asText(j.state) : '';
    if (!j || stateEnded(st)) ended.push({ id: x.id, job: j, last: x.state });
    else {
      if (st !== x.state) moved = true;
      keep.push({ id: x.id, state: st });
    }
  });
  return { keep: keep, ended: ended, moved: moved };
}

// The outcome and reason as the table's detail cell has them, the outcome
// left out where it only says the state again.
export function outcomeText(j) {
  var o = asText(j.outcome);
  var r = asText(j.reason);
  if (o === asText(j.state)) o = '';
  return o && r ? o + '/' + r : o || r;
}

// "j0031 failed: tool crashed (exit 139)"; "j7 left the list (last seen running)".
export function endText(id, j, last) {
  if (!j) return id + ' left the list' + (last ? ' (last seen ' + last + ')' : '');
  var why = outcomeText(j);
  return id + ' ' + asText(j.state) + (why ? ': ' + why : '');
}

/**
 * The jobs that newly failed or were killed: against `seen` (key -> the
 * state it had), the list `keys`/`jobs`; a job not seen before counts
 * only from its next state on. Answers the states now and the new ones.
 * @param {Map<string, string>} seen
 * @param {string[]} keys
 * @param {any[]} jobs
 */
export function failStep(seen, keys, jobs) {
  var next = new Map();
  var fresh = [];
  for (var i = 0; i < jobs.length; i++) {
    var j = jobs[i];
    if (!j || typeof j !== 'object') continue;
    var st = asText(j.state);
    var was = seen.get(keys[i]);
    if (was !== undefined && !isFail(was) && isFail(st)) fresh.push(i);
    next.set(keys[i], st);
  }
  return { seen: next, fresh: fresh };
}

/**
 * One line for the jobs that newly failed (ids and their jobs): the one
 * job's end, or "4 jobs failed: j1, j2, j3 …".
 * @param {string[]} ids
 * @param {any[]} jobs
 */
export function failSummary(ids, jobs) {
  if (ids.length === 1) return endText(ids[0], jobs[0], '');
  var killed = jobs.filter(function (j) { return asText(j.state) === 'killed'; }).length;
  var what = !killed ? 'failed' : killed === jobs.length ? 'were killed' : 'failed or were killed';
  return ids.length + ' jobs ' + what + ': ' + ids.slice(0, 3).join(', ') + (ids.length > 3 ? ' \u2026' : '');
}

// The tab's title: the failures counted while away, what a watched job
// did, then the page's name; the document's own title when there is
// nothing to tell.
export function tabTitle(n, note, base) {
  if (!n && !note) return base;
  return (n ? '(' + n + ') ' : '') + (note ? note + ' \u00b7 ' : '') + 'Runner jobs';
}
