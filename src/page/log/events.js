import { AnsiReader, ansiStrip } from './ansi.js';
import { lpLinkHl, lpLinkPlace } from './links.js';
import { lpHeight, lpReadGeom } from './nav.js';
import { lp } from './pane.js';
import { found } from './search.js';
import { $ } from '../shell/core.js';
import { asText, esc } from '../shell/text.js';

// Events and trace as rows: one row per JSON line with its time, its kind
// and a one-line summary; the row opens to the whole object, pretty-printed
// (built when first opened). A line that is not a JSON object is shown as
// it stands, in colour like the log. The fields are found by name, not by
// the runner's exact format, so other writers read well too.
var EV_TIME = ['time', 'ts', 'timestamp', 'at', 't', 'date'];
var EV_KIND = ['type', 'event', 'kind', 'name', 'level', 'msg_type', 'action', 'span'];
var EV_FIELDS = 4;  // fields in a summary
var EV_VALUE_MAX = 80;  // characters of one value in a summary
var EV_BAD = /^(error|err|fatal|failed|failure|panic)$/i;

function evCut(s, max) {
  return s.length > max ? s.slice(0, max - 1) + '\u2026' : s;
}

function evScalar(v) {
  return typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean';
}

// Epoch numbers: seconds up to the year 5138, milliseconds above.
function evTime(v) {
  if (typeof v === 'number' && isFinite(v)) {
    var d = new Date(v < 1e11 ? v * 1000 : v);
    return isNaN(d.getTime()) ? String(v) : d.toISOString();
  }
  return typeof v === 'string' ? v : '';
}

// A value of a line as JSON text. Nesting deeper than the browser's stack
// cannot be written back; such a value reads as a note, so the line still
// makes its row and the rows after it follow.
function evJson(v, indent) {
  try {
    return JSON.stringify(v, null, indent);
  } catch (e) {
    return '(nested too deeply to show)';
  }
}

function evFirst(o, names) {
  for (var i = 0; i < names.length; i++) {
    if (Object.prototype.hasOwnProperty.call(o, names[i]) && evScalar(o[names[i]])) return names[i];
  }
  return null;
}

function evSummary(o, skip, jobId) {
  var parts = [];
  for (var k in o) {
    if (!Object.prototype.hasOwnProperty.call(o, k) || skip.indexOf(k) >= 0) continue;
    var v = o[k];
    // The selected job's own id tells nothing in its own pane.
    if (v === jobId || v === null || v === undefined) continue;
    var t = typeof v === 'string' ? v : evJson(v);
    parts.push(k + '=' + evCut(ansiStrip(t).replace(/\s+/g, ' '), EV_VALUE_MAX));
    if (parts.length === EV_FIELDS) break;
  }
  return parts.join(' ');
}

function evSpan(cls, text) {
  var s = document.createElement('span');
  s.className = cls;
  s.textContent = text;
  return s;
}

// The summary of one JSON object: its class and its pieces [class, text].
function evParts(o, jobId) {
  var tk = evFirst(o, EV_TIME);
  var kk = evFirst(o, EV_KIND);
  var bits = [];
  if (tk) bits.push(['lp-t', evTime(o[tk])]);
  if (kk) bits.push(['lp-k', ansiStrip(String(o[kk]))]);
  var rest = evSummary(o, [tk, kk], jobId);
  if (rest) bits.push(['lp-s', rest]);
  // Nothing but the job's own id: the object itself, shortened.
  if (!bits.length) bits.push(['lp-s', evCut(ansiStrip(evJson(o)), EV_VALUE_MAX * 2)]);
  var bad = (kk && EV_BAD.test(String(o[kk]))) || EV_BAD.test(asText(o.status)) || EV_BAD.test(asText(o.level));
  return { cls: bad ? 'lp-ev lp-bad' : 'lp-ev', bits: bits };
}

// One row for one JSON object, as markup; null when its text holds a
// character the markup parser would not keep as it stands (a zero byte,
// a CR): such a row is built by evRow.
function evRowHtml(p) {
  var h = '<details class="' + p.cls + '"><summary>';
  for (var i = 0; i < p.bits.length; i++) {
    if (/[\0\r]/.test(p.bits[i][1])) return null;
    h += (i ? ' ' : '') + '<span class="' + p.bits[i][0] + '">' + esc(p.bits[i][1]) + '</span>';
  }
  return h + '</summary></details>';
}

function evRow(p) {
  var row = document.createElement('details');
  row.className = p.cls;
  var sum = document.createElement('summary');
  for (var i = 0; i < p.bits.length; i++) {
    if (i) sum.appendChild(document.createTextNode(' '));
    sum.appendChild(evSpan(p.bits[i][0], p.bits[i][1]));
  }
  row.appendChild(sum);
  return row;
}

// A row opened for the first time gets its object, pretty-printed.
function evOpen(e) {
  var row = e.target;
  if (!row.open || !row.classList || !row.classList.contains('lp-ev') || row.lastElementChild !== row.firstElementChild) return;
  var body = document.createElement('div');
  body.className = 'lp-json';
  body.textContent = evJson(JSON.parse(row._src), 2);
  row.appendChild(body);
}

// The object of a line of text, or undefined.
function evObject(l) {
  if (!/^\s*\{/.test(l)) return undefined;
  try {
    var o = JSON.parse(l);
    return o && typeof o === 'object' && !Array.isArray(o) ? o : undefined;
  } catch (e) {
    return undefined;
  }
}

// Rows come in groups of lines. A group's rows are made only when the
// group comes near the view (or is asked for), by one markup parse, and
// the browser lays out and paints it only there (content-visibility, as
// the blocks of the log), so a window of thousands of lines costs about
// what the rows in view cost. Until drawn, a group's height is estimated:
// an event row is one line (its summary does not wrap) and a line that is
// not an object wraps as log text does.
var EV_GROUP = 20;  // rows in a group
var EV_LOOKS = /^\s*\{/;
var EV_LOOKS_END = /\}\s*$/;
export var EV_PAD = 2;  // an event row's height past its line: its summary's padding

// The group for `items` ({ line, off, n } each) of job `jobId`'s stream,
// its rows not made yet (`_made`): it carries its first row's offset
// (`_off`), its length (`_n`), its row count (`_count`) and what its
// height is estimated from.
/**
 * One line of a stream, as a group keeps it until its row is made: the
 * line (without its LF), the file offset it starts at (when known), its
 * length with the LF, and once read, its summary (null: not an object).
 * @typedef {object} EvItem
 * @property {string} line
 * @property {number | undefined} off
 * @property {number} n
 * @property {{ cls: string, bits: string[][] } | null} [p]
 */
/**
 * @param {EvItem[]} items
 * @param {string | null} jobId
 */
function evGroup(items, jobId) {
  var g = document.createElement('div');
  g.className = 'lp-evg';
  var raws = [];
  var n = 0;
  for (var i = 0; i < items.length; i++) {
    // Read as JSON only when made: until then, a line that looks like an
    // object is taken for one.
    var it = items[i];
    if (!EV_LOOKS.test(it.line) || !EV_LOOKS_END.test(it.line)) raws.push(it.line.length);
    n += it.n;
  }
  if (items[0].off !== undefined) g._off = items[0].off;
  g._n = n;
  g._count = items.length;
  g._rows = g._raws = raws;
  g._evs = items.length - raws.length;
  g._items = items;
  g._made = false;
  g._job = jobId;
  g.addEventListener('toggle', evOpen, true);
  // Made when near the view (evFillSeen); dropped when the browser no
  // longer draws it.
  g.addEventListener('contentvisibilityautostatechange', function (e) {
    if (e.skipped) evUnfill(g);
  });
  return g;
}

// Makes the rows of group `g`: every row carries the offset of its line
// (`_off`) and its length with the LF (`_n`).
export function evFill(g) {
  if (g._made) return;
  g._made = true;
  g.style.height = '';
  var items = g._items;
  var html = '';
  var later = [];
  var raws = [];
  for (var i = 0; i < items.length; i++) {
    var it = items[i];
    if (it.p === undefined) {
      var o = evObject(it.line);
      it.p = o === undefined ? null : evParts(o, g._job);
    }
    if (it.p === null) {
      html += '<div class="lp-raw"></div>';
      later.push(i);
      raws.push(it.line.length);
      continue;
    }
    var h = evRowHtml(it.p);
    if (h === null) later.push(i);
    html += h === null ? '<i></i>' : h;
  }
  g.innerHTML = html;
  var rows = g.children;
  for (var k = 0; k < later.length; k++) {
    var at = items[later[k]];
    if (at.p) g.replaceChild(evRow(at.p), rows[later[k]]);
    else {
      // Colours and cut sequences do not run on past their line.
      new AnsiReader().feed(at.line, rows[later[k]]);
    }
  }
  for (var j = 0; j < items.length; j++) {
    var row = rows[j];
    if (items[j].p) row._src = items[j].line;
    row._n = items[j].n;
    if (items[j].off !== undefined) row._off = items[j].off;
  }
  // What the group's height is estimated from, now that its lines are read.
  g._raws = raws;
  g._evs = items.length - raws.length;
}

// Whether the reader holds on to a row of `g`: an opened row, the focus,
// a highlighted or linked line, or the matches of a search.
function evInUse(g) {
  if (found.q || g.contains(document.activeElement) || g.querySelector('details[open]')) return true;
  return (!!lpLinkHl && g.contains(lpLinkHl.el)) || (!!lpLinkPlace && g.contains(lpLinkPlace.el));
}

// Drops the rows of group `g`, far from the view again, so the pane holds
// only the rows around the view however far the reader has scrolled.
function evUnfill(g) {
  if (!g._made || evInUse(g)) return;
  g.style.height = lpHeight(g._raws, g._evs, lpReadGeom()) + 'px';
  g._made = false;
  g.replaceChildren();
}

// Makes the rows of every group in `box`.
export function evFillAll(box) {
  for (var el = box.firstElementChild; el; el = el.nextElementSibling) if (evIsGroup(el)) evFill(el);
}

// Makes the rows of the groups in the pane's view and half a view around
// it. It runs after every change of the content and on every scroll (a
// scroll event comes before the frame is drawn), so the reader never sees
// a group without its rows; the browser's own margin for drawing is much
// wider and would have rows made for thousands of pixels no one sees.
export function evFillSeen() {
  var body = lp.body;
  if (!lp.rows || !body) return;
  var out = $('out');
  var box = out.getBoundingClientRect();
  var top = box.top - box.height / 2;
  var bottom = box.bottom + box.height / 2;
  // Found first, then made: making one would have the next one's place
  // laid out again.
  var near = [];
  for (var el = body.firstElementChild; el; el = el.nextElementSibling) {
    if (!evIsGroup(el) || el._made) continue;
    var r = el.getBoundingClientRect();
    if (r.top > bottom) break;
    if (r.bottom >= top) near.push(el);
  }
  for (var i = 0; i < near.length; i++) evFill(near[i]);
}

export function evIsGroup(el) {
  return !!el && el._count !== undefined;
}

// The rows of one stream. Lines are cut at LF; a last line without its LF
// waits in `partial` for the next chunk. When the stream's text starts
// mid-file (`cutHead`), its first line is likely cut at the front: it is
// shown as it stands and kept (`head`), so earlier text can complete it.
export function EvReader(jobId) {
  this.jobId = jobId;
  this.partial = '';
  this.head = null;  // { text, row }: the first line, cut at the front
  this.headWait = false;  // the stream starts mid-file and no LF came yet
}

// Rows for the complete lines of `s` into `into`; returns the rest.
// With the map of the window `s` holds the LFs of, each row gets the
// offset of its line (`first`: that of the first line), and `restOff`
// is where the rest starts. The line cut at the front (see `head`) is a
// group of its own, so it can be replaced whole.
EvReader.prototype.lines = function (s, into, map, first) {
  var lines = s.split('\n');
  var rest = lines.pop();
  var items = [];
  var self = this;
  var flush = function () {
    if (items.length) into.appendChild(evGroup(items, self.jobId));
    items = [];
  };
  for (var i = 0; i < lines.length; i++) {
    var line = lines[i];
    var l = line.charCodeAt(line.length - 1) === 13 ? line.slice(0, -1) : line;
    var head = i === 0 && this.headWait;
    if (head) this.headWait = false;
    if (!l.trim()) {
      // Blank lines make no rows.
      if (head) this.head = { text: line, row: null };
      continue;
    }
    items.push({ line: l, off: map ? (i ? map.line(i) : first) : undefined, n: line.length + 1 });
    if (head) {
      flush();
      this.head = { text: line, row: into.lastChild };
    } else if (items.length === EV_GROUP) flush();
  }
  flush();
  this.restOff = map ? (lines.length ? map.line(lines.length) : first) : null;
  return rest;
};

// Appends the rows of `text` to `into`. `cutHead`: this is the stream's
// first text and it starts after the file's start.
EvReader.prototype.feed = function (text, into, cutHead, map) {
  if (cutHead) this.headWait = true;
  var first = this.partial ? this.partialOff : map && map.start;
  this.partial = this.lines(this.partial + text, into, map, first);
  this.partialOff = this.restOff;
};

// Rows for text that comes before the stream's first text (the "earlier"
// control): `text` ends where the first text starts, so the cut first line
// is completed and drawn again. Returns the fragment to put in front of
// the rows, having removed the old first row from the document.
// `cutHead`: `text` itself starts after the file's start.
EvReader.prototype.before = function (text, cutHead, map) {
  var frag = document.createDocumentFragment();
  if (this.headWait) {
    // No LF in the stream yet: all of it is the partial last line.
    this.headWait = cutHead;
    this.partial = this.lines(text + this.partial, frag, map, map && map.start);
    this.partialOff = this.restOff;
    return frag;
  }
  var head = this.head;
  this.head = null;
  if (head && head.row && head.row.parentNode) head.row.parentNode.removeChild(head.row);
  this.headWait = cutHead;
  this.lines(text + (head ? head.text + '\n' : ''), frag, map, map && map.start);
  return frag;
};

export function initEvents() {
  $('out').addEventListener('scroll', evFillSeen, { passive: true });
}
