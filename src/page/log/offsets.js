// Byte offsets in a log window: where an answer's text starts in its bytes,
// the offsets of its LF bytes, and the map from the text's lines to the
// file offsets where they start. Read from the answer's own bytes, so the
// offsets stay exact whatever the text holds (bytes that are not UTF-8
// included).
export var lpDecoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;

// Where the text's JSON string starts in an answer's bytes, after
// `,"text":"`; -1 when it is not there.
var LP_TEXT_KEY = [0x2c, 0x22, 0x74, 0x65, 0x78, 0x74, 0x22, 0x3a, 0x22];
function lpTextAt(b) {
  var first = LP_TEXT_KEY[0];
  for (var i = b.indexOf(first); i >= 0; i = b.indexOf(first, i + 1)) {
    var k = 1;
    while (k < LP_TEXT_KEY.length && b[i + k] === LP_TEXT_KEY[k]) k++;
    if (k === LP_TEXT_KEY.length) return i + k;
  }
  return -1;
}

// The file offsets of the LF bytes of a window, read from the answer as
// it came: every byte of the JSON string is one byte of the file, and
// every escape (\n, \", \\, \uXXXX and the like) stands for one byte too.
// The string ends at the first quotation mark that is not escaped.
export function lpScanLfs(b, start) {
  var i = lpTextAt(b);
  if (i < 0) return null;
  var end = b.indexOf(0x22, i);
  var lfs = [];
  var pos = start;
  for (;;) {
    var j = b.indexOf(0x5c, i);
    if (j < 0 || (end >= 0 && j > end)) break;
    pos += j - i;
    var e = b[j + 1];
    if (e === 0x6e) lfs.push(pos);
    i = j + (e === 0x75 ? 6 : 2);
    pos++;
    if (end >= 0 && end < i) end = b.indexOf(0x22, i);
  }
  return lfs;
}

// Reads a window's line starts in order, as its text is cut into blocks
// or rows: `take` consumes text[i, cut) (cut after an LF, or at the end)
// and gives the offsets of the lines that start in it.
export function LpMap(start, lfs) {
  this.start = start;
  this.lfs = lfs;
  this.k = 0;  // LFs consumed
}

LpMap.prototype.here = function () {
  return this.k ? this.lfs[this.k - 1] + 1 : this.start;
};

LpMap.prototype.take = function (text, i, cut) {
  var lines = [this.here()];
  for (var nl = text.indexOf('\n', i); nl >= 0 && nl < cut; nl = text.indexOf('\n', nl + 1)) {
    this.k++;
    if (nl + 1 < cut) lines.push(this.lfs[this.k - 1] + 1);
  }
  return lines;
};

// The offset of line i of a window's text (0: the window's start).
LpMap.prototype.line = function (i) {
  return i ? this.lfs[i - 1] + 1 : this.start;
};
