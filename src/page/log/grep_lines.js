// The lines of filter mode (log/filter.js) without the document: reading a
// grep answer's lines with their byte lengths, and putting the answers
// one after another into one run of lines with the gaps between them
// marked. No DOM here, so node --test reads it (tests/page/).
//
// A grep answer holds `lines`: [OFFSET, "text"] for a line sent whole,
// [OFFSET, "text", true] for a line cut after its first 4 KiB (at a
// character's start). The text leaves out the line's LF (and a CR
// before it). A line's length in bytes is read from the answer's own
// bytes, where every byte of the file is one byte of the string or one
// escape, so it is exact whatever the line holds (bytes that are not
// UTF-8 included); the decoded text alone would not say it.

/**
 * One line of the file as filter mode shows it.
 * @typedef {object} GrepLine
 * @property {number} off  file offset of the line's first byte
 * @property {number} len  bytes of its text as sent (without the LF)
 * @property {string} text
 * @property {boolean} cut  the line goes on past what was sent
 */

/**
 * What one answer adds to the run, in order: a gap of `bytes` bytes
 * before the next line (`cut`: it begins with the rest of a cut line),
 * a line, or a line that takes the place of the open last line shown.
 * @typedef {{ gap: number, cut: boolean } | { line: GrepLine } | { again: GrepLine }} GrepItem
 */

/**
 * The lines shown so far, and where the next request goes on.
 * @typedef {object} GrepRun
 * @property {GrepLine|null} last  the last line shown
 * @property {boolean} open  the last line ended the file without an LF: it may go on
 * @property {boolean} lf  two lines were seen one LF apart (the file ends its lines with LF alone)
 * @property {number} from  where the next request asks from
 * @property {number} shown  lines shown
 * @property {string} q  the text searched for
 * @property {number} ctx  lines of context asked for after each matching line
 * @property {GrepLine|null} hit  the last line shown that holds the text
 * @property {number} after  lines shown after it
 */

/** @param {string} [q] @param {number} [ctx] @returns {GrepRun} */
export function grepRun(q, ctx) {
  return { last: null, open: false, lf: false, from: 0, shown: 0, q: q || '', ctx: ctx || 0, hit: null, after: 0 };
}

// The raw byte length of each line's text in a grep answer, from the
// answer's bytes; null when the bytes are not read as expected.
var LINES_KEY = [0x22, 0x6c, 0x69, 0x6e, 0x65, 0x73, 0x22, 0x3a, 0x5b];  // "lines":[
/** @param {Uint8Array} b @returns {number[]|null} */
export function grepRawLengths(b) {
  var i = -1;
  for (var at = b.indexOf(LINES_KEY[0]); at >= 0; at = b.indexOf(LINES_KEY[0], at + 1)) {
    var k = 1;
    while (k < LINES_KEY.length && b[at + k] === LINES_KEY[k]) k++;
    if (k === LINES_KEY.length) {
      i = at + k;
      break;
    }
  }
  if (i < 0) return null;
  var lens = [];
  for (;;) {
    if (b[i] === 0x5d) return lens;  // ]
    if (b[i] === 0x2c) i++;  // , between lines
    if (b[i] !== 0x5b) return null;  // [
    var q = b.indexOf(0x22, i);  // the text's opening quotation mark
    if (q < 0) return null;
    var n = 0;
    for (i = q + 1; i < b.length && b[i] !== 0x22; i++) {
      if (b[i] === 0x5c) i += b[i + 1] === 0x75 ? 5 : 1;  // an escape is one byte
      n++;
    }
    if (i >= b.length) return null;
    lens.push(n);
    var end = b.indexOf(0x5d, i);  // the line's ]
    if (end < 0) return null;
    i = end + 1;
  }
}

// The answer's lines as GrepLines, in order; `lens`: their raw lengths
// (grepRawLengths), or null, when the texts' UTF-8 lengths stand in.
// Entries that are not [offset, text(, true)] are left out.
/** @param {unknown} lines @param {number[]|null} lens @returns {GrepLine[]} */
export function grepLinesOf(lines, lens) {
  if (!Array.isArray(lines)) return [];
  if (lens && lens.length !== lines.length) lens = null;
  var out = [];
  for (var i = 0; i < lines.length; i++) {
    var l = lines[i];
    if (!Array.isArray(l) || typeof l[0] !== 'number' || typeof l[1] !== 'string') continue;
    out.push({ off: l[0], len: lens ? lens[i] : utf8Length(l[1]), text: l[1], cut: l[2] === true });
  }
  return out;
}

/** @param {string} s */
function utf8Length(s) {
  var n = 0;
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.length) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// Bytes between the end of what the run shows and `off`: after a whole
// line, its LF does not count (a CR before it would, by one byte, in a
// file whose lines end in CR LF).
/** @param {GrepRun} run @param {number} off */
function gapBefore(run, off) {
  var last = run.last;
  if (!last) return off;
  var end = last.off + last.len;
  return last.cut ? off - end : off - end - 1;
}

// Puts an answer's lines after the run: the items to show, in order.
// Lines at or before the last one shown were shown already (an answer
// may begin with lines of the one before it) and are left out, except an
// open last line sent again, which takes its own place. `size`: the
// file's size at the answer, `next` its `next`, `from` where it was asked
// from. The run then knows where the next request goes on: `next`, or at
// the file's end the open last line's start (it may still grow), else
// `size`; but an answer knows nothing of the lines before it, so while
// the last matching line lacks lines of context after it (the answer
// ended before them, or the file did), the next request goes on from
// that line, which comes again and is left out, its context after it.
/** @param {GrepRun} run @param {GrepLine[]} lines @param {number} size @param {number|null} next @param {number} [from] @returns {GrepItem[]} */
export function grepAdd(run, lines, size, next, from) {
  /** @type {GrepItem[]} */
  var items = [];
  for (var i = 0; i < lines.length; i++) {
    var l = lines[i];
    var last = run.last;
    if (last && l.off <= last.off) {
      if (l.off === last.off && run.open && (l.len !== last.len || l.cut !== last.cut)) {
        items.push({ again: l });
        run.last = l;
        run.open = false;
      }
      continue;
    }
    var g = gapBefore(run, l.off);
    if (last && !last.cut && g === 0) run.lf = true;
    // One byte more than an LF is a CR LF, unless the file's lines are
    // known to end in LF alone: then it is an empty line.
    var joined = last && !last.cut ? g === 0 || (g === 1 && !run.lf) : !last && g === 0;
    if (!joined) items.push({ gap: g, cut: !!last && last.cut });
    items.push({ line: l });
    run.last = l;
    run.open = false;
    run.shown++;
    if (grepHolds(l.text, run.q)) {
      run.hit = l;
      run.after = 0;
    } else run.after++;
  }
  var end = run.last;
  run.open = next === null && !!end && !end.cut && end.off + end.len >= size;
  run.from = next !== null ? next : run.open && end ? end.off : size;
  var hit = run.hit;
  // Within the file a request must move on; at its end polls ask again anyway.
  var at = from || 0;
  var moves = hit && (next === null ? hit.off >= at : hit.off > at);
  if (hit && moves && run.after < run.ctx && hit.off < run.from) run.from = hit.off;
  return items;
}

// The bytes from the end of what the run shows to `upTo` (where the
// scan has reached) that hold no line shown: the gap after the last line.
/** @param {GrepRun} run @param {number} upTo */
export function grepTail(run, upTo) {
  if (run.open) return 0;
  var g = gapBefore(run, upTo);
  return g > 0 ? g : 0;
}

// The words of a gap mark; `bytes` a number of bytes, as `fmt` writes
// it. The lines of a gap are not counted (the node sends none of them),
// so a gap says its bytes. After a cut line, the gap begins with the rest
// of that line.
/** @param {number} bytes @param {boolean} cut @param {(n: number) => string} fmt */
export function grepGapText(bytes, cut, fmt) {
  if (cut) return '\u2026 ' + fmt(bytes) + ' to the next line shown, the rest of the cut line included \u2026';
  if (bytes === 1) return '\u2026 an empty line \u2026';
  return '\u2026 ' + fmt(bytes) + ' without a match \u2026';
}

// The mark after a cut line's text.
export var GREP_CUT_NOTE = '\u2026 cut: the line is longer than 4 KiB';

// Whether a line holds the text searched for, ASCII case ignored as the
// node ignores it; a line that does not is context.
/** @param {string} text @param {string} q */
export function grepHolds(text, q) {
  return asciiLower(text).indexOf(asciiLower(q)) >= 0;
}

/** @param {string} s */
function asciiLower(s) {
  return s.replace(/[A-Z]+/g, function (m) {
    return m.toLowerCase();
  });
}

// The count beside the search box: how many lines hold the text, and
// whether the whole file has been read.
/** @param {number} n @param {boolean} whole @param {boolean} reading */
export function grepCountText(n, whole, reading) {
  var lines = n === 1 ? ' line' : ' lines';
  if (whole) return n + lines;
  return n + '+' + lines + (reading ? ', reading\u2026' : '');
}
