// Moving about in the pane's text: the geometry of its lines, the line
// marks that give every block of text the file offsets of its lines, the
// rows dropped and put back as the reader travels, and the place of an
// offset in the text (a line link, a match of the whole-log search).

import { EV_PAD, evFill, evIsGroup } from './events.js';
import { lf } from './filter.js';
import { lpHlAt, lpHlSet, lpLinkDrop, lpLinkShow, lpLinkTake } from './links.js';
import { LpMap, lpDecoder, lpScanLfs } from './offsets.js';
import { humanBytes, lp, lpBackToEnd, lpButton, lpGoStart, lpOpen, lpProbe, lpReset, show } from './pane.js';
import { findSetText } from './search.js';
import { wf } from './whole_search.js';
import { $, NO_REFERRER, pwdParam } from '../shell/core.js';
import { selected } from '../shell/state.js';

var LP_AROUND = 65536;  // bytes before an offset opened in a window of its own

// A window of a job file, as api() gives it, with `lfs` added when the
// answer has a window (start and text): the offsets of its LF bytes.
/**
 * A log answer (action=log) as lpGet gives it: a window of the job's file
 * (text, with start and end when asked for by offset), the file's size
 * (bytes), whether the tail was cut to its last 256 KiB (truncated), and
 * the offsets of the window's LF bytes (lfs, added here); state null when
 * the node has no such file. A whole-file search answers matches and next
 * instead of text. An error: ok false and the error.
 * @typedef {object} LogWindow
 * @property {unknown} [ok]
 * @property {unknown} [error]
 * @property {unknown} [id]
 * @property {unknown} [state]
 * @property {number} [start]
 * @property {number} [end]
 * @property {number} [bytes]
 * @property {boolean} [truncated]
 * @property {string} [text]
 * @property {number[]} [lfs]
 * @property {unknown[]} [matches]
 * @property {number | null} [next]
 */
/**
 * @param {string} query
 * @returns {Promise<LogWindow>}
 */
export function lpGet(query) {
  /** @type {RequestInit} */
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

/** @param {LogWindow} d */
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

// The search bar's controls work on the file shown: without a selection,
// or when the node has no file for it (or refused it), search, start and
// end are off; so is the whole-log search while one runs, and the three
// of the full log while filter mode shows only the matching lines. The line links
// follow what the pane holds (lpLinkAvail).
export function lpTools() {
  var off = !selected || lp.none;
  var ids = ['lpFind', 'lpPrev', 'lpNext', 'lpStart', 'lpEnd', 'lpFindAll'];
  for (var i = 0; i < ids.length; i++) {
    var el = /** @type {HTMLInputElement | HTMLButtonElement | null} */ ($(ids[i]));
    var want = off || (ids[i] === 'lpFindAll' && !!wf && wf.state === 'running');
    // Only the matching lines shown: start, end and the whole-log search
    // are the full log's.
    if (lf.on && ids[i] !== 'lpFind' && ids[i] !== 'lpPrev' && ids[i] !== 'lpNext') want = true;
    // With no job shown the box still searches all logs (log/search_all.js).
    if (ids[i] === 'lpFind' && !selected) want = false;
    if (el && el.disabled !== want) el.disabled = want;
  }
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
  lpHlSet(at);
  lpGoTo(at, function (place) {
    if (lpHlAt !== at) return;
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
