// Filter mode's lines (src/page/log/grep_lines.js): a grep answer's lines
// with their byte lengths read from the answer's bytes, answers put one
// after another into one run with the gaps between their lines (lines
// sent twice shown once, an open last line taking its own place), where
// the next request goes on, the words of gaps and cut lines, and the count.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  GREP_CUT_NOTE,
  grepAdd,
  grepCountText,
  grepGapText,
  grepHolds,
  grepLinesOf,
  grepRawLengths,
  grepRun,
  grepTail,
} from '../../src/page/log/grep_lines.js';

// A line's bytes as the node writes them into its answer's string.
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

// The node's answer with these [offset, bytes, cut] lines.
function answer(lines, next = null) {
  const put = (s) => [...Buffer.from(s)];
  const out = put('{"ok":true,"id":"job-1","state":"running","bytes":999,"lines":[');
  lines.forEach(([off, bytes, cut], i) => {
    out.push(...put(`${i ? ',' : ''}[${off},"`), ...escaped(bytes), ...put(cut ? '",true]' : '"]'));
  });
  out.push(...put(`],"next":${next}}\n`));
  return Uint8Array.from(out);
}

test('grepRawLengths: each text in bytes of the file, whatever it holds', () => {
  // [what, the lines' bytes, the lengths]
  const cases = [
    ['no lines', [], []],
    ['plain', [Buffer.from('hello')], [5]],
    ['escapes count one byte each', [Buffer.from('a"b\\c\td\x01\x00')], [9]],
    ['UTF-8', [Buffer.from('é€😀')], [9]],
    ['bytes that are not UTF-8', [Buffer.from([0xff, 0xc3, 0x41])], [3]],
    ['an empty line among others', [Buffer.from('x'), Buffer.from(''), Buffer.from('yz')], [1, 0, 2]],
    ['a text holding "lines":[ and ]', [Buffer.from('"lines":[ ] ],[')], [15]],
  ];
  for (const [what, texts, lens] of cases) {
    const b = answer(texts.map((t, i) => [i * 100, t, i === 0]));
    assert.deepEqual(grepRawLengths(b), lens, what);
  }
  assert.equal(grepRawLengths(Buffer.from('{"ok":true,"matches":[1,2]}')), null, 'not a grep answer');
  assert.equal(grepRawLengths(Buffer.from('{"lines":[[1,"ab')), null, 'cut short');
});

test('grepLinesOf: lines with their lengths and cut marks; odd entries left out', () => {
  const text = 'a\uFFFDb';  // a byte that is not UTF-8, decoded
  assert.deepEqual(grepLinesOf([[0, text], [10, 'x', true]], [3, 1]), [
    { off: 0, len: 3, text, cut: false },
    { off: 10, len: 1, text: 'x', cut: true },
  ]);
  // Without the bytes' lengths (or with lengths that do not agree): the
  // texts' UTF-8 lengths.
  assert.deepEqual(grepLinesOf([[0, 'é😀']], null), [{ off: 0, len: 6, text: 'é😀', cut: false }]);
  assert.deepEqual(grepLinesOf([[0, 'ab']], [1, 2]), [{ off: 0, len: 2, text: 'ab', cut: false }]);
  assert.deepEqual(grepLinesOf([['0', 'a'], [1], null, [2, 'b', 1]], null), [{ off: 2, len: 1, text: 'b', cut: false }]);
  assert.deepEqual(grepLinesOf(undefined, null), []);
});

const L = (off, text, cut = false) => ({ off, len: Buffer.byteLength(text), text, cut });
// An item as a short text: "gap N", "gap N cut", the line's text, or
// "again TEXT".
const brief = (items) =>
  items.map((it) => ('gap' in it ? `gap ${it.gap}${it.cut ? ' cut' : ''}` : 'line' in it ? it.line.text : `again ${it.again.text}`));

test('grepAdd: answers as one run, the gaps between lines marked, nothing shown twice', () => {
  // [what, answers as [lines, size, next], the items of each, where the next request goes on]
  const cases = [
    ['lines one after another from the start', [[[L(0, 'a'), L(2, 'b')], 4, null]], [['a', 'b']], 4],
    ['a gap at the start and between', [[[L(10, 'a'), L(20, 'b')], 30, null]], [['gap 10', 'a', 'gap 8', 'b']], 30],
    ['nothing found', [[[], 500, null]], [[]], 500],
    [
      'a later answer goes on after the last line, its repeated lines left out',
      [
        [[L(0, 'a'), L(2, 'b')], 100, 4],
        [[L(2, 'b'), L(4, 'c'), L(50, 'd')], 100, null],
      ],
      [['a', 'b'], ['c', 'gap 44', 'd']],
      100,
    ],
    [
      'CR LF: one byte more than an LF joins lines, while no line ended in LF alone',
      [[[L(0, 'a'), L(3, 'b'), L(6, 'c')], 9, null]],
      [['a', 'b', 'c']],
      9,
    ],
    [
      'LF alone seen: one byte more is an empty line',
      [[[L(0, 'a'), L(2, 'b'), L(5, 'c')], 7, null]],
      [['a', 'b', 'gap 1', 'c']],
      7,
    ],
    [
      'a cut line: the gap after it begins with its rest',
      [[[L(0, 'x'.repeat(4096), true), L(9000, 'b')], 9002, null]],
      [['x'.repeat(4096), 'gap 4904 cut', 'b']],
      9002,
    ],
    [
      'a cut line at the start of a later answer is the same line: left out',
      [
        [[L(0, 'x'.repeat(4096), true)], 100000, 70000],
        [[L(0, 'x'.repeat(4096), true), L(70000, 'y')], 100000, null],
      ],
      [['x'.repeat(4096)], ['gap 65904 cut', 'y']],
      100000,
    ],
    [
      'an open last line (no LF at the end): asked for again, and put in its place when it grew',
      [
        [[L(0, 'a'), L(2, 'b')], 3, null],
        [[L(2, 'b more')], 9, null],
        [[L(2, 'b more'), L(9, 'c')], 11, null],
      ],
      [['a', 'b'], ['again b more'], ['c']],
      11,
    ],
    [
      'an open last line that did not change is not drawn again',
      [
        [[L(0, 'a')], 1, null],
        [[L(0, 'a')], 1, null],
      ],
      [['a'], []],
      0,
    ],
  ];
  for (const [what, answers, want, from] of cases) {
    const run = grepRun();
    let at = 0;
    const got = answers.map(([lines, size, next]) => {
      const items = brief(grepAdd(run, lines, size, next, at));
      at = run.from;
      return items;
    });
    assert.deepEqual(got, want, what);
    assert.equal(run.from, from, `${what}: where the next request goes on`);
  }
});

test('grepAdd: a matching line still owed context after it is asked for again', () => {
  // [what, context, answers as [lines, size, next], where each next request goes on]
  const W = (off) => L(off, 'WARN x');  // 6 bytes and an LF
  const I = (off) => L(off, 'info x');
  const cases = [
    ['at the end of the file: from the match, whose context may come', 2, [[[W(0), I(7)], 14, null]], [0]],
    ['its context complete: from the end', 2, [[[W(0), I(7), I(14)], 100, null]], [100]],
    ['no context asked for: from the end', 0, [[[W(0)], 7, null]], [7]],
    [
      'the file grew: the match comes again and is left out, its context shown',
      1,
      [
        [[W(0)], 7, null],
        [[W(0), I(7)], 14, null],
      ],
      [0, 14],
    ],
    [
      'an answer that ended before the context: from the match, which lies past where it was asked from',
      1,
      [
        [[W(0)], 1000, 500],
        [[W(510)], 1000, 900],
        [[W(510), I(517)], 1000, null],
      ],
      [500, 510, 1000],
    ],
    [
      'never back to where the answer was asked from: the request moves on',
      1,
      [[[W(0)], 1000, 500]],
      [500],
    ],
  ];
  for (const [what, ctx, answers, froms] of cases) {
    const run = grepRun('warn', ctx);
    let at = 0;
    const got = answers.map(([lines, size, next]) => {
      grepAdd(run, lines, size, next, at);
      at = run.from;
      return at;
    });
    assert.deepEqual(got, froms, what);
  }
});

test('grepTail: the bytes after the last line up to where the scan is', () => {
  const run = grepRun();
  assert.equal(grepTail(run, 0), 0, 'an empty file');
  assert.equal(grepTail(run, 700), 700, 'nothing found yet');
  grepAdd(run, [L(10, 'abc')], 100, 50);
  assert.equal(grepTail(run, 50), 36);
  assert.equal(grepTail(run, 14), 0, 'the line ends the file');
  grepAdd(run, [L(60, 'd'.repeat(4096), true)], 9000, null);
  assert.equal(grepTail(run, 9000), 9000 - 60 - 4096, 'after a cut line: from the end of what was sent');
  const open = grepRun();
  grepAdd(open, [L(0, 'a')], 1, null);
  assert.equal(grepTail(open, 1), 0, 'an open last line');
});

test('the words: gaps, the cut mark, the lines that hold the text, the count', () => {
  const fmt = (n) => `${n} B`;
  // [bytes, after a cut line, the words]
  const gaps = [
    [4211, false, '\u2026 4211 B without a match \u2026'],
    [1, false, '\u2026 an empty line \u2026'],
    [12000, true, '\u2026 12000 B to the next line shown, the rest of the cut line included \u2026'],
  ];
  for (const [bytes, cut, want] of gaps) assert.equal(grepGapText(bytes, cut, fmt), want);
  assert.match(GREP_CUT_NOTE, /4 KiB/);

  // [line, text searched for, holds it]: ASCII case ignored, as on the node
  const holds = [
    ['2024 WARN disk', 'warn', true],
    ['2024 warn disk', 'WARN', true],
    ['ÉCOLE', 'école', false],
    ['context', 'warn', false],
  ];
  for (const [text, q, want] of holds) assert.equal(grepHolds(text, q), want, `${text} / ${q}`);

  // [matching lines, whole file read, a request on its way, the words]
  const counts = [
    [12, true, false, '12 lines'],
    [1, true, false, '1 line'],
    [0, true, false, '0 lines'],
    [12, false, true, '12+ lines, reading\u2026'],
    [12, false, false, '12+ lines'],
  ];
  for (const [n, whole, reading, want] of counts) assert.equal(grepCountText(n, whole, reading), want);
});
