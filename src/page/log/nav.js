import { AnsiReader } from './ansi.js';
import { EV_PAD, evFill, evFillSeen, evIsGroup } from './events.js';
import { lpLinkClear, lpLinkDrop, lpLinkRefresh, lpLinkShow, lpLinkTake } from './links.js';
import { LpMap, lpDecoder, lpScanLfs } from './offsets.js';
import { LP_KEEP, humanBytes, lp, lpAnswer, lpEl, lpFeed, lpHeadNote, lpMakeHead, lpQuery, lpReplace, lpReset, show } from './pane.js';
import { findRefresh, findSetText } from './search.js';
import { wf } from './whole_search.js';
import { $, NO_REFERRER, pwdParam } from '../shell/core.js';
import { selected, view } from '../shell/state.js';

var LP_AROUND = 65536;  // bytes before an offset opened in a window of its own

// A window of a job file, as api() gives it, with `lfs` added when the
// answer has a window (start and text): the offsets of its LF bytes.
export function lpGet(query) {
  var init = { credentials: 'same-origin', referrerPolicy: NO_REFERRER };
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    if (!lpDecoder) return r.json();
    return r.arrayBuffer().then(function (buf) {
      var b = new Uint8Array(buf);
      var d = JSON.parse(lpDecoder.decode(b));
      if (d && typeof d === 'object' && typeof d.start === 'number' && typeof d.text === 'string') {
        var lfs = lpScanLfs(b, d.start);
        // The string's LFs and the bytes' must agree, one for one.
        var n = 0;
        for (var at = d.text.indexOf('\n'); at >= 0; at = d.text.indexOf('\n', at + 1)) n++;
        if (lfs && lfs.length === n) d.lfs = lfs;
      }
      return d;
    });
  });
}

export function lpMap(d) {
  return d && d.lfs && typeof d.start === 'number' ? new LpMap(d.start, d.lfs) : null;
}

// Marks a block made of text[i, cut) of a window: its length, and with
// the window's map, its offset and its lines' offsets (`_lfs`: for a
// block that keeps its raw line, the offset of the LF that ends it).
export function lpMark(block, text, i, cut, map) {
  block._n = cut - i;
  block._rows = lpRows(text, i, cut);
  if (!map) return;
  block._lines = map.take(text, i, cut);
  block._off = block._lines[0];
  if (block.__raw !== undefined) block._lfs = cut > i && text.charCodeAt(cut - 1) === 10 ? [map.lfs[map.k - 1]] : [];
}

// The open last line of `block` goes on with text[0, i).
export function lpMarkMore(block, text, i, map) {
  block._n = (block._n || 0) + i;
  block._rows = undefined;  // its estimate no longer holds
  if (!map) return;
  map.take(text, 0, i);
  if (block._lfs && i > 0 && text.charCodeAt(i - 1) === 10) block._lfs.push(map.lfs[map.k - 1]);
}

// Text of `n` characters put in front of `block`'s first line, the rest
// of a window whose other lines the map has been read for.
export function lpMarkFront(block, n, map) {
  block._n = (block._n || 0) + n;
  block._rows = undefined;
  if (!map || !block._lines) return;
  block._off = block._lines[0] = map.here();
}

// Blocks of a window are drawn only when near the pane's view
// (content-visibility), so loading a window costs the layout of what is
// seen, not of the whole pane. Until drawn, a block's height is estimated
// from its text: its rows of monospace characters at the pane's width.
// (The pane's width comes from a ResizeObserver, so estimating never
// makes the browser lay the page out; the font's measures are read once.)
var lpGeom = { key: '', cols: 80, line: 18 };
var lpFont = null;  // { ch, line }: a character's width and a line's height
var lpWidth = null;  // the pane's content width, as last observed

export function lpReadGeom() {
  var out = $('out');
  if (!lpFont) {
    var cs = getComputedStyle(out);
    var em = parseFloat(cs.fontSize) || 12;
    var ch = em * 0.6;
    try {
      var ctx = document.createElement('canvas').getContext('2d');
      ctx.font = cs.font;
      ch = ctx.measureText('0000000000').width / 10 || ch;
    } catch (e) {}
    var line = parseFloat(cs.lineHeight);
    lpFont = { ch: ch, line: isFinite(line) ? line : em * 1.5, pad: parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) };
  }
  var width = lpWidth !== null ? lpWidth : out.clientWidth - lpFont.pad;
  var wrap = !out.classList.contains('lp-nowrap');
  var key = width + '|' + wrap;
  if (key !== lpGeom.key) {
    lpGeom = { key: key, cols: wrap ? Math.max(1, Math.floor(width / lpFont.ch)) : Infinity, line: lpFont.line };
  }
  return lpGeom;
}

// Marks the blocks of `box` (an element or fragment, not yet in the pane)
// as drawn only when seen; `keepLast`: the last one is always drawn (the
// reader starts at the text's end).
export function lpSkip(box, keepLast) {
  var g = null;
  var last = keepLast ? box.lastElementChild : null;
  for (var el = box.firstElementChild; el; el = el.nextElementSibling) {
    if (el === last || !el._rows) {
      if (el === last && evIsGroup(el)) evFill(el);
      continue;
    }
    if (!g) g = lpReadGeom();
    var h = lpHeight(el._rows, el._evs || 0, g);
    el.style.containIntrinsicSize = 'auto ' + h + 'px';
    // A group whose rows are not made yet holds its place by its height.
    if (evIsGroup(el) && !el._made) el.style.height = h + 'px';
    el.classList.add('lp-cv');
    el._rows = null;  // drawn once, the block's height is remembered
  }
}

// The estimated height of lines of these lengths and `evs` event rows (one
// line and their summary's padding each).
export function lpHeight(rows, evs, g) {
  var n = 0;
  if (g.cols === Infinity) n = rows.length;
  else for (var k = 0; k < rows.length; k++) n += rows[k] > g.cols ? Math.ceil(rows[k] / g.cols) : 1;
  return Math.round(n * g.line + evs * (g.line + EV_PAD));
}

// The lengths of the lines of text[i, cut), for lpSkip's estimate (escape
// sequences counted as text: a little too tall at worst).
function lpRows(text, i, cut) {
  var rows = [];
  while (i < cut) {
    var nl = text.indexOf('\n', i);
    if (nl < 0 || nl >= cut) nl = cut;
    rows.push(nl - i);
    i = nl + 1;
  }
  return rows;
}

export function lpHasOff(el) {
  return !!el && typeof el._off === 'number';
}

// A new job or view: nothing of the old navigation carries over.
export function lpNavReset() {
  lp.follow = true;
  lp.size = null;
  lp.hlAt = null;
  if (lp.tail) {
    lp.tail.remove();
    lp.tail = null;
  }
  lpLinkClear();
  lp.none = false;
  lpTools();
}

// The search bar's controls work on the file shown: without a selection,
// or when the node has no file for it (or refused it), search, start and
// end are off; so is the whole-log search while one runs. The line links
// follow what the pane holds (lpLinkAvail).
export function lpTools() {
  var off = !selected || lp.none;
  var ids = ['lpFind', 'lpPrev', 'lpNext', 'lpStart', 'lpEnd', 'lpFindAll'];
  for (var i = 0; i < ids.length; i++) {
    var el = $(ids[i]);
    var want = off || (ids[i] === 'lpFindAll' && !!wf && wf.state === 'running');
    if (el && el.disabled !== want) el.disabled = want;
  }
}

// Drops text from one edge until the pane holds at most LP_KEEP
// characters, and in the events and trace views at most LP_ROWS rows (a
// row is a handful of elements, and thousands of them cost the page more
// than their text does); `top`: from the top (after text was loaded
// below), keeping the lines in view where they are; else from the bottom,
// which ends following. Only whole blocks and rows go, each starting at a
// known offset, which becomes the pane's new edge.
var LP_ROWS = 6000;

export function lpTrim(top) {
  var body = lp.body;
  if (!body) return;
  var held = 0;
  if (lp.rows) for (var c = body.firstElementChild; c; c = c.nextElementSibling) held += c._count || 1;
  var chars = lp.chars;
  var over = function () {
    return chars > LP_KEEP || held > LP_ROWS;
  };
  if (!over()) return;
  var out = $('out');
  var count = function (el) {
    chars -= el._n || 0;
    held -= el._count || 1;
  };
  // What goes is taken out at once, as one change of the document.
  var cut = document.createRange();
  if (top) {
    var keep = body.firstElementChild;
    while (over()) {
      var next = keep && keep.nextElementSibling;
      while (next && !lpHasOff(next)) next = next.nextElementSibling;
      if (!next) break;
      for (; keep !== next; keep = keep.nextElementSibling) count(keep);
    }
    if (keep === body.firstElementChild) return;
    var anchor = body.lastElementChild;
    var y = anchor.getBoundingClientRect().top;
    cut.setStart(body, 0);
    cut.setEndBefore(keep);
    cut.deleteContents();
    lp.chars = chars;
    lp.start = keep._off;
    if (lp.rows) {
      // The rows left start at a line's start: nothing is cut at the top.
      lp.rows.head = null;
      lp.rows.headWait = false;
    }
    if (!lp.head) {
      lp.head = lpMakeHead(lp.start);
      out.insertBefore(lp.head, body);
    } else lp.head.firstChild.textContent = lpHeadNote(lp.start);
    out.scrollTop += anchor.getBoundingClientRect().top - y;
    return;
  }
  var end = null;
  var last = body.lastElementChild;
  while (over() && last !== body.firstElementChild) {
    if (lpHasOff(last)) end = last._off;
    count(last);
    last = last.previousElementSibling;
  }
  // A gap left last would mark bytes no longer shown.
  while (last !== body.firstElementChild && !lpHasOff(last)) {
    count(last);
    last = last.previousElementSibling;
  }
  if (last !== body.lastElementChild) {
    cut.setStartAfter(last);
    cut.setEnd(body, body.childNodes.length);
    cut.deleteContents();
    lp.chars = chars;
  }
  if (end === null) return;
  lp.end = end;
  lp.follow = false;
  lp.open = false;
  // What was read past the new end belongs to text no longer shown.
  if (lp.rows) lp.rows.partial = '';
  else lp.ansi = new AnsiReader();
}

function lpTailNote() {
  var more = lp.size !== null ? lp.size - lp.end : 0;
  return '\u2026 ' + humanBytes(more > 0 ? more : 0) + ' later, not following';
}

function lpButton(cls, label, fn) {
  var b = lpEl('button', 'ghost ' + cls, label);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

function lpMakeTail() {
  var tail = lpEl('div', 'lp-tail');
  tail.appendChild(lpEl('span', 'lp-note', lpTailNote()));
  tail.appendChild(lpButton('lp-later', 'load later', lpLoadLater));
  tail.appendChild(lpButton('lp-end', 'back to the end', lpBackToEnd));
  return tail;
}

// After the pane's content or edges changed: the note below the text is
// there exactly when the pane does not follow, and says how much lies
// beyond; the line highlight is drawn again where it went with its text.
export function lpEdges() {
  var out = $('out');
  var want = !!lp.body && lp.body.parentNode === out && !lp.follow && lp.plain === null && lp.end !== null;
  if (want) {
    if (!lp.tail) lp.tail = lpMakeTail();
    var note = lp.tail.firstChild;
    var t = lpTailNote();
    if (note.textContent !== t) note.textContent = t;
    if (lp.tail.previousSibling !== lp.body) out.insertBefore(lp.tail, lp.body.nextSibling);
  } else if (lp.tail) {
    lp.tail.remove();
    lp.tail = null;
  }
  lpLinkRefresh();
}

// A request for a window of the selected job's file that replaces the
// pane's content; polls wait while it is on its way and any answer for
// the content before it is dropped. `then` runs once the window is shown.
function lpOpen(q, then) {
  if (!selected) return;
  var gen = ++lp.gen;
  lp.busy = true;
  lp.earlierBusy = false;
  lpGet(lpQuery(view, selected) + q).then(
    function (d) {
      if (gen !== lp.gen) return;
      lp.busy = false;
      if (!d || typeof d !== 'object') return;
      if (typeof d.start !== 'number' || typeof d.end !== 'number') {
        // No file (any more): shown as a poll shows it.
        lp.fresh = true;
        lpAnswer(d, 0);
        return;
      }
      lp.fresh = false;
      lp.plain = null;
      lp.end = d.end;
      lp.size = typeof d.bytes === 'number' ? d.bytes : d.end;
      lp.follow = d.end >= lp.size;
      lpReplace(typeof d.text === 'string' ? d.text : '', d.start, lpMap(d));
      if (then) then(d);
    },
    function () {
      if (gen === lp.gen) lp.busy = false;
    }
  );
}

// "go to start": the file's first window, its first line at the top.
export function lpGoStart() {
  lpLinkDrop();
  lpOpen('&after=0', function () {
    $('out').scrollTop = 0;
  });
}

// "back to the end": the file's tail, followed again.
function lpBackToEnd() {
  if (!selected) return;
  lpLinkDrop();
  var out = $('out');
  if (lp.follow && !lp.fresh && lp.plain === null && lp.end !== null) {
    out.scrollTop = out.scrollHeight;
    return;
  }
  // The pane at its end when the tail comes, so it opens at its end.
  out.scrollTop = out.scrollHeight;
  lpReset();
  show();
}

// "load later": the window after the pane's end, put after its text; the
// lines in view stay where they are. Once it reaches the file's end the
// pane follows again.
export function lpLoadLater() {
  if (lp.busy || lp.follow || lp.end === null || !selected || !lp.body) return;
  var gen = lp.gen;
  var content = lp.content;
  var at = lp.end;
  lp.busy = true;
  lpGet(lpQuery(view, selected) + '&after=' + at).then(
    function (d) {
      if (gen !== lp.gen || content !== lp.content) return;
      lp.busy = false;
      if (!d || typeof d !== 'object' || typeof d.start !== 'number' || typeof d.end !== 'number') return;
      if (d.start !== at || d.bytes < at) {
        // The file is no longer the one shown: start over from its tail.
        lpReset();
        show();
        return;
      }
      lpPutLater(d);
    },
    function () {
      if (gen === lp.gen && content === lp.content) lp.busy = false;
    }
  );
}

function lpPutLater(d) {
  var text = typeof d.text === 'string' ? d.text : '';
  var open = !lp.rows && lp.open && !lp.empty ? lp.body.lastElementChild : null;
  var frag = document.createDocumentFragment();
  lpFeed(text, frag, false, open, lpMap(d));
  lpSkip(frag, false);
  if (lp.empty && (frag.firstChild || open)) {
    lp.body.replaceChildren();
    lp.empty = false;
  }
  lp.body.appendChild(frag);
  lp.chars += text.length;
  lp.end = d.end;
  lp.size = typeof d.bytes === 'number' ? d.bytes : d.end;
  lp.follow = d.end >= lp.size;
  lpTrim(true);
  evFillSeen();
  lpEdges();
  findRefresh();
}

// A poll while the pane does not follow: only the file's size, for the
// note below the text (an empty window, before=0). A file now shorter
// than the pane's end was cut or replaced: the pane starts over from its
// tail. When the file has not grown past the pane's end, the pane is at
// the end again and follows.
function lpProbe() {
  var gen = lp.gen;
  var content = lp.content;
  lp.busy = true;
  lpGet(lpQuery(view, selected) + '&before=0').then(
    function (d) {
      if (gen !== lp.gen || content !== lp.content) return;
      lp.busy = false;
      if (!d || typeof d !== 'object' || typeof d.bytes !== 'number') {
        if (d && typeof d === 'object' && d.state === null) {
          lpReset();
          show();
        }
        return;
      }
      if (d.bytes < lp.end) {
        lpReset();
        show();
        return;
      }
      lp.size = d.bytes;
      if (d.bytes === lp.end) lp.follow = true;
      lpEdges();
    },
    function () {
      if (gen === lp.gen && content === lp.content) lp.busy = false;
    }
  );
}

// Called by show() before it polls; true when this took the poll over: a
// line link waiting to be opened, or a pane that does not follow.
export function lpNavShow() {
  if (lp.fresh) {
    var at = lpLinkTake();
    if (at === null) return false;
    lpOpenAt(at, null);
    return true;
  }
  if (lp.follow || lp.plain !== null || lp.end === null) return false;
  lpProbe();
  return true;
}

// The block or row holding byte `at`, and for a block the line's index in
// it; null when the pane does not hold it.
export function lpPlace(at) {
  var body = lp.body;
  if (!body || lp.plain !== null || lp.end === null || at < lp.start || at >= lp.end) return null;
  var hit = null;
  for (var el = body.firstElementChild; el; el = el.nextElementSibling) {
    if (!lpHasOff(el)) {
      // A gap: the bytes it stands for are not shown.
      if (typeof el._from === 'number' && at >= el._from) hit = null;
      continue;
    }
    if (el._off > at) break;
    hit = el;
  }
  if (!hit) return null;
  if (evIsGroup(hit)) {
    evFill(hit);
    // The group's last row that starts at or before `at`.
    var rows = hit.children;
    var a = 0;
    var b = rows.length - 1;
    while (a < b) {
      var m = (a + b + 1) >> 1;
      if (rows[m]._off <= at) a = m;
      else b = m - 1;
    }
    return { el: rows[a], line: 0, off: rows[a]._off };
  }
  if (!hit._lines) return { el: hit, line: 0, off: hit._off };
  var lines = hit._lines;
  var lo = 0;
  var hi = lines.length - 1;
  while (lo < hi) {
    var mid = (lo + hi + 1) >> 1;
    if (lines[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return { el: hit, line: lo, off: lines[lo] };
}

// Shows byte `at` of the file: in place when the pane holds it, else in a
// window of its own with LP_AROUND bytes before it. `then(place)` runs
// once it is shown (place null when the file does not reach it).
export function lpGoTo(at, then) {
  var place = lpPlace(at);
  if (place) {
    then(place);
    return;
  }
  lpOpen('&after=' + Math.max(0, at - LP_AROUND), function () {
    then(lpPlace(at));
  });
}

// Puts `top` (a client y) a third of the way down the pane.
export function lpScrollTo(top) {
  var out = $('out');
  out.scrollTop += top - out.getBoundingClientRect().top - out.clientHeight / 3;
}

// A line link opened: the line holding `at`, highlighted and in view.
export function lpOpenAt(at, then) {
  lp.hlAt = at;
  lpGoTo(at, function (place) {
    if (lp.hlAt !== at) return;
    if (!place && lp.plain === null && lp.start === lp.end && lp.size > 0) {
      // The file ends before that offset (it was cut or replaced): its tail
      // instead, and a word why.
      lpLinkDrop();
      lpReset();
      show();
      findSetText('lpSay', 'the link is past the end of the file (' + humanBytes(lp.size) + ')');
      return;
    }
    lpLinkShow(place, true);
    if (then) then(place);
  });
}

export function initNav() {
  // The pane addresses the file by byte offset: it holds one stretch of the
  // file, [lp.start, lp.end), and can move it anywhere: to the start (a
  // window from offset 0), a window earlier or later at either edge, around
  // any offset (a line link, a match of the whole-log search), and back to
  // the end, where it follows the log again. A pane whose end is not the
  // file's end does not follow; the notes at its edges say how much lies
  // beyond them.
  //
  // Every block of log text and every event row knows the byte offset where
  // it starts (`_off`) and, for blocks, where each of its lines starts
  // (`_lines`), read from the answer's own bytes, so offsets stay exact
  // whatever the text holds (bytes that are not UTF-8 included). With them
  // the pane keeps a bounded amount of text: past LP_KEEP characters, a
  // window loaded at one edge drops text from the other edge, so memory and
  // element count stay flat however far the reader travels.
  lp.follow = true;  // the pane's end is the file's end, and polls append
  lp.size = null;  // the file's size at the last answer
  lp.tail = null;  // the note and controls for what comes after the text
  lp.hlAt = null;  // offset of the line shown highlighted (a line link)
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(function (entries) {
      lpWidth = entries[entries.length - 1].contentRect.width;
    }).observe($('out'));
  }
  // The controls in the search bar that move the pane: to the start and
  // back to the end (which follows again).
  (function () {
    var bar = $('lpFind').parentNode;
    var dl = $('lpDl');
    var start = lpButton('lp-nav', 'start', lpGoStart);
    start.id = 'lpStart';
    start.setAttribute('aria-label', 'go to start');
    start.title = 'Go to the start of the file';
    var end = lpButton('lp-nav', 'end', lpBackToEnd);
    end.id = 'lpEnd';
    end.setAttribute('aria-label', 'back to the end');
    end.title = 'Back to the end of the file, following it';
    start.disabled = end.disabled = true;
    bar.insertBefore(start, dl);
    bar.insertBefore(end, dl);
  })();
}
