import { RANK_COLS, SORT_KEYS, countingSort, rankOf, sortValue } from './columns.js';
import { setStatesShown, statePasses, statesShown } from './counts.js';
import { groupPlace, groupShown, setGroupShown } from './failures.js';
import { markClick, paintIdRule, paintMarks } from './marks.js';
import { slowRatio } from './slow_jobs.js';
import { hay, job, jobs, keys, listCols, listFails, listGen, slowOf } from './store.js';
import { lpEl, show } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { paneReveal } from '../shell/layout.js';
import { selected, setState, view } from '../shell/state.js';
import { STATES, dur, esc, raw, text } from '../shell/text.js';

// The jobs table: rows kept in step with the last list, a slice at a time,
// the filter, the sort, and selecting a job by clicking its row.
//
// Rows are keyed by job id and updated one by one: a poll inserts, moves
// and removes rows and rewrites only the cells whose content changed, so a
// row that stayed the same is left alone and the pointer over it, the
// keyboard focus on it and a press in progress on it all survive the poll.
// A running job far past its usual time says so (list/slow_jobs.js).
/**
 * @param {import('./store.js').Job} j
 * @param {number} i  its place in the list
 */
function detail(j, i) {
  var slow = slowOf(i);
  if (slow) return slowMark(slow) + (j.outcome ? ' ' + plainDetail(j) : '');
  return plainDetail(j);
}

/** @param {{ ratio: number, median: number, of: number }} s */
function slowMark(s) {
  return '<span class="slow" title="usual time ' + dur(s.median) + ', the median of the ' + s.of +
    ' newest done jobs of this agent and repo">slow: ' + slowRatio(s.ratio) + '\u00d7 usual</span>';
}

/** @param {import('./store.js').Job} j */
function plainDetail(j) {
  if (j.state === 'queue') {
    var why = esc(j.why_queued);
    return why ? '<span class="why">why: ' + why + '</span>' : '';
  }
  var outcome = esc(j.outcome);
  if (!outcome) return '';
  var reason = esc(j.reason);
  return reason ? outcome + '/' + reason : outcome;
}

// The markup of a job's five cells' contents. Under the agent: the repo,
// and on a line of its own the task (the id when it has none), so that two
// jobs of one agent on one repo never look the same; the line is cut to
// one line (list/jobs.css), so every row keeps one height.
/**
 * @param {import('./store.js').Job} j
 * @param {number} i  its place in the list
 */
function cellsOf(j, i) {
  var known = STATES.indexOf(/** @type {string} */ (j.state)) >= 0;
  var task = esc(j.task);
  return [
    '<span class="st' + (known ? ' ' + j.state : '') + '">' + raw(j.state) + '</span>',
    esc(j.agent) + '<div class="why">' + esc(j.repo) + '</div><div class="tk">' + (task || esc(j.id)) + '</div>',
    raw(j.priority),
    dur(j.duration_s),
    detail(j, i),
  ];
}

function rowHtml(key, j, c) {
  return (
    '<tr class="row" tabindex="-1" aria-selected="false" data-id="' + esc(j.id) + '" data-key="' +
    esc(key) + '"><td>' + c[0] + '</td><td>' + c[1] + '</td><td>' + c[2] + '</td><td>' + c[3] +
    '</td><td>' + c[4] + '</td></tr>'
  );
}
export var sortKey = '';
export var sortDir = 1;

export function setSort(k, dir) {
  sortKey = SORT_KEYS.indexOf(k) >= 0 ? k : '';
  sortDir = dir === -1 ? -1 : 1;
  var ths = document.querySelectorAll('#jobs thead th');
  for (var i = 0; i < ths.length; i++) {
    var b = ths[i].querySelector('button.sort');
    if (b && b.getAttribute('data-sort') === sortKey) {
      ths[i].setAttribute('aria-sort', sortDir === 1 ? 'ascending' : 'descending');
    } else {
      ths[i].removeAttribute('aria-sort');
    }
  }
}

// A node's usual list (up to WHOLE jobs) is drawn whole at once. A longer
// one goes into the table a slice at a time: the browser lays out every
// new row (a fifth of a millisecond each on a slow machine), so thousands
// of rows drawn whole would hold the page up on every poll and keystroke,
// and even a hundred take longer than a frame. A redraw keeps as many
// rows as were there (the first slice after a new filter or sort);
// further rows follow, a few per frame, while the end of the drawn rows
// is less than a window's height below the visible part, so rows are in
// place before they are scrolled to. Each addition lays the whole table
// out again, so additions are small: five rows a frame is still three
// hundred rows a second.
var WHOLE = 100;
var SLICE = 20;  // the first rows of a longer list
var STEP = 5;  // the rows added in one frame while it scrolls
export var matching = [];  // indexes into jobs of the jobs that pass the filter, in shown order
var drawn = 0;  // how many of them are in the table
export var rowOf = new Map();  // key -> its row element, for the rows in the table
export var tabRow = null;  // the one row reachable with Tab
var endWatch =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(
        function (entries) {
          if (entries.some(function (e) { return e.isIntersecting; })) more();
        },
        { rootMargin: '0px 0px 100% 0px' }
      )
    : null;

// The row the observer watches stays watched while it is the last drawn
// one: the observer tells when it comes near. Watched anew, it would also
// tell where the row is now, a task and a callback on every poll.
var endWatched = null;
function watchEnd() {
  if (!endWatch) return;
  var last = drawn < matching.length ? $('rows').lastElementChild : null;
  if (last === endWatched) return;
  endWatch.disconnect();
  endWatched = last;
  if (last) endWatch.observe(last);
}

// The jobs that matched each filter text typed since the list last
// changed, so that typing on searches only the last result (a longer text
// matches a part of what a text inside it matched) and erasing finds its
// earlier result again: at a hundred thousand jobs a keystroke then reads
// the jobs the text can still match, not all of them.
var MATCH_MEMO = 16;
var matchMemo = new Map();  // filter text -> places that pass it and the state toggles
var matchMemoFor = null;  // { gen, states, group, fails }: the list, toggles and group the memo holds for

function match() {
  var filter = $('flt').value.toLowerCase();
  var g = groupPlace();
  if (!matchMemoFor || matchMemoFor.gen !== listGen || matchMemoFor.states !== statesShown || matchMemoFor.group !== groupShown || matchMemoFor.fails !== listFails) {
    matchMemo = new Map();
    matchMemoFor = { gen: listGen, states: statesShown, group: groupShown, fails: listFails };
  }
  var m = matchMemo.get(filter);
  if (!m) {
    /** @type {number[] | null} */
    var from = null;
    matchMemo.forEach(function (places, f) {
      if (filter.indexOf(f) >= 0 && (!from || places.length < from.length)) from = places;
    });
    m = [];
    if (from) {
      for (var k = 0; k < from.length; k++) {
        if (hay[from[k]].indexOf(filter) >= 0) m.push(from[k]);
      }
    } else {
      // Straight from the list, not through job(): the filters read texts,
      // and only numbers wait to be written (list/store.js).
      for (var i = 0; i < jobs.length; i++) {
        var j = jobs[i];
        if (!j || typeof j !== 'object') continue;
        if (filter && hay[i].indexOf(filter) < 0) continue;
        if (statesShown.size && !statePasses(j.state, slowOf(i) !== null)) continue;
        // A failure group chosen (list/failures.js): its jobs only.
        if (g !== -1 && (g < 0 || listFails.groupOf[i] !== g)) continue;
        m.push(i);
      }
    }
    if (matchMemo.size >= MATCH_MEMO) matchMemo.delete(matchMemo.keys().next().value);
    matchMemo.set(filter, m);
  }
  matching = sortKey ? sorted(m) : m;
}
// Room for a sort's values, ranks and counts, kept from one sort to the
// next: a page with a hundred thousand jobs would otherwise hand the
// garbage collector megabytes on every click.
var sortRoom = { v: new Float64Array(0), rank: new Int32Array(0), start: new Int32Array(0) };
export function sorted(m) {
  var n = m.length;
  var c = RANK_COLS[sortKey];
  var pre = listCols ? listCols[c] : null;
  var ranks = listCols ? listCols[c + 's'] : 0;
  if (pre && ranks > 0) return countingSort(m, pre, ranks, sortDir, sortRoom);
  // Without the worker's columns: the ranks of the values here.
  if (sortRoom.v.length < n) sortRoom.v = new Float64Array(n);
  if (sortRoom.rank.length < n) sortRoom.rank = new Int32Array(n);
  var rank = sortRoom.rank.subarray(0, n);
  if (sortKey === 'agent') {
    // Texts compared by code unit, as < does (and sort() by default).
    var byText = new Map();
    var texts = [];
    var of = new Array(n);
    for (var i = 0; i < n; i++) {
      var t = (of[i] = sortValue(jobs[m[i]], 'agent'));
      if (!byText.has(t)) {
        byText.set(t, 0);
        texts.push(t);
      }
    }
    texts.sort();
    for (i = 0; i < texts.length; i++) byText.set(texts[i], i);
    for (i = 0; i < n; i++) rank[i] = byText.get(of[i]);
    ranks = texts.length;
  } else {
    var v = sortRoom.v.subarray(0, n);
    for (i = 0; i < n; i++) v[i] = sortValue(job(m[i]), sortKey);
    ranks = rankOf(v, rank);
  }
  // The ranks by place, as the worker's columns hold them.
  var byPlace = new Int32Array(jobs.length);
  for (i = 0; i < n; i++) byPlace[m[i]] = rank[i];
  return countingSort(m, byPlace, ranks, sortDir, sortRoom);
}


// Brings the table body to the first `stop` matching jobs with as few
// changes as it takes. `touched`, when a poll's change kept the jobs in
// their places, marks the places (in jobs) whose job changed: a row drawn
// for any other place is up to date.
function reconcile(stop, touched) {
  var body = $('rows');
  var focused = /** @type {HTMLElement | null} */ (document.activeElement);
  var want = new Array(stop);
  var wantKeys = new Set();
  for (var i = 0; i < stop; i++) wantKeys.add(keys[matching[i]]);
  // Rows that leave, and whatever is not a job row (the "no jobs" or error
  // row), go first.
  for (var c = body.firstElementChild; c; ) {
    var next = c.nextElementSibling;
    var k = c.__key;
    if (c.__none && !stop) {
      c = next;  // "no jobs" stays "no jobs"
      continue;
    }
    if (k === undefined || !wantKeys.has(k) || rowOf.get(k) !== c) {
      if (k !== undefined && rowOf.get(k) === c) rowOf.delete(k);
      body.removeChild(c);
      if (c === tabRow) tabRow = null;
    }
    c = next;
  }
  // Rows that stay get the cells that changed; new rows are made in one go.
  var fresh = '';
  var freshCells = [];
  for (i = 0; i < stop; i++) {
    var row = rowOf.get(keys[matching[i]]);
    if (row) {
      if (!touched || touched[matching[i]]) updateRow(row, job(matching[i]), matching[i]);
      want[i] = row;
    } else {
      var j = job(matching[i]);
      var cells = cellsOf(j, matching[i]);
      freshCells.push(cells);
      fresh += rowHtml(keys[matching[i]], j, cells);
    }
  }
  if (fresh) {
    var t = document.createElement('template');
    t.innerHTML = fresh;
    var made = t.content.firstElementChild;
    for (var f = 0, i = 0; i < stop; i++) {
      if (want[i]) continue;
      var r = made;
      made = made.nextElementSibling;
      r.__key = keys[matching[i]];
      r.__id = text(job(matching[i]).id);
      paintIdRule(r);
      r.__cells = freshCells[f++];
      rowOf.set(r.__key, r);
      want[i] = r;
    }
  }
  // Order: the rows already in the table keep their places where the
  // longest run of them in the right order allows; only the others move.
  placeRows(body, want);
  if (!stop && !body.firstElementChild) {
    body.innerHTML = '<tr><td colspan="5" class="muted">no jobs</td></tr>';
    body.firstElementChild.__none = true;
  }
  markSelected();
  if (focused && focused !== document.activeElement && focused.__key !== undefined && focused.isConnected) {
    focused.focus({ preventScroll: true });
  }
}

// A cell whose markup is plain text (a duration, a priority: what changes
// on most polls) is set as text, which spares the browser an HTML parse.
// Markup is anything the parser would read otherwise than as it stands: a
// tag or reference, and the carriage returns and zero bytes it rewrites.
var MARKUP = /[<&\r\0]/;
function updateRow(row, j, at) {
  var c = cellsOf(j, at);
  var old = row.__cells;
  for (var i = 0; i < 5; i++) {
    if (c[i] === old[i]) continue;
    if (MARKUP.test(c[i])) row.children[i].innerHTML = c[i];
    else row.children[i].textContent = c[i];
  }
  row.__cells = c;
  // The attribute as a new row's markup makes it (rowHtml, read by the
  // HTML parser, which turns carriage returns into line feeds and zero
  // bytes into U+FFFD), so a row kept from the last list reads the same
  // as one made for this one.
  var id = text(j.id);
  var attr = text(j.id || '').replace(/\r\n?/g, '\n').replace(/\0/g, '\ufffd');
  if (row.__id !== id || row.getAttribute('data-id') !== attr) {
    row.__id = id;
    row.setAttribute('data-id', attr);
    paintIdRule(row);
  }
}

function placeRows(body, want) {
  // Positions of the rows already in the body, in body order.
  var pos = new Map();
  var p = 0;
  for (var c = body.firstElementChild; c; c = c.nextElementSibling) pos.set(c, p++);
  // Longest increasing run of old positions along `want` (patience sort).
  var tails = [];
  var tailIdx = [];
  var prev = new Array(want.length);
  for (var i = 0; i < want.length; i++) {
    var q = pos.get(want[i]);
    if (q === undefined) continue;
    var lo = 0;
    var hi = tails.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (tails[mid] < q) lo = mid + 1;
      else hi = mid;
    }
    tails[lo] = q;
    tailIdx[lo] = i;
    prev[i] = lo > 0 ? tailIdx[lo - 1] : -1;
  }
  var keep = new Set();
  for (var k = tails.length ? tailIdx[tails.length - 1] : -1; k >= 0; k = prev[k]) keep.add(want[k]);
  // From the end: every row not kept goes right before its successor.
  var after = null;
  for (i = want.length - 1; i >= 0; i--) {
    var r = want[i];
    if (!keep.has(r)) body.insertBefore(r, after);
    after = r;
  }
}

// The selected row carries class sel and aria-selected; it is the row Tab
// reaches (the first row when none is selected).
export var selRow = null;
export function markSelected() {
  var row = selected !== null ? rowOf.get(selected) : null;
  if (row && row.__id !== selected) row = null;
  if (row !== selRow) {
    if (selRow) {
      selRow.classList.remove('sel');
      selRow.setAttribute('aria-selected', 'false');
    }
    if (row) {
      row.classList.add('sel');
      row.setAttribute('aria-selected', 'true');
    }
    selRow = row;
  }
  // Without a selection the tab stop stays on the row that has it (the one
  // last focused) while that row is in the table.
  var tab = row || (tabRow && tabRow.isConnected ? tabRow : $('rows').querySelector('tr.row'));
  if (tab !== tabRow) {
    if (tabRow && tabRow.isConnected) tabRow.tabIndex = -1;
    if (tab) tab.tabIndex = 0;
    tabRow = tab;
  }
  paintMarks();  // marked rows (list/marks.js)
  for (var i = 0; i < rowsListeners.length; i++) rowsListeners[i]();
}

// The functions given to onRowsDrawn run after rows were drawn or moved,
// to put their own marks on them (main.js gives them).
var rowsListeners = [];
export function onRowsDrawn(fn) {
  rowsListeners.push(fn);
}

// A benchmark's probe of the table's work (set through the page's hook,
// main.js): told of each draw and each slice of rows added while it
// scrolls, with the time it started; null otherwise.
var tableProbe = null;
export function probeTable(fn) {
  tableProbe = fn;
}

function more() {
  if (!tableProbe) return moreRows();
  var t0 = performance.now();
  moreRows();
  tableProbe('more', t0);
}

function moreRows() {
  var stop = Math.min(drawn + STEP, matching.length);
  if (stop <= drawn) return;
  var t = document.createElement('template');
  var html = '';
  var cells = [];
  for (var i = drawn; i < stop; i++) {
    cells.push(cellsOf(job(matching[i]), matching[i]));
    html += rowHtml(keys[matching[i]], job(matching[i]), cells[i - drawn]);
  }
  t.innerHTML = html;
  for (var r = t.content.firstElementChild, n = drawn; r; r = r.nextElementSibling, n++) {
    r.__key = keys[matching[n]];
    r.__id = text(job(matching[n]).id);
    paintIdRule(r);
    r.__cells = cells[n - drawn];
    rowOf.set(r.__key, r);
  }
  $('rows').appendChild(t.content);
  drawn = stop;
  markSelected();
  watchEnd();
}

// `same`: the list changed only in fields that neither the filters nor
// the sort read, so the jobs that match, and their order, are those of the
// last draw. `first`: the rows a new order starts with (firstSlice), when
// read before the page changed. `touched`: see reconcile.
export function draw(same, first, touched) {
  if (!tableProbe) return drawTable(same, first, touched);
  var t0 = performance.now();
  drawTable(same, first, touched);
  tableProbe('draw', t0);
}

function drawTable(same, first, touched) {
  if (!same || matching.length > jobs.length) match();
  if (drawn !== 0) first = SLICE;
  else if (first === undefined) first = firstSlice();
  var stop =
    endWatch && matching.length > WHOLE ? Math.min(Math.max(drawn, first), matching.length) : matching.length;
  reconcile(stop, touched);
  drawn = stop;
  watchEnd();
  tableShowsList = true;
  hideNoteSync();
}

// The first rows of a new order (a sort, a filter): as many as fill the
// view below the table's top, by the height of the rows there now, and at
// most SLICE; the rest follow as rows near the view. Each row made costs
// the browser its style and layout in the frame of the click or keystroke.
// Read before the table changes, while the layout is the one on screen.
function firstSlice() {
  var body = $('rows');
  var r = body.firstElementChild;
  if (!r || r.__key === undefined) return SLICE;  // no job rows to go by
  var h = Infinity;
  for (var n = 0; r && n < 5; r = r.nextElementSibling, n++) h = Math.min(h, r.getBoundingClientRect().height);
  if (!(h >= 16)) return SLICE;
  var below = innerHeight - body.getBoundingClientRect().top;
  return Math.max(1, Math.min(SLICE, Math.ceil(below / h) + 1));
}

// Replaces the rows with one message row (an error from the runner).
export function drawMessage(html) {
  $('rows').innerHTML = '<tr><td colspan="5">' + html + '</td></tr>';
  rowOf.clear();
  selRow = null;
  tabRow = null;
  matching = [];
  drawn = 0;
  watchEnd();
  tableShowsList = false;
  hideNoteSync();
}

// The pane goes on showing the selected job when the filters (the text
// filter, the state toggles) leave its row out of the table; then a note
// above the table says so, with the one way to see the row again: a
// button that clears both and brings the row into view.
export var tableShowsList = false;  // the table holds the list's rows, not a message
var hideNoteSaid = '';
var hideAt = { gen: -1, sel: null, i: -1 };  // the selected job's place in the list

// What hides the selected job ('' when nothing does, when it is not in
// the list, or when no job is selected).
function selectedHiddenBy() {
  if (selected === null || !tableShowsList) return '';
  var q = $('flt').value.toLowerCase();
  if (!q && !statesShown.size && groupShown === null) return '';
  var row = rowOf.get(selected);
  if (row && row.__id === selected) return '';  // its row is in the table
  if (hideAt.gen !== listGen || hideAt.sel !== selected) hideAt = { gen: listGen, sel: selected, i: keys.indexOf(selected) };
  var j = hideAt.i < 0 ? null : jobs[hideAt.i];
  if (!j || typeof j !== 'object') return '';
  var byText = !!q && hay[hideAt.i].indexOf(q) < 0;
  var byState = statesShown.size > 0 && !statePasses(j.state, slowOf(hideAt.i) !== null);
  var g = groupPlace();
  var byGroup = g !== -1 && (g < 0 || !listFails || listFails.groupOf[hideAt.i] !== g);
  var by = [];
  if (byText) by.push('the filter');
  if (byState) by.push('the state toggles');
  if (byGroup) by.push('the failure group');
  return by.length === 3 ? by[0] + ', ' + by[1] + ' and ' + by[2] : by.join(' and ');
}

export function hideNoteSync() {
  var by = selectedHiddenBy();
  var said = by ? 'The selected job ' + selected + ' is hidden by ' + by + '.' : '';
  if (said === hideNoteSaid) return;
  hideNoteSaid = said;
  var note = $('hideNote');
  if (!said) {
    note.replaceChildren();
    return;
  }
  var b = lpEl('button', 'ghost', 'clear the filters');
  b.type = 'button';
  b.id = 'hideClear';
  b.addEventListener('click', clearFilters);
  note.replaceChildren(lpEl('span', '', said + ' '), b);
}

// The list drawn again from its top (a new filter or order starts with
// one slice), and, unless `quiet`, everyone who follows the list told.
// The selected row is revealed once the next list is drawn (the address
// brought a selection before any list).
export function revealAfterList() {
  revealPending = true;
}

// The selection the address brought: its row drawn (and, unless `stay`,
// scrolled to).
export function revealIfPending(stay) {
  if (!revealPending) return;
  revealPending = false;
  revealSelected(false, stay);
}

export function redrawFromTop(quiet) {
  drawn = 0;
  draw();
  if (!quiet) listChanged();
}

// Every job again, the selected one's row in view with the focus on it.
function clearFilters() {
  $('flt').value = '';
  setStatesShown([]);
  setGroupShown(null);
  redrawFromTop();
  revealSelected(true);
}

// Set when the selection came from the address: the next list shows its row.
var revealPending = false;

// Makes sure the row of the selected job is drawn (more slices when it is
// further down) and, unless `stay`, scrolls it into view. False when it is
// filtered out.
export function revealSelected(focus, stay) {
  var at = -1;
  for (var i = 0; i < matching.length; i++) {
    if (keys[matching[i]] === selected) {
      at = i;
      break;
    }
  }
  if (at < 0) return false;
  if (at >= drawn) {
    reconcile(Math.min(matching.length, (Math.floor(at / SLICE) + 1) * SLICE));
    drawn = Math.min(matching.length, (Math.floor(at / SLICE) + 1) * SLICE);
    watchEnd();
  }
  var row = rowOf.get(selected);
  if (!row) return false;
  if (focus) row.focus({ preventScroll: true });
  if (!stay) row.scrollIntoView({ block: 'nearest' });
  return true;
}

// Selecting a job: the pane shows it; on a narrow screen, where the pane
// sits below the list, the pane is brought into view (shell/layout.js).
export var narrow = typeof matchMedia === 'function' ? matchMedia('(max-width: 860px)') : null;
export function selectJob(id, toPane) {
  setState(id, view);
  show();
  if (toPane) paneReveal();
}

// The filter and the sort are told to the functions given to onListChange
// (the address keeps them), with whether the change is a keystroke in the
// filter.
var listListeners = [];
export function onListChange(fn) {
  listListeners.push(fn);
}
function listChanged(typing) {
  for (var i = 0; i < listListeners.length; i++) listListeners[i](!!typing);
}

export function initTable() {
  $('rows').addEventListener('click', function (e) {
    if (markClick(e)) return;  // a click that marks (list/marks.js)
    var row = /** @type {Element} */ (e.target).closest('tr.row');
    // A row without an id cannot be asked for its log.
    if (!row || !row.getAttribute('data-id')) return;
    selectJob(row.getAttribute('data-id'), true);
  });
  $('rows').addEventListener('keydown', function (e) {
    // Space marks the row (list/marks.js); Enter selects it.
    if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey) return;
    var row = /** @type {Element} */ (e.target).closest('tr.row');
    if (!row || e.target !== row) return;
    e.preventDefault();
    if (row.getAttribute('data-id')) selectJob(row.getAttribute('data-id'), true);
  });
  $('rows').addEventListener('focusin', function (e) {
    var row = /** @type {HTMLElement} */ (e.target);
    if (selRow || row.__key === undefined || row === tabRow) return;
    if (tabRow) tabRow.tabIndex = -1;
    row.tabIndex = 0;
    tabRow = row;
  });
  // Column headers: the first click sorts ascending, the second reverses,
  // the third returns to the runner's order.
  $('jobs').querySelector('thead').addEventListener('click', function (e) {
    var b = /** @type {Element} */ (e.target).closest('button.sort');
    if (!b) return;
    var k = b.getAttribute('data-sort');
    var first = firstSlice();  // before the headers change
    if (sortKey !== k) setSort(k, 1);
    else if (sortDir === 1) setSort(k, -1);
    else setSort('', 1);
    drawn = 0;  // a new order starts from the top: one slice
    draw(false, first);
    listChanged();
  });
  $('flt').addEventListener('input', function () {
    drawn = 0;  // a new filter starts from the top: one slice
    draw();
    listChanged(true);
  });
}
