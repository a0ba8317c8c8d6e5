// The search of every log on the node (log/search_all.js), without the
// DOM: the answers of action=find put together one after another, what
// the progress line says, which results the state toggles leave, and the
// matching line out of a window of the log.
//
// The node finishes each file in one answer (a file it had to continue
// comes in the answer that finished it, once), so putting the pages
// together is appending; a job whose files lie under two states is two
// results, one per state, as the node reads both.

/** The most bytes a searched text may have, as the node takes it. */
export var SA_TEXT_MAX = 256;

/**
 * One result: a job's file that holds the text.
 * @typedef {object} SaResult
 * @property {string} id
 * @property {string} state  the state directory the file lies in
 * @property {number} bytes  the file's size when the node read it
 * @property {number} first  the byte offset of the first place
 * @property {number} count  the places counted (at most 1000)
 * @property {boolean} complete  false when the file holds more than counted
 */

/**
 * The results so far and how far the scan has got.
 * @typedef {object} SaRun
 * @property {SaResult[]} results  in the order the node found them
 * @property {Object<string, boolean>} seen  state + LF + id of each result
 * @property {number} files  files the node finished
 * @property {number} bytes  bytes the node read
 * @property {number} answers  answers taken
 */

/** @returns {SaRun} */
export function saRun() {
  return { results: [], seen: Object.create(null), files: 0, bytes: 0, answers: 0 };
}

function count(v) {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
}

/**
 * Takes one answer of action=find into `run`. Returns the cursor to ask
 * with next (null at the end), or an error text when the answer is not
 * one (then nothing of it is taken). A row that is not a result (no id or
 * state, counts that are not counts) is passed by; a row the run holds
 * already is not taken twice.
 * @param {SaRun} run
 * @param {unknown} d  the parsed answer
 * @returns {{ cursor: string | null, added: number } | { error: string }}
 */
export function saTake(run, d) {
  var a = /** @type {any} */ (d);
  if (!a || typeof a !== 'object') return { error: 'no answer' };
  if (a.ok !== true) return { error: typeof a.error === 'string' && a.error ? a.error : 'no answer' };
  if (!Array.isArray(a.results) || !(a.cursor === null || typeof a.cursor === 'string')) return { error: 'not an answer of this node' };
  var added = 0;
  for (var i = 0; i < a.results.length; i++) {
    var r = a.results[i];
    if (!r || typeof r !== 'object' || typeof r.id !== 'string' || !r.id || typeof r.state !== 'string') continue;
    if (!count(r.first) || !count(r.count) || r.count < 1) continue;
    var key = r.state + '\n' + r.id;
    if (run.seen[key]) continue;
    run.seen[key] = true;
    run.results.push({
      id: r.id,
      state: r.state,
      bytes: count(r.bytes) ? r.bytes : 0,
      first: r.first,
      count: r.count,
      complete: r.count_complete !== false,
    });
    added++;
  }
  if (count(a.scanned_files)) run.files += a.scanned_files;
  if (count(a.scanned_bytes)) run.bytes += a.scanned_bytes;
  run.answers++;
  return { cursor: a.cursor, added: added };
}

/** @param {number} n */
export function saNumber(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/**
 * The count of a result: "3", or "1000+" when the file holds more.
 * @param {SaResult} r
 */
export function saCountText(r) {
  return saNumber(r.count) + (r.complete ? '' : '+');
}

/**
 * The progress line. The node does not know how many logs there are
 * before it has read its directories, so the line says how many it has
 * searched, and how many bytes, never "of" a total.
 * @param {SaRun} run
 * @param {string} phase  running, done, stopped or failed
 * @param {string} error  for failed
 * @param {number} shown  results the state toggles leave
 * @param {(n: number) => string} bytesText
 */
export function saProgressText(run, phase, error, shown, bytesText) {
  var n = run.results.length;
  var searched = 'searched ' + saNumber(run.files) + (run.files === 1 ? ' log, ' : ' logs, ') + bytesText(run.bytes);
  var found = saNumber(n) + (n === 1 ? ' log holds it' : ' logs hold it');
  if (shown !== n) found += ' (' + saNumber(shown) + ' in the states shown)';
  switch (phase) {
    case 'running':
      return searched + ' \u00b7 ' + found + ' so far';
    case 'done':
      return (n ? found : 'no log holds it') + ' \u00b7 ' + searched + ', every log';
    case 'stopped':
      return found + ' \u00b7 stopped: ' + searched;
    default:
      return 'search failed: ' + error + ' \u00b7 ' + searched;
  }
}

/**
 * The results a state toggle leaves: all when no state is chosen; else
 * those whose state (the list's, when it holds the job, else the state
 * directory's) is chosen.
 * @param {SaResult[]} results
 * @param {Set<string>} states
 * @param {(r: SaResult) => string} stateOf
 */
export function saNarrow(results, states, stateOf) {
  if (!states.size) return results.slice();
  return results.filter(function (r) {
    return states.has(stateOf(r));
  });
}

/**
 * The line that holds byte `at`, out of a window of the file that starts
 * at byte `start` (an answer of action=log&after=...), without its line
 * break; null when the window does not hold that byte. The window starts
 * where it was asked, often inside the line: its text up to the first LF
 * is then the line from `at` on. Cut to `max` characters.
 * @param {string} text
 * @param {number} start
 * @param {number} at
 * @param {number} max
 * @returns {string | null}
 */
export function saLineAt(text, start, at, max) {
  if (typeof text !== 'string' || at < start) return null;
  // Byte offsets of the window to string indices: walk the UTF-8 lengths.
  var want = at - start;
  var b = 0;
  var i = 0;
  while (i < text.length && b < want) {
    var c = text.charCodeAt(i);
    if (c < 0x80) b += 1;
    else if (c < 0x800) b += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
      b += 4;
      i++;
    } else b += 3;
    i++;
  }
  if (b < want || i >= text.length) return null;
  var from = i > 0 ? text.lastIndexOf('\n', i - 1) + 1 : 0;
  var to = text.indexOf('\n', i);
  if (to < 0) to = text.length;
  var line = text.slice(from, to).replace(/\r$/, '');
  return line.length > max ? line.slice(0, max) + '\u2026' : line;
}
