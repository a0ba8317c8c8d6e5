import { setAttr, setText } from '../job/header.js';
import { oldestQueued } from './columns.js';
import { qcCounts } from './queue_chart.js';
import { listSlow, settledJobs } from './store.js';
import { redrawFromTop } from './table.js';
import { lpEl } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { STATES, TOGGLES, dur, raw } from '../shell/text.js';

// The counts strip: one count per state, as the runner totals them, each a
// toggle that shows only the jobs in that state (several may be on; none
// on shows every job). It combines with the text filter and lives in the
// address (state=failed,killed). Beside the queue's count: how long the
// oldest queued job has waited, from the list's own durations.
//
// The six counts are made once and then written in place, so a toggle
// keeps the focus through every poll.
//
// Beside the strip (#kpiMore), one more toggle of the same kind: "slow",
// the running jobs far past the usual time of their agent and repo
// (list/slow_jobs.js), counted from the list, not by the runner. With
// states on too, a job shows when it is in one of them or is slow.
export var statesShown = new Set();
/** @type {Object<string, { button: HTMLElement, v: HTMLElement & { __html?: string }, x: HTMLElement | null }> | null} */
var kpiParts = null;  // toggle -> its button, count and note

function kpiBuild() {
  kpiParts = {};
  var box = $('kpis');
  for (var i = 0; i < STATES.length; i++) {
    var s = STATES[i];
    var kpi = lpEl('div', 'kpi');
    kpi.setAttribute('data-state', s);
    var b = lpEl('button', 'kpi-t');
    b.id = 'kpi-' + s;
    b.type = 'button';
    b.setAttribute('aria-pressed', statesShown.has(s) ? 'true' : 'false');
    b.title = 'Show only the jobs in state ' + s;
    var v = lpEl('span', 'v');
    var x = lpEl('span', 'kpi-x');
    b.append(lpEl('span', 'k', s), v, x);
    kpi.appendChild(b);
    box.appendChild(kpi);
    kpiParts[s] = { button: b, v: v, x: x };
    b.addEventListener('click', kpiToggle.bind(null, s));
  }
  var slow = $('kpi-slow');
  slow.setAttribute('aria-pressed', statesShown.has('slow') ? 'true' : 'false');
  kpiParts.slow = { button: slow, v: $('kpiSlowN'), x: null };
  slow.addEventListener('click', kpiToggle.bind(null, 'slow'));
}

// `oldest`: the longest a queued job has waited, when already worked out
// (the poll's worker does); else it is found here.
export function drawCounts(counts, oldest) {
  if (!kpiParts) kpiBuild();
  for (var i = 0; i < STATES.length; i++) {
    var c = counts[STATES[i]];
    // Written as markup, as the runner gave it: what the parser makes of
    // odd text (line breaks, zero bytes) is what the strip has always shown.
    var html = raw(c === undefined || c === null ? 0 : c);
    var v = kpiParts[STATES[i]].v;
    if (v.__html !== html) {
      v.innerHTML = html;
      v.__html = html;
    }
  }
  setText(kpiParts.slow.v, String(listSlow ? listSlow.at.length : 0));
  if (typeof oldest !== 'number') oldest = oldestQueued(settledJobs());
  var x = kpiParts.queue.x;
  setText(x, oldest >= 0 ? 'oldest ' + dur(oldest) : '');
  setAttr(x, 'title', oldest >= 0 ? 'the longest a queued job of the list has waited' : null);
  qcCounts(counts, oldest);  // the chart of the queue over the last hour
}

// Whether a job in state `st` (job i of the list) passes the toggles.
/**
 * @param {unknown} st
 * @param {boolean} slow  whether the job is slow
 */
export function statePasses(st, slow) {
  if (!statesShown.size) return true;
  if (st !== 'slow' && statesShown.has(/** @type {string} */ (st))) return true;
  return slow && statesShown.has('slow');
}

// Shows exactly the states in `list` (none: all).
export function setStatesShown(list) {
  statesShown = new Set(list);
  if (!kpiParts) return;
  for (var s in kpiParts) kpiParts[s].button.setAttribute('aria-pressed', statesShown.has(s) ? 'true' : 'false');
}

// The states shown, in the strip's order ("slow" last).
export function statesShownList() {
  return TOGGLES.filter(function (s) {
    return statesShown.has(s);
  });
}

function kpiToggle(s) {
  var list = statesShownList();
  var at = list.indexOf(s);
  if (at < 0) list.push(s);
  else list.splice(at, 1);
  setStatesShown(list);
  redrawFromTop();
}
