// Byte offsets of a log window's lines (src/page/log/offsets.js): the
// page reads a window answer's bytes, finds in them the file offsets of
// the window's LF bytes (lpScanLfs), and keeps those only when they agree
// one for one with the LFs of the decoded text (log/nav.js, lpGet); the
// pane's blocks then take their lines' offsets from an LpMap as it cuts
// the text (log/pane.js, lpLogBlocks and lpMark).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LpMap, lpDecoder, lpScanLfs } from '../../src/page/log/offsets.js';

// A window's bytes as the node writes them into its answer's string: a
// control byte as \u00XX, except LF, CR and tab (\n, \r, \t); a quotation
// mark and a backslash escaped; every other byte as it is, whatever it
// is (the node passes a log's bytes on unchecked).
function escaped(bytes) {
  const out = [];
  const put = (s) => out.push(...Buffer.from(s, 'latin1'));
  for (const c of bytes) {
    if (c === 0x0a) put('\\n');
    else if (c === 0x0d) put('\\r');
    else if (c === 0x09) put('\\t');
    else if (c === 0x22) put('\\"');
    else if (c === 0x5c) put('\\\\');
    else if (c < 0x20) put('\\u00' + c.toString(16).padStart(2, '0'));
    else out.push(c);
  }
  return out;
}

// The node's answer for the window `bytes` at file offset `start`.
function windowAnswer(bytes, start, fileSize) {
  const head = `{"ok":true,"id":"job-1","state":"running","truncated":${start > 0},"bytes":${fileSize},"start":${start},"text":"`;
  const tail = `","end":${start + bytes.length}}\n`;
  return Uint8Array.from([...Buffer.from(head), ...escaped(bytes), ...Buffer.from(tail)]);
}

// What lpGet makes of an answer: its members, with `lfs` when the bytes'
// LFs and the text's agree.
function read(b) {
  const d = JSON.parse(lpDecoder.decode(b));
  const lfs = lpScanLfs(b, d.start);
  const n = d.text.split('\n').length - 1;
  if (lfs && lfs.length === n) d.lfs = lfs;
  return d;
}

// The offsets of the lines of `text` as the pane's blocks take them:
// blocks of about `size` characters, each ending after an LF (or at the
// text's end).
function blockLines(map, text, size) {
  const lines = [];
  for (let i = 0; i < text.length; ) {
    let cut = text.indexOf('\n', Math.min(i + size, text.length) - 1);
    cut = cut < 0 ? text.length : cut + 1;
    lines.push(...map.take(text, i, cut));
    i = cut;
  }
  return lines;
}

const bytesOf = (s) => [...Buffer.from(s, 'utf8')];
const E = 2 ** 40;  // a window far into a large file

// [what, the window's bytes, its start, the file offsets of its LFs]
const windows = [
  ['lines', bytesOf('a\nbb\nccc\n'), 0, [1, 4, 8]],
  ['no LF', bytesOf('abc'), 0, []],
  ['only LFs', bytesOf('\n\n\n'), 0, [0, 1, 2]],
  ['an empty window', [], 5, []],
  ['CRLF', bytesOf('a\r\nb\r\n'), 0, [2, 5]],
  ['a CR alone', bytesOf('a\rb\n'), 10, [13]],
  ['from the middle of the file', bytesOf('x\nyyyy\nzz'), 3, [4, 9]],
  ['far into a large file', bytesOf('tail\nend'), E, [E + 4]],
  ['multi-byte characters', bytesOf('é\n😀\n€x\n'), 0, [2, 7, 12]],
  ['a character cut at the start', [0x82, 0xac, 0x0a, 0x61, 0x0a], 1, [3, 5]],
  ['a character cut at the end', [0x61, 0x0a, 0xe2, 0x82], 0, [1]],
  ['bytes that are no UTF-8, next to LFs', [0xe2, 0x0a, 0xff, 0x0a, 0xc3, 0x28, 0x0a, 0xf0, 0x9f, 0x0a], 0, [1, 3, 6, 9]],
  ['escapes, one byte each', bytesOf('a"b\\c\td\x1be\x00f\x7fg\nh\n'), 100, [113, 115]],
  ['a backslash and an n', bytesOf('a\\nb\n'), 0, [4]],
  ['a backslash before an LF', bytesOf('a\\\nb'), 0, [2]],
  ['ending in a backslash', bytesOf('a\nb\\'), 0, [1]],
  ['ending in a quotation mark', bytesOf('a\nb"'), 0, [1]],
  ['quotation marks and backslashes in runs', bytesOf('\\\\"\\"\n"\\\n'), 0, [5, 8]],
  // Each control byte but LF, then an LF: 31 pairs, over and over.
  ['control bytes in a run', [...Array(310)].flatMap((_, i) => [(i % 31) + ((i % 31) >= 10), 0x0a]), 7, [...Array(310)].map((_, i) => 7 + 2 * i + 1)],
];

test('lpScanLfs: the file offsets of a window\'s LFs, from the answer\'s bytes', () => {
  for (const [what, bytes, start, lfs] of windows) {
    const b = windowAnswer(bytes, start, start + bytes.length + 3);
    assert.deepEqual(lpScanLfs(b, start), lfs, what);
    // And they are what the page keeps: as many as the text has LFs.
    assert.deepEqual(read(b).lfs, lfs, `${what}: kept`);
  }
  // An answer without the text's member: nothing to go by.
  for (const a of ['{"ok":false,"error":"no such job"}', '{"text":"a\\nb"}', '{"ok":true,"texts":"a\\n"}', '']) {
    assert.equal(lpScanLfs(Uint8Array.from(Buffer.from(a)), 0), null, a);
  }
});

test('LpMap: each line\'s offset, however the pane cuts the text into blocks', () => {
  for (const [what, bytes, start, lfs] of windows) {
    const d = read(windowAnswer(bytes, start, start + bytes.length));
    // Every line that starts in the window, at its file offset.
    const want = [start, ...lfs.map((x) => x + 1).filter((x) => x < start + bytes.length)];
    if (!bytes.length) want.length = 0;
    for (const size of [1, 2, 5, 1 << 20]) {
      assert.deepEqual(blockLines(new LpMap(d.start, d.lfs), d.text, size), want, `${what}, blocks of ${size}`);
    }
    const map = new LpMap(d.start, d.lfs);
    assert.deepEqual(
      d.text.split('\n').map((_, i) => map.line(i)),
      [start, ...lfs.map((x) => x + 1)],
      `${what}: line(i)`
    );
  }
});

test('LpMap: a window joined to the first line shown after it', () => {
  // The text before a window's first line is drawn again with that line,
  // as one stream (log/pane.js): the earlier window's LFs, then the LF
  // that ends the first line shown.
  const file = bytesOf('one\ntwo é\nthree 😀 and\nfour\nfive\n');
  // [the earlier window's start, where the later one starts]
  const cuts = [[0, 4], [0, 10], [4, 13], [2, 21], [0, 0], [11, 17]];
  for (const [s, e] of cuts) {
    const earlier = read(windowAnswer(file.slice(s, e), s, file.length));
    const later = read(windowAnswer(file.slice(e), e, file.length));
    const raw = later.text.slice(0, later.text.indexOf('\n') + 1);
    const both = new LpMap(earlier.start, earlier.lfs.concat(later.lfs.slice(0, 1)));
    const text = earlier.text + raw;
    const want = [s];
    for (let i = s; i < file.indexOf(0x0a, e); i++) if (file[i] === 0x0a) want.push(i + 1);
    assert.deepEqual(blockLines(both, text, 3), want, `${s} to ${e}`);
  }
});
