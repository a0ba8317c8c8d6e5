import { awayEvery, awayNote, initAway, notifySelect } from './away.js';
import { desktopAsk, desktopShow, desktopWhyNot } from './desktop.js';
import { endText, isFail, watchFormat, watchKey, watchParse, watchStep, watchable } from './rules.js';
import { paneJob, setAttr } from '../job/header.js';
import { job, keys } from '../list/store.js';
import { lpEl } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { selected } from '../shell/state.js';
import { asText } from '../shell/text.js';

// Watched jobs: a job not yet ended is watched from its header's "watch"
// toggle or the key w; when it ends, or leaves the list, the page says so
// in a desktop notification (where the browser gives them), in the tab's
// title and icon, and in the line under the counts. The watches are kept
// in the browser per node (rules.js), so they outlive a reload; a watched
// job gone by then is told as having left the list, once. The same line
// holds the watches, each with a way to stop it, and the choice to be
// notified of every failure (away.js).
var key = '';
/** @type {import('./rules.js').Watches} */
var w = { jobs: [], all: false };
var asked = false;  // the browser was asked for notifications
var saidWhy = false;  // the page said why it shows none
var btn = null;

function load() {
  try {
    w = watchParse(localStorage.getItem(key));
  } catch (e) {}
}

function save() {
  try {
    if (w.jobs.length || w.all) localStorage.setItem(key, watchFormat(w));
    else localStorage.removeItem(key);
  } catch (e) {}
}

function say(t) {
  var m = $('watchMsg');
  if (m.textContent !== t) m.textContent = t;
}

// After the user turned something on: the browser asked, the first time;
// then, once, why there will be no notification, should there be none.
function askThen(t) {
  say(t);
  var p = asked ? Promise.resolve() : desktopAsk();
  asked = true;
  p.then(function () {
    var why = desktopWhyNot() || (Notification.permission === 'granted' ? '' : 'notifications were not allowed');
    if (!why || saidWhy) return;
    saidWhy = true;
    say(t + '. No desktop notification: ' + why + '; this line and the tab\u2019s title and icon will tell.');
  });
}

function watchedAt(id) {
  for (var i = 0; i < w.jobs.length; i++) if (w.jobs[i].id === id) return i;
  return -1;
}

function drawList() {
  var ul = $('watchList');
  ul.replaceChildren();
  w.jobs.forEach(function (x) {
    var b = lpEl('button', 'ghost watch-stop', '\u00d7');
    b.type = 'button';
    b.setAttribute('aria-label', 'Stop watching ' + x.id);
    b.addEventListener('click', function () {
      watchToggle(x.id);
    });
    var li = lpEl('li', '');
    li.append(lpEl('code', '', x.id), ' ' + x.state, b);
    ul.appendChild(li);
  });
  ul.hidden = !w.jobs.length;
  watchFollowState();
}

// The header's toggle: for the selected job while it has not ended.
export function watchFollowState() {
  var top = $('jobHead').querySelector('.jh-top');
  if (!top) return;
  if (!btn) {
    btn = lpEl('button', 'ghost jh-watch', 'watch');
    btn.type = 'button';
    btn.id = 'jhWatch';
    btn.setAttribute('aria-keyshortcuts', 'w');
    btn.addEventListener('click', function () {
      watchToggle(selected);
    });
  }
  if (btn.parentNode !== top) top.insertBefore(btn, top.querySelector('.jh-why'));
  var on = selected !== null && watchedAt(selected) >= 0;
  var off = !on && !(paneJob && watchable(paneJob.state));
  if (btn.hidden !== off) btn.hidden = off;
  setAttr(btn, 'aria-pressed', on ? 'true' : 'false');
  setAttr(btn, 'title', on ? 'Stop watching this job' : 'Tell me when this job ends');
}

// Watches job `id` (the selected one, from the list), or stops watching it.
export function watchToggle(id) {
  if (id === null) return say('w: select a job first');
  var at = watchedAt(id);
  if (at >= 0) {
    w.jobs.splice(at, 1);
    say('stopped watching ' + id);
  } else {
    var j = id === selected ? paneJob : null;
    if (!j || !watchable(j.state)) return say('w: only a job that has not ended can be watched');
    w.jobs.push({ id: id, state: asText(j.state) });
    askThen('watching ' + id + ': the page will tell when it ends');
  }
  save();
  drawList();
}

function find(id) {
  var i = keys.indexOf(id);
  return i < 0 ? null : job(i);
}

// A new list: the watched jobs that ended or left it are told, and dropped.
export function watchListDrawn() {
  var r = watchStep(w.jobs, find);
  if (r.ended.length || r.moved) {
    w.jobs = r.keep;
    save();
    drawList();
  } else watchFollowState();
  if (!r.ended.length) return;
  var texts = r.ended.map(function (e) {
    var t = endText(e.id, e.job, e.last);
    var j = e.job;
    desktopShow(t, j ? [asText(j.agent), asText(j.repo)].filter(Boolean).join(' \u00b7 ') : '', key + ' ' + t, function () {
      notifySelect(e.id);
    });
    return t;
  });
  var bad = r.ended.some(function (e) { return !e.job || isFail(e.job.state); });
  say(texts.join('; '));
  var one = r.ended[0];
  awayNote(r.ended.length > 1 ? r.ended.length + ' watched jobs ended' : one.id + ' ' + (one.job ? asText(one.job.state) : 'left the list'), bad);
}

export function initWatch() {
  key = watchKey(location.origin, location.pathname);
  load();
  var bar = lpEl('div', 'watch-bar');
  var lab = lpEl('label', '');
  var all = document.createElement('input');
  all.type = 'checkbox';
  all.id = 'watchAll';
  all.checked = w.all;
  lab.append(all, ' notify me of every failure');
  var ul = lpEl('ul', '');
  ul.id = 'watchList';
  ul.setAttribute('aria-label', 'Watched jobs');
  var msg = lpEl('p', '');
  msg.id = 'watchMsg';
  msg.setAttribute('role', 'status');
  bar.append(lab, ul, msg);
  $('kpiMore').appendChild(bar);
  all.addEventListener('change', function () {
    w.all = all.checked;
    save();
    awayEvery(w.all);
    if (w.all) askThen('every failure will be notified');
    else say('');
  });
  // Another tab of the same node changed the watches.
  window.addEventListener('storage', function (e) {
    if (e.key !== key) return;
    load();
    all.checked = w.all;
    awayEvery(w.all);
    drawList();
  });
  initAway(key);
  awayEvery(w.all);
  drawList();
}
