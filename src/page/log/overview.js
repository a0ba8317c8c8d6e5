import { lpHlAt, lpLineRange, lpLinkDrop } from './links.js';
import { marksFollowPane, marksWhole, mk } from './marks.js';
import { barOffset, barRows, barRuns, barY, markStep, marksText } from './marks_math.js';
import { lpGoTo, lpOpenAt, lpScrollTo } from './nav.js';
import { lp, lpButton, lpEl } from './pane.js';
import { findSetText } from './search.js';
import { wf } from './whole_search.js';
import { $ } from '../shell/core.js';
import { selected, view } from '../shell/state.js';

// The overview of the whole file, a narrow bar beside the pane's text:
// its height stands for the file's bytes. It marks the error lines (red)
// and warning lines (amber) the node found (log/marks.js), the matches of
// the whole-log search, a box for the part the pane holds, and the end
// while the pane follows. A click or a drag on it loads that place. Beside
// the search box, the counts ("3 errors · 12 warnings") and "first
// error"; the keys e and Shift+E go to the next and previous error of the
// whole file, loading its window, its line highlighted as a line link's.
//
// One canvas, drawn once per frame at most, from the marks' pixel rows:
// however many marks, a handful of rectangles. Matches, warnings and
// errors each have a lane of their own, left to right.
var OV_W = 12;  // the bar's width, CSS pixels
var ov = null;  // { bar, ctx, sum, first, y: the pointer's y while dragging, or null }
var ovQueued = false;

function ovColours() {
  var cs = getComputedStyle(document.documentElement);
  var v = function (name, dflt) {
    var c = cs.getPropertyValue(name).trim();
    return c || dflt;
  };
  return {
    err: v('--err', '#ff453a'),
    warn: v('--warn', '#ff9f0a'),
    match: v('--accent', '#0a84ff'),
    box: v('--line-hl', 'rgba(10,132,255,.22)'),
    edge: v('--muted', '#86868b'),
    track: v('--line', 'rgba(128,128,128,.12)'),
    end: v('--ok', '#30d158'),
  };
}

// Whether the bar has a file to stand for: the pane shows the file the
// marks are of.
function ovOn() {
  return !!selected && view !== 'job' && mk.key !== null && mk.state !== 'none' && !lp.none && lp.plain === null;
}

function ovBytes() {
  var b = mk.bytes;
  if (lp.key === mk.key && typeof lp.size === 'number' && lp.size > b) b = lp.size;
  return b;
}

// Where the bar sits: over the right padding of the pane's text, beside its
// scroll bar, as tall as the text's box.
function ovPlace() {
  var out = $('out');
  var on = ovOn() && out.offsetParent !== null;
  if (ov.bar.hidden === on) ov.bar.hidden = !on;
  // The text keeps clear of the bar.
  var pad = on ? OV_W + 8 + 'px' : '';
  if (out.style.paddingRight !== pad) out.style.paddingRight = pad;
  if (!on) return false;
  var top = out.offsetTop + out.clientTop + 'px';
  var left = out.offsetLeft + out.clientLeft + out.clientWidth - OV_W - 3 + 'px';
  var h = out.clientHeight;
  if (ov.bar.style.top !== top) ov.bar.style.top = top;
  if (ov.bar.style.left !== left) ov.bar.style.left = left;
  if (ov.bar.style.height !== h + 'px') ov.bar.style.height = h + 'px';
  var dpr = window.devicePixelRatio || 1;
  var ph = Math.max(1, Math.round(h * dpr));
  var pw = Math.max(1, Math.round(OV_W * dpr));
  if (ov.bar.height !== ph) ov.bar.height = ph;
  if (ov.bar.width !== pw) ov.bar.width = pw;
  return true;
}

// Draws the bar now (the benchmark calls this); ovDraw below waits for the
// next frame.
export function ovPaint() {
  ovQueued = false;
  if (!ov) return;
  ovSum();
  if (!ovPlace()) return;
  ovCanvas();
}

// The bar's pixels (no change to the document).
function ovCanvas() {
  var c = ov.ctx;
  var W = ov.bar.width;
  var H = ov.bar.height;
  var bytes = ovBytes();
  var col = ovColours();
  c.clearRect(0, 0, W, H);
  c.fillStyle = col.track;
  c.fillRect(0, 0, W, H);
  if (!(bytes > 0)) return;
  var mine = lp.key === mk.key;
  // The part the pane holds: its ground under the marks, its edge over them.
  var box = mine && lp.end !== null;
  var y0 = box ? Math.floor(barY(lp.start, bytes, H)) : 0;
  var y1 = box ? Math.max(y0 + 2, Math.ceil(barY(lp.end, bytes, H))) : 0;
  if (box) {
    c.fillStyle = col.box;
    c.fillRect(0, y0, W, y1 - y0);
  }
  // Three lanes, so that none hides another however dense: the search's
  // matches, the warnings, the errors.
  var lane = Math.floor(W / 3);
  var fill = function (marks, colour, x, w) {
    var runs = barRuns(barRows(marks, bytes, H));
    c.fillStyle = colour;
    for (var i = 0; i < runs.length; i++) c.fillRect(x, runs[i][0], w, Math.max(runs[i][1], 2));
  };
  if (wf.key === mk.key && wf.q && wf.matches.length) fill(wf.matches, col.match, 0, lane);
  fill(mk.warnings, col.warn, lane, lane);
  fill(mk.errors, col.err, 2 * lane, W - 2 * lane);
  if (box) {
    c.strokeStyle = col.edge;
    c.lineWidth = Math.max(1, Math.round(W / OV_W));
    c.strokeRect(0.5, y0 + 0.5, W - 1, Math.max(1, y1 - y0 - 1));
  }
  if (mine && lp.follow && lp.end !== null) {
    // The end, followed: a bar across the bottom.
    c.fillStyle = col.end;
    c.fillRect(0, H - 3, W, 3);
  }
  if (ov.y !== null) {
    c.fillStyle = col.edge;
    c.fillRect(0, Math.round(ov.y * (H / ov.bar.clientHeight)) - 1, W, 2);
  }
}

// The words and the bar's place at once, as part of the change that asked
// for them; its pixels with the next frame.
export function ovDraw() {
  if (!ov) return;
  ovSum();
  if (!ovPlace() || ovQueued) return;
  ovQueued = true;
  requestAnimationFrame(function () {
    ovQueued = false;
    if (ov && !ov.bar.hidden) ovCanvas();
  });
}

// The counts and "first error", beside the search box.
function ovSum() {
  var on = ovOn() && mk.state !== 'idle';
  var t = '';
  if (on) {
    if (mk.state === 'failed') t = 'errors and warnings not read';
    else t = marksText(mk.errors.length, mk.warnings.length, marksWhole());
  }
  if (ov.sum.hidden === !!t) ov.sum.hidden = !t;
  findSetText('lpMarks', t);
  var title = !on ? '' : !marksWhole() ? 'still reading the file on the node' : 'error and warning lines of the whole file';
  if (ov.sum.title !== title) ov.sum.title = title;
  var first = on && mk.errors.length > 0;
  if (ov.first.hidden === first) ov.first.hidden = !first;
}

// Goes to the error `dir` away from the highlighted line (the first or the
// last one when no line is highlighted), loading its window; its line is
// highlighted as a line link's. Says so when there is none that way.
export function ovStepError(dir) {
  if (!ovOn()) return;
  var errs = mk.errors;
  var at = lp.key === mk.key ? lpHlAt : null;
  var i = markStep(errs, at, dir);
  if (i < 0) {
    var whole = marksWhole();
    findSetText('lpSay', !errs.length ? (whole ? 'no error line in the file' : 'no error line found yet')
      : dir > 0 ? 'no error after this line' + (whole ? '' : ' found yet') : 'no error before this line');
    return;
  }
  findSetText('lpSay', 'error ' + (i + 1) + ' of ' + errs.length + (marksWhole() ? '' : '+'));
  lpOpenAt(errs[i], null);
}

function ovFirstError() {
  if (!ovOn() || !mk.errors.length) return;
  findSetText('lpSay', 'error 1 of ' + mk.errors.length + (marksWhole() ? '' : '+'));
  lpOpenAt(mk.errors[0], null);
}

// The place `y` (client pixels from the bar's top) stands for, loaded and
// its line at a third of the pane's height.
function ovGo(y) {
  var bytes = ovBytes();
  if (!(bytes > 0)) return;
  var at = barOffset(y, bytes, ov.bar.clientHeight);
  lpLinkDrop();
  lpGoTo(at, function (place) {
    if (!place) return;
    var r = lpLineRange(place);
    var rects = r ? r.getClientRects() : null;
    var box = rects && rects.length ? rects[0] : place.el.getBoundingClientRect();
    lpScrollTo(box.top);
  });
}

export function initOverview() {
  var bar = document.createElement('canvas');
  bar.id = 'lpOv';
  bar.className = 'ov-bar';
  bar.hidden = true;
  bar.setAttribute('role', 'img');
  bar.setAttribute('aria-label', 'Overview of the whole file: error lines in red, warning lines in amber, search matches, and the part shown; click or drag to go there (keys: e and Shift+E)');
  bar.style.width = OV_W + 'px';
  var ctx = bar.getContext('2d');
  var sum = lpEl('span', 'ov-sum muted');
  sum.id = 'lpMarks';
  sum.setAttribute('role', 'status');
  sum.hidden = true;
  var first = lpButton('ov-first', 'first error', ovFirstError);
  first.id = 'lpFirstErr';
  first.title = 'Go to the first error line of the file (then e and Shift+E: the next and previous)';
  first.hidden = true;
  ov = { bar: bar, ctx: ctx, sum: sum, first: first, y: null };
  var out = $('out');
  out.parentNode.insertBefore(bar, out.nextSibling);
  var tools = $('lpFind').parentNode;
  var spacer = tools.querySelector('.spacer');
  tools.insertBefore(sum, spacer ? spacer.nextSibling : null);
  tools.insertBefore(first, sum.nextSibling);

  var yOf = function (e) {
    var r = bar.getBoundingClientRect();
    return Math.max(0, Math.min(r.height, e.clientY - r.top));
  };
  bar.addEventListener('pointerdown', function (e) {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      bar.setPointerCapture(e.pointerId);
    } catch (x) {}
    ov.y = yOf(e);
    ovDraw();
  });
  bar.addEventListener('pointermove', function (e) {
    if (ov.y === null) return;
    ov.y = yOf(e);
    ovDraw();
  });
  var release = function (e, go) {
    if (ov.y === null) return;
    var y = yOf(e);
    ov.y = null;
    ovDraw();
    if (go) ovGo(y);
  };
  bar.addEventListener('pointerup', function (e) {
    release(e, true);
  });
  bar.addEventListener('pointercancel', function (e) {
    release(e, false);
  });

  // The bar follows what the pane holds, the whole-log search's results,
  // the theme and the pane's size; a change of the pane's text is also
  // when a grown file has its new bytes read.
  if (typeof MutationObserver === 'function') {
    var moved = new MutationObserver(function () {
      marksFollowPane();
      ovDraw();
    });
    moved.observe(out, { childList: true, subtree: true, characterData: true });
    moved.observe($('lpAll'), { childList: true, subtree: true, characterData: true });
    moved.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    moved.observe($('pane'), { attributes: true, attributeFilter: ['class'] });
  }
  // What lies above the text moves it when it changes size (the header's
  // error line, the tools wrapping onto a second row).
  if (typeof ResizeObserver === 'function') {
    var sized = new ResizeObserver(ovDraw);
    [out, $('jobHead'), tools].forEach(function (el) {
      sized.observe(/** @type {Element} */ (el));
    });
  }
  window.addEventListener('resize', ovDraw);
}
