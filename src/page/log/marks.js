// The error and warning lines of the whole file shown, found by the node
// (action=log&marks=1): where each starts, by byte offset. The file is
// read once, one step per request, following `next` until its end; as
// the log grows (the pane's polls show a larger file) only the bytes
// after the last one read are asked for, never the file from its start
// again. At most one request is on its way; a new job or view drops the
// marks, and so does a file that got shorter than what was read (cut or
// replaced), which is then read anew.

import { marksCut, marksMerge } from './marks_math.js';
import { lpPlace } from './nav.js';
import { lp, lpQuery } from './pane.js';
import { api } from '../shell/core.js';
import { selected, view } from '../shell/state.js';

/**
 * @typedef {object} Marks
 * @property {string|null} key  job id + LF + view the marks are for
 * @property {number} gen  bumped whenever the marks are dropped
 * @property {number[]} errors  offsets of error lines, ascending
 * @property {number[]} warnings  offsets of warning lines, ascending
 * @property {number|null} next  where the scan goes on; null: read to `done`
 * @property {number} done  the bytes read up to (the file's size when read)
 * @property {number} bytes  the file's size at the last answer
 * @property {boolean} busy  a request is on its way
 * @property {boolean} grows  the scan reads what the log added to a file read whole
 * @property {string} state  idle, scanning, whole, none (no file), failed
 */

var MK_MAX = 100000;  // offsets kept of each kind; beyond, the count says "+"

/** @type {Marks} */
export var mk = {
  key: null,
  gen: 0,
  errors: [],
  warnings: [],
  next: null,
  done: 0,
  bytes: 0,
  busy: false,
  grows: false,
  state: 'idle',
};

// Answers of the marks read so far: tests that wait for the answers an
// action brings count these apart, as they come in the background.
export var mkReads = 0;

/** @type {Array<function(): void>} */
var heard = [];

// `fn` runs after every change of the marks.
/** @param {function(): void} fn */
export function onMarksChange(fn) {
  heard.push(fn);
}

function told() {
  for (var i = 0; i < heard.length; i++) heard[i]();
}

// Whether the scan covered the whole file as an answer had it (while it
// reads what the log added since, the file as it was then).
export function marksWhole() {
  var read = mk.state === 'whole' || (mk.state === 'scanning' && mk.grows);
  return read && mk.errors.length < MK_MAX && mk.warnings.length < MK_MAX;
}

function mkDrop() {
  mk.gen++;
  mk.key = null;
  mk.errors = [];
  mk.warnings = [];
  mk.next = null;
  mk.done = 0;
  mk.bytes = 0;
  mk.busy = false;
  mk.grows = false;
  mk.state = 'idle';
}

function mkStart() {
  mkDrop();
  if (!selected || (view !== 'log' && view !== 'events' && view !== 'trace')) return;
  mk.key = selected + '\n' + view;
  mk.state = 'scanning';
  mk.next = 0;
  mkAsk();
}

function mkAsk() {
  if (mk.busy || mk.next === null || mk.key === null) return;
  var gen = mk.gen;
  var from = mk.next;
  var key = mk.key;
  var nl = key.indexOf('\n');
  mk.busy = true;
  api(lpQuery(key.slice(nl + 1), key.slice(0, nl)) + '&marks=1&from=' + from).then(
    function (d) {
      mkReads++;
      if (gen !== mk.gen) return;
      mk.busy = false;
      mkAnswer(d, from);
      told();
      mkAsk();
    },
    function () {
      mkReads++;
      if (gen !== mk.gen) return;
      mk.busy = false;
      mk.state = 'failed';
      told();
    }
  );
}

/** @param {any} d @param {number} from */
function mkAnswer(d, from) {
  if (!d || typeof d !== 'object' || d.ok !== true) {
    mk.state = 'failed';
    mk.next = null;
    return;
  }
  if (!Array.isArray(d.errors) || typeof d.bytes !== 'number') {
    // No file: nothing to mark.
    mk.state = 'none';
    mk.next = null;
    return;
  }
  if (d.bytes < mk.done || (from > 0 && d.bytes < from)) {
    // Shorter than what was read: another file now, read from its start.
    var key = mk.key;
    mkDrop();
    mk.key = key;
    mk.state = 'scanning';
    mk.next = 0;
    return;
  }
  mk.bytes = d.bytes;
  marksMerge(mk.errors, d.errors, MK_MAX);
  marksMerge(mk.warnings, d.warnings, MK_MAX);
  if (typeof d.next === 'number' && d.next > from) {
    mk.next = d.next;
    mk.done = d.next;
    mk.state = 'scanning';
  } else {
    mk.next = null;
    mk.done = d.bytes;
    mk.state = 'whole';
  }
}

// The pane's text or size changed: when its file has grown past what was
// read, the new bytes are read; when it is shorter, all of it anew. A last
// line that had no LF yet when it was read is read again whole, from its
// start, which the pane's text knows once it holds the rest.
export function marksFollowPane() {
  if (mk.key === null || lp.key !== mk.key || typeof lp.size !== 'number') return;
  if (mk.state !== 'whole' || mk.busy) return;
  if (lp.size < mk.done) {
    mkStart();
    told();
  } else if (lp.size > mk.done) {
    var place = lpPlace(mk.done);
    var from = place && place.off < mk.done ? place.off : mk.done;
    marksCut(mk.errors, from);
    marksCut(mk.warnings, from);
    mk.done = from;
    mk.next = from;
    mk.state = 'scanning';
    mk.grows = true;
    mkAsk();
    told();
  }
}

// A new job or view: the marks of the old one go, the new file is read.
export function marksFollowState() {
  var key = selected && (view === 'log' || view === 'events' || view === 'trace') ? selected + '\n' + view : null;
  if (key === mk.key && key !== null) return;
  mkStart();
  told();
}
