// The arithmetic of the error and warning marks and of the overview bar,
// without the document: merging the offsets of a scan's answers, the
// place of an offset on the bar and back, the bar's pixel rows that marks
// fall on, and the next or previous mark from a place.

/**
 * Puts the offsets of one answer after those already known. Both run
 * ascending; an offset at or before the last one known (an answer that
 * overlaps what was read before) is left out, and so is anything that is
 * not a whole number. At most `max` are kept. Returns how many were added.
 * @param {number[]} into
 * @param {unknown} more
 * @param {number} max
 * @returns {number}
 */
export function marksMerge(into, more, max) {
  if (!Array.isArray(more)) return 0;
  var added = 0;
  var last = into.length ? into[into.length - 1] : -1;
  for (var i = 0; i < more.length && into.length < max; i++) {
    var v = more[i];
    if (typeof v !== 'number' || !Number.isInteger(v) || v < 0 || v <= last) continue;
    into.push(v);
    last = v;
    added++;
  }
  return added;
}

/**
 * Drops the offsets at or after `from` (the end of an ascending list):
 * what a scan from there tells again.
 * @param {number[]} list
 * @param {number} from
 */
export function marksCut(list, from) {
  var n = list.length;
  while (n > 0 && list[n - 1] >= from) n--;
  list.length = n;
}

/**
 * The bar's y (0 at its top, `h` at its bottom) for byte `off` of a file
 * of `bytes` bytes. An empty file is all at the top.
 * @param {number} off
 * @param {number} bytes
 * @param {number} h
 * @returns {number}
 */
export function barY(off, bytes, h) {
  if (!(bytes > 0) || !(h > 0)) return 0;
  var y = (off / bytes) * h;
  return y < 0 ? 0 : y > h ? h : y;
}

/**
 * The byte a point at `y` of the bar stands for: a whole offset in
 * [0, bytes) (0 for an empty file).
 * @param {number} y
 * @param {number} bytes
 * @param {number} h
 * @returns {number}
 */
export function barOffset(y, bytes, h) {
  if (!(bytes > 0) || !(h > 0)) return 0;
  var off = Math.floor((y / h) * bytes);
  return off < 0 ? 0 : off >= bytes ? bytes - 1 : off;
}

/**
 * The pixel rows of a bar `rows` high that the marks fall on: a mask with
 * 1 where at least one mark is. Marks at or past the end of the file go
 * on the last row. Linear in the marks, whatever their number.
 * @param {number[]} marks
 * @param {number} bytes
 * @param {number} rows
 * @returns {Uint8Array}
 */
export function barRows(marks, bytes, rows) {
  var mask = new Uint8Array(rows > 0 ? rows : 0);
  if (!(bytes > 0) || !(rows > 0)) return mask;
  var scale = rows / bytes;
  for (var i = 0; i < marks.length; i++) {
    var r = Math.floor(marks[i] * scale);
    mask[r < 0 ? 0 : r >= rows ? rows - 1 : r] = 1;
  }
  return mask;
}

/**
 * The runs of set rows of a mask, as [first row, count] pairs: what the
 * bar draws, one rectangle a run.
 * @param {Uint8Array} mask
 * @returns {number[][]}
 */
export function barRuns(mask) {
  var runs = [];
  for (var i = 0; i < mask.length; i++) {
    if (!mask[i]) continue;
    var j = i;
    while (j + 1 < mask.length && mask[j + 1]) j++;
    runs.push([i, j - i + 1]);
    i = j;
  }
  return runs;
}

/**
 * The mark after `at` (dir 1) or before it (dir -1) in ascending `marks`,
 * by index; -1 when there is none. `at` null: the first (dir 1) or the
 * last (dir -1).
 * @param {number[]} marks
 * @param {number|null} at
 * @param {number} dir
 * @returns {number}
 */
export function markStep(marks, at, dir) {
  var n = marks.length;
  if (!n) return -1;
  if (at === null) return dir > 0 ? 0 : n - 1;
  // The first index whose mark is above `at`.
  var lo = 0;
  var hi = n;
  while (lo < hi) {
    var mid = (lo + hi) >> 1;
    if (marks[mid] <= at) lo = mid + 1;
    else hi = mid;
  }
  if (dir > 0) return lo < n ? lo : -1;
  // The last index whose mark is below `at`.
  var k = lo - 1;
  if (k >= 0 && marks[k] === at) k--;
  return k;
}

/**
 * "3 errors · 12 warnings", with "+" after each count while the scan has
 * not reached the file's end.
 * @param {number} errors
 * @param {number} warnings
 * @param {boolean} whole
 * @returns {string}
 */
export function marksText(errors, warnings, whole) {
  var more = whole ? '' : '+';
  return errors + more + (errors === 1 && whole ? ' error' : ' errors') + ' \u00b7 ' +
    warnings + more + (warnings === 1 && whole ? ' warning' : ' warnings');
}
