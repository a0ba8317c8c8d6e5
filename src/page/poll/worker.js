import { keysOf, oldestQueued, rankOf, sortValue } from '../list/columns.js';
import { failureGroups } from '../list/failure_groups.js';
import { slowJobs, slowJobsAt, usualTimes } from '../list/slow_jobs.js';
import { leftOutOf, placesInWhole, playIndexOf } from './in_play.js';
import { deltaOfText, fieldsChanged, jobLike, plainOf, scanList } from './scan.js';

// The list poll's request, in a worker of its own. At ten thousand jobs
// the list answer is megabytes, and receiving it, parsing it and finding
// what changed is most of a poll's work; a worker does all of that beside
// the page and hands over only the change. On a live node nearly every
// poll changes the list (durations tick), but only in a few fields, so the
// page gets those fields, not the list again.
//
// The worker is this module, bundled on its own with what it imports and
// run from a blob: address (the page has no other script to load). A message from the page: the list's
// absolute address, the number of the request, and the number of the
// answer whose list the page shows (0: none). The answer back, with the
// same number: {failed: true} (no answer, or a server error), or the
// status with one of
//   unchanged: true      the text the page shows, byte for byte (never for
//                        a 401, whose message the page draws);
//   delta, head          the list the page shows, changed as `delta` says
//                        (below), and the answer's other members (head);
//   text                 the answer as it came, for the page to read whole:
//                        the first list, an answer that is not a list, or
//                        a list that changed too much to say so in less.
// With a list (delta or text) come its columns (cols, see columnsOf): what
// the table sorts by, per job, and the oldest queued job's duration; and
// what is read from the whole list (insightsOf): its slow jobs (slow) and
// its failure groups (fails), these only when they changed since the last
// list sent (with a text, always).
// A delta, applied in this order:
//   order     null when the jobs are the same ones in the same places;
//             else per job of the new list, the place of the same job (same
//             key) in the list shown, or -1 - i for added[i];
//   added     jobs new to the list, or whose fields changed in kind (a
//             field added, dropped or moved) and that moved, whole;
//             addedKeys their keys;
//   replaced  the places (in the new list) of jobs that stayed in their
//             place but whose fields changed in kind; replacedJobs the jobs,
//             whole;
//   changes   per field name: the places (in the new list) of the jobs
//             whose value of it changed, and the new values, as numbers in
//             a Float64Array when all of them are numbers, else as the
//             JSON text of their array.
// The jobs of added and replacedJobs come as the JSON text of their array.
// A job's key, its sort values and the oldest queued wait follow the
// page's own rules: the worker runs the page's keysOf, sortValue and
// oldestQueued (and what they call), whose source it is given with its own.
var lastText = null;  // the text last handed over
var lastN = 0;  // and the request it answered
var last = null;  // that answer's list: {jobs, keys, at: key -> place}, or null
var lastCols = null;  // and its columns (columnsOf), as the page has them
var lastAgents = null;  // the agents those columns rank, in order
var lastScan = null;  // where that answer's jobs are in its text (scanList), or null
var lastHead = null;  // and its other members
var spare = null;  // a scan no longer needed, whose arrays the next one reuses
var lastFails = null;  // the failure groups last sent: { json, groupOf }, or null
var reasonMemo = new Map();  // what failureGroups keeps of each reason

// The slow jobs and the failure groups of `jobs` (keyed `keys`), to go
// with the list: the groups only when `whole` or when they differ from
// the last sent. Their arrays are added to `transfer`.
/**
 * @param {import('../list/store.js').Job[]} jobs
 * @param {string[]} keys
 * @param {boolean} whole
 * @param {Transferable[]} transfer
 * @param {{ places: Int32Array, usual: import('../list/slow_jobs.js').UsualTimes | null, failures: boolean }} [inPlay]
 *   when only the jobs at `places` changed, and whether any of them was or
 *   is failed or killed; `usual`, the done jobs' times, when none was or
 *   is done
 * @returns {import('./scan.js').PollInsights}
 */
function insightsOf(jobs, keys, whole, transfer, inPlay) {
  var slow;
  if (inPlay && inPlay.usual) slow = slowJobsAt(jobs, inPlay.usual, inPlay.places);
  else slow = slowJobs(jobs);
  transfer.push(slow.at.buffer, slow.ratio.buffer, slow.median.buffer, slow.of.buffer);
  /** @type {import('./scan.js').PollInsights} */
  var out = { slow: slow };
  // Only failed and killed jobs make the groups: while the jobs put back
  // were none of those, before or after, the groups are the ones sent.
  if (inPlay && !inPlay.failures && lastFails) return out;
  var f = failureGroups(jobs, keys, reasonMemo);
  var json = JSON.stringify(f.groups);
  if (whole || !lastFails || lastFails.json !== json || !sameColumn(lastFails.groupOf, f.groupOf)) {
    lastFails = { json: json, groupOf: f.groupOf };
    var groupOf = f.groupOf.slice();
    transfer.push(groupOf.buffer);
    out.fails = { groupOf: groupOf, groups: f.groups };
  }
  return out;
}

function listOf(d) {
  return { jobs: d.jobs, keys: keysOf(d.jobs), at: null };
}

// The answer's members besides the jobs (a member named __proto__
// would set the copy's prototype, and the page reads none such), in a
// table without a prototype: whatever the runner names a member, it is
// only that member.
function headOf(d) {
  var head = Object.create(null);
  for (var k in d) {
    if (k !== 'jobs' && k !== '__proto__') head[k] = d[k];
  }
  return head;
}

// What the table sorts by and the counts strip's "oldest", worked out
// here so that the page reads ranks from an array instead of fields
// from a hundred thousand objects: per job, its sortValue for each
// column, and its rank by each (equal values, equal ranks; missing
// values lowest): the state's, the priority's and the duration's among
// the list's (stateRank, prioRank, ageRank, with how many ranks each
// has), and the agent's among the list's agents (agentRank, of agentRanks;
// the agents, in order, kept in lastAgents). The page sorts by a rank
// column in two passes, with nothing to work out first.
/**
 * The columns as the worker keeps them: those the page gets, and the
 * values they rank (state, prio, age), with the rank columns that changed
 * in the last change in place (columnsAt).
 * @typedef {import('../list/columns.js').RankCols & {
 *   state: Float64Array, prio: Float64Array, age: Float64Array,
 *   changed?: Object<string, number>
 * }} WorkerCols
 */
/**
 * @param {import('../list/store.js').Job[]} jobs
 * @returns {WorkerCols}
 */
function columnsOf(jobs) {
  var n = jobs.length;
  var state = new Float64Array(n);
  var prio = new Float64Array(n);
  var age = new Float64Array(n);
  var agentRank = new Int32Array(n);
  var agentOf = new Array(n);
  var rank = new Map();
  for (var i = 0; i < n; i++) {
    var j = jobs[i];
    if (j === null || typeof j !== 'object') continue;  // not a row: never sorted
    state[i] = sortValue(j, 'state');
    prio[i] = sortValue(j, 'prio');
    age[i] = sortValue(j, 'age');
    agentOf[i] = sortValue(j, 'agent');
    rank.set(agentOf[i], 0);
  }
  var names = [];
  rank.forEach(function (_, a) {
    names.push(a);
  });
  names.sort();
  for (i = 0; i < names.length; i++) rank.set(names[i], i);
  for (i = 0; i < n; i++) agentRank[i] = rank.get(agentOf[i]) || 0;
  lastAgents = names;
  var cols = /** @type {WorkerCols} */ ({ n: n, state: state, prio: prio, age: age, agentRank: agentRank, agentRanks: names.length, oldest: oldestQueued(jobs) });
  for (var c in RANKED) ranked(cols, c);
  return cols;
}

// The rank column of value column c, worked out again; true when it
// changed.
var RANKED = { state: 'stateRank', prio: 'prioRank', age: 'ageRank' };
function ranked(cols, c) {
  var rank = new Int32Array(cols.n);
  cols[RANKED[c] + 's'] = rankOf(cols[c], rank);
  var old = cols[RANKED[c]];
  cols[RANKED[c]] = rank;
  return !old || !sameColumn(rank, old);
}

// The columns of `jobs` where only the jobs at places `at` changed
// since `cols` (changed in place), with changed: the names of the rank
// columns that changed; null when an agent changed (its rank among the
// agents is worked out again with all of them).
function columnsAt(cols, jobs, at) {
  var moved = Object.create(null);
  for (var x = 0; x < at.length; x++) {
    var i = at[x];
    var j = jobs[i];
    if (sortValue(j, 'agent') !== lastAgents[cols.agentRank[i]]) return null;
    for (var c in RANKED) {
      var v = sortValue(j, c);
      if (v !== cols[c][i]) {
        cols[c][i] = v;
        moved[c] = true;
      }
    }
  }
  var changed = Object.create(null);
  for (c in moved) if (ranked(cols, c)) changed[RANKED[c]] = 1;
  cols.oldest = oldestQueued(jobs);
  cols.changed = changed;
  return cols;
}

// The columns the page gets, and the counts that go with them.
var COLS = { stateRank: 1, prioRank: 1, agentRank: 1, ageRank: 1 };
/**
 * @param {WorkerCols} cols
 * @returns {import('../list/columns.js').RankCols}
 */
function colsHead(cols) {
  return {
    n: cols.n,
    oldest: cols.oldest,
    stateRanks: cols.stateRanks,
    prioRanks: cols.prioRanks,
    agentRanks: cols.agentRanks,
    ageRanks: cols.ageRanks,
  };
}

function sameColumn(a, b) {
  if (a.length !== b.length) return false;
  for (var i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

// The JSON text of `v`, as the page reads jobs and values back. A number
// no JSON text writes (Infinity, from a literal too large for a double,
// such as 1E400) would come back as null, and -0 as 0, not as the whole
// answer reads them: such a value throws, and the answer goes whole. Only
// text that holds a null or a 0 standing alone can hide one, so only that
// is looked through.
function jsonOf(v) {
  var t = JSON.stringify(v);
  if (t.indexOf('null') >= 0 || /[:,[]0[,\]}]/.test(t)) {
    JSON.stringify(v, function (k, x) {
      if (typeof x === 'number' && (!isFinite(x) || (x === 0 && 1 / x < 0))) throw new Error('no JSON text for ' + x);
      return x;
    });
  }
  return t;
}

// Per changed field: the places and new values as the page takes them,
// their arrays added to `transfer`.
/**
 * @param {Map<string, { idx: number[], vals: any[] }>} changes
 * @param {Transferable[]} transfer
 * @returns {import('../list/store.js').DeltaChange[]}
 */
function changeList(changes, transfer) {
  var list = [];
  changes.forEach(function (c, key) {
    var idx = new Int32Array(c.idx);
    var num = c.vals.every(function (v) {
      return typeof v === 'number';
    });
    var vals = num ? new Float64Array(c.vals) : jsonOf(c.vals);
    transfer.push(idx.buffer);
    if (num) transfer.push(/** @type {Float64Array} */ (vals).buffer);
    list.push({ key: key, idx: idx, num: num, vals: vals });
  });
  return list;
}

// What turns `base` into `next`, or null when the whole answer says it
// in less (more than half the jobs new).
/**
 * @param {Transferable[]} transfer
 * @returns {import('../list/store.js').Delta | null}
 */
function deltaOf(base, next, transfer) {
  if (!base.at) {
    base.at = new Map();
    for (var b = 0; b < base.keys.length; b++) base.at.set(base.keys[b], b);
  }
  var n = next.jobs.length;
  var order = new Int32Array(n);
  var moved = n !== base.jobs.length;
  var added = [];
  var addedKeys = [];
  var changes = new Map();
  var replaced = [];
  var replacedJobs = [];
  for (var i = 0; i < n; i++) {
    var k = next.keys[i];
    var at = base.at.get(k);
    if (at !== undefined && fieldsChanged(base.jobs[at], next.jobs[i], i, changes)) {
      order[i] = at;
      if (at !== i) moved = true;
    } else if (at === i && jobLike(base.jobs[at]) && jobLike(next.jobs[i])) {
      // The same job in the same place with other fields (a queued job
      // that started lost its place in the queue and got a start time):
      // whole, in its place.
      order[i] = at;
      replaced.push(i);
      replacedJobs.push(next.jobs[i]);
    } else {
      order[i] = -1 - added.length;
      added.push(next.jobs[i]);
      addedKeys.push(k);
      moved = true;
    }
  }
  if ((added.length + replaced.length) * 2 > n && n > 0) return null;
  var addedText = jsonOf(added);
  var replacedText = jsonOf(replacedJobs);
  var list = changeList(changes, transfer);
  if (moved) transfer.push(order.buffer);
  // Jobs and values go as JSON text, which the page reads back exactly
  // as it would have read them in the whole answer; a structured copy
  // would recurse through a value nested a hundred thousand deep. (Such
  // a value makes JSON.stringify throw above, as jsonOf does for a number
  // no JSON text holds, and the answer goes whole.)
  return {
    order: moved ? order : null,
    added: addedText,
    addedKeys: addedKeys,
    replaced: replaced,
    replacedJobs: replacedText,
    changes: list,
  };
}

// Where the jobs of `t` (read as `jobs`) are in it, for the next answer
// to be compared with; null when that cannot be done.
function scanOf(t, jobs) {
  var r = scanList(t, spare, null);
  spare = null;
  if (!r || r.n !== jobs.length) return null;
  var plain = new Uint8Array(r.n);
  for (var i = 0; i < r.n; i++) plain[i] = plainOf(r, i, jobs[i]);
  r.plain = plain;
  return r;
}

// The answer as a change of the list the page shows, found in the text
// (deltaOfText); false (and nothing changed) when it cannot be.
function answerInPlace(q, status, t, base, baseScan) {
  var scan = scanList(t, spare, baseScan);
  spare = null;
  if (!scan) return false;
  var o = baseScan.text;
  var head = lastHead;
  if (
    t.substring(0, scan.jobsAt) !== o.substring(0, baseScan.jobsAt) ||
    t.substring(scan.jobsEnd) !== o.substring(baseScan.jobsEnd)
  ) {
    // The answer's other members changed (its time, the counts): read
    // with an empty list in place of the jobs.
    var d = JSON.parse(t.substring(0, scan.jobsAt) + '[]' + t.substring(scan.jobsEnd));
    if (!jobLike(d) || d.ok !== true || !Array.isArray(d.jobs)) return false;
    head = headOf(d);
  }
  var dl = deltaOfText(baseScan, scan, base.jobs);
  if (!dl) return false;
  // Written out before anything changes here: a value jsonOf refuses
  // leaves the worker's list as it was, and the answer goes whole.
  var transfer = [];
  var replacedText = jsonOf(dl.replacedJobs);
  var changeText = changeList(dl.changes, transfer);
  // In step: the worker's list becomes the new one, as the page's will.
  var jobs = base.jobs;
  var at = [];
  dl.changes.forEach(function (c, key) {
    for (var y = 0; y < c.idx.length; y++) {
      jobs[c.idx[y]][key] = c.vals[y];
      at.push(c.idx[y]);
    }
  });
  scan.plain = baseScan.plain;
  baseScan.plain = null;
  for (var w = 0; w < dl.whole.length; w += 2) {
    var i = dl.whole[w];
    jobs[i] = dl.whole[w + 1];
    scan.plain[i] = plainOf(scan, i, jobs[i]);
    at.push(i);
  }
  scan.prev = null;
  baseScan.text = null;  // kept for its arrays only
  spare = baseScan;
  lastScan = scan;
  lastHead = head;
  last = base;
  var delta = {
    order: null,
    added: '[]',
    addedKeys: [],
    replaced: dl.replaced,
    replacedJobs: replacedText,
    changes: changeText,
  };
  // Only the columns that changed go, as copies (what is sent is handed
  // over, and gone from here).
  var cols = lastCols && lastCols.n === jobs.length ? columnsAt(lastCols, jobs, at) : null;
  var sent;
  if (cols) {
    sent = colsHead(cols);
    for (var c in cols.changed) {
      sent[c] = cols[c].slice();
      transfer.push(sent[c].buffer);
    }
  } else {
    cols = columnsOf(jobs);
    lastCols = cols;
    sent = colsHead(cols);
    for (c in COLS) sent[c] = cols[c].slice();
    for (c in COLS) transfer.push(sent[c].buffer);
  }
  var ins = insightsOf(jobs, base.keys, false, transfer);
  try {
    self.postMessage({ n: q.n, status: status, delta: delta, head: head, cols: sent, slow: ins.slow, fails: ins.fails }, transfer);
  } catch (e) {
    // A head that cannot be copied (nested too deep): the answer goes
    // whole, and the page reads from it the same list as the worker's
    // (and works out its slow jobs and groups itself).
    lastFails = null;
    self.postMessage({ n: q.n, status: status, text: t, cols: sent });
  }
  return true;
}

function answer(q, status, t) {
  lastUsual = null;
  var inStep = status !== 401 && q.shown !== 0 && q.shown === lastN;
  if (inStep && t === lastText) {
    self.postMessage({ n: q.n, status: status, unchanged: true });
    return;
  }
  var base = inStep ? last : null;
  var baseScan = inStep ? lastScan : null;
  lastText = t;
  lastN = q.n;
  last = null;
  lastScan = null;
  if (status === 200 && base && baseScan) {
    try {
      if (answerInPlace(q, status, t, base, baseScan)) return;
    } catch (e) {
      // Not JSON, or a value that cannot be copied: read whole below.
    }
    if (!spare) spare = baseScan;
    baseScan.plain = baseScan.text = baseScan.prev = null;
  }
  var d = null;
  if (status === 200) {
    try {
      d = JSON.parse(t);
    } catch (e) {
      d = null;
    }
  }
  if (!jobLike(d) || d.ok !== true || !Array.isArray(d.jobs)) {
    lastCols = null;
    lastFails = null;
    self.postMessage({ n: q.n, status: status, text: t });
    return;
  }
  var delta = null;
  var transfer = [];
  var cols = null;
  var insTransfer = [];
  var ins = null;
  lastHead = headOf(d);
  try {
    last = listOf(d);
    if (base) delta = deltaOf(base, last, transfer);
    cols = columnsOf(d.jobs);
    lastScan = scanOf(t, d.jobs);
    ins = insightsOf(d.jobs, last.keys, !delta, insTransfer);
  } catch (e) {
    // A list this worker cannot compare (nesting too deep to print, say):
    // the page reads it whole, and the next one is compared with nothing.
    last = null;
    lastScan = null;
    delta = null;
    cols = null;
    ins = null;
    insTransfer = [];
    lastFails = null;
  }
  // With a change in place, a column the same as the page's (which has
  // the last one sent) is not sent again: the states and priorities of
  // a live list seldom change, its durations every time. What is sent
  // goes as copies: it is handed over, and gone from here.
  var sent = null;
  if (cols) {
    var kept = cols && delta && !delta.order && lastCols && lastCols.n === cols.n;
    sent = colsHead(cols);
    for (var c in COLS) {
      if (!kept || !sameColumn(cols[c], lastCols[c])) sent[c] = cols[c].slice();
    }
  }
  lastCols = cols;
  var colsMoved = [];
  for (c in COLS) {
    if (sent && sent[c]) colsMoved.push(sent[c].buffer);
  }
  var slow = ins ? ins.slow : undefined;
  var fails = ins ? ins.fails : undefined;
  colsMoved = colsMoved.concat(insTransfer);
  if (!delta) {
    self.postMessage({ n: q.n, status: status, text: t, cols: sent, slow: slow, fails: fails }, colsMoved);
    return;
  }
  try {
    self.postMessage({ n: q.n, status: status, delta: delta, head: lastHead, cols: sent, slow: slow, fails: fails }, transfer.concat(colsMoved));
  } catch (e) {
    // A head that cannot be copied (nested too deep): the answer goes
    // whole, and the page reads from it the same list as `last`; the
    // groups go again with it, whole.
    lastFails = null;
    self.postMessage({ n: q.n, status: status, text: t, cols: sent }, colsMoved);
  }
}

// What the poll between whole lists reads the jobs in play against (see
// poll/in_play.js): the index of the list the page shows, the jobs left
// out when it came, and the last answer of the jobs in play, as it came.
/** @type {import('./in_play.js').PlayIndex | null} */
var play = null;
/** @type {import('./in_play.js').LeftOut | null} */
var playSince = null;
var playText = null;
var playN = 0;  // the request whose answer the index is of
/** @type {import('../list/slow_jobs.js').UsualTimes | null} */
var lastUsual = null;  // the done jobs' times of the list the page shows
var wholeAt = 0;  // when the whole list last came
// However the digests agree, the whole list is fetched this often.
var WHOLE_AT_LEAST_MS = 10 * 60 * 1000;
// A list that cannot be matched so (ids that are not unique, say) is
// fetched whole, as it is, and the jobs in play are tried again after a
// while, not before every whole list.
var noPlayUntil = 0;
var NO_PLAY_MS = 60 * 1000;

// The list the page shows, with the jobs in play of answer `t` put in
// their places: true when posted, false (nothing changed) when the
// answer is not the whole list's jobs in play.
function answerInPlay(q, t) {
  var d = JSON.parse(t);
  if (!jobLike(d) || d.ok !== true || !Array.isArray(d.jobs)) return false;
  var left = leftOutOf(d);
  var base = last;
  if (!left || !base || !play || !playSince) return false;
  var places = placesInWhole(play, base.jobs.length, d.jobs, left, playSince);
  if (!places) return false;
  var changes = new Map();
  var replaced = [];
  var replacedJobs = [];
  var failures = false;
  var done = false;
  for (var k = 0; k < places.length; k++) {
    var i = places[k];
    var was = jobLike(base.jobs[i]) ? base.jobs[i].state : null;
    var is = d.jobs[k].state;
    if (was === 'failed' || was === 'killed' || is === 'failed' || is === 'killed') failures = true;
    if (was === 'done' || is === 'done') done = true;
    if (fieldsChanged(base.jobs[i], d.jobs[k], i, changes)) continue;
    replaced.push(i);
    replacedJobs.push(d.jobs[k]);
  }
  // Written out before anything changes here: a value jsonOf refuses
  // leaves the worker's list as it was, and the whole list is fetched.
  var transfer = [];
  var replacedText = jsonOf(replacedJobs);
  var changeText = changeList(changes, transfer);
  var head = headOf(d);
  delete head.left_out;
  var jobs = base.jobs;
  var at = [];
  changes.forEach(function (c, key) {
    for (var y = 0; y < c.idx.length; y++) {
      jobs[c.idx[y]][key] = c.vals[y];
      at.push(c.idx[y]);
    }
  });
  for (k = 0; k < replaced.length; k++) {
    jobs[replaced[k]] = replacedJobs[k];
    at.push(replaced[k]);
  }
  // The text of the whole list no longer says what the page shows: the
  // next whole list is compared job by job.
  lastText = null;
  lastScan = null;
  lastHead = head;
  lastN = playN = q.n;
  playText = t;
  var delta = { order: null, added: '[]', addedKeys: [], replaced: replaced, replacedJobs: replacedText, changes: changeText };
  var cols = lastCols && lastCols.n === jobs.length ? columnsAt(lastCols, jobs, at) : null;
  var sent;
  if (cols) {
    sent = colsHead(cols);
    for (var c in cols.changed) {
      sent[c] = cols[c].slice();
      transfer.push(sent[c].buffer);
    }
  } else {
    cols = columnsOf(jobs);
    lastCols = cols;
    sent = colsHead(cols);
    for (c in COLS) sent[c] = cols[c].slice();
    for (c in COLS) transfer.push(sent[c].buffer);
  }
  if (done) lastUsual = null;
  else if (!lastUsual) lastUsual = usualTimes(jobs);
  var ins = insightsOf(jobs, base.keys, false, transfer, { places: places, usual: done ? null : lastUsual, failures: failures });
  self.postMessage({ n: q.n, status: 200, delta: delta, head: head, cols: sent, slow: ins.slow, fails: ins.fails }, transfer);
  return true;
}

// The index of the list the page is given for whole list `t` (`last`,
// with its scan), for the answers of the jobs in play that follow;
// `since`, the jobs left out in the answer fetched just before.
function indexWhole(since, t) {
  var scan = lastScan;
  var jobs = last ? last.jobs : null;
  if (!jobs || lastText !== t || !scan || scan.n !== jobs.length) return;
  play = playIndexOf(jobs, function (i) {
    return scan.job[2 * i + 1] - scan.job[2 * i];
  });
  if (!play) return;
  playSince = since;
  // The jobs in play of the whole list may be newer than those of that
  // answer: the next answer like it is compared with the list, not taken
  // as unchanged.
  playText = null;
  playN = lastN;
  wholeAt = Date.now();
}

/** @returns {Promise<{ status: number, text: string }>} */
function fetchText(url) {
  // No Referer, like every request of the page (the worker sees none of
  // the page's names, so the policy is written out here).
  return fetch(url, { credentials: 'same-origin', referrerPolicy: 'no-referrer' }).then(function (r) {
    if (r.status >= 500) throw new Error('HTTP ' + r.status);
    return r.text().then(function (t) {
      return { status: r.status, text: t };
    });
  });
}

/** @param {import('./scan.js').PollRequest} q */
function poll(q) {
  var inPlayUrl = q.inPlayUrl;
  var between = !q.whole && play && q.shown !== 0 && q.shown === playN && Date.now() - wholeAt < WHOLE_AT_LEAST_MS;
  var first = between ? fetchText(inPlayUrl) : Promise.resolve(null);
  return first.then(function (a) {
    if (a && a.status === 200) {
      if (a.text === playText) {
        self.postMessage({ n: q.n, status: 200, unchanged: true });
        return;
      }
      try {
        if (answerInPlay(q, a.text)) return;
      } catch (e) {
        // Not JSON, or a value that cannot be copied: the whole list.
      }
    }
    // The whole list, and just before it the jobs in play (the answer
    // above, when there was one): a job left out that changes after that
    // answer changes the digest of the next one, whether or not the whole
    // list has it already, so no change is missed between the two.
    play = null;
    var pre = a ? Promise.resolve(a) : Date.now() < noPlayUntil ? Promise.resolve(null) : fetchText(inPlayUrl).catch(function () {
      return null;
    });
    return pre.then(function (p) {
      var since = null;
      if (p && p.status === 200) {
        try {
          since = leftOutOf(JSON.parse(p.text));
        } catch (e) {
          since = null;
        }
      }
      return fetchText(q.url).then(function (w) {
        answer(q, w.status, w.text);
        if (since && w.status === 200) indexWhole(since, w.text);
        if (!play && w.status === 200) noPlayUntil = Date.now() + NO_PLAY_MS;
      });
    });
  });
}

self.onmessage = function (e) {
  /** @type {import('./scan.js').PollRequest} */
  var q = e.data;
  poll(q).catch(function () {
    self.postMessage({ n: q.n, failed: true });
  });
};
