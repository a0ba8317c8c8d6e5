import { AnsiReader } from './ansi.js';
import { GREP_CUT_NOTE, grepAdd, grepCountText, grepGapText, grepHolds, grepLinesOf, grepRawLengths, grepRun, grepTail } from './grep_lines.js';
import { lpLinkMarkPut } from './links.js';
import { lpOpenAt } from './nav.js';
import { lpDecoder } from './offsets.js';
import { humanBytes, lpAtEnd, lpEl, lpLinesGrew, lpQuery, lpReset, lpShowLines, show } from './pane.js';
import { findSetText } from './search.js';
import { $, NO_REFERRER, pwdParam } from '../shell/core.js';
import { selected, view } from '../shell/state.js';

// Filter mode: "only matching lines" beside the search box. The pane then
// shows, instead of a window of the file, the lines of the whole file
// that hold the box's text, with `ctx` lines of context around each,
// as the node finds them (action=log&grep=...), and marks the gaps
// between them. The file is read from its start one request at a time,
// following `next` while the lines shown do not reach two screens below
// the reader; at the file's end every poll asks again from where the
// last one stopped, so lines written since are filtered too. Every line
// knows its offset, so its link is the full log's (log/links.js). Esc in
// the box, clearing it or turning the toggle off shows the full log again
// at the line the reader was at.
var LF_MAX_LINES = 100000;  // lines shown; a filter that finds more stops there
var LF_WAIT = 300;  // ms after the last key typed before the filter starts over

/**
 * @typedef {object} FilterState
 * @property {boolean} want  the toggle is on: the pane filters whenever the box holds text
 * @property {boolean} on  the pane shows the filter's lines
 * @property {number} gen  bumped whenever the filter starts over or ends
 * @property {string|null} key  job id + LF + view of the lines shown
 * @property {string} q  the text filtered for
 * @property {number} ctx  lines of context
 * @property {import('./grep_lines.js').GrepRun} run
 * @property {HTMLElement|null} body  the lines, the pane's body while on
 * @property {HTMLElement|null} end  the mark after the last line
 * @property {AnsiReader|null} ansi  the lines' colours
 * @property {boolean} busy  a request is on its way
 * @property {boolean} whole  the file has been read to its end
 * @property {number} size  the file's size at the last answer
 * @property {number} matches  lines shown that hold the text
 * @property {string} error  why the filter stopped, '' while it goes
 */
/** @type {FilterState} */
export var lf = {
  want: false,
  on: false,
  gen: 0,
  key: null,
  q: '',
  ctx: 0,
  run: grepRun(),
  body: null,
  end: null,
  ansi: null,
  busy: false,
  whole: false,
  size: 0,
  matches: 0,
  error: '',
};

var lfTimer = 0;

function lfBytes(q) {
  try {
    return new TextEncoder().encode(q).length;
  } catch (e) {
    return -1;
  }
}

// The count beside the box while the filter is on (log/search.js shows
// it in place of the count of matches in the text); null when it is off.
export function filterCount() {
  if (!lf.on) return null;
  if (lf.error) return lf.error;
  return grepCountText(lf.matches, lf.whole, lf.busy);
}

function lfCount() {
  var t = filterCount();
  if (t !== null) findSetText('lpCount', t);
}

function lfDrawToggle() {
  var b = $('lpOnly');
  var on = lf.want ? 'true' : 'false';
  if (b && b.getAttribute('aria-pressed') !== on) b.setAttribute('aria-pressed', on);
}

// A gap mark: its words are drawn by the style sheet from data-note, so
// they are neither searched, nor selected and copied with the lines.
function lfNote(cls, note) {
  var el = lpEl('div', 'lp-gap ' + cls);
  el.setAttribute('data-note', note);
  el.setAttribute('role', 'note');
  el.setAttribute('aria-label', note);
  return el;
}

/** @param {import('./grep_lines.js').GrepLine} l */
function lfLine(l) {
  var el = lpEl('div', grepHolds(l.text, lf.q) ? 'lpf-line' : 'lpf-line lpf-ctx');
  fillLine(el, l);
  return el;
}

/** @param {HTMLElement} el @param {import('./grep_lines.js').GrepLine} l */
function fillLine(el, l) {
  var reader = /** @type {AnsiReader} */ (lf.ansi);
  reader.feed(l.text, el);
  if (l.cut) {
    var mark = lpEl('span', 'lpf-cut');
    mark.setAttribute('data-note', GREP_CUT_NOTE);
    mark.setAttribute('role', 'note');
    mark.setAttribute('aria-label', GREP_CUT_NOTE);
    el.appendChild(mark);
    lf.ansi = new AnsiReader();  // what the cut left open ends with it
  }
  el.appendChild(document.createTextNode('\n'));
  // As a block of the full log: the offset of its one line, and its length.
  /** @type {any} */ (el)._off = l.off;
  /** @type {any} */ (el)._lines = [l.off];
  /** @type {any} */ (el)._n = l.text.length;
}

// The mark after the last line: how much was searched, and what follows.
function lfEndNote() {
  var run = lf.run;
  if (lf.error) return '';
  if (!lf.whole) {
    var at = humanBytes(run.from) + ' of ' + humanBytes(lf.size);
    if (run.shown >= LF_MAX_LINES) return '\u2026 stopped after ' + at + ': ' + LF_MAX_LINES + ' lines is the most shown';
    return '\u2026 searched ' + at + (lf.busy ? ', reading\u2026' : ', more as you scroll');
  }
  var tail = grepTail(run, lf.size);
  if (!tail) return '';
  return grepGapText(tail, !!run.last && run.last.cut, humanBytes);
}

function lfDrawEnd() {
  var note = lfEndNote();
  if (!note) {
    if (lf.end && lf.end.parentNode) lf.end.remove();
    return;
  }
  if (!lf.end) lf.end = lfNote('lpf-end', note);
  else if (lf.end.getAttribute('data-note') !== note) {
    lf.end.setAttribute('data-note', note);
    lf.end.setAttribute('aria-label', note);
  }
  if (lf.body && lf.end.parentNode !== lf.body) lf.body.appendChild(lf.end);
}

// Starts the filter over: the selected job's file from its start, for the
// box's text and context.
function lfStart() {
  clearTimeout(lfTimer);
  var q = /** @type {HTMLInputElement} */ ($('lpFind')).value;
  if (!lf.want || !q || !selected || view === 'job') return;
  lf.gen++;
  lf.on = true;
  lf.key = selected + '\n' + view;
  lf.q = q;
  lf.ctx = Number(/** @type {HTMLSelectElement} */ ($('lpCtx')).value) || 0;
  lf.run = grepRun(q, lf.ctx);
  lf.busy = false;
  lf.whole = false;
  lf.size = 0;
  lf.matches = 0;
  var n = lfBytes(q);
  lf.error = n < 1 ? 'cannot filter for this text' : n > 256 ? 'too long to filter (256 bytes at most)' : '';
  lf.ansi = new AnsiReader();
  lf.body = lpEl('div', 'lp-body lpf-body');
  lf.end = null;
  lpShowLines(lf.body);
  $('out').scrollTop = 0;
  lfCount();
  if (!lf.error) lfAsk();
}

// Whether more of the file is wanted now: the lines shown end less than
// two screens below the reader.
function lfWantsMore() {
  if (!lf.on || lf.busy || lf.whole || lf.error || lf.run.shown >= LF_MAX_LINES) return false;
  var out = $('out');
  return out.scrollHeight - out.scrollTop - out.clientHeight < 2 * out.clientHeight;
}

function lfAsk() {
  if (lf.busy || !selected) return;
  lf.busy = true;
  var gen = lf.gen;
  var from = lf.run.from;
  var q =
    lpQuery(view, selected) +
    '&grep=' +
    encodeURIComponent(lf.q) +
    '&icase=1' +
    (lf.ctx ? '&context=' + lf.ctx : '') +
    '&from=' +
    from;
  lfDrawEnd();
  lfCount();
  lfGet(q).then(
    function (got) {
      if (gen !== lf.gen) return;
      lf.busy = false;
      lfAnswer(got.d, got.lens, from);
      lfCount();
      if (lfWantsMore()) lfAsk();
    },
    function () {
      if (gen !== lf.gen) return;
      lf.busy = false;
      lfDrawEnd();
      lfCount();  // the next poll or scroll tries again
    }
  );
}

// A grep answer, with its lines' byte lengths read from its bytes.
/** @param {string} query @returns {Promise<{ d: any, lens: number[]|null }>} */
function lfGet(query) {
  /** @type {RequestInit} */
  var init = { credentials: 'same-origin', referrerPolicy: /** @type {ReferrerPolicy} */ (NO_REFERRER) };
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    return r.arrayBuffer().then(function (buf) {
      var b = new Uint8Array(buf);
      var d = JSON.parse(lpDecoder ? lpDecoder.decode(b) : String.fromCharCode.apply(null, Array.from(b)));
      return { d: d, lens: lpDecoder ? grepRawLengths(b) : null };
    });
  });
}

/** @param {any} d @param {number[]|null} lens @param {number} from */
function lfAnswer(d, lens, from) {
  if (!d || typeof d !== 'object') return;
  var body = /** @type {HTMLElement} */ (lf.body);
  if (d.ok !== true) {
    lf.error = 'filter failed: ' + (typeof d.error === 'string' && d.error ? d.error : 'the node refused');
    lfDrawEnd();
    return;
  }
  if (!Array.isArray(d.lines)) {
    // No file for the job and view.
    lf.whole = true;
    lf.size = 0;
    if (!body.querySelector('.lp-none')) body.replaceChildren(lpEl('span', 'lp-none', 'no ' + (view === 'log' ? 'log' : view) + ' file on the node for this job'));
    return;
  }
  var size = typeof d.bytes === 'number' ? d.bytes : 0;
  if (size < from) {
    // The file was cut or replaced: read it again from its start.
    lfStart();
    return;
  }
  var out = $('out');
  // Following (the whole file read before): a reader at the end stays there.
  var atEnd = lf.whole && lpAtEnd(out) && out.scrollHeight > out.clientHeight;
  var items = grepAdd(lf.run, grepLinesOf(d.lines, lens), size, typeof d.next === 'number' ? d.next : null, from);
  lf.size = size;
  lf.whole = d.next === null;
  var frag = document.createDocumentFragment();
  for (var i = 0; i < items.length; i++) {
    var it = items[i];
    if ('gap' in it) {
      lf.ansi = new AnsiReader();  // colours do not carry across a gap
      frag.appendChild(lfNote('lpf-gap', grepGapText(it.gap, it.cut, humanBytes)));
    } else if ('line' in it) {
      var el = lfLine(it.line);
      if (!el.classList.contains('lpf-ctx')) lf.matches++;
      frag.appendChild(el);
    } else {
      // The open last line grew: drawn again in its place.
      var old = lfLastLine();
      if (!old) continue;
      var was = !old.classList.contains('lpf-ctx');
      old.replaceChildren();
      lf.ansi = new AnsiReader();
      fillLine(old, it.again);
      var now = grepHolds(it.again.text, lf.q);
      old.classList.toggle('lpf-ctx', !now);
      lf.matches += (now ? 1 : 0) - (was ? 1 : 0);
    }
  }
  if (lf.end && lf.end.parentNode) body.insertBefore(frag, lf.end);
  else body.appendChild(frag);
  lfDrawEnd();
  if (atEnd) out.scrollTop = out.scrollHeight;
  lpLinesGrew();
}

function lfLastLine() {
  var body = lf.body;
  for (var el = body && body.lastElementChild; el; el = el.previousElementSibling) {
    if (el.classList.contains('lpf-line')) return /** @type {HTMLElement} */ (el);
  }
  return null;
}

// Called by show() on every poll before it asks for the full log: true
// when the filter took the poll over. A new job or view starts the filter
// over on its file; at the file's end, the poll asks for what came since.
export function filterPoll() {
  if (!lf.on) return false;
  if (lf.key !== selected + '\n' + view) {
    lfStart();
    return true;
  }
  if (lf.whole && !lf.busy && !lf.error) lfAsk();
  return true;
}

// The pane's content was replaced by a window of the file (a line link,
// the full log again): the filter's lines are gone, and it is off.
export function filterLeft() {
  if (!lf.on) return;
  lf.gen++;
  lf.on = false;
  lf.busy = false;
  lf.body = lf.end = null;
  clearTimeout(lfTimer);
}

// The offset of the line at the pane's top, null when none is shown.
function lfTopLine() {
  var out = $('out');
  var top = out.getBoundingClientRect().top;
  var first = null;
  for (var el = lf.body && lf.body.firstElementChild; el; el = el.nextElementSibling) {
    if (!el.classList.contains('lpf-line')) continue;
    if (!first) first = el;
    if (el.getBoundingClientRect().bottom > top + 1) return /** @type {any} */ (el)._off;
  }
  return first ? /** @type {any} */ (first)._off : null;
}

// Back to the full log, at the line the reader was at: its window opened
// as a line link opens one, the line highlighted.
function lfLeave() {
  if (!lf.on) return;
  var at = lfTopLine();
  filterLeft();
  findSetText('lpCount', '');
  if (at === null) {
    // No line to go back to: the file's tail, followed.
    var out = $('out');
    out.scrollTop = out.scrollHeight;
    lpReset();
    show();
    return;
  }
  lpOpenAt(at, function () {
    // The text around the line is drawn as it comes into view, which may
    // move the line after its bar was put beside it.
    requestAnimationFrame(function () {
      requestAnimationFrame(lpLinkMarkPut);
    });
  });
}

function lfToggle() {
  lf.want = !lf.want;
  lfDrawToggle();
  if (lf.want) lfStart();
  else lfLeave();
}

export function initFilter() {
  (function () {
    var next = $('lpNext');
    var bar = next.parentNode;
    var only = document.createElement('button');
    only.type = 'button';
    only.className = 'ghost lpf-only';
    only.id = 'lpOnly';
    only.textContent = 'only matching lines';
    only.title = 'Show only the lines of the whole file that hold the text (Alt+Enter in the box)';
    only.setAttribute('aria-pressed', 'false');
    only.setAttribute('aria-keyshortcuts', 'Alt+Enter');
    only.addEventListener('click', lfToggle);
    var ctx = document.createElement('select');
    ctx.id = 'lpCtx';
    ctx.className = 'lpf-ctx-pick';
    ctx.setAttribute('aria-label', 'lines of context around each matching line');
    ctx.title = 'Lines of context around each matching line';
    for (var i = 0; i <= 10; i++) {
      var o = document.createElement('option');
      o.value = String(i);
      o.textContent = '\u00b1' + i + (i === 1 ? ' line' : ' lines');
      ctx.appendChild(o);
    }
    ctx.addEventListener('change', function () {
      if (lf.on) lfStart();
    });
    bar.insertBefore(only, next.nextSibling);
    bar.insertBefore(ctx, only.nextSibling);
  })();
  var box = /** @type {HTMLInputElement} */ ($('lpFind'));
  box.addEventListener('input', function () {
    if (!lf.want) return;
    clearTimeout(lfTimer);
    if (!box.value) {
      lfLeave();
      return;
    }
    lfTimer = setTimeout(lfStart, LF_WAIT);
  });
  box.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      lfToggle();
    } else if (e.key === 'Escape' && lf.want) {
      e.preventDefault();
      lf.want = false;
      lfDrawToggle();
      lfLeave();
    }
  });
  $('out').addEventListener('scroll', function () {
    if (lfWantsMore()) lfAsk();
  });
}
