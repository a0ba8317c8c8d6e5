import { actionBlocked, jobViewShow, paneNotLoaded } from '../job/header.js';
import { AnsiReader, ansiCutTail } from './ansi.js';
import { EvReader, evFillAll, evFillSeen } from './events.js';
import { filterLeft, filterPoll } from './filter.js';
import { lpHlSet, lpLinkClear, lpLinkDrop, lpLinkRefresh } from './links.js';
import { lpGet, lpHasOff, lpMap, lpMark, lpMarkFront, lpMarkMore, lpNavShow, lpSkip, lpTools } from './nav.js';
import { LpMap } from './offsets.js';
import { findRefresh, findSetText } from './search.js';
import { $, pwdParam } from '../shell/core.js';
import { selected, setState, view } from '../shell/state.js';

// The detail pane: the selected job's log, events or trace, followed by
// offset. The first answer for a job and view is the file's tail; every
// later poll asks only for what came after it and appends that, so the
// text already shown is never written again: a selection, the scroll
// position and the browser's find-in-page survive every poll, and a log
// that did not change changes nothing in the document.
export var lp = {
  key: null,  // job id + LF + view of the text the pane holds or awaits
  gen: 0,  // bumped on every reset: answers for an older one are dropped
  busy: false,  // a follow request is on its way
  fresh: true,  // the next answer replaces the pane's content
  start: 0,  // file offset of the first byte shown
  end: null,  // where the next poll asks from; null: the tail
  plain: null,  // text of an answer without offsets (no file), as shown
  empty: false,  // the body holds no text: the "(empty)" note, or the word that there is no file
  none: false,  // the node has no such file for the job and view (or refused the id)
  noneSaid: '',  // the words the pane shows for that
  body: null,  // the element holding the text or rows
  head: null,  // the note and control for what comes before the text
  ansi: null,  // the log view's colour reader
  rows: null,  // the events and trace views' row reader
  open: false,  // the log view's last line shown has no LF yet
  earlierBusy: false,
  content: 0,  // bumped whenever the content is replaced
  chars: 0,  // characters of text the pane holds
  follow: true,  // the pane's end is the file's end, and polls append
  size: null,  // the file's size at the last answer
  tail: null,  // the note and controls for what comes after the text
};

// A pane left following a busy log would grow without end. Past this many
// characters, a poll that finds the reader at the end starts the pane over
// from the file's tail (the reader stays at the end); a reader scrolled up
// is not disturbed.
var LP_KEEP = 4194304;
// Tests lower the bound to reach it with a few lines of log.
export function limitPaneChars(n) {
  LP_KEEP = n;
}

export function humanBytes(n) {
  if (n < 1024) return n + ' B';
  var units = ['KB', 'MB', 'GB', 'TB'];
  var i = 0;
  n /= 1024;
  while (Math.round(n * 10) / 10 >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  return n.toFixed(1) + ' ' + units[i];
}

export function lpEl(tag, cls, text) {
  var el = document.createElement(tag);
  el.className = cls;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function lpAtEnd(out) {
  return out.scrollHeight - out.scrollTop - out.clientHeight <= 20;
}

export function lpQuery(v, id) {
  return 'action=log&view=' + v + '&id=' + encodeURIComponent(id);
}

// The log view's text goes into blocks of whole lines, about LP_BLOCK
// characters each. Appended text starts a block of its own, so the
// browser lays out only the new block, not the whole pane, on each poll.
var LP_BLOCK = 16384;

// Appends log text to `into` as blocks; a first line that continues the
// last line shown goes into that line's block (`open`), as new nodes.
// Text that starts at a cut (the reader says so) has its first line in a
// block of its own that keeps the line as it came (`__raw`): the text
// before it, once loaded, completes it (lpEarlier), a colour cut there
// included; meanwhile what may be the rest of a cut sequence is not shown.
function lpLogBlocks(reader, text, into, open, map) {
  var i = 0;
  if (open) {
    var nl = text.indexOf('\n');
    i = nl < 0 ? text.length : nl + 1;
    reader.feed(text.slice(0, i), open);
    if (open.__raw !== undefined) open.__raw += text.slice(0, i);
    lpMarkMore(open, text, i, map);
  } else if (reader.cut) {
    reader.cut = false;
    var lf = text.indexOf('\n');
    i = lf < 0 ? text.length : lf + 1;
    var head = lpEl('div', 'lp-blk');
    head.__raw = text.slice(0, i);
    reader.feed(head.__raw.slice(ansiCutTail(text)), head);
    lpMark(head, text, 0, i, map);
    into.appendChild(head);
  }
  while (i < text.length) {
    var cut = text.indexOf('\n', Math.min(i + LP_BLOCK, text.length) - 1);
    cut = cut < 0 ? text.length : cut + 1;
    var block = lpEl('div', 'lp-blk');
    reader.feed(text.slice(i, cut), block);
    lpMark(block, text, i, cut, map);
    into.appendChild(block);
    i = cut;
  }
}

// Appends `text` to `into` as the current view shows it. `open`: the
// block the last line shown is in, when that line has no LF yet.
// `map`: the line offsets of the text's window (lpMap), or null.
function lpFeed(text, into, cutHead, open, map) {
  if (!text) return;
  if (lp.rows) lp.rows.feed(text, into, cutHead, map);
  else {
    lpLogBlocks(lp.ansi, text, into, open, map);
    lp.open = text.charCodeAt(text.length - 1) !== 10;
  }
}

function lpHeadNote(start) {
  return '\u2026 ' + humanBytes(start) + ' earlier';
}

function lpMakeHead(start) {
  var head = lpEl('div', 'lp-head');
  head.appendChild(lpEl('span', 'lp-note', lpHeadNote(start)));
  var b = lpEl('button', 'ghost lp-earlier', 'load earlier');
  b.type = 'button';
  b.addEventListener('click', lpEarlier);
  head.appendChild(b);
  return head;
}

// Replaces the content with `text`, which starts at file offset `start`
// (null: an answer without offsets). `none`: instead of any text, the word
// that the node has no file to show. The scroll position stays, unless
// the pane was at its end: then it is at the new end.
function lpReplace(text, start, map, none) {
  filterLeft();
  var out = $('out');
  var atEnd = lpAtEnd(out);
  lp.content++;
  lp.earlierBusy = false;  // an answer for the content replaced is dropped
  lp.rows = view === 'events' || view === 'trace' ? new EvReader(selected) : null;
  lp.ansi = lp.rows ? null : new AnsiReader();
  lp.start = start || 0;
  if (lp.ansi && lp.start > 0) lp.ansi.cutStart();
  lp.body = lpEl('div', 'lp-body');
  lp.head = lp.start > 0 ? lpMakeHead(lp.start) : null;
  lp.empty = !text;
  lp.none = !!none;
  lp.chars = text.length;
  lp.open = false;
  if (none) lp.body.appendChild(lpEl('span', 'lp-none', none));
  else if (text) lpFeed(text, lp.body, lp.start > 0, null, map);
  else lp.body.appendChild(lpEl('span', 'lp-empty', '(empty)'));
  lpSkip(lp.body, true);
  if (lp.head) out.replaceChildren(lp.head, lp.body);
  else out.replaceChildren(lp.body);
  if (atEnd) out.scrollTop = out.scrollHeight;
  evFillSeen();
  lpEdges();
  lpTools();
  findRefresh();
}

// Adds `text` after the content; `skipped` bytes were left out before it.
function lpAppend(text, skipped, map) {
  var out = $('out');
  var atEnd = null;
  var frag = document.createDocumentFragment();
  if (skipped > 0) {
    var gap = frag.appendChild(lpEl('div', 'lp-gap', '\u2026 ' + humanBytes(skipped) + ' skipped'));
    if (map) gap._from = map.start - skipped;
    // What was cut off before the gap cannot be completed any more.
    if (lp.rows) lp.rows.partial = '';
    else {
      lp.ansi.cutStart();
      lp.open = false;
    }
  }
  var open = !lp.rows && lp.open && !lp.empty ? lp.body.lastElementChild : null;
  if (open && text) {
    atEnd = lpAtEnd(out);  // measured before anything changes
  }
  lpFeed(text, frag, false, open, map);
  if (lp.rows) evFillAll(frag);  // what a poll adds is drawn at once
  if (!frag.firstChild && atEnd === null) return;  // only part of a line: it waits for the rest
  if (atEnd === null) atEnd = lpAtEnd(out);
  if (lp.empty) {
    lp.body.replaceChildren();
    lp.empty = false;
  }
  lp.body.appendChild(frag);
  if (atEnd) out.scrollTop = out.scrollHeight;
  evFillSeen();
  lpEdges();
  findRefresh();
  lp.chars += text.length;
  if (lp.chars > LP_KEEP && atEnd) {
    lp.fresh = true;
    lp.end = null;
  }
}

// What the pane says for an answer without a file: the node has none for
// this job and view (state null: a job not in the list, a queued job not
// started yet), or refused the request; '' for an answer with text.
/** @param {import('./nav.js').LogWindow} d */
function lpNoFile(d) {
  if (d.ok === false) return 'not shown: ' + (typeof d.error === 'string' && d.error ? d.error : 'the node refused');
  if (d.state === null) return 'no ' + (view === 'log' ? 'log' : view) + ' file on the node for this job';
  return '';
}

/**
 * @param {import('./nav.js').LogWindow} d
 * @param {number} from
 */
function lpAnswer(d, from) {
  if (!d || typeof d !== 'object') return;
  if (typeof d.start !== 'number' || typeof d.end !== 'number') {
    // No file (or an error): the text as it came, or the word that there
    // is none, drawn again only when it differs from what is shown.
    var none = lpNoFile(d);
    var t = none ? '' : typeof d.text === 'string' ? d.text : '';
    lp.end = null;
    if (!lp.fresh && lp.plain === t && lp.noneSaid === none) return;
    lp.fresh = false;
    lp.plain = t;
    lp.noneSaid = none;
    lpReplace(t, null, null, none);
    return;
  }
  var text = typeof d.text === 'string' ? d.text : '';
  lp.end = d.end;
  lp.size = typeof d.bytes === 'number' ? d.bytes : d.end;
  lp.follow = true;
  if (lp.fresh || lp.plain !== null || d.start < from) {
    // The first text, or the file was cut or replaced: its tail anew.
    lp.fresh = false;
    lp.plain = null;
    lpReplace(text, d.start, lpMap(d));
  } else if (text || d.start > from) {
    lpAppend(text, d.start - from, lpMap(d));
  }
}

// Filter mode (log/filter.js) shows lines of the file that do not follow
// one another: `body` takes the place of the text, and the pane holds no
// window of the file (start and end unknown, no notes at its edges)
// until one is opened again, which ends filter mode (lpReplace). What was
// on its way for the text before is dropped.
export function lpShowLines(body) {
  lp.gen++;
  lp.content++;
  lp.busy = false;
  lp.earlierBusy = false;
  lp.fresh = false;
  lp.plain = null;
  lp.rows = null;
  lp.ansi = null;
  lp.start = 0;
  lp.end = null;
  lp.follow = true;
  lp.open = false;
  lp.empty = false;
  lp.none = false;
  lp.chars = 0;
  lp.body = body;
  lp.head = null;
  $('out').replaceChildren(body);
  lpEdges();
  lpTools();
  findRefresh();
}

// Filter mode added lines to the body it gave (lpShowLines).
export function lpLinesGrew() {
  lpEdges();
  findRefresh();
}

// The download link, the job's id and the pressed view button follow the
// selection; each is written only when it differs, like the text.
export function lpChrome() {
  var id = selected;
  findSetText('selid', id || 'select a job');
  var dl = $('lpDl');
  // A download that is off (actionBlocked, job/header.js: an id the node
  // would refuse, one the list lacks) stays in view with no address.
  var off = id ? actionBlocked('download') : '';
  var href = id && !off ? location.pathname + '?' + lpQuery(view, id) + '&download=1' + pwdParam : '';
  if (href) {
    if (dl.getAttribute('href') !== href) dl.setAttribute('href', href);
  } else if (dl.hasAttribute('href')) dl.removeAttribute('href');
  if (dl.hidden !== !id) dl.hidden = !id;
  document.querySelectorAll('.tabs button[data-v]').forEach(function (b) {
    var on = b.getAttribute('data-v') === view ? 'true' : 'false';
    if (b.getAttribute('aria-pressed') !== on) b.setAttribute('aria-pressed', on);
  });
}

// A new job or view: the pane starts over. The old text stays until the
// new one arrives, so the pane does not jump to its top in between.
export function lpReset() {
  lp.key = selected ? selected + '\n' + view : null;
  lp.gen++;
  lp.busy = false;
  lp.earlierBusy = false;
  lp.fresh = true;
  lp.end = null;
  lp.plain = null;
  lpChrome();
  lpNavReset();
  if (!selected && $('out').firstChild) {
    $('out').replaceChildren();
    lp.body = lp.head = null;
    findRefresh();
  }
}

export function show() {
  if (!selected) return;
  if (lp.key !== selected + '\n' + view) lpReset();
  if (view === 'job') return jobViewShow();  // drawn from the list, no request
  if (lp.busy) return;  // the answer on its way serves this call too
  if (filterPoll()) return;  // only the matching lines are shown
  if (lpNavShow()) return;  // a line link to open, or a pane not following
  lp.busy = true;
  var gen = lp.gen;
  var from = lp.end === null ? 0 : lp.end;
  lpGet(lpQuery(view, selected) + '&from=' + from).then(
    function (d) {
      if (gen !== lp.gen) return;  // for a job or view the user has left
      lp.busy = false;
      lpAnswer(d, from);
    },
    function () {
      if (gen !== lp.gen) return;
      lp.busy = false;
      paneNotLoaded();
    }
  );
}

// The text before what the pane holds, put in front of it; the line the
// reader looks at stays where it is on the screen.
export function lpEarlier() {
  if (lp.earlierBusy || !(lp.start > 0) || !selected) return;
  lp.earlierBusy = true;
  var gen = lp.gen;
  var content = lp.content;
  var at = lp.start;
  // The button stays enabled (and focused, for the keyboard) while the
  // text is on its way; further presses meanwhile do nothing.
  var button = lp.head && lp.head.querySelector('button');
  var done = function () {
    lp.earlierBusy = false;
  };
  lpGet(lpQuery(view, selected) + '&before=' + at).then(
    function (d) {
      if (content !== lp.content || gen !== lp.gen) return;
      done();
      if (!d || typeof d !== 'object' || typeof d.start !== 'number') return;
      if (d.end !== at || d.start > at) {
        // The file is no longer the one shown: start over from its tail.
        lpReset();
        show();
        return;
      }
      var text = typeof d.text === 'string' ? d.text : '';
      var out = $('out');
      var height = out.scrollHeight;
      var top = out.scrollTop;
      var refocus = document.activeElement === button && d.start === 0;
      var first = lp.body.firstElementChild;
      var map = lpMap(d);
      if (lp.rows) {
        var rows = lp.rows.before(text, d.start > 0, map);
        lpSkip(rows, false);
        lp.body.insertBefore(rows, lp.body.firstChild);
      }
      else if (first && first.__raw !== undefined) {
        // The first line shown starts at the old cut: it is drawn again
        // after the text before it, as one stream.
        var joined = new AnsiReader();
        if (d.start > 0) joined.cutStart();
        var lines = document.createDocumentFragment();
        var both = map && first._lfs ? new LpMap(d.start, map.lfs.concat(first._lfs)) : null;
        lpLogBlocks(joined, text + first.__raw, lines, null, both);
        lpSkip(lines, false);
        lp.body.replaceChild(lines, first);
      } else {
        // Whole lines as blocks in front; the last line, when it runs on
        // into the first line shown, goes into that line's block.
        var reader = new AnsiReader();
        var frag = document.createDocumentFragment();
        var nl = text.lastIndexOf('\n') + 1;
        lpLogBlocks(reader, text.slice(0, nl), frag, null, map);
        if (nl < text.length && first && first.classList.contains('lp-blk')) {
          var run = document.createDocumentFragment();
          reader.feed(text.slice(nl), run);
          first.insertBefore(run, first.firstChild);
          lpMarkFront(first, text.length - nl, map);
        } else lpLogBlocks(reader, text.slice(nl), frag, null, map);
        lpSkip(frag, false);
        lp.body.insertBefore(frag, lp.body.firstChild);
      }
      lp.start = d.start;
      lp.chars += text.length;
      if (d.start > 0) lp.head.firstChild.textContent = lpHeadNote(d.start);
      else {
        lp.head.remove();
        lp.head = null;
      }
      out.scrollTop = top + (out.scrollHeight - height);
      if (refocus) out.focus();
      lpTrim(false);
      evFillSeen();
      lpEdges();
      findRefresh();
    },
    function () {
      if (content === lp.content && gen === lp.gen) done();
    }
  );
}

export function initPane() {
  document.querySelectorAll('.tabs button[data-v]').forEach(function (b) {
    b.addEventListener('click', function () {
      setState(selected, b.getAttribute('data-v'));
      show();
    });
  });
}

export function paneFollowState() {
  lpReset();
  show();
}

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

// A new job or view: nothing of the old navigation carries over.
function lpNavReset() {
  lp.follow = true;
  lp.size = null;
  lpHlSet(null);
  if (lp.tail) {
    lp.tail.remove();
    lp.tail = null;
  }
  lpLinkClear();
  lp.none = false;
  lpTools();
}

// Drops text from one edge until the pane holds at most LP_KEEP
// characters, and in the events and trace views at most LP_ROWS rows (a
// row is a handful of elements, and thousands of them cost the page more
// than their text does); `top`: from the top (after text was loaded
// below), keeping the lines in view where they are; else from the bottom,
// which ends following. Only whole blocks and rows go, each starting at a
// known offset, which becomes the pane's new edge.
var LP_ROWS = 6000;
// Tests lower the bound to reach it with a log of a few thousand rows.
export function limitPaneRows(n) {
  LP_ROWS = n;
}

function lpTrim(top) {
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

export function lpButton(cls, label, fn) {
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
function lpEdges() {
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
/**
 * @param {string} q
 * @param {((d: import('./nav.js').LogWindow) => void) | null} [then]
 */
export function lpOpen(q, then) {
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
export function lpBackToEnd() {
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

/** @param {import('./nav.js').LogWindow} d */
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
export function lpProbe() {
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
