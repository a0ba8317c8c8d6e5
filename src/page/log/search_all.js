import { setText } from '../job/header.js';
import { statesShown } from '../list/counts.js';
import { marksUpdate } from '../list/marks.js';
import { jobs, listGen } from '../list/store.js';
import { lpLinkOpen } from './links.js';
import { humanBytes, lpEl, show } from './pane.js';
import { SA_TEXT_MAX, saCountText, saLineAt, saNarrow, saProgressText, saRun, saTake } from './search_all_pages.js';
import { wholeSearchPrime } from './whole_search.js';
import { $, api } from '../shell/core.js';
import { paneReveal } from '../shell/layout.js';
import { selected, setState } from '../shell/state.js';
import { asText } from '../shell/text.js';

// "search all logs": the text of the pane's search box, searched in the
// log of every job on the node (action=find), one answer at a time,
// following the cursor until the node has read every log or the reader
// stops it. The box is where the reader already searches a log's text, and
// this is its widest reach: the text shown, the whole log, every log. The
// results go above the jobs list, as they are jobs: each shows the job's
// state, agent and repo from the list (the state of the directory the log
// lies in for a job the list does not hold), how many places its log has
// and the first one's line, asked for only while its row is in view, a
// few requests at a time. A result opens the job's log at that place with
// the whole-log search primed on the same text, so Enter goes on to the
// next place. The state toggles of the counts strip narrow the results,
// and "select these jobs" marks the ones shown for the bulk actions.
var SA_ROWS = 500;  // result rows in the document; the rest are counted
var SA_LINES_AT_ONCE = 3;  // line requests in flight
var SA_LINE_MAX = 400;  // characters of a line shown
var SA_BEFORE = 512;  // bytes asked before a place, for the start of its line

/**
 * The search: its text, results and phase; the lines of results asked.
 * @type {{ gen: number, q: string, run: import('./search_all_pages.js').SaRun,
 *   phase: string, error: string,
 *   lines: Object<string, string | null>, asking: number, queue: string[] }}
 */
export var sa = {
  gen: 0,  // bumped when a search starts, stops or closes
  q: '',
  run: saRun(),
  phase: 'idle',  // running, done, stopped, failed
  error: '',
  lines: Object.create(null),  // result key -> its line (null: asked, not there)
  asking: 0,
  queue: [],
};

var byId = null;  // job id -> job of the list, made for listGen byIdGen
var byIdGen = -1;
var seen = null;  // IntersectionObserver of the rows

function listJob(id) {
  if (byIdGen !== listGen || !byId) {
    byId = new Map();
    for (var i = 0; i < jobs.length; i++) {
      var j = jobs[i];
      if (j && typeof j === 'object') byId.set(asText(j.id), j);
    }
    byIdGen = listGen;
  }
  return byId.get(id) || null;
}

function keyOf(r) {
  return r.state + '\n' + r.id;
}

function stateOf(r) {
  var j = listJob(r.id);
  var s = j ? asText(j.state) : '';
  return s || r.state;
}

function shownResults() {
  return saNarrow(sa.run.results, statesShown, stateOf);
}

function saBytes(q) {
  try {
    return new TextEncoder().encode(q).length;
  } catch (e) {
    return -1;
  }
}

function saStart() {
  var q = $('lpFind').value;
  if (!q) {
    $('lpFind').focus();
    return;
  }
  var n = saBytes(q);
  sa.gen++;
  sa.q = q;
  sa.run = saRun();
  sa.lines = Object.create(null);
  sa.queue = [];
  $('sa').hidden = false;
  // Where the pane sits below the list, the results are above it.
  $('sa').scrollIntoView({ block: 'nearest' });
  if (n < 1 || n > SA_TEXT_MAX) {
    sa.phase = 'failed';
    sa.error = n > SA_TEXT_MAX ? 'too long (' + SA_TEXT_MAX + ' bytes at most)' : 'cannot search for this text';
  } else {
    sa.phase = 'running';
    sa.error = '';
    saAsk(sa.gen, null);
  }
  saDraw();
}

function saAsk(gen, cursor) {
  var query = 'action=find&text=' + encodeURIComponent(sa.q) + '&icase=1' + (cursor === null ? '' : '&cursor=' + encodeURIComponent(cursor));
  api(query).then(
    function (d) {
      if (gen !== sa.gen) return;
      var got = saTake(sa.run, d);
      if ('error' in got) {
        sa.phase = 'failed';
        sa.error = got.error;
      } else if (got.cursor === null) sa.phase = 'done';
      saDraw();
      if (sa.phase === 'running' && 'cursor' in got) saAsk(gen, got.cursor);
    },
    function () {
      if (gen !== sa.gen) return;
      sa.phase = 'failed';
      sa.error = 'the node is not answering';
      saDraw();
    }
  );
}

// Stops asking at once: an answer on its way is not taken.
function saStop() {
  if (sa.phase !== 'running') return;
  sa.gen++;
  sa.phase = 'stopped';
  saDraw();
}

function saClose() {
  sa.gen++;
  sa.phase = 'idle';
  sa.run = saRun();
  sa.lines = Object.create(null);
  sa.queue = [];
  $('sa').hidden = true;
  $('saRows').textContent = '';
}

function saDraw() {
  if (sa.phase === 'idle') return;
  var shown = shownResults();
  setText($('saQ'), '\u201c' + sa.q + '\u201d');
  setText($('saProg'), saProgressText(sa.run, sa.phase, sa.error, shown.length, humanBytes));
  $('saStop').hidden = sa.phase !== 'running';
  var inList = shown.filter(function (r) {
    return !!listJob(r.id);
  }).length;
  var sel = /** @type {HTMLButtonElement} */ ($('saSel'));
  sel.disabled = !inList;
  sel.title = inList === shown.length ? 'Mark these jobs for the bulk actions' : 'Mark the ' + inList + ' of them the list holds for the bulk actions';
  saRows(shown);
}

// The rows, made again for what is shown; a row already there for the
// same result is kept (its line, the focus).
function saRows(shown) {
  var box = $('saRows');
  var old = new Map();
  for (var c = box.firstElementChild; c; c = c.nextElementSibling) old.set(/** @type {any} */ (c).__key, c);
  var want = shown.slice(0, SA_ROWS);
  var before = box.firstElementChild;
  for (var i = 0; i < want.length; i++) {
    var k = keyOf(want[i]);
    var row = old.get(k);
    if (row) old.delete(k);
    else row = saRow(want[i]);
    saRowFill(row, want[i]);
    if (row !== before) box.insertBefore(row, before);
    else before = before.nextElementSibling;
  }
  old.forEach(function (row) {
    if (seen) seen.unobserve(row);
    row.remove();
  });
  var more = $('saMore');
  setText(more, shown.length > SA_ROWS ? 'the first ' + SA_ROWS + ' of ' + shown.length + ' shown: a state toggle narrows them' : '');
}

function saRow(r) {
  var li = lpEl('li', 'sa-row');
  /** @type {any} */ (li).__key = keyOf(r);
  var b = lpEl('button', 'ghost sa-open');  // ghost: the text colours of plain buttons
  b.type = 'button';
  b.append(lpEl('span', 'st'), lpEl('span', 'sa-id'), lpEl('span', 'sa-who why'), lpEl('span', 'sa-n'), lpEl('span', 'sa-line'));
  b.addEventListener('click', function () {
    saOpen(r);
  });
  li.appendChild(b);
  if (seen) seen.observe(li);
  else saLineWant(r);
  return li;
}

function saRowFill(li, r) {
  var b = li.firstElementChild;
  var parts = b.children;
  var j = listJob(r.id);
  var st = stateOf(r);
  var pill = parts[0];
  if (pill.textContent !== st) {
    pill.textContent = st;
    pill.className = 'st ' + st;
  }
  // Written only when changed: every answer and every line draws them again.
  setText(parts[1], r.id);
  setText(parts[2], j ? asText(j.agent) + (asText(j.repo) ? ' \u00b7 ' + asText(j.repo) : '') : 'not in the list');
  setText(parts[3], saCountText(r) + (r.count === 1 ? ' place' : ' places'));
  var line = sa.lines[keyOf(r)];
  setText(parts[4], typeof line === 'string' ? line : '');
}

function saLineWant(r) {
  var k = keyOf(r);
  if (k in sa.lines || sa.queue.indexOf(k) >= 0) return;
  sa.queue.push(k);
  saLinePump();
}

function saFind(k) {
  var rs = sa.run.results;
  for (var i = 0; i < rs.length; i++) if (keyOf(rs[i]) === k) return rs[i];
  return null;
}

// The line of a result's first place: one window from a little before it.
function saLinePump() {
  while (sa.asking < SA_LINES_AT_ONCE && sa.queue.length) {
    var k = sa.queue.shift();
    var r = saFind(k);
    if (!r || k in sa.lines) continue;
    sa.lines[k] = null;
    sa.asking++;
    var lines = sa.lines;  // a new search starts with new ones
    (function (r, k) {
      var done = function (d) {
        sa.asking--;
        var a = /** @type {any} */ (d);
        if (a && a.ok === true && typeof a.text === 'string' && typeof a.start === 'number') {
          var line = saLineAt(a.text, a.start, r.first, SA_LINE_MAX);
          if (line !== null && lines[k] === null) lines[k] = line;
        }
        if (lines === sa.lines && sa.phase !== 'idle') saDraw();
        saLinePump();
      };
      api('action=log&view=log&id=' + encodeURIComponent(r.id) + '&after=' + Math.max(0, r.first - SA_BEFORE)).then(done, function () {
        done(null);
      });
    })(r, k);
  }
}

// A result opened: its job selected, its log at the first place, and the
// whole-log search on the same text.
function saOpen(r) {
  lpLinkOpen(r.id, 'log', r.first);  // before the pane's first request
  setState(r.id, 'log');
  show();
  wholeSearchPrime(sa.q, r.first);
  paneReveal();
}

function saMark() {
  var ids = shownResults()
    .filter(function (r) {
      return !!listJob(r.id);
    })
    .map(function (r) {
      return r.id;
    });
  marksUpdate([], ids);
}

// The state toggles or the filter changed: the results follow the toggles.
export function searchAllFollowList() {
  saDraw();
}

export function initSearchAll() {
  var go = lpEl('button', 'ghost', 'search all logs');
  go.type = 'button';
  go.id = 'lpFindEvery';
  go.title = 'Search the log of every job on the node for this text';
  go.addEventListener('click', saStart);
  var bar = $('lpFind').parentNode;
  var after = $('lpFindStop') || $('lpNext');
  bar.insertBefore(go, after.nextSibling);
  // Enter in the box with no job shown has no log to search but all.
  $('lpFind').addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.altKey && !e.shiftKey && !selected) saStart();
  });

  var panel = lpEl('div', 'sa');
  panel.id = 'sa';
  panel.hidden = true;
  panel.setAttribute('role', 'region');
  panel.setAttribute('aria-label', 'Search of all logs');
  var head = lpEl('div', 'sa-head');
  var q = lpEl('b', 'sa-q');
  q.id = 'saQ';
  var prog = lpEl('span', 'sa-prog muted');
  prog.id = 'saProg';
  prog.setAttribute('role', 'status');
  var buttons = [
    ['saStop', 'stop', saStop],
    ['saSel', 'select these jobs', saMark],
    ['saClose', 'close', saClose],
  ].map(function (d) {
    var b = lpEl('button', 'ghost', /** @type {string} */ (d[1]));
    b.type = 'button';
    b.id = /** @type {string} */ (d[0]);
    b.addEventListener('click', /** @type {() => void} */ (d[2]));
    return b;
  });
  head.append(q, prog, lpEl('span', 'spacer'), ...buttons);
  var rows = lpEl('ol', 'sa-rows');
  rows.id = 'saRows';
  var more = lpEl('p', 'sa-more muted');
  more.id = 'saMore';
  panel.append(head, rows, more);
  var list = $('jobs').parentNode;
  list.insertBefore(panel, list.firstChild);

  if (typeof IntersectionObserver === 'function') {
    seen = new IntersectionObserver(
      function (entries) {
        for (var i = 0; i < entries.length; i++) {
          if (!entries[i].isIntersecting) continue;
          var r = saFind(/** @type {any} */ (entries[i].target).__key);
          if (r) saLineWant(r);
        }
      },
      { root: rows }
    );
  }
}
