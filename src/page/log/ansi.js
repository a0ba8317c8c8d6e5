// Terminal colours in job output. Tools write SGR sequences (ESC [ ... m)
// for colour and weight; those become spans with classes (colours per
// theme in the style sheet). Every other escape sequence (cursor moves,
// titles, hyperlinks) is dropped from view. Text only ever becomes text
// nodes, so a log can never inject markup.
//
// One reader per stream: the colour in force and a sequence cut at the end
// of a chunk carry over to the next chunk the stream appends.
//
// A sequence runs to its terminator, but never further than
// ANSI_PENDING_MAX characters: one that has not ended by then is broken.
// Its introducer is hidden and what follows is text again, so no
// unfinished sequence, however long, can hide the output after it.
var ANSI_PENDING_MAX = 4096;

export function AnsiReader() {
  this.fg = -1;  // 0-15, -1 the default
  this.bg = -1;
  this.bold = false;
  this.dim = false;
  this.italic = false;
  this.under = false;
  this.pending = '';  // the start of a sequence cut at the chunk's end
  this.cut = false;  // the next text starts at a cut (see cutStart)
}

// The next text fed starts where a window of the file starts (not at the
// file's start) or after a gap: it may begin with the rest of a sequence
// whose start is not at hand.
AnsiReader.prototype.cutStart = function () {
  this.cut = true;
  this.pending = '';
};

AnsiReader.prototype.cls = function () {
  var c = '';
  if (this.fg >= 0) c += ' a-f' + this.fg;
  if (this.bg >= 0) c += ' a-b' + this.bg;
  if (this.bold) c += ' a-bo';
  if (this.dim) c += ' a-di';
  if (this.italic) c += ' a-it';
  if (this.under) c += ' a-un';
  return c.slice(1);
};

AnsiReader.prototype.sgr = function (params) {
  var p = params === '' ? [0] : params.split(/[;:]/).map(function (x) {
    return x === '' ? 0 : Number(x);
  });
  for (var i = 0; i < p.length; i++) {
    var n = p[i];
    if (n === 0) {
      this.fg = this.bg = -1;
      this.bold = this.dim = this.italic = this.under = false;
    } else if (n === 1) this.bold = true;
    else if (n === 2) this.dim = true;
    else if (n === 3) this.italic = true;
    else if (n === 4) this.under = true;
    else if (n === 22) this.bold = this.dim = false;
    else if (n === 23) this.italic = false;
    else if (n === 24) this.under = false;
    else if (n >= 30 && n <= 37) this.fg = n - 30;
    else if (n >= 90 && n <= 97) this.fg = n - 90 + 8;
    else if (n === 39) this.fg = -1;
    else if (n >= 40 && n <= 47) this.bg = n - 40;
    else if (n >= 100 && n <= 107) this.bg = n - 100 + 8;
    else if (n === 49) this.bg = -1;
    else if (n === 38 || n === 48) {
      // 256-colour (5;n) and true-colour (2;r;g;b) forms: the first 16 of
      // the 256 are the palette above; the rest keep the current colour.
      if (p[i + 1] === 5) {
        var k = p[i + 2];
        if (k >= 0 && k < 16) {
          if (n === 38) this.fg = k;
          else this.bg = k;
        }
        i += 2;
      } else if (p[i + 1] === 2) i += 4;
    }
  }
};

// Appends `text` to `into` (an element or fragment) as text nodes and
// coloured spans.
AnsiReader.prototype.feed = function (text, into) {
  var s = this.pending + text;
  this.pending = '';
  var self = this;
  var put = function (t) {
    if (!t) return;
    var c = self.cls();
    if (!c) {
      into.appendChild(document.createTextNode(t));
      return;
    }
    var span = document.createElement('span');
    span.className = c;
    span.textContent = t;
    into.appendChild(span);
  };
  var emit = function (t) {
    var at = 0;
    for (var z = t.indexOf('\u0000'); z >= 0; z = t.indexOf('\u0000', at)) {
      put(t.slice(at, z));
      at = z + 1;
      while (t.charCodeAt(at) === 0) at++;
      into.appendChild(nulMark(at - z));
    }
    put(at ? t.slice(at) : t);
  };
  var i = 0;
  for (;;) {
    var e = s.indexOf('\x1b', i);
    if (e < 0) {
      emit(s.slice(i));
      return;
    }
    emit(s.slice(i, e));
    var end = this.skip(s, e);
    if (end < 0) {
      // Cut at the chunk's end (skip never leaves more than the limit
      // unfinished): kept for the next chunk.
      this.pending = s.slice(e);
      return;
    }
    i = end;
  }
};

// Zero bytes in the output. A browser draws none, so without a mark the
// text around them would run together, and whatever a tool wrote between
// them would look like nothing at all. A run of them (a file with a hole
// in it holds thousands) is one mark: the symbol for NUL, with the count
// when there is more than one, marked as such and named for screen readers.
function nulMark(n) {
  var m = document.createElement('span');
  m.className = 'lp-nul';
  m.setAttribute('role', 'img');
  m.setAttribute('aria-label', n === 1 ? 'zero byte' : n + ' zero bytes');
  m.title = m.getAttribute('aria-label');
  m.textContent = n === 1 ? '\u2400' : '\u2400\u00d7' + n;
  return m;
}

// Given an ESC at `e`, applies the sequence that starts there and returns
// where the text goes on; -1 when the text ends inside the sequence.
AnsiReader.prototype.skip = function (s, e) {
  if (e + 1 >= s.length) return -1;
  var c = s.charCodeAt(e + 1);
  // Past the limit a sequence is broken; short of it, the text may just
  // have ended too early (-1: wait for more).
  var stop = Math.min(s.length, e + ANSI_PENDING_MAX);
  var broken = stop < s.length ? e + 2 : -1;
  if (c === 0x5b) {  // CSI: ESC [ parameters intermediates final
    var j = e + 2;
    while (j < stop) {
      var b = s.charCodeAt(j);
      if (b >= 0x40 && b <= 0x7e) {
        if (b === 0x6d) {
          var params = s.slice(e + 2, j);
          if (/^[0-9;:]*$/.test(params)) this.sgr(params);
        }
        return j + 1;
      }
      // Not a parameter or intermediate byte: a broken sequence, dropped
      // up to here; the byte is text again.
      if (b < 0x20 || b > 0x3f) return j;
      j++;
    }
    return broken;
  }
  // OSC, DCS, SOS, PM, APC: strings up to BEL or ESC \.
  if (c === 0x5d || c === 0x50 || c === 0x58 || c === 0x5e || c === 0x5f) {
    for (var k = e + 2; k < stop; k++) {
      var d = s.charCodeAt(k);
      if (d === 0x07) return k + 1;
      if (d === 0x1b) {
        if (k + 1 >= s.length) return -1;
        if (s.charCodeAt(k + 1) === 0x5c) return k + 2;
      }
    }
    return broken;
  }
  // Other sequences: ESC, intermediate bytes, one final byte (charset
  // choices, keypad modes, cursor saves). An ESC that starts none of these
  // is hidden alone and what follows stays text.
  var m = e + 1;
  while (m < stop && s.charCodeAt(m) >= 0x20 && s.charCodeAt(m) <= 0x2f) m++;
  if (m >= stop) return stop < s.length ? e + 1 : -1;
  var f = s.charCodeAt(m);
  return f >= 0x30 && f <= 0x7e ? m + 1 : e + 1;
};

// How many characters at the start of `text`, which starts at a cut, are
// the rest of a sequence cut there, to be dropped rather than shown. The
// bytes before the cut are not at hand, so it is read from the text
// itself, on its first line only:
//  - the end of a string sequence (OSC and the like): text up to a BEL,
//    or up to an ESC \, before any other ESC;
//  - the end of a sequence this same text holds elsewhere: output that
//    uses colours uses the same few again and again, so "3m" or "m" at a
//    cut in a log full of ESC [33m is the end of one of them, while the
//    same letters in a log without such sequences are text;
//  - an SGR whose parameters carry a separator ("5;208m"), text never
//    looks like that.
// A window cut at the start of a line of plain text loses nothing, but
// for one case: a line that starts with the final letter of a sequence the
// text holds elsewhere ("make" in a log of ESC [0m) loses that letter,
// taken for the end of a cut sequence. Keeping it would leave a stray
// letter at every cut that falls just before a sequence's end, which is
// as likely and shows on every such window.
var ANSI_SEEN_MAX = 65536;  // characters searched for the sequences in use
var ANSI_SEEN_SEQS = 256;  // distinct sequences compared, each at most
var ANSI_SEEN_LEN = 32;  // this long

export function ansiCutTail(text) {
  var lf = text.indexOf('\n');
  var line = lf < 0 ? text : text.slice(0, lf);
  var drop = 0;
  for (var i = 0; i < line.length && i < ANSI_PENDING_MAX; i++) {
    var c = line.charCodeAt(i);
    if (c === 0x07) return i + 1;
    if (c === 0x1b) {
      if (line.charCodeAt(i + 1) === 0x5c) return i + 2;
      break;
    }
  }
  var sep = /^\[?[0-9]*[;:][0-9;:]*m/.exec(line);
  if (sep) drop = sep[0].length;
  var seen = new Set();
  var re = /\x1b(\[[0-?]*[ -\/]*[@-~]|[ -\/]*[0-~])/g;
  var hay = text.length > ANSI_SEEN_MAX ? text.slice(0, ANSI_SEEN_MAX) : text;
  for (var m = re.exec(hay); m && seen.size < ANSI_SEEN_SEQS; m = re.exec(hay)) {
    var seq = m[1];
    if (seq.length > ANSI_SEEN_LEN || seen.has(seq)) continue;
    seen.add(seq);
    // Its ends, longest first: the cut may have fallen after any of its
    // bytes but the last.
    for (var k = 0; k < seq.length; k++) {
      if (seq.length - k <= drop) break;
      if (line.lastIndexOf(seq.slice(k), 0) === 0) {
        drop = seq.length - k;
        break;
      }
    }
  }
  return drop;
}

// The text with every escape sequence removed (summaries of JSON rows).
export function ansiStrip(t) {
  return String(t).replace(
    /\x1b(?:\[[0-?]*[ -/]*[@-~]|[\]PX^_][^\x07\x1b]*(?:\x07|\x1b\\)?|[ -/]*[0-~])?/g,
    ''
  );
}
