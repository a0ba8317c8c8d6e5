import { evFillAll } from './events.js';
import { filterCount, lf } from './filter.js';
import { lp } from './pane.js';
import { findAllStep } from './whole_search.js';
import { $ } from '../shell/core.js';

// Search in the text the pane holds. Matches are painted through the
// browser's highlight registry, not by wrapping them in elements, so the
// log's own nodes (and with them a selection, the scroll position and the
// browser's find-in-page) stay as they are. The count follows the text as
// it grows; the current match keeps its place when text is added.
var FIND_MAX = 10000;  // matches painted and counted; more reads "10000+"
export var found = { q: '', ranges: [], cur: -1, more: false };
export var canHighlight = typeof CSS !== 'undefined' && !!CSS.highlights && typeof Highlight === 'function';

export function findSetText(id, t) {
  var el = $(id);
  if (el && el.textContent !== t) el.textContent = t;
}

function findCount() {
  var only = filterCount();  // only the matching lines: how many, and whether all
  if (only !== null) {
    findSetText('lpCount', only);
    return;
  }
  var n = found.ranges.length;
  findSetText('lpCount', !found.q ? '' : (n ? found.cur + 1 : 0) + ' / ' + n + (found.more ? '+' : ''));
}

function findPaint() {
  if (!canHighlight) return;
  if (!found.q || !found.ranges.length) {
    CSS.highlights.delete('lp-find');
    CSS.highlights.delete('lp-cur');
    return;
  }
  CSS.highlights.set('lp-find', new Highlight(...found.ranges));
  if (found.cur >= 0) CSS.highlights.set('lp-cur', new Highlight(found.ranges[found.cur]));
  else CSS.highlights.delete('lp-cur');
}

// Every match of the query in the pane's text, in document order. The
// opened JSON of an event row and the notes in place of text ("(empty)",
// no file) are not log text.
function findCollect(q) {
  var body = lp.body;
  found.more = false;
  if (!q || !body) return [];
  if (lp.rows) evFillAll(body);  // rows not made yet hold text too
  var walker = document.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: function (n) {
      if (n.nodeType === 1) {
        var c = /** @type {Element} */ (n).classList;
        return c.contains('lp-json') || c.contains('lp-empty') || c.contains('lp-none') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  var nodes = [];
  var starts = [];
  var all = '';
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n);
    starts.push(all.length);
    all += /** @type {Text} */ (n).data;
  }
  var re = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
  var ranges = [];
  var k = 0;
  var at = function (pos, range, start) {
    while (k + 1 < nodes.length && starts[k + 1] <= pos && !(starts[k + 1] === pos && !start)) k++;
    if (start) range.setStart(nodes[k], pos - starts[k]);
    else range.setEnd(nodes[k], pos - starts[k]);
  };
  for (var m = re.exec(all); m; m = re.exec(all)) {
    if (ranges.length === FIND_MAX) {
      found.more = true;
      break;
    }
    var r = document.createRange();
    at(m.index, r, true);
    at(m.index + m[0].length, r, false);
    ranges.push(r);
  }
  return ranges;
}

// Index of the first range that starts at or after `range`'s start.
function findFrom(ranges, range) {
  var lo = 0;
  var hi = ranges.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (ranges[mid].compareBoundaryPoints(Range.START_TO_START, range) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The first match not above the pane's visible top (the last when all are).
function findVisible(ranges) {
  var top = $('out').getBoundingClientRect().top;
  var lo = 0;
  var hi = ranges.length;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (ranges[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  return Math.min(lo, ranges.length - 1);
}

function findReveal() {
  var r = found.ranges[found.cur];
  if (!r) return;
  var out = $('out');
  var box = out.getBoundingClientRect();
  var rect = r.getBoundingClientRect();
  if (rect.top < box.top || rect.bottom > box.bottom) {
    out.scrollTop += rect.top - box.top - out.clientHeight / 3;
  }
}

// After the pane's text changed: the same query over the new text. The
// current match stays the same text (or the next one, when it went).
export function findRefresh() {
  if (!found.q) return;
  var old = found.ranges[found.cur];
  var keep = old && old.startContainer.isConnected ? old : null;
  found.ranges = findCollect(found.q);
  if (!found.ranges.length) found.cur = -1;
  else if (keep) found.cur = Math.min(findFrom(found.ranges, keep), found.ranges.length - 1);
  else found.cur = Math.max(0, Math.min(found.cur, found.ranges.length - 1));
  findPaint();
  findCount();
}

// A new query: the first match from the visible part on is the current one.
function findStart(q) {
  found.q = q;
  found.ranges = findCollect(q);
  found.cur = found.ranges.length ? findVisible(found.ranges) : -1;
  findPaint();
  findCount();
  findReveal();
}

function findStep(by) {
  if (!lf.on && findAllStep(by)) return;  // through the whole log's matches
  var n = found.ranges.length;
  if (!n) return;
  found.cur = (found.cur + by + n) % n;
  findPaint();
  findCount();
  findReveal();
}

export function initSearch() {
  $('lpFind').addEventListener('input', function (e) {
    findStart(/** @type {HTMLInputElement} */ (e.target).value);
  });
  $('lpFind').addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' || e.altKey) return;
    e.preventDefault();
    findStep(e.shiftKey ? -1 : 1);
  });
  $('lpPrev').addEventListener('click', function () {
    findStep(-1);
  });
  $('lpNext').addEventListener('click', function () {
    findStep(1);
  });
}

// `range` (a match the whole-file search found in the text shown) is the
// box's current match: among its matches in document order, added when
// the box's own search had not found it, then painted, counted and shown.
export function findMakeCurrent(range) {
  var k = findFrom(found.ranges, range);
  var hit = found.ranges[k];
  if (!hit || hit.compareBoundaryPoints(Range.START_TO_START, range) !== 0) found.ranges.splice(k, 0, range);
  found.cur = k;
  findPaint();
  findCount();
  findReveal();
}
