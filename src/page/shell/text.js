// The runner's fields as the page reads and writes them: the state names,
// the text formatters, and the id rule every action is held to. Nothing
// here reads the page, so the poll's worker imports it as the page does.
export var STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
// The toggles of the counts strip: one per state, then "slow" (running
// jobs far past their usual time, list/slow_jobs.js).
export var TOGGLES = STATES.concat(['slow']);
var ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

// The node takes an action only on an id of 1 to 400 bytes of ASCII
// letters, digits, "_", "-" and ".", other than "." and "..". The page
// holds every action to the same rule before anything is sent: a byte the
// node does not take (a zero byte most of all, which ends the value on the
// node's side) could make an action on one row land on another job.
// What is wrong with an id, in words, or '' when an action may name it.
export function idProblem(id) {
  if (typeof id !== 'string' || id === '') return 'it is empty';
  if (id.length > 400) return 'it is longer than 400 bytes';
  if (id === '.' || id === '..') return 'it is "' + id + '"';
  var bad = /[^A-Za-z0-9_.-]/.exec(id);
  if (!bad) return '';
  var c = bad[0].charCodeAt(0);
  var what;
  if (c === 0) what = 'a zero byte';
  else if (c < 32 || c === 127) what = 'a control character';
  else if (c > 127) what = 'a character outside ASCII';
  else if (c === 32) what = 'a space';
  else what = '"' + bad[0] + '"';
  return 'it holds ' + what + ' (only letters, digits, "_", "-" and "." are taken)';
}

function safeId(id) {
  return idProblem(id) === '';
}

// What the page says of an id the rule refuses, wherever it says it (the
// row's tooltip, the pane's note, an action's reason), or '' for an id an
// action may name; and what an action on one gets instead of an answer.
export function idRefusal(id) {
  var bad = idProblem(id);
  return bad ? 'this id cannot be acted on: ' + bad : '';
}
export var ID_NOT_SENT = 'not sent: this id cannot be acted on';

// The states a job can be killed in, and given a new priority in.
var KILLABLE = { __proto__: null, queue: true, starting: true, running: true };
var JUMPABLE = { __proto__: null, queue: true };

// Whether `st` is one of the states a job ends in.
export function stateEnded(st) {
  return st === 'done' || st === 'failed' || st === 'killed';
}

// Why `action` (kill or jump) cannot change job `j` as the list has it,
// or '' when it can: its id breaks the rule above, or its state is one the
// runner would refuse.
/**
 * @param {string} action
 * @param {import('../list/store.js').Job | null} j
 */
export function actionProblem(action, j) {
  if (!j || typeof j !== 'object') return 'no such job in the list';
  var bad = idRefusal(asText(j.id));
  if (bad) return bad;
  var st = asText(j.state);
  if ((action === 'kill' ? KILLABLE : JUMPABLE)[st]) return '';
  if (STATES.indexOf(st) < 0) return 'this job is in no state the page knows (' + st + ')';
  if (stateEnded(st)) return 'this job has ended (' + st + ')';
  return 'this job is no longer queued (' + st + ')';
}

// The query of an action on `id`, or null for an id the node must never
// be sent: every POST of the page is built here.
export function actionQuery(action, id, priority) {
  if (!safeId(id)) return null;
  var q = 'action=' + action + '&id=' + encodeURIComponent(id);
  return priority === undefined ? q : q + '&priority=' + encodeURIComponent(priority);
}

// The runner's fields as the page reads them. Whatever a list holds in a
// field (an object, an array, an object whose toString is not a function
// or throws, nesting too deep to print), the cells get text: strings as
// they are, numbers and booleans as written, anything else empty. Every
// field goes through it (and asNumber below), so no field can stop a row
// from drawing.
export function asText(v) {
  var t = typeof v;
  if (t === 'string') return v;
  return t === 'number' || t === 'boolean' ? String(v) : '';
}

// A field read as a number (a duration, a priority): NaN for anything
// that is not a number, text or boolean.
export function asNumber(v) {
  var t = typeof v;
  return t === 'number' || t === 'string' || t === 'boolean' ? Number(v) : NaN;
}

export function dur(s) {
  var n = Math.floor(asNumber(s));
  if (!isFinite(n) || n < 0) n = 0;
  var two = function (x) {
    return (x < 10 ? '0' : '') + x;
  };
  if (n < 3600) return Math.floor(n / 60) + 'm' + two(n % 60) + 's';
  return Math.floor(n / 3600) + 'h' + two(Math.floor((n % 3600) / 60)) + 'm';
}

export function esc(v) {
  return asText(v || '').replace(/[&<>"]/g, function (c) {
    return ESC[c];
  });
}

// For values written as the runner gave them (state, priority, counts):
// escaped like any text, but 0 stays 0; only a missing value is empty.
export function raw(v) {
  return v === undefined || v === null ? '' : esc(asText(v));
}

export function text(v) {
  return asText(v);
}

export function two(n) {
  return (n < 10 ? '0' : '') + n;
}
