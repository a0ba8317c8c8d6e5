import { actSay } from '../job/actions.js';
import { markAllMatching, markIdAt, markModeOn, markModeToggle, marks, marksClear, marksGen, marksLeft, marksUpdate } from './marks.js';
import { job, jobs, keys } from './store.js';
import { matching, tabRow } from './table.js';
import { load } from '../poll/poll.js';
import { $, NO_REFERRER, dialogClose, dialogShow, openDialog, pwdParam } from '../shell/core.js';
import { ID_NOT_SENT, STATES, actionProblem, actionQuery, asText, idProblem, stateEnded, text } from '../shell/text.js';

// Acting on the marked jobs (list/marks.js) at once: the bar above the
// table, one confirmation in the page, the run and what came of it.
//
// The bar shows while jobs are marked, while a filter hides some jobs (to
// offer "select all M matching"), during a run and after one; on a narrow
// screen it always holds "select", the touch way to mark.
//
// The confirmation names the jobs (the first ten, then how many more) and
// the action, and for a priority asks the value once, checked to be a
// whole number from 0 to 10 before anything is sent. Any job can be
// marked, but the action is only for the marked jobs it can change: kill
// for jobs queued, starting or running, a priority for queued ones, and
// neither for an id that breaks the node's id rule (actionProblem,
// shell/core.js). The confirmation says how many it leaves out and why;
// with none left it says so and offers nothing to send. A kill of more than
// BULK_TYPED jobs works only once the number of jobs is typed. The ids are
// taken when the confirmation opens, and exactly those are acted on: a job
// that comes into the list later, even one that passes the filter, is not
// among them. Each job gets the page's own one-job call (POST, same
// origin), at most BULK_WIDE at a time, so a long run neither floods the
// node nor starves the poll. Stop sends nothing further (what is on its way
// still lands). When the node stops answering the run stops too: the rest
// would only fail the same way. The summary says how many went through and
// were left out and, per failure, the runner's own error; the jobs not done
// stay marked (the ones left out too), so a second try is one click; then
// the list reloads.
var BULK_WIDE = 4;
var BULK_SHOWN = 10;  // ids named in the confirmation
var BULK_TYPED = 20;  // a kill of more jobs than this asks for their number, typed
var BULK_DOWN = 'not sent: the node is not answering';
var bulkRun = null;  // the run in progress
var bulkAsk = null;  // what the open confirmation is for: {action, ids, out, typed}
var bulkCounted = null;  // the shown order and marks `bulkMatching` was counted for
var bulkCountedGen = -1;
var bulkMatching = 0;  // distinct ids among the jobs that pass the filters
var bulkMarkedShown = 0;  // how many of them are marked
var bulkDupsFor = null;  // the list bulkDups was found for
var bulkDups = false;  // whether an id comes twice in that list, or a job has none

function bulkEl(html) {
  var t = document.createElement('template');
  t.innerHTML = html;
  return t.content.firstElementChild;
}

var bulkBar = null;
var bulkSum = null;
var bulkDialog = null;

function bulkText(el, t) {
  if (el.textContent !== t) el.textContent = t;
}

function bulkShow(el, on) {
  if (el.hidden === on) el.hidden = !on;
}

// How many jobs pass the filters (distinct ids, the ones an action can
// name) and how many of those are marked; counted again only when the
// shown order is a new one.
function bulkRecount() {
  if (bulkCounted === matching && bulkCountedGen === marksGen) return;
  bulkCounted = matching;
  bulkCountedGen = marksGen;
  if (bulkDupsFor !== jobs) {
    bulkDupsFor = jobs;
    bulkDups = false;
    for (var k = 0; k < keys.length && !bulkDups; k++) {
      var j = jobs[k];
      // A second job with the same id, or a job without one (its key is
      // '' or '#n', never its empty id): counted one by one below.
      bulkDups = !!j && typeof j === 'object' && (keys[k] !== text(j.id) || !keys[k]);
    }
  }
  if (!bulkDups && !marks.size) {
    // Every job shown has an id of its own and none is marked: the count
    // is the length of the order shown, with no pass over it.
    bulkMatching = matching.length;
    bulkMarkedShown = 0;
    return;
  }
  var seen = bulkDups ? new Set() : null;
  var n = 0;
  var m = 0;
  for (var i = 0; i < matching.length; i++) {
    var id = markIdAt(i);
    if (!id) continue;
    if (seen) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    n++;
    if (marks.has(id)) m++;
  }
  bulkMatching = n;
  bulkMarkedShown = m;
}

// After every job that passes the filters was marked: the count of the
// marked ones among them is the count of them, when that is known for
// the order shown.
export function bulkAllMarked() {
  if (bulkCounted !== matching) return;
  bulkCountedGen = marksGen;
  bulkMarkedShown = bulkMatching;
}

// The bar after any change of marks, list, filter or run.
export function bulkBarUpdate() {
  var n = marks.size;
  var filtered = matching.length !== jobs.length;
  var busy = !!bulkRun;
  var active = n > 0 || filtered || markModeOn() || busy || marksLeft > 0;
  bulkBar.classList.toggle('idle', !active);
  if (!active) {
    bulkText($('bulkCount'), '');
    return;
  }
  bulkRecount();
  var words = n ? n + ' selected' : '';
  if (n && bulkMarkedShown < n) words += ', ' + (n - bulkMarkedShown) + ' hidden by the filters';
  if (marksLeft) {
    words += (words ? '; ' : '') + marksLeft + (marksLeft === 1 ? ' marked job' : ' marked jobs') +
             ' left the list and ' + (marksLeft === 1 ? 'was' : 'were') + ' unmarked';
  }
  bulkText($('bulkCount'), words);
  var all = bulkMatching > bulkMarkedShown && (filtered || n > 0 || markModeOn());
  bulkShow($('bulkAll'), all && !busy);
  if (all) bulkText($('bulkAll'), 'select all ' + bulkMatching + ' matching');
  bulkShow($('bulkKill'), n > 0 && !busy);
  bulkShow($('bulkPrio'), n > 0 && !busy);
  bulkShow($('bulkClear'), n > 0 && !busy);
  bulkShow($('bulkRun'), busy);
}

// The marked ids in the order shown, then the marked ones the filters hide.
function bulkIds() {
  var ids = [];
  var seen = new Set();
  for (var i = 0; i < matching.length; i++) {
    var id = markIdAt(i);
    if (id && marks.has(id) && !seen.has(id)) {
      seen.add(id);
      ids.push(id);
    }
  }
  marks.forEach(function (id) {
    if (!seen.has(id)) ids.push(id);
  });
  return ids;
}

// The marked ids split by what `action` can do with them, in the order
// of bulkIds: {ids: the ones it can change, out: {reason: count}, outN:
// how many are left out in all, bad: the ones whose id breaks the rule,
// with why}. A job is judged as the list
// has it now.
var BULK_OUT_WORDS = {
  __proto__: null,
  ended: ['finished job', 'finished jobs'],
  active: ['running or starting job', 'running or starting jobs'],
  unknown: ['job in no state the page knows', 'jobs in no state the page knows'],
  id: ['job whose id cannot be acted on', 'jobs whose ids cannot be acted on'],
  gone: ['job no longer in the list', 'jobs no longer in the list'],
};

function bulkSplit(action, all) {
  var byId = new Map();
  for (var i = 0; i < jobs.length; i++) {
    var j = jobs[i];
    if (!j || typeof j !== 'object') continue;
    var id = text(j.id);
    if (marks.has(id) && !byId.has(id)) byId.set(id, job(i));
  }
  var ids = [];
  var out = Object.create(null);
  var outN = 0;
  var bad = [];
  for (i = 0; i < all.length; i++) {
    var x = all[i];
    var jx = byId.get(x);
    var why = !jx ? 'gone' : '';
    var prob = why ? '' : idProblem(x);
    if (prob) {
      why = 'id';
      bad.push([x, prob]);
    }
    if (!why && actionProblem(action, jx)) {
      var st = asText(jx.state);
      why = STATES.indexOf(st) < 0 ? 'unknown' : stateEnded(st) ? 'ended' : 'active';
    }
    if (why) {
      out[why] = (out[why] || 0) + 1;
      outN++;
    } else ids.push(x);
  }
  return { ids: ids, out: out, outN: outN, bad: bad };
}

// "252 finished jobs and 1 job whose id cannot be acted on are left out",
// or '' when none is; `total`: how many are left out in all.
function bulkOutText(out, total) {
  var parts = [];
  for (var k in BULK_OUT_WORDS) {
    var n = out[k] || 0;
    if (!n) continue;
    parts.push(n + ' ' + BULK_OUT_WORDS[k][n === 1 ? 0 : 1]);
  }
  if (!parts.length) return '';
  var last = parts.pop();
  return (parts.length ? parts.join(', ') + ' and ' : '') + last + (total === 1 ? ' is' : ' are') + ' left out';
}

function bulkOpen(action) {
  if (bulkRun || !marks.size || openDialog()) return;
  var split = bulkSplit(action, bulkIds());
  var ids = split.ids;
  var n = ids.length;
  var outWords = bulkOutText(split.out, split.outN);
  var typed = action === 'kill' && n > BULK_TYPED;
  bulkAsk = { action: action, ids: ids, out: split.outN, typed: typed };
  var jobsWord = n === 1 ? 'job' : 'jobs';
  var title;
  if (!n) title = action === 'kill' ? 'Nothing to kill' : 'Nothing to set the priority of';
  else title = action === 'kill' ? 'Kill ' + n + ' ' + jobsWord + '?' : 'Set the priority of ' + n + ' ' + jobsWord;
  bulkText($('bulkAskT'), title);
  bulkText($('bulkAskOut'), outWords ? outWords + (n ? '' : '; nothing is sent') : '');
  // The ids the rule refuses, written so that a byte that does not show
  // (a zero byte, a control character) does.
  var badList = $('bulkAskBad');
  badList.textContent = '';
  for (var b = 0; b < Math.min(split.bad.length, BULK_SHOWN); b++) {
    var bl = document.createElement('li');
    bl.textContent = JSON.stringify(split.bad[b][0]) + ': ' + split.bad[b][1];
    badList.appendChild(bl);
  }
  var list = $('bulkAskIds');
  list.textContent = '';
  for (var i = 0; i < Math.min(n, BULK_SHOWN); i++) {
    var li = document.createElement('li');
    li.textContent = ids[i];
    list.appendChild(li);
  }
  bulkText($('bulkAskMore'), n > BULK_SHOWN ? 'and ' + (n - BULK_SHOWN) + ' more' : '');
  $('bulkAskP').hidden = action !== 'jump' || !n;
  $('bulkPrioIn').value = '10';
  $('bulkAskType').hidden = !typed;
  bulkText($('bulkTypeL'), typed ? 'Type ' + n + ' to kill ' + n + ' jobs' : '');
  $('bulkTypeIn').value = '';
  bulkText($('bulkAskErr'), '');
  var go = $('bulkGo');
  go.hidden = !n;
  go.disabled = typed;
  go.className = action === 'kill' ? 'danger' : '';
  go.textContent = action === 'kill' ? 'kill ' + n + ' ' + jobsWord : 'set priority of ' + n + ' ' + jobsWord;
  bulkText($('bulkNo'), n ? 'cancel' : 'close');
  dialogShow(bulkDialog);
  // Kill starts on cancel (or on the number to type); a priority starts in
  // its field.
  if (typed) $('bulkTypeIn').focus();
  else if (action === 'kill' || !n) $('bulkNo').focus();
  else $('bulkPrioIn').select();
}

// Whether the number typed is the number of jobs to kill.
function bulkTypedOk() {
  return !!bulkAsk && (!bulkAsk.typed || $('bulkTypeIn').value.trim() === String(bulkAsk.ids.length));
}

function bulkCloseAsk() {
  bulkAsk = null;
  dialogClose(bulkDialog);
}

// A whole number from 0 to 10, as digits (spaces around them allowed);
// null for anything else.
function bulkPriority(v) {
  var m = /^\s*(\d+)\s*$/.exec(v);
  if (!m) return null;
  var p = Number(m[1]);
  return p <= 10 ? String(p) : null;
}

// One job's call. Resolves to {ok: true} or {ok: false, why}; rejects only
// when no answer came at all.
function bulkPost(query) {
  // No query: an id the node must never be sent (actionQuery).
  if (query === null) return Promise.resolve({ ok: false, why: ID_NOT_SENT });
  /** @type {RequestInit} */
  var init = { method: 'POST', credentials: 'same-origin', referrerPolicy: NO_REFERRER, body: '' };
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    return r.json().then(
      function (d) {
        if (d && typeof d === 'object' && d.ok === true) return { ok: true };
        var why = d && typeof d === 'object' ? asText(d.error) : '';
        return { ok: false, why: why || 'the runner did not say why' };
      },
      function () {
        return { ok: false, why: 'the node\u2019s answer could not be read (HTTP ' + r.status + ')' };
      }
    );
  });
}

function bulkQuery(action, id, p) {
  return actionQuery(action, id, action === 'jump' ? p : undefined);
}

// `out`: how many marked jobs the confirmation left out.
function bulkStart(action, ids, p, out) {
  $('bulkSum').hidden = true;
  var run = {
    action: action,
    p: p,
    ids: ids,
    out: out || 0,
    next: 0,  // ids[next] is the next to send
    busy: 0,  // on their way
    answered: 0,
    done: [],  // ids the runner accepted
    failed: [],  // [id, why]
    stopped: false,
    down: false,
  };
  bulkRun = run;
  bulkProgress();
  bulkBarUpdate();
  $('bulkStop').disabled = false;
  $('bulkStop').focus();
  bulkPump(run);
}

function bulkProgress() {
  var run = bulkRun;
  bulkText($('bulkProg'), (run.action === 'kill' ? 'killing ' : 'setting priority ') + run.answered + ' / ' + run.ids.length);
}

function bulkPump(run) {
  while (run.busy < BULK_WIDE && run.next < run.ids.length && !run.stopped && !run.down) {
    bulkSend(run, run.ids[run.next++]);
  }
  if (!run.busy) bulkFinish(run);
}

function bulkSend(run, id) {
  run.busy++;
  bulkPost(bulkQuery(run.action, id, run.p))
    .then(
      function (a) {
        if (a.ok) run.done.push(id);
        else run.failed.push([id, a.why]);
      },
      function () {
        run.down = true;
        run.failed.push([id, BULK_DOWN]);
      }
    )
    .then(function () {
      run.busy--;
      run.answered++;
      bulkProgress();
      bulkPump(run);
    });
}

function bulkFinish(run) {
  if (bulkRun !== run) return;
  bulkRun = null;
  var unsent = run.ids.slice(run.next);
  if (run.down) {
    for (var i = 0; i < unsent.length; i++) run.failed.push([unsent[i], BULK_DOWN]);
    unsent = [];
  }
  var what = run.action === 'kill' ? 'kill' : 'priority ' + run.p;
  var total = run.ids.length;
  var head = what + ': ' + run.done.length + ' of ' + total + ' done';
  if (run.failed.length) head += ', ' + run.failed.length + ' failed';
  if (run.out) head += ', ' + run.out + ' left out';
  if (unsent.length) head += '; stopped, ' + unsent.length + ' not sent';
  var left = run.failed.length + unsent.length;
  if (left) head += '. The ' + left + ' not done stay selected.';
  bulkText($('bulkSumHead'), head);
  // One line per failure: the id and the runner's own words; the jobs the
  // node never got share one line, however many they are.
  var list = $('bulkSumList');
  list.textContent = '';
  var frag = document.createDocumentFragment();
  var down = [];
  var line = function (ids, why) {
    var li = document.createElement('li');
    var b = document.createElement('b');
    b.textContent = ids;
    li.append(b, ': ' + why);
    frag.appendChild(li);
  };
  for (var f = 0; f < run.failed.length; f++) {
    if (run.failed[f][1] === BULK_DOWN) down.push(run.failed[f][0]);
    else line(run.failed[f][0], run.failed[f][1]);
  }
  if (down.length) line(down.join(', '), BULK_DOWN);
  list.appendChild(frag);
  bulkSum.hidden = false;
  bulkSum.classList.toggle('bad', !!run.failed.length);
  // The pane's line for actions tells it too, where the page has one; it
  // is the one that speaks.
  if (typeof actSay === 'function' && $('actOk')) actSay(!run.failed.length, head);
  else $('bulkSumHead').setAttribute('role', 'status');
  // The jobs done are unmarked and the ones not done marked (again, if
  // they were unmarked meanwhile); marks made during the run stay.
  marksUpdate(run.done, run.failed.map(function (x) {
    return x[0];
  }).concat(unsent));
  bulkBarUpdate();
  if (document.activeElement === $('bulkStop') || document.activeElement === document.body) $('bulkSumClose').focus();
  load();
}

export function initBulk() {
  bulkBar = bulkEl(
    '<div class="bulk idle" id="bulkBar" role="region" aria-label="Selected jobs">' +
      '<button type="button" class="ghost bulk-mode" id="bulkMode" aria-pressed="false">select</button>' +
      '<span id="bulkCount" class="bulk-count" aria-live="polite"></span>' +
      '<button type="button" class="ghost" id="bulkAll" hidden></button>' +
      '<button type="button" class="danger" id="bulkKill" hidden>kill</button>' +
      '<button type="button" id="bulkPrio" hidden>set priority</button>' +
      '<button type="button" class="ghost" id="bulkClear" hidden>clear</button>' +
      '<span id="bulkRun" class="bulk-run" hidden><span id="bulkProg"></span> ' +
      '<button type="button" class="ghost" id="bulkStop">stop</button></span>' +
      '</div>'
  );
  bulkSum = bulkEl(
    '<div class="bulk-sum" id="bulkSum" hidden><p id="bulkSumHead"></p><ul id="bulkSumList"></ul>' +
      '<button type="button" class="ghost" id="bulkSumClose">dismiss</button></div>'
  );
  bulkDialog = bulkEl(
    '<dialog class="bulk-ask" id="bulkAsk" aria-labelledby="bulkAskT"><form id="bulkAskF">' +
      '<h2 id="bulkAskT"></h2><p id="bulkAskOut" class="bulk-out"></p><ul id="bulkAskBad" class="bulk-ids bulk-bad"></ul>' +
      '<ul id="bulkAskIds" class="bulk-ids"></ul><p id="bulkAskMore" class="muted"></p>' +
      '<p id="bulkAskP" hidden><label for="bulkPrioIn">New priority (0-10)</label> ' +
      '<input id="bulkPrioIn" inputmode="numeric" autocomplete="off" aria-describedby="bulkAskErr"></p>' +
      '<p id="bulkAskType" hidden><label for="bulkTypeIn" id="bulkTypeL"></label> ' +
      '<input id="bulkTypeIn" inputmode="numeric" autocomplete="off"></p>' +
      '<p id="bulkAskErr" class="bulk-err" role="alert"></p>' +
      '<div class="bulk-ask-b"><button type="button" class="ghost" id="bulkNo">cancel</button>' +
      '<button type="submit" id="bulkGo"></button></div></form></dialog>'
  );
  $('jobs').parentNode.insertBefore(bulkBar, $('jobs'));
  $('jobs').parentNode.insertBefore(bulkSum, $('jobs'));
  $('jobs').parentNode.appendChild(bulkDialog);
  $('bulkMode').addEventListener('click', function () {
    var on = markModeToggle();
    $('bulkMode').setAttribute('aria-pressed', on ? 'true' : 'false');
    $('bulkMode').textContent = on ? 'done selecting' : 'select';
    bulkBar.classList.toggle('picking', on);
    bulkBarUpdate();
  });
  $('bulkAll').addEventListener('click', markAllMatching);
  $('bulkClear').addEventListener('click', marksClear);
  $('bulkTypeIn').addEventListener('input', function () {
    $('bulkGo').disabled = !bulkTypedOk();
  });
  // No key in the confirmation goes on to the page behind it.
  bulkDialog.addEventListener('keydown', function (e) {
    e.stopPropagation();
  });
  $('bulkKill').addEventListener('click', function () {
    bulkOpen('kill');
  });
  $('bulkPrio').addEventListener('click', function () {
    bulkOpen('jump');
  });
  $('bulkNo').addEventListener('click', bulkCloseAsk);
  bulkDialog.addEventListener('close', function () {
    bulkAsk = null;
  });
  $('bulkAskF').addEventListener('submit', function (e) {
    e.preventDefault();
    var ask = bulkAsk;
    if (!ask || !ask.ids.length) return;
    if (!bulkTypedOk()) {
      bulkText($('bulkAskErr'), 'Type ' + ask.ids.length + ', the number of jobs, to kill them; nothing was sent.');
      $('bulkTypeIn').focus();
      return;
    }
    var p = null;
    if (ask.action === 'jump') {
      p = bulkPriority($('bulkPrioIn').value);
      if (p === null) {
        bulkText($('bulkAskErr'), 'The priority must be a whole number from 0 to 10; nothing was sent.');
        $('bulkPrioIn').focus();
        return;
      }
    }
    bulkCloseAsk();
    bulkStart(ask.action, ask.ids, p, ask.out);
  });
  $('bulkStop').addEventListener('click', function () {
    if (!bulkRun) return;
    bulkRun.stopped = true;
    $('bulkStop').disabled = true;
  });
  $('bulkSumClose').addEventListener('click', function () {
    bulkSum.hidden = true;
    var to = !$('bulkKill').hidden ? $('bulkKill') : tabRow;
    if (to) to.focus();
  });
}
