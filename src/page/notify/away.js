import { desktopShow } from './desktop.js';
import { failStep, failSummary } from './rules.js';
import { tabCount, tabNote } from './tab_mark.js';
import { listSeen } from '../job/header.js';
import { jobs, keys } from '../list/store.js';
import { revealSelected, rowOf, selectJob } from '../list/table.js';
import { asText } from '../shell/text.js';

// The user away: the tab hidden or the window not focused. The jobs that
// fail or are killed meanwhile (against the state each had when the user
// left; a job first seen failed does not count) are counted in the tab's
// title and icon, which clear when the user is back, and their rows are
// marked (class new-fail: a red edge and a small "new", which a screen
// reader reads as "new failure", notify.css). The marks, and what the tab said of a watched
// job, stay SEEN_MS once the user is back, long enough to be seen; a new
// absence before that keeps them. With "notify me of every failure" on,
// each list that brings new failures, away or not, sends one notification
// that sums them up.
var SEEN_MS = 30000;
var hidden = false;
var blurred = false;
var isAway = false;
var every = false;
/** @type {Map<string, string> | null} */
var seen = null;  // key -> state, while anything counts
var counted = new Set();  // the keys counted in this absence
var newFails = new Set();  // the keys whose rows are marked
var painted = new Set();  // the rows that carry the mark
var seenTimer = 0;
var tag = '';

// The job of `id` selected, its row in view (a click on a notification).
export function notifySelect(id) {
  selectJob(id, true);
  revealSelected(false);
}

function snapshot() {
  seen = listSeen ? failStep(new Map(), keys, jobs).seen : new Map();
}

function seenSoon() {
  clearTimeout(seenTimer);
  seenTimer = setTimeout(function () {
    newFails.clear();
    tabNote('', false);
    paintNewFails();
  }, SEEN_MS);
}

function presence() {
  hidden = document.hidden;
  var now = hidden || blurred;
  if (now === isAway) return;
  isAway = now;
  if (now) {
    clearTimeout(seenTimer);
    counted = new Set();
    if (!seen) snapshot();
    return;
  }
  tabCount(0);
  tabNote('', false);
  seenSoon();
  if (!every) seen = null;
}

// What a watched job did, in the tab: until the user is back (and a while
// more when they are there already).
export function awayNote(t, bad) {
  tabNote(t, bad);
  if (!isAway) seenSoon();
}

// "Notify me of every failure" on or off.
export function awayEvery(on) {
  every = on;
  if (on && !seen) snapshot();
  if (!on && !isAway) seen = null;
}

// The table drew rows: the marks go on the rows of the new failures.
export function paintNewFails() {
  painted.forEach(function (r) {
    if (!newFails.has(r.__key) || rowOf.get(r.__key) !== r) {
      r.classList.remove('new-fail');
      painted.delete(r);
    }
  });
  newFails.forEach(function (k) {
    var r = rowOf.get(k);
    if (r && !painted.has(r)) {
      r.classList.add('new-fail');
      painted.add(r);
    }
  });
}

// A new list: the jobs that failed since the last one.
export function awayListDrawn() {
  if (!seen) return;
  var r = failStep(seen, keys, jobs);
  seen = r.seen;
  if (!r.fresh.length) return;
  var ids = [];
  var js = [];
  r.fresh.forEach(function (i) {
    ids.push(asText(jobs[i].id));
    js.push(jobs[i]);
    if (isAway) {
      counted.add(keys[i]);
      newFails.add(keys[i]);
    }
  });
  if (isAway) {
    tabCount(counted.size);
    paintNewFails();
  }
  if (every) {
    var t = failSummary(ids, js);
    desktopShow(t, '', tag + ' ' + t, function () {
      notifySelect(ids[0]);
    });
  }
}

/** @param {string} nodeKey */
export function initAway(nodeKey) {
  tag = nodeKey;
  blurred = !document.hasFocus();
  document.addEventListener('visibilitychange', presence);
  window.addEventListener('blur', function () {
    blurred = true;
    presence();
  });
  window.addEventListener('focus', function () {
    blurred = false;
    presence();
  });
  presence();
}
