import { bulkAllMarked, bulkBarUpdate } from './bulk.js';
import { job, jobs } from './store.js';
import { matching, revealSelected, rowOf, selRow } from './table.js';
import { show } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { selected, setState, view } from '../shell/state.js';
import { idRefusal, text } from '../shell/text.js';

// Marks: the jobs chosen for an action on several at once (list/bulk.js),
// kept by id beside the selection. The selection is the one job the pane
// shows and stays as it is; a mark only says "include this job".
//
// Marking: Ctrl/Cmd-click toggles a row, Shift-click marks the range from
// the last row toggled (or the selected row) to the one clicked; x or Space
// toggles the row with focus, Shift+Up/Down extends the range like
// Shift-click and moves the selection with it; Ctrl/Cmd+A in the table
// marks every job that passes the filters, Esc there clears the marks. On a
// touch screen "select" (list/bulk.js) turns taps into toggles.
//
// The table is a grid that allows several selected rows. While nothing is
// marked the selected row is the one marked selected, as it always was;
// once a job is marked, aria-selected says which rows are marked, the rows
// the bar's count and its actions are about.
//
// Marks outlive polls. A marked job that is no longer in a list is
// unmarked, and the bar says how many went that way: acting on a job the
// operator can no longer see would be acting blind.
export var marks = new Set();  // marked ids, in the order they were marked
var markAnchor = null;  // where a Shift range starts: an id
var markBase = null;  // the marks before that range (Set), made when a range begins
var markMode = false;  // touch: a tap toggles a row
var marksJobs = null;  // the list the marks were last checked against
export var marksLeft = 0;  // marked jobs the last list change took away (told in the bar)
var marksPainted = false;  // whether the rows show marks (rather than the selection)
export var marksGen = 0;  // counts changes of the marks, for what is worked out from them

// The id of the job at position i of the shown order ('' when it has none).
export function markIdAt(i) {
  var j = job(matching[i]);
  return j && typeof j === 'object' ? text(j.id) : '';
}

// Where the job with this id is in the shown order, or -1.
function markPos(id) {
  for (var i = 0; i < matching.length; i++) {
    if (markIdAt(i) === id) return i;
  }
  return -1;
}

// Drops marks whose job left the list. Only when the list changed, and only
// with marks: one pass over the list.
function marksPrune() {
  if (jobs === marksJobs) return;
  marksJobs = jobs;
  if (!marks.size) return;
  var kept = new Set();
  for (var i = 0; i < jobs.length; i++) {
    var j = jobs[i];
    if (!j || typeof j !== 'object') continue;
    var id = text(j.id);
    if (marks.has(id)) kept.add(id);
  }
  if (kept.size === marks.size) return;
  marksLeft += marks.size - kept.size;
  marksGen++;
  // The order they were marked in, less the ones gone.
  var next = new Set();
  marks.forEach(function (id) {
    if (kept.has(id)) next.add(id);
  });
  marks = next;
  if (markBase) {
    markBase.forEach(function (id) {
      if (!kept.has(id)) markBase.delete(id);
    });
  }
}

// Brings the drawn rows in line with the marks (class marked and
// aria-selected), after the table drew rows or the selection moved
// (list/table.js calls it from markSelected). Rows are only written
// where they differ, so a poll that changed nothing touches none.
export function paintMarks() {
  marksPrune();
  var on = marks.size > 0;
  if (on || marksPainted) {
    rowOf.forEach(function (row) {
      var m = on && marks.has(row.__id);
      if (!!row.__marked !== m) {
        row.classList.toggle('marked', m);
        row.__marked = m;
      }
      var aria = (on ? m : row === selRow) ? 'true' : 'false';
      if (row.getAttribute('aria-selected') !== aria) row.setAttribute('aria-selected', aria);
    });
    marksPainted = on;
  }
  bulkBarUpdate();
}

// A row whose id breaks the node's id rule (idProblem, shell/core.js) can
// be marked and selected, but no action is ever sent for it: it reads as
// such (class no-act) and its tooltip says why. The table paints it when
// a row gets its id (list/table.js), so only rows that are new or whose
// id changed are looked at.
export function paintIdRule(row) {
  var bad = row.__id ? idRefusal(row.__id) : '';
  if (!bad && !row.__noAct) return;
  row.__noAct = !!bad;
  row.classList.toggle('no-act', !!bad);
  if (bad) row.setAttribute('title', bad);
  else row.removeAttribute('title');
}

// After the marks changed: the rows, the bar, and a new word in the bar.
function marksChanged() {
  marksLeft = 0;
  marksGen++;
  paintMarks();
}

function markToggle(id) {
  if (!id) return;
  if (marks.has(id)) marks.delete(id);
  else marks.add(id);
  markAnchor = id;
  markBase = null;
  marksChanged();
}

// Marks the jobs from the anchor to `id` in the shown order, on top of the
// marks from before the range began: moving the range's end back unmarks
// what it passed.
function markRange(id) {
  var from = markAnchor !== null ? markPos(markAnchor) : -1;
  if (from < 0 && selected !== null) {
    from = markPos(selected);
    markAnchor = selected;
    markBase = null;
  }
  var to = markPos(id);
  if (to < 0) return;
  if (from < 0) {
    markToggle(id);
    return;
  }
  if (!markBase) markBase = new Set(marks);
  var next = new Set(markBase);
  var step = to >= from ? 1 : -1;
  for (var i = from; ; i += step) {
    var x = markIdAt(i);
    if (x) next.add(x);
    if (i === to) break;
  }
  marks = next;
  marksChanged();
}

// Every job that passes the filters, however many.
export function markAllMatching() {
  for (var i = 0; i < matching.length; i++) {
    var id = markIdAt(i);
    if (id) marks.add(id);
  }
  markAnchor = null;
  markBase = null;
  marksLeft = 0;
  marksGen++;
  // Every job shown is marked now: the bar needs no second pass to count them.
  bulkAllMarked();
  paintMarks();
}

export function marksClear() {
  marks = new Set();
  markAnchor = null;
  markBase = null;
  marksChanged();
}

// Unmarks the ids in `off`, then marks the ones in `on`.
export function marksUpdate(off, on) {
  for (var i = 0; i < off.length; i++) marks.delete(off[i]);
  for (i = 0; i < on.length; i++) marks.add(on[i]);
  markAnchor = null;
  markBase = null;
  marksChanged();
}

// A click in the table that marks (list/table.js asks first): true when
// it was one, so the click does not also select.
export function markClick(e) {
  var toggle = e.ctrlKey || e.metaKey || markMode;
  if (!toggle && !e.shiftKey) return false;
  var row = e.target.closest('tr.row');
  if (!row || !row.__id) return true;
  if (e.shiftKey && !markMode) markRange(row.__id);
  else markToggle(row.__id);
  if (!markMode) row.focus({ preventScroll: true });
  return true;
}

// Shift+Up/Down: the selection moves like Up/Down (the pane follows) and
// the range from the anchor follows it.
function markExtend(row, step) {
  var id = row.__id;
  if (!id) return;
  var at = markPos(id);
  if (at < 0) return;
  if (markAnchor === null || markPos(markAnchor) < 0) {
    markAnchor = id;
    markBase = null;
  }
  var to = at + step;
  while (to >= 0 && to < matching.length && !markIdAt(to)) to += step;
  if (to < 0 || to >= matching.length) {
    markRange(id);  // at the end: the row itself still joins the range
    return;
  }
  var next = markIdAt(to);
  markRange(next);
  setState(next, view);
  show();
  revealSelected(true);
}

export function initMarks() {
  $('jobs').setAttribute('role', 'grid');
  $('jobs').setAttribute('aria-multiselectable', 'true');
  // Shift-click would also select the text between two clicks.
  $('rows').addEventListener('mousedown', function (e) {
    if (e.shiftKey && /** @type {Element} */ (e.target).closest('tr.row')) e.preventDefault();
  });
  $('rows').addEventListener('keydown', function (e) {
    var row = /** @type {Element} */ (e.target);
    if (!row.classList || !row.classList.contains('row') || e.altKey) return;
    var cmd = e.ctrlKey || e.metaKey;
    if (!cmd && (e.key === 'x' || e.key === ' ')) {
      e.preventDefault();
      markToggle(row.__id);
    } else if (!cmd && e.shiftKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      markExtend(row, e.key === 'ArrowDown' ? 1 : -1);
    } else if (cmd && !e.shiftKey && (e.key === 'a' || e.key === 'A')) {
      e.preventDefault();
      markAllMatching();
    } else if (!cmd && e.key === 'Escape' && marks.size) {
      e.preventDefault();
      marksClear();
    }
  });
}

// Whether a tap toggles a row (touch screens have no Ctrl).
export function markModeOn() {
  return markMode;
}

export function markModeToggle() {
  markMode = !markMode;
  return markMode;
}
