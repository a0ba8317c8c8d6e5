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

// One row for one JSON object.
function evRow(o, jobId) {
  var tk = evFirst(o, EV_TIME);
  var kk = evFirst(o, EV_KIND);
  var row = document.createElement('details');
  row.className = 'lp-ev';
  var sum = document.createElement('summary');
  var bits = [];
  if (tk) bits.push(evSpan('lp-t', evTime(o[tk])));
  if (kk) bits.push(evSpan('lp-k', ansiStrip(String(o[kk]))));
  var rest = evSummary(o, [tk, kk], jobId);
  if (rest) bits.push(evSpan('lp-s', rest));
  // Nothing but the job's own id: the object itself, shortened.
  if (!bits.length) bits.push(evSpan('lp-s', evCut(ansiStrip(evJson(o)), EV_VALUE_MAX * 2)));
  for (var i = 0; i < bits.length; i++) {
    if (i) sum.appendChild(document.createTextNode(' '));
    sum.appendChild(bits[i]);
  }
  var bad = (kk && EV_BAD.test(String(o[kk]))) || EV_BAD.test(asText(o.status)) || EV_BAD.test(asText(o.level));
  if (bad) row.className += ' lp-bad';
  row.appendChild(sum);
  row.addEventListener('toggle', function () {
    if (!row.open || row.lastChild !== sum) return;
    var body = document.createElement('div');
    body.className = 'lp-json';
    body.textContent = evJson(o, 2);
    row.appendChild(body);
  });
  return row;
}

// The rows of one stream. Lines are cut at LF; a last line without its LF
// waits in `partial` for the next chunk. When the stream's text starts
// mid-file (`cutHead`), its first line is likely cut at the front: it is
// shown as it stands and kept (`head`), so earlier text can complete it.
function EvReader(jobId) {
  this.jobId = jobId;
  this.partial = '';
  this.head = null;  // { text, row }: the first line, cut at the front
  this.headWait = false;  // the stream starts mid-file and no LF came yet
}

EvReader.prototype.line = function (line, into) {
  var l = line.charCodeAt(line.length - 1) === 13 ? line.slice(0, -1) : line;
  if (!l.trim()) return null;  // blank lines make no rows
  var row;
  var o;
  if (/^\s*\{/.test(l)) {
    try {
      o = JSON.parse(l);
    } catch (e) {
      o = undefined;
    }
  }
  if (o && typeof o === 'object' && !Array.isArray(o)) row = evRow(o, this.jobId);
  else {
    row = document.createElement('div');
    row.className = 'lp-raw';
    // Colours and cut sequences do not run on past their line.
    new AnsiReader().feed(l, row);
  }
  into.appendChild(row);
  return row;
};

// Rows for the complete lines of `s` into `into`; returns the rest.
// With the map of the window `s` holds the LFs of, each row gets the
// offset of its line (`first`: that of the first line), and `restOff`
// is where the rest starts.
EvReader.prototype.lines = function (s, into, map, first) {
  var lines = s.split('\n');
  var rest = lines.pop();
  for (var i = 0; i < lines.length; i++) {
    var row = this.line(lines[i], into);
    if (row) {
      row._n = lines[i].length + 1;
      if (map) row._off = i ? map.line(i) : first;
    }
    if (i === 0 && this.headWait) {
      this.head = { text: lines[0], row: row };
      this.headWait = false;
    }
  }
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
