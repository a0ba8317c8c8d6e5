// Why a job failed, in its header, without opening its log: for a job that
// failed or was killed, the last error line of its log; for a running job,
// the latest one. Its text, cut to one line, is a link to that line.
//
// The runner ends the log of a failed job with an error line of its own,
// "job finished: failed (REASON)", which says what the header's outcome
// says already: the error lines before it tell why. Of those, a line that
// says so in words (ERROR, FATAL, error: ...) is taken; one that is an
// error line only by its red text (a diff's deleted lines) can mislead,
// and comes last: of the last error lines close to the end, the last that
// says it in words, else the closing line, else the last red one.
//
// Two requests at most: the error lines of the last stretch of the log
// (action=log&marks=1&before=END, a bounded scan backwards from the end),
// then one window that holds the last of them, for their text. When the
// log pane has read the marks of the whole log already (log/marks.js), its
// errors are taken from there, and only the text is asked for. No log, or
// no error line in that stretch: the header shows nothing more.

import { ansiStrip } from '../log/ansi.js';
import { lpLinkHref } from '../log/links.js';
import { marksWhole, mk } from '../log/marks.js';
import { lpGet, lpOpenAt } from '../log/nav.js';
import { lpEl, lpQuery, show } from '../log/pane.js';
import { $, api } from '../shell/core.js';
import { selected, setState, view } from '../shell/state.js';

/**
 * @typedef {object} Reason
 * @property {string|null} key  job id + LF + state the line is for
 * @property {number} gen  bumped whenever the key changes
 * @property {number|null} off  the error line's offset, once known
 * @property {string} text  its text, one line
 * @property {boolean} busy  a request is on its way
 * @property {number} at  when the marks were last asked for (ms)
 * @property {number|null} last  the last error line the marks gave
 * @property {number} seen  errors of the pane's marks the line was picked from
 */

// Past the end of any log: the scan starts at the file's end.
var RS_END = '9007199254740991';
var RS_CUT = 240;  // characters of the line shown; the rest in the tooltip
var RS_AGAIN = 30000;  // ms between two asks for a running job's latest error
var RS_NEAR = 196608;  // error lines this close to the last share its window (of 256 KiB)
var RS_LOOK = 16;  // the last error lines looked at
var RS_STAMP = /^\[?\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d)?\]?\s+/;
var RS_CLOSING = /\bjob finished: failed \(/;  // the runner's own last line
var RS_WORDS = /\b(ERROR|FATAL|PANIC|CRITICAL)\b|\b(error|Error|fatal|panic):|panicked at|Traceback \(most recent call last\)/;

// Answers read for the line so far: tests that wait for the answers an
// action brings count these apart, as they come in the background.
export var rsReads = 0;

/** @type {Reason} */
var rs = { key: null, gen: 0, off: null, text: '', busy: false, at: 0, last: null, seen: 0 };
/** @type {HTMLElement|null} */
var rsEl = null;

// The first line of a window's text as the header shows it: without
// terminal sequences, CR and the LF.
/** @param {string} t */
function reasonLine(t) {
  var nl = t.indexOf('\n');
  var line = ansiStrip(nl < 0 ? t : t.slice(0, nl)).replace(/[\r\t]/g, ' ').trim();
  return line;
}

// The line goes at the end of the header's first row (state, agent,
// repo), in the room they leave, cut with an ellipsis: it comes after the
// header is drawn, and there it moves nothing below it.
function rsDraw() {
  var head = $('jobHead');
  if (!rsEl) {
    rsEl = lpEl('span', 'jh-why');
    rsEl.id = 'jhWhy';
    var k = lpEl('span', 'jh-why-k', '');
    var a = /** @type {HTMLAnchorElement} */ (lpEl('a', 'jh-why-a', ''));
    a.addEventListener('click', rsOpen);
    rsEl.append(k, a);
  }
  var on = rs.key !== null && rs.off !== null && rs.text !== '';
  if (rsEl.hidden === on) rsEl.hidden = !on;
  var top = head.querySelector('.jh-top') || head;
  if (rsEl.parentNode !== top || rsEl.nextSibling) top.appendChild(rsEl);
  if (!on) return;
  var running = rs.key !== null && rs.key.slice(rs.key.indexOf('\n') + 1) === 'running';
  var k2 = /** @type {HTMLElement} */ (rsEl.firstChild);
  var a2 = /** @type {HTMLAnchorElement} */ (rsEl.lastChild);
  var label = running ? 'latest error' : 'last error';
  if (k2.textContent !== label) k2.textContent = label;
  // Without the time stamp it opens with, when it does: the header says
  // when the job ended.
  var bare = rs.text.replace(RS_STAMP, '') || rs.text;
  var shown = bare.length > RS_CUT ? bare.slice(0, RS_CUT) + '\u2026' : bare;
  if (a2.textContent !== shown) a2.textContent = shown;
  var href = lpLinkHref(/** @type {number} */ (rs.off), 'log');
  if (a2.getAttribute('href') !== href) a2.setAttribute('href', href);
  var title = rs.text + ' (the line at byte ' + rs.off + ' of the log)';
  if (a2.title !== title) a2.title = title;
}

// A click on the line: the log, at that line, highlighted.
/** @param {MouseEvent} e */
function rsOpen(e) {
  if (e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
  e.preventDefault();
  if (rs.off === null || !selected) return;
  if (view !== 'log') {
    setState(selected, 'log');
    show();
  }
  lpOpenAt(rs.off, null);
}

/**
 * Of the error lines `errs` of a window that starts at `start` (a line's
 * start; `lfs` the file offsets of its LF bytes), the one that tells why
 * (see above). Null when the window does not reach them.
 * @param {string} text
 * @param {number} start
 * @param {number[]|undefined} lfs
 * @param {number[]} errs  offsets of the error lines, ascending, the window's among them
 * @returns {{off: number, text: string}|null}
 */
function reasonPick(text, start, lfs, errs) {
  var lines = text.split('\n');
  var lineAt = function (/** @type {number} */ off) {
    if (off === start) return reasonLine(lines[0]);
    if (!lfs) return null;
    // The line after the LF at off - 1.
    var k = lfs.indexOf(off - 1);
    return k >= 0 && k + 1 < lines.length ? reasonLine(lines[k + 1]) : null;
  };
  /** @type {{off: number, text: string}|null} */
  var closing = null;
  /** @type {{off: number, text: string}|null} */
  var plain = null;
  for (var i = errs.length - 1; i >= 0; i--) {
    if (errs[i] < start) break;
    var t = lineAt(errs[i]);
    if (t === null) continue;
    var here = { off: errs[i], text: t };
    if (RS_CLOSING.test(t)) {
      if (!closing) closing = here;
    } else if (RS_WORDS.test(t)) return here;
    else if (!plain) plain = here;
  }
  return closing || plain;
}

/** @param {number} gen @param {string} id @param {number[]} errs */
function rsText(gen, id, errs) {
  var n = errs.length;
  var start = errs[n - 1];
  for (var i = n - 2; i >= 0 && errs[n - 1] - errs[i] <= RS_NEAR; i--) start = errs[i];
  rs.busy = true;
  lpGet(lpQuery('log', id) + '&after=' + start).then(
    function (d) {
      rsReads++;
      if (gen !== rs.gen) return;
      rs.busy = false;
      if (!d || typeof d !== 'object' || typeof d.text !== 'string' || d.start !== start) return;
      var pick = reasonPick(d.text, start, d.lfs, errs);
      if (!pick) return;
      rs.off = pick.off;
      rs.text = pick.text;
      rsDraw();
    },
    function () {
      rsReads++;
      if (gen === rs.gen) rs.busy = false;
    }
  );
}

/** @param {string} id */
function rsAsk(id) {
  var gen = rs.gen;
  rs.at = Date.now();
  // The pane's marks of this very log, read to its end, know its last error.
  if (mk.key === id + '\nlog' && marksWhole() && mk.errors.length) {
    if (mk.errors.length !== rs.seen) {
      rs.seen = mk.errors.length;
      rsText(gen, id, mk.errors.slice(-RS_LOOK));
    }
    return;
  }
  rs.busy = true;
  api(lpQuery('log', id) + '&marks=1&before=' + RS_END).then(
    function (d) {
      rsReads++;
      if (gen !== rs.gen) return;
      rs.busy = false;
      var errs = d && typeof d === 'object' && d.ok === true && Array.isArray(d.errors) ? d.errors : [];
      errs = errs.filter(function (/** @type {unknown} */ v) {
        return typeof v === 'number';
      });
      if (!errs.length || errs[errs.length - 1] === rs.last) return;
      rs.last = errs[errs.length - 1];
      rsText(gen, id, errs.slice(-RS_LOOK));
    },
    function () {
      rsReads++;
      if (gen === rs.gen) rs.busy = false;
    }
  );
}

/**
 * The header was drawn for `j`, the selected job's object in the list (or
 * null): the line follows its job and state, and a running job's is asked
 * for again now and then.
 * @param {any} j
 */
export function reasonSync(j) {
  var st = j && typeof j === 'object' ? j.state : null;
  var want = selected !== null && (st === 'failed' || st === 'killed' || st === 'running');
  var key = want ? selected + '\n' + st : null;
  if (key !== rs.key) {
    rs.gen++;
    rs.key = key;
    rs.off = null;
    rs.text = '';
    rs.busy = false;
    rs.last = null;
    rs.seen = 0;
    if (key !== null) rsAsk(/** @type {string} */ (selected));
  } else if (key !== null && st === 'running' && !rs.busy && Date.now() - rs.at >= RS_AGAIN) {
    rsAsk(/** @type {string} */ (selected));
  }
  rsDraw();
}
