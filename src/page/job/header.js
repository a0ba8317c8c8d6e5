import { actSay } from './actions.js';
import { reasonSync } from './reason.js';
import { slowRatio } from '../list/slow_jobs.js';
import { job, keys, slowOf } from '../list/store.js';
import { lpChrome, lpEl } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { paneSettled } from '../shell/layout.js';
import { selected, view } from '../shell/state.js';
import { STATES, actionProblem, asNumber, asText, dur, idRefusal, stateEnded, two } from '../shell/text.js';

// The job in front of the user: the pane's header with what the list says
// of the selected job, the "job" view with every field the runner gave,
// and the pane's word while a job's text has not come, when it could not
// be had, and for a job that is not in the list. Kill, jump and download
// are open only for a job of the list.
//
// All of it comes from the list the page already has; nothing here asks
// the node for anything.
export var listSeen = false;  // a list has been drawn
var listClock = null;  // { t: the list's own "now" in ms, at: when it came }
/** @type {import('../list/store.js').Job | null} */
export var paneJob = null;  // the selected job's object in the last list, or null
var paneAt = -1;  // and its place there

// The job of the last list whose row is the selected one.
function findSelected() {
  paneAt = -1;
  if (selected === null) return null;
  var i = keys.indexOf(selected);
  var j = i < 0 ? null : job(i);
  paneAt = i;
  return j && typeof j === 'object' && !Array.isArray(j) ? j : null;
}

// Now, by the node's clock when the list says what it was (the node and
// the browser need not agree), in ms.
function nodeNow() {
  if (!listClock) return Date.now();
  return listClock.t + (Date.now() - listClock.at);
}

// The furthest a date reaches from the epoch either way, in ms.
var DATE_MAX_MS = 8.64e15;

// A time field as ms since the epoch: seconds (or ms, when that large) as
// a number or digits, or a date text; NaN for anything else, 0 included,
// and for a time beyond what a date can hold (shown as the runner wrote it).
function jobTime(v) {
  if (typeof v === 'string' && /^\s*\d+(\.\d+)?\s*$/.test(v)) v = Number(v);
  var ms = NaN;
  if (typeof v === 'number') ms = isFinite(v) && v > 0 ? (v < 1e11 ? v * 1000 : v) : NaN;
  else if (typeof v === 'string' && v) ms = Date.parse(v);
  return Math.abs(ms) <= DATE_MAX_MS ? ms : NaN;
}

// Local date and time, YYYY-MM-DD HH:MM:SS.
function localTime(ms) {
  var d = new Date(ms);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
    two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

// "12 s ago", "3 m ago", "2 h 5 m ago", "4 d ago"; "in ..." ahead of now.
function ago(ms) {
  var d = Math.round((nodeNow() - ms) / 1000);
  var s = Math.abs(d);
  var t;
  if (s < 60) t = s + ' s';
  else if (s < 3600) t = Math.floor(s / 60) + ' m';
  else if (s < 172800) t = Math.floor(s / 3600) + ' h' + (s % 3600 >= 60 ? ' ' + Math.floor((s % 3600) / 60) + ' m' : '');
  else t = Math.floor(s / 86400) + ' d';
  return d < 0 ? 'in ' + t : t + ' ago';
}

export function setText(el, t) {
  if (el.textContent !== t) el.textContent = t;
}

export function setAttr(el, name, v) {
  if (v === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== v) el.setAttribute(name, v);
}

function setShown(el, on) {
  if (el.hidden === on) el.hidden = !on;
}

// --- The header ---
//
// Built once; each poll writes only the text that changed, so a reader's
// selection in it, the focus on a time and the copy button survive.
var JH_FIELDS = [
  ['id', 'id'],
  ['priority', 'priority'],
  ['position', 'queue position'],
  ['why', 'why queued'],
  ['outcome', 'outcome'],
  ['age', ''],
  ['slow', 'slow'],
  ['created', 'created'],
  ['started', 'started'],
  ['ended', 'ended'],
];
/**
 * The header's parts (jhBuild): per field its group, label and value.
 * @type {{
 *   fields: Object<string, { g: HTMLElement, dt: HTMLElement, v: HTMLElement }>,
 *   state?: HTMLElement, agent?: HTMLElement, repo?: HTMLElement,
 *   task?: HTMLElement, note?: HTMLElement
 * } | null}
 */
var jh = null;

function jhBuild() {
  var head = $('jobHead');
  jh = { fields: {} };
  var top = lpEl('div', 'jh-top');
  jh.state = lpEl('span', 'st');
  jh.agent = lpEl('span', 'jh-agent');
  jh.repo = lpEl('span', 'jh-repo');
  top.append(jh.state, jh.agent, jh.repo);
  jh.task = lpEl('div', 'jh-task');
  jh.note = lpEl('p', 'jh-note');
  var dl = lpEl('dl', 'jh-f');
  for (var i = 0; i < JH_FIELDS.length; i++) {
    var k = JH_FIELDS[i][0];
    var g = lpEl('div', 'jh-g');
    var dt = lpEl('dt', '', JH_FIELDS[i][1]);
    var dd = lpEl('dd', '');
    var v;
    if (k === 'created' || k === 'started' || k === 'ended') {
      // The absolute time shows as a tooltip and, for the keyboard, on focus.
      v = lpEl('time', 'jh-time');
      v.id = 'jh' + k.charAt(0).toUpperCase() + k.slice(1);
      v.tabIndex = 0;
      dd.appendChild(v);
    } else if (k === 'id') {
      v = lpEl('code', 'jh-id');
      var copy = lpEl('button', 'ghost jh-copy', 'copy');
      copy.id = 'jhCopy';
      copy.type = 'button';
      copy.title = 'Copy the job id';
      copy.addEventListener('click', copyId);
      dd.append(v, copy);
    } else {
      v = dd;
    }
    g.append(dt, dd);
    g.hidden = true;
    dl.appendChild(g);
    jh.fields[k] = { g: g, dt: dt, v: v };
  }
  head.append(top, jh.task, dl, jh.note);
}

function jhField(k, value, label) {
  var f = jh.fields[k];
  var on = value !== '';
  setShown(f.g, on);
  if (!on) return;
  if (label !== undefined) setText(f.dt, label);
  setText(f.v, value);
}

function jhTime(k, v) {
  var ms = jobTime(v);
  var f = jh.fields[k];
  var raw = asText(v);
  if (!isFinite(ms)) {
    // Not a time the page can read: as the runner wrote it.
    jhField(k, raw);
    setAttr(f.v, 'title', null);
    setAttr(f.v, 'datetime', null);
    setAttr(f.v, 'data-abs', null);
    return;
  }
  jhField(k, ago(ms));
  var abs = localTime(ms);
  setAttr(f.v, 'title', abs);
  setAttr(f.v, 'data-abs', abs);
  setAttr(f.v, 'datetime', new Date(ms).toISOString());
}

export function jhDraw() {
  var head = $('jobHead');
  if (selected === null || (!paneJob && !listSeen)) {
    setShown(head, false);
    return;
  }
  if (!jh) jhBuild();
  setShown(head, true);
  var j = paneJob;
  var note = !listSeen ? '' : !j ? 'no such job in the list' : idRefusal(asText(j.id));
  setText(jh.note, note);
  setShown(jh.note, note !== '');
  head.classList.toggle('jh-missing', !j);
  if (!j) {
    setText(jh.state, '');
    setText(jh.agent, '');
    setText(jh.repo, '');
    setText(jh.task, '');
    setShown(jh.task, false);
    for (var k in jh.fields) setShown(jh.fields[k].g, false);
    return;
  }
  var st = asText(j.state);
  setText(jh.state, st);
  setAttr(jh.state, 'class', 'st' + (STATES.indexOf(/** @type {string} */ (j.state)) >= 0 ? ' ' + j.state : ''));
  setText(jh.agent, asText(j.agent));
  setText(jh.repo, asText(j.repo));
  var task = asText(j.task);
  setText(jh.task, task);
  setShown(jh.task, task !== '');
  setAttr(jh.task, 'title', task.length > 200 ? task : null);
  jhField('id', asText(j.id));
  jhField('priority', asText(j.priority));
  var queued = j.state === 'queue';
  var done = stateEnded(j.state);
  jhField('position', queued ? asText(j.position) : '');
  jhField('why', queued ? asText(j.why_queued) : '');
  var outcome = done ? asText(j.outcome) : '';
  var reason = done ? asText(j.reason) : '';
  jhField('outcome', outcome && reason ? outcome + ' / ' + reason : outcome || reason);
  // What the table's Age column means for this job, said in words.
  var has = j.duration_s !== undefined && j.duration_s !== null && isFinite(asNumber(j.duration_s));
  jhField('age', has ? dur(j.duration_s) : '', queued ? 'waiting' : done ? 'took' : 'running for');
  // A running job far past its usual time (list/slow_jobs.js), and that time.
  var slow = paneAt >= 0 ? slowOf(paneAt) : null;
  jhField('slow', slow ? slowRatio(slow.ratio) + '\u00d7 its usual ' + dur(slow.median) + ' (the median of the ' + slow.of + ' newest done jobs of this agent and repo)' : '');
  jhTime('created', j.created);
  jhTime('started', queued ? null : j.started);
  jhTime('ended', done ? j.ended : null);
}

// Copies the id: through the clipboard interface where the page may use
// it, else through a selection (an address that is not secure, a frame).
/** @this {HTMLElement} */
function copyId() {
  var id = paneJob ? asText(paneJob.id) : selected;
  var b = this;
  var said = function (t) {
    b.textContent = t;
    setTimeout(function () {
      b.textContent = 'copy';
    }, 1500);
  };
  var fallback = function () {
    var t = document.createElement('textarea');
    t.value = id;
    t.setAttribute('readonly', '');
    t.className = 'jh-clip';
    document.body.appendChild(t);
    t.select();
    var ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (e) {}
    t.remove();
    b.focus();
    said(ok ? 'copied' : 'copy failed');
  };
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(id).then(function () {
      said('copied');
    }, fallback);
  } else fallback();
}

// --- The job view: every field of the job, as the runner gave it ---
var jvShown = null;  // the text the view was drawn from

function jvValue(v) {
  if (typeof v === 'string') return lpEl('span', 'jv-s', v);
  if (v !== null && typeof v === 'object') {
    var t;
    try {
      t = JSON.stringify(v, null, 2);
    } catch (e) {
      t = '(nested too deeply to show)';
    }
    return lpEl('pre', 'jv-json', t);
  }
  return lpEl('span', 'jv-lit', v === undefined ? 'undefined' : String(v));
}

export function jobViewShow() {
  var box = $('jobv');
  var j = (paneJob = findSelected());
  var t;
  if (!j) t = listSeen ? 'no such job in the list' : 'loading ' + selected + '\u2026';
  else {
    try {
      t = JSON.stringify(j);
    } catch (e) {
      t = null;  // too deep to compare: drawn again
    }
  }
  if (t !== null && t === jvShown) return;
  jvShown = t;
  if (!j) {
    box.replaceChildren(lpEl('p', 'muted jv-none', t));
    return;
  }
  var dl = lpEl('dl', 'jv-f');
  var names = Object.keys(j);
  for (var i = 0; i < names.length; i++) {
    var k = names[i];
    var g = lpEl('div', 'jv-g');
    var dd = lpEl('dd', '');
    dd.appendChild(jvValue(j[k]));
    if (k === 'created' || k === 'started' || k === 'ended') {
      var ms = jobTime(j[k]);
      if (isFinite(ms)) dd.appendChild(lpEl('span', 'jv-when', localTime(ms) + ', ' + ago(ms)));
    }
    g.append(lpEl('dt', '', k), dd);
    dl.appendChild(g);
  }
  if (!names.length) dl.appendChild(lpEl('p', 'muted', '(no fields)'));
  box.replaceChildren(dl);
}

// --- The pane's word while the text is away ---
export var paneWait = null;  // the note shown until the selected job's text comes
var paneKey = null;  // the job and view the pane was last set up for

// A new job or view: until its text comes the pane says so, and the text
// of the one before is hidden (kept in place, so that the new text opens
// at the same scroll offset, and dropped as the new text comes).
function paneLoading() {
  var out = $('out');
  for (var c = out.firstElementChild; c; c = c.nextElementSibling) c.classList.add('lp-stale');
  if (paneWait && paneWait.parentNode) paneWait.remove();
  paneWait = lpEl('div', 'lp-wait', 'loading ' + selected + '\u2026');
  out.insertBefore(paneWait, out.firstChild);
}

// The log request failed: the job's text is not there, and the pane says
// why rather than leave "loading" standing.
export function paneNotLoaded() {
  if (!paneWait || !paneWait.isConnected) return;
  setText(paneWait, 'not loaded: the node is not answering');
  paneWait.classList.add('lp-bad-note');
  paneSettled();
}

// --- Kill, jump and download: only for a job of the list ---
//
// Each is off, with its reason as the tooltip, when nothing is selected,
// before the first list, for an id the list lacks, for an id that breaks
// the node's id rule (actionProblem, shell/core.js; the pane's note says
// so too), and, for kill and jump, for a job whose state the runner would
// refuse the action in: kill only while a job is queued, starting or
// running, jump only while it is queued. A click on an action that is off
// does nothing.
export function actionBlocked(action) {
  if (selected === null) return 'select a job first';
  if (!listSeen) return 'the job list has not come yet';
  if (!paneJob) return 'no such job in the list';
  var bad = idRefusal(selected);
  if (bad) return action + ': ' + bad;
  if (action === 'download') return '';
  var why = actionProblem(action, paneJob);
  return why ? action + ': ' + why : '';
}

// The download link's address is written by the log pane (lpChrome),
// which leaves it out while the download is off; here the link says why.
function dlGuard() {
  var dl = $('lpDl');
  var why = selected === null ? '' : actionBlocked('download');
  if (why) {
    setAttr(dl, 'href', null);
    setAttr(dl, 'aria-disabled', 'true');
    setAttr(dl, 'title', why);
  } else {
    setAttr(dl, 'aria-disabled', null);
    setAttr(dl, 'title', null);
  }
}

function paneActions() {
  var names = { kill: 'Kill ', jump: 'Give a new priority to ' };
  for (var b in names) {
    var why = actionBlocked(b);
    var el = $(b);
    setAttr(el, 'aria-disabled', why ? 'true' : null);
    setAttr(el, 'title', why || names[b] + selected);
  }
  if (view !== 'job') lpChrome();
  dlGuard();
}

// Everything of the pane that follows the list and the selection.
function paneSync() {
  paneJob = findSelected();
  jhDraw();
  reasonSync(paneJob);
  paneActions();
  $('pane').classList.toggle('pv-job', view === 'job');
}

// The list was drawn.
/** @param {import('../list/store.js').ListAnswer} d */
export function paneListDrawn(d) {
  listSeen = true;
  var now = d && typeof d.now === 'number' && isFinite(d.now) && d.now > 0 ? d.now * 1000 : NaN;
  listClock = now <= DATE_MAX_MS ? { t: now, at: Date.now() } : null;
  paneSync();
  if (view === 'job' && selected !== null) jobViewShow();
  paneSettled();
  for (var i = 0; i < drawnListeners.length; i++) drawnListeners[i]();
}

// The functions given to onListDrawn run, in that order, after each new
// list the pane follows (main.js gives them).
var drawnListeners = [];
export function onListDrawn(fn) {
  drawnListeners.push(fn);
}

export function initHeader() {
  // The answer replaced the pane's content (the note with it).
  if (typeof MutationObserver === 'function') {
    new MutationObserver(function () {
      if (paneWait && !paneWait.isConnected) {
        paneWait = null;
        paneSettled();
      }
    }).observe($('out'), { childList: true });
  }
  // And should a click come while it is off: nothing is asked for.
  $('lpDl').addEventListener(
    'click',
    function (e) {
      if (selected !== null && actionBlocked('download')) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    },
    true
  );
}

export function headerFollowState() {
  var key = selected === null ? null : selected + '\n' + view;
  var moved = key !== paneKey;
  paneKey = key;
  jvShown = null;
  paneSync();
  if (moved && selected !== null) {
    actSay('', '');
    if (view === 'job') jobViewShow();
    else paneLoading();
  }
  if (selected === null && paneWait) {
    paneWait.remove();
    paneWait = null;
  }
}
