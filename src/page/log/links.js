import { evFill, evIsGroup } from './events.js';
import { lpHasOff, lpOpenAt, lpPlace, lpScrollTo } from './nav.js';
import { lp, lpEl } from './pane.js';
import { canHighlight, findSetText } from './search.js';
import { writeAddress } from '../shell/address.js';
import { $ } from '../shell/core.js';
import { lpLinkParse } from '../shell/fragment.js';
import { framed } from '../shell/frame.js';
import { selected, view } from '../shell/state.js';

// Line links: every line of the pane can give its link, the address of the
// page with #job=ID&view=VIEW&at=OFFSET, OFFSET the byte offset where the
// line starts in the file. Offsets count from the file's start, so a link
// stays valid while the log grows. Opening one shows that line
// highlighted and in view, with the text around it loaded; the link's
// offset stays in the address while the line is highlighted.
//
// The control is one small link in the pane's gutter beside the line under
// the pointer (or, from the keyboard, the line at the pane's top; the
// arrow keys move it from line to line). A click highlights the line, puts
// its link in the address and copies it. The node password of the page's
// own address (pwd) never goes into a link. In a host's frame the link is
// to the host's page, when the host keeps the framed place in its address.
var lpLinkPending = null;  // a link to open once its job is shown
export var lpLinkPlace = null;  // the line the control points at
export var lpLinkHl = null;  // { range, el } of the highlighted line
export var lpHlAt = null;  // offset of the line shown highlighted
var lpLinkMark = null;  // the highlighted line's bar

var lpLinkA = null;  // the control: a link to the line it points at

// The link waiting for the pane, when it is for the job and view shown.
export function lpLinkTake() {
  var p = lpLinkPending;
  if (!p || p.job !== selected || p.view !== view) return null;
  lpLinkPending = null;
  return p.at;
}

// Opens the line at byte `at` of `job`'s `v` as a link would: at once
// when the pane shows it, else when the pane's first request for it goes
// (call it before selecting the job).
export function lpLinkOpen(job, v, at) {
  if (job === selected && v === view && !lp.fresh) {
    lpLinkPending = null;
    lpOpenAt(at, null);
  } else lpLinkPending = { job: job, view: v, at: at };
}

// The part of the address fragment for the highlighted line.
export function lpLinkFragment() {
  return selected && lpHlAt !== null ? 'at=' + lpHlAt : '';
}

// An address without its password, for links to hand on.
function lpLinkBase(loc) {
  var q = loc.search
    .slice(1)
    .split('&')
    .filter(function (p) {
      return p && !/^pwd(=|$)/.test(p);
    })
    .join('&');
  return loc.origin + loc.pathname + (q ? '?' + q : '');
}

// Framed by a host page of this origin that keeps the framed page's place
// in its own address (#NAME/PLACE), a link is to the host page: opened, it
// opens this page at the place, with the password the host keeps (which
// never goes into the link). Null otherwise.
function lpLinkHost() {
  if (!framed) return null;
  try {
    var loc = window.parent.location;
    var m = /^#([^/]+)\//.exec(loc.hash);
    return m && loc.origin === location.origin ? lpLinkBase(loc) + '#' + m[1] + '/' : null;
  } catch (e) {
    return null;  // a parent of another origin
  }
}

// The link to the line at `off` of the selected job's file of view `v`
// (the view shown when left out).
export function lpLinkHref(off, v) {
  var place = 'job=' + encodeURIComponent(selected) + '&view=' + (v || view) + '&at=' + off;
  var host = lpLinkHost();
  return host ? host + place : lpLinkBase(location) + '#' + place;
}

// The place (block or row, line, offset) of a point in the pane's text.
function lpPlaceOfPoint(node, offset) {
  var body = lp.body;
  if (!body || !node) return null;
  var el = node.nodeType === 1 ? node : node.parentNode;
  while (el && el.parentNode !== body && !evIsGroup(el.parentNode)) el = el.parentNode;
  // A point between the rows of a group: the row after it.
  if (evIsGroup(el) && el === node) {
    evFill(el);
    el = el.children[Math.min(offset, el.children.length - 1)];
  }
  if (!lpHasOff(el)) return null;
  if (!el._lines) return { el: el, line: 0, off: el._off };
  var r = document.createRange();
  r.setStart(el, 0);
  if (node === el || el.contains(node)) r.setEnd(node, offset);
  var s = r.toString();
  var line = 0;
  for (var nl = s.indexOf('\n'); nl >= 0; nl = s.indexOf('\n', nl + 1)) line++;
  line = Math.min(line, el._lines.length - 1);
  return { el: el, line: line, off: el._lines[line] };
}

// The text of a place's line as a range (without its LF); a row whole.
export function lpLineRange(place) {
  var el = place.el;
  var r = document.createRange();
  if (!el._lines) {
    r.selectNodeContents(el.firstElementChild && el.firstElementChild.tagName === 'SUMMARY' ? el.firstElementChild : el);
    return r;
  }
  var seen = 0;
  var started = place.line === 0;
  if (started) r.setStart(el, 0);
  var w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (var n = w.nextNode(); n; n = w.nextNode()) {
    for (var nl = /** @type {Text} */ (n).data.indexOf('\n'); nl >= 0; nl = /** @type {Text} */ (n).data.indexOf('\n', nl + 1)) {
      if (started) {
        r.setEnd(n, nl);
        return r;
      }
      if (++seen === place.line) {
        started = true;
        r.setStart(n, nl + 1);
      }
    }
  }
  if (!started) return null;
  r.setEnd(el, el.childNodes.length);
  return r;
}

// The client box of a place's line: its first and last rows on screen.
function lpLineBox(place, range) {
  if (!place.el._lines) return place.el.getBoundingClientRect();
  var rects = range.getClientRects();
  if (!rects.length) {
    // An empty line: the box of its LF.
    var r = range.cloneRange();
    try {
      r.setEnd(r.startContainer, r.startOffset + 1);
    } catch (e) {}
    rects = r.getClientRects();
    if (!rects.length) return null;
  }
  return { top: rects[0].top, bottom: rects[rects.length - 1].bottom };
}

// Where, in the pane's scrolled content, a client y lies.
function lpContentY(y) {
  var out = $('out');
  return y - out.getBoundingClientRect().top - out.clientTop + out.scrollTop;
}

// The control stands right after the pane, over the pane's gutter: the
// keyboard reaches it after the pane, and focusing it never scrolls the
// text. Out of use it is only not seen, at the pane's top.
function lpLinkAttach() {
  var out = $('out');
  if (lpLinkA.previousSibling !== out) out.parentNode.insertBefore(lpLinkA, out.nextSibling);
}

function lpLinkSeen(on) {
  if (lpLinkA.classList.contains('lp-off') === on) lpLinkA.classList.toggle('lp-off', !on);
}

// Not seen, at the text's top: where it was may lie past the text's end
// now, and would keep the pane taller than its text.
function lpLinkPark() {
  lpLinkPlace = null;
  lpLinkSeen(false);
}

// Puts the control at client y `top` beside the pane's text.
function lpLinkMove(top) {
  var parent = lpLinkA.offsetParent || document.body;
  var pbox = parent.getBoundingClientRect();
  var obox = $('out').getBoundingClientRect();
  var y = top - pbox.top - parent.clientTop + 'px';
  var x = obox.left - pbox.left - parent.clientLeft + 3 + 'px';
  if (lpLinkA.style.top !== y) lpLinkA.style.top = y;
  if (lpLinkA.style.left !== x) lpLinkA.style.left = x;
}

// Points the control at `place` (null: hides it).
function lpLinkPoint(place) {
  lpLinkPlace = place;
  if (!place || !selected) {
    lpLinkSeen(false);
    return;
  }
  var range = lpLineRange(place);
  var box = range && lpLineBox(place, range);
  if (!box) return;
  var obox = $('out').getBoundingClientRect();
  // A line scrolled out of the pane has no control beside it.
  var seen = box.top >= obox.top - 2 && box.top < obox.bottom - 8;
  lpLinkSeen(seen);
  if (!seen) return;
  lpLinkMove(box.top);
  lpLinkA.href = lpLinkHref(place.off);
  lpLinkA.setAttribute('aria-label', 'link to the line at byte ' + place.off);
}

// The first line whose top is in the pane's view.
function lpFirstVisible() {
  var out = $('out');
  var box = out.getBoundingClientRect();
  var x = box.left + out.clientLeft + parseFloat(getComputedStyle(out).paddingLeft) + 2;
  for (var y = box.top + 4; y < box.bottom; y += 8) {
    var c = document.caretRangeFromPoint ? document.caretRangeFromPoint(x, y) : null;
    var place = c && lpPlaceOfPoint(c.startContainer, c.startOffset);
    if (place) return place;
  }
  return null;
}

// The element after (by 1) or before (by -1) `el` that can be a place:
// a child of the pane's body, or a row of a group of rows.
function lpStep(el, by) {
  var next = by > 0 ? el.nextElementSibling : el.previousElementSibling;
  while (!next && evIsGroup(el.parentNode)) {
    el = el.parentNode;
    next = by > 0 ? el.nextElementSibling : el.previousElementSibling;
  }
  while (evIsGroup(next)) {
    evFill(next);
    if (!next.firstElementChild) break;
    next = by > 0 ? next.firstElementChild : next.lastElementChild;
  }
  return next;
}

// The line after (by 1) or before (by -1) a place.
function lpNextPlace(place, by) {
  var el = place.el;
  var line = place.line + by;
  if (el._lines && line >= 0 && line < el._lines.length) return { el: el, line: line, off: el._lines[line] };
  for (el = lpStep(el, by); el; el = lpStep(el, by)) {
    if (!lpHasOff(el)) continue;
    var last = el._lines ? el._lines.length - 1 : 0;
    var at = by > 0 ? 0 : last;
    return { el: el, line: at, off: el._lines ? el._lines[at] : el._off };
  }
  return null;
}

function lpLinkClearMark() {
  if (lpLinkHl && lpLinkHl.el.classList) lpLinkHl.el.classList.remove('lp-hl');
  lpLinkHl = null;
  if (canHighlight) CSS.highlights.delete('lp-line');
  if (lpLinkMark.parentNode) lpLinkMark.remove();
}

// Drops the highlight and the control (the pane's content goes). The
// control is out of the page until the new content has lines to link.
export function lpLinkClear() {
  lpLinkClearMark();
  lpLinkPark();
  lpLinkAvail();
}

// Whether the pane holds lines with offsets, the lines a link can name:
// not an empty log, not the word that there is no file, not text whose
// offsets are unknown, not the job view.
function lpLinkable() {
  var body = lp.body;
  if (!selected || view === 'job' || !body || body.parentNode !== $('out') || lp.empty || lp.plain !== null) return false;
  if (lp.key !== selected + '\n' + view || lp.fresh) return false;  // the text of the job before, or none yet
  for (var el = body.firstElementChild; el; el = el.nextElementSibling) {
    if (lpHasOff(el) || evIsGroup(el)) return true;
  }
  return false;
}

// The control is a stop for Tab only while there are lines for it: with
// none it would stand where it was last put, over the pane's header.
function lpLinkAvail() {
  var on = lpLinkable();
  if (lpLinkA.hidden === on) lpLinkA.hidden = !on;
  if (!on) lpLinkPark();
}

// The highlight goes and its offset leaves the address.
export function lpLinkDrop() {
  lpLinkPending = null;
  if (lpHlAt === null) return;
  lpHlAt = null;
  lpLinkClearMark();
  writeAddress(false);
}

// Highlights the line at `place` (the line lpHlAt names); `scroll`: puts
// it in view.
export function lpLinkShow(place, scroll) {
  lpLinkClearMark();
  if (!place) return;
  var range = lpLineRange(place);
  if (!range) return;
  lpLinkHl = { el: place.el, range: range, line: place.line };
  if (!place.el._lines) place.el.classList.add('lp-hl');
  if (canHighlight) CSS.highlights.set('lp-line', new Highlight(range));
  lpLinkMarkPut();
  var box = lpLineBox(place, range);
  if (scroll && box) lpScrollTo(box.top);
  writeAddress(false);
}

// The bar behind the highlighted line, where its line is now.
export function lpLinkMarkPut() {
  if (!lpLinkHl) return;
  var box = lpLineBox({ el: lpLinkHl.el }, lpLinkHl.range);
  if (!box) return;
  var out = $('out');
  var top = lpContentY(box.top) + 'px';
  var height = box.bottom - box.top + 'px';
  if (lpLinkMark.parentNode !== out) out.insertBefore(lpLinkMark, out.firstChild);
  if (lpLinkMark.style.top !== top) lpLinkMark.style.top = top;
  if (lpLinkMark.style.height !== height) lpLinkMark.style.height = height;
}

// After the pane's content changed: the highlight follows its line, or
// finds it again when the line's text was drawn anew.
export function lpLinkRefresh() {
  lpLinkAvail();
  if (lpLinkPlace && lpLinkPlace.el.parentNode !== lp.body) lpLinkPark();
  else if (lpLinkPlace && !lpLinkA.classList.contains('lp-off')) lpLinkPoint(lpLinkPlace);
  if (lpHlAt === null) {
    if (lpLinkHl) lpLinkClearMark();
    return;
  }
  if (lpLinkHl && lp.body && lp.body.contains(lpLinkHl.el)) {
    lpLinkMarkPut();
    return;
  }
  var place = lpPlace(lpHlAt);
  if (place) lpLinkShow(place, false);
  else lpLinkClearMark();
}

var lpLinkFrame = 0;
// The control goes with its line as the pane scrolls.
var lpLinkScroll = 0;
var lpLinkSayTimer = 0;

// A link opened in this tab while the page is open (pasted, or back and
// forward): after the address has been applied (selection and view), the
// line it names is shown; a fragment without one drops the highlight.
function lpLinkFromAddress() {
  var a = lpLinkParse(location.hash);
  if (!a) {
    lpLinkPending = null;
    lpLinkDrop();
    return;
  }
  if (a.job !== selected || a.view !== view || a.at === lpHlAt) return;
  if (lp.fresh) {
    lpLinkPending = a;  // the pane's first answer opens it
    return;
  }
  lpLinkPending = null;
  lpOpenAt(a.at, null);
}

export function initLinks() {
  lpLinkPending = lpLinkParse(location.hash);
  lpLinkMark = lpEl('div', 'lp-mark');
  lpLinkA = document.createElement('a');
  lpLinkMark.setAttribute('aria-hidden', 'true');
  lpLinkA.className = 'lp-link';
  lpLinkA.id = 'lpLink';
  lpLinkA.href = '#';
  lpLinkA.classList.add('lp-off');
  lpLinkA.setAttribute('aria-label', 'link to this line');
  lpLinkA.setAttribute('aria-keyshortcuts', 'ArrowUp ArrowDown');
  lpLinkA.title = 'Link to this line (click to copy)';
  $('out').addEventListener('mousemove', function (e) {
    if (e.target === lpLinkA || lpLinkFrame) return;
    var x = e.clientX;
    var y = e.clientY;
    lpLinkFrame = requestAnimationFrame(function () {
      lpLinkFrame = 0;
      var c = document.caretRangeFromPoint ? document.caretRangeFromPoint(x, y) : null;
      var place = c && lpPlaceOfPoint(c.startContainer, c.startOffset);
      if (place && (!lpLinkPlace || place.el !== lpLinkPlace.el || place.line !== lpLinkPlace.line)) lpLinkPoint(place);
    });
  });
  $('out').addEventListener('mouseleave', function (e) {
    if (e.relatedTarget !== lpLinkA && document.activeElement !== lpLinkA) lpLinkSeen(false);
  });
  lpLinkA.addEventListener('mouseleave', function (e) {
    if (!$('out').contains(/** @type {Node | null} */ (e.relatedTarget)) && document.activeElement !== lpLinkA) lpLinkSeen(false);
  });
  lpLinkA.addEventListener('blur', function () {
    lpLinkSeen(false);
  });
  $('out').addEventListener('scroll', function () {
    if (lpLinkScroll || !lpLinkPlace || lpLinkA.classList.contains('lp-off')) return;
    lpLinkScroll = requestAnimationFrame(function () {
      lpLinkScroll = 0;
      if (lpLinkPlace && lp.body && lp.body.contains(lpLinkPlace.el)) lpLinkPoint(lpLinkPlace);
    });
  });
  window.addEventListener('resize', function () {
    lpLinkMarkPut();
  });
  lpLinkA.addEventListener('focus', function () {
    if (!lpLinkPlace || lpLinkPlace.el.parentNode !== lp.body || lpLinkA.classList.contains('lp-off')) {
      lpLinkPoint(lpFirstVisible());
    }
    lpLinkSeen(true);
  });
  lpLinkA.addEventListener('keydown', function (e) {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    var next = lpLinkPlace && lpNextPlace(lpLinkPlace, e.key === 'ArrowDown' ? 1 : -1);
    if (!next) return;
    var range = lpLineRange(next);
    var line = range && lpLineBox(next, range);
    var box = $('out').getBoundingClientRect();
    if (line && (line.top < box.top || line.bottom > box.bottom)) lpScrollTo(line.top);
    lpLinkPoint(next);
    lpLinkSeen(true);
  });
  lpLinkA.addEventListener('click', function (e) {
    // With a modifier or another button the browser opens the link itself.
    if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    var place = lpLinkPlace;
    if (!place || !selected) return;
    lpHlAt = place.off;
    lpLinkShow(place, false);
    var href = lpLinkHref(place.off);
    var say = function (t) {
      findSetText('lpSay', t);
      clearTimeout(lpLinkSayTimer);
      lpLinkSayTimer = setTimeout(function () {
        findSetText('lpSay', '');
      }, 4000);
    };
    var copied = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(href) : Promise.reject();
    copied.then(
      function () {
        say('link copied');
      },
      function () {
        say('link in the address bar');
      }
    );
  });
  ['hashchange', 'popstate'].forEach(function (name) {
    window.addEventListener(name, function () {
      lpLinkPending = lpLinkParse(location.hash);
      setTimeout(lpLinkFromAddress, 0);
    });
  });
  lpLinkAttach();
  lpLinkMove($('out').getBoundingClientRect().top);
  lpLinkAvail();  // no lines yet
  (function () {
    var say = lpEl('span', 'lp-say muted');
    say.id = 'lpSay';
    say.setAttribute('role', 'status');
    var dl = $('lpDl');
    dl.parentNode.insertBefore(say, dl);
  })();
}

// The line at offset `at` (or none, null) is the one to highlight.
export function lpHlSet(at) {
  lpHlAt = at;
}
