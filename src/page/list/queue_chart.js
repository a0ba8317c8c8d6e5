import { tableShowsList } from './table.js';
import { qhAppend, qhCount, qhLoad, qhNearest, qhPaths, qhSave, qhWait } from './queue_history.js';
import { $ } from '../shell/core.js';
import { clockTime } from '../shell/status.js';
import { dur } from '../shell/text.js';

// The queue over the last hour, the last line of the counts strip: queued,
// running (with starting) and failed (with killed) jobs, in the pills'
// colours, one point per list answer (list/queue_history.js holds the
// rules). The oldest wait is a duration, not a count: a fourth line would
// need a scale of its own, which a strip this low cannot show readably,
// so it is a value of each point, read with the others.
//
// Under the lines, the values of one point: the newest, or the one under
// the pointer, or the one the arrow keys reached once the chart has the
// focus (its words are then a live region; the chart's label sums up the
// hour). The history lives in the tab's session storage, one key per
// node's page, so a reload goes on with it.
//
// Drawn again only when a point is added; the pointer and the keys move a
// cursor line and rewrite the values, nothing else.
var SVG = 'http://www.w3.org/2000/svg';
var W = 1000;  // the drawing's own units across (stretched to the width)
var H = 40;  // and down: its height in pixels
/** @type {import('./queue_history.js').QPoint[]} */
export var qcPoints = [];
/** @type {{ q: number, r: number, f: number, o: number } | null} */
var qcShown = null;  // the counts the strip shows now
/** @type {{ box: HTMLElement, svg: SVGSVGElement, q: SVGPathElement, r: SVGPathElement, f: SVGPathElement, cur: SVGLineElement, at: HTMLElement, v: HTMLElement[] } | null} */
var qc = null;
var qcAt = -1;  // the point the cursor is on (-1: none)
var qcAtT = 0;  // and its time
var qcKey = '';
var NONE = 'queue over time: no history yet';
// The chart's label, which sums up the hour. Not changed while the chart
// has the focus (a screen reader would read it again at every point):
// the words under the cursor speak then.
var qcLabel = NONE;

function qcStore() {
  return 'runner_queue_chart ' + location.origin + location.pathname;
}

// The counts of the list the strip shows (list/counts.js, every list drawn).
/**
 * @param {Object<string, unknown>} counts
 * @param {number} oldest
 */
export function qcCounts(counts, oldest) {
  qcShown = {
    q: qhCount(counts.queue),
    r: qhCount(counts.running) + qhCount(counts.starting),
    f: qhCount(counts.failed) + qhCount(counts.killed),
    o: qhWait(oldest),
  };
  if (qc && !qc.box.parentNode) $('kpis').appendChild(qc.box);
}

// Every answer of the node (the status line's): while the table shows a
// list (not the runner's error), its counts are a point, even when the
// answer was the same as the last one and nothing was drawn.
export function qcAnswered() {
  if (!qcShown || !tableShowsList) return;
  var s = qcShown;
  if (qhAppend(qcPoints, { t: Date.now(), q: s.q, r: s.r, f: s.f, o: s.o })) qcDraw();
}

// Stored when the page goes (a reload) or out of sight (a tab the browser
// may drop): not with every point, which would cost as much as drawing it.
function qcKeep() {
  try {
    sessionStorage.setItem(qcKey, qhSave(qcPoints));
  } catch (e) {
    // No storage here (or no room): the chart lives as long as the page.
  }
}

/**
 * @param {string} tag
 * @param {string} cls
 * @param {Element} parent
 */
function svgEl(tag, cls, parent) {
  var el = document.createElementNS(SVG, tag);
  el.setAttribute('class', cls);
  parent.appendChild(el);
  return el;
}

/**
 * @param {string} cls
 * @param {Element} parent
 */
function span(cls, parent) {
  var el = document.createElement('span');
  el.className = cls;
  parent.appendChild(el);
  return el;
}

// Made now, put in the strip with its first counts (after them).
export function initQueueChart() {
  qcKey = qcStore();
  try {
    qcPoints = qhLoad(sessionStorage.getItem(qcKey), Date.now());
  } catch (e) {
    qcPoints = [];
  }
  var box = document.createElement('div');
  box.className = 'qc';
  var svg = /** @type {SVGSVGElement} */ (svgEl('svg', 'qc-svg', box));
  svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('role', 'img');
  svg.setAttribute('tabindex', '0');
  var read = document.createElement('div');
  read.className = 'qc-read';
  box.appendChild(read);
  qc = {
    box: box,
    svg: svg,
    f: /** @type {SVGPathElement} */ (svgEl('path', 'qc-f', svg)),
    r: /** @type {SVGPathElement} */ (svgEl('path', 'qc-r', svg)),
    q: /** @type {SVGPathElement} */ (svgEl('path', 'qc-q', svg)),
    cur: /** @type {SVGLineElement} */ (svgEl('line', 'qc-cur', svg)),
    at: span('qc-at', read),
    v: ['q', 'r', 'f', 'o'].map(function (c) {
      return span('qc-v qc-' + c, read);
    }),
  };
  qc.cur.setAttribute('y2', String(H));
  var move = /** @param {PointerEvent} e */ function (e) {
    var b = svg.getBoundingClientRect();
    var n = qcPoints.length;
    if (n < 2 || !b.width) return;
    var t0 = qcPoints[0].t;
    qcCursor(qhNearest(qcPoints, t0 + ((e.clientX - b.left) / b.width) * (qcPoints[n - 1].t - t0)));
  };
  // A touch has no hover: the tap shows its point.
  svg.addEventListener('pointermove', move);
  svg.addEventListener('pointerdown', move);
  // (A finger lifted leaves too, before the tap focuses the chart.)
  svg.addEventListener('pointerleave', function (e) {
    if (e.pointerType !== 'touch' && document.activeElement !== svg) qcCursor(-1);
  });
  svg.addEventListener('focus', function () {
    read.setAttribute('aria-live', 'polite');
    if (qcAt < 0) qcCursor(qcPoints.length - 1);
  });
  svg.addEventListener('blur', function () {
    read.removeAttribute('aria-live');
    svg.setAttribute('aria-label', qcLabel);
    qcCursor(-1);
  });
  svg.addEventListener('keydown', function (e) {
    var n = qcPoints.length;
    var to = { ArrowLeft: qcAt - 1, ArrowRight: qcAt + 1, Home: 0, End: n - 1 }[e.key];
    if (to === undefined || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    qcCursor(Math.max(0, Math.min(n - 1, to)));
  });
  window.addEventListener('pagehide', qcKeep);
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) qcKeep();
  });
  qcDraw();
}

/** @param {import('./queue_history.js').QPoint} p */
function qcWords(p) {
  return ['queue ' + p.q, 'running ' + p.r, 'failed+killed ' + p.f, 'oldest wait ' + (p.o < 0 ? 'none' : dur(p.o))];
}

function qcSpan() {
  var n = qcPoints.length;
  return dur((qcPoints[n - 1].t - qcPoints[0].t) / 1000);
}

// The cursor on point i (-1: none, the newest point's values shown).
/** @param {number} i */
function qcCursor(i) {
  if (!qc) return;
  var n = qcPoints.length;
  qcAt = n < 2 ? -1 : i;
  qc.box.classList.toggle('qc-on', qcAt >= 0);
  if (n < 2) {
    qcText(qc.at, NONE);
    return;
  }
  var p = qcPoints[qcAt < 0 ? n - 1 : qcAt];
  if (qcAt >= 0) {
    qcAtT = p.t;
    var x = String(Math.round(((p.t - qcPoints[0].t) / (qcPoints[n - 1].t - qcPoints[0].t)) * W));
    qc.cur.setAttribute('x1', x);
    qc.cur.setAttribute('x2', x);
  }
  qcText(qc.at, qcAt < 0 ? 'last ' + qcSpan() + ', now' : 'at ' + clockTime(p.t));
  var w = qcWords(p);
  for (var k = 0; k < 4; k++) qcText(qc.v[k], w[k]);
}

// A text set only when it changes: a poll that brings the same values
// then lays nothing out again.
/**
 * @param {Element} el
 * @param {string} t
 */
function qcText(el, t) {
  if (el.textContent !== t) el.textContent = t;
}

function qcDraw() {
  if (!qc) return;
  var n = qcPoints.length;
  qc.box.classList.toggle('qc-none', n < 2);
  // The cursor stays on its point while older ones go.
  var at = qcAt < 0 ? -1 : qhNearest(qcPoints, qcAtT);
  qcLabel = NONE;
  if (n >= 2) {
    var d = qhPaths(qcPoints, W, H);
    qc.q.setAttribute('d', d.q);
    qc.r.setAttribute('d', d.r);
    qc.f.setAttribute('d', d.f);
    qcLabel =
      'queue over the last ' + qcSpan() + ', ' + n + ' points; now ' + qcWords(qcPoints[n - 1]).join(', ') +
      '; at most queue ' + d.max[0] + ', running ' + d.max[1] + ', failed+killed ' + d.max[2] +
      '. Arrow keys step through the points.';
  }
  if (document.activeElement !== qc.svg) qc.svg.setAttribute('aria-label', qcLabel);
  qcCursor(at);
}
