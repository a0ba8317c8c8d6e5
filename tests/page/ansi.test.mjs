// Terminal colours in job output (src/page/log/ansi.js): SGR sequences
// become spans with classes, every other escape sequence is dropped from
// view, a sequence cut at a chunk's end carries over to the next chunk,
// and one that runs past the longest a sequence may be hides nothing
// after it. Also the text with the sequences stripped, and the rest of a
// sequence at the start of a window cut inside it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AnsiReader, ansiCutTail, ansiStrip } from '../../src/page/log/ansi.js';

// The reader makes its nodes through `document`; here a small stand-in
// that collects them into a tree, which only this file sees.
function element(tag) {
  return {
    tag,
    className: '',
    textContent: '',
    title: '',
    attrs: {},
    children: [],
    setAttribute(k, v) {
      this.attrs[k] = String(v);
    },
    getAttribute(k) {
      return this.attrs[k];
    },
    appendChild(c) {
      this.children.push(c);
      return c;
    },
  };
}
globalThis.document = {
  createElement: element,
  createTextNode: (text) => ({ tag: '#text', text }),
};

// What a reader sees of `into`: runs of text with their classes ('' for
// plain text), runs of the same class joined; a zero-byte mark as
// ['lp-nul', its text, its name].
function shown(into) {
  const runs = [];
  for (const c of into.children) {
    if (c.tag === '#text' || (c.tag === 'span' && c.className !== 'lp-nul')) {
      assert.equal(c.children?.length ?? 0, 0, 'text only ever as text');
      const cls = c.tag === '#text' ? '' : c.className;
      const t = c.tag === '#text' ? c.text : c.textContent;
      assert.ok(t !== '', 'no empty node');
      const last = runs.at(-1);
      if (last && last.length === 2 && last[0] === cls) last[1] += t;
      else runs.push([cls, t]);
    } else {
      assert.equal(c.attrs.role, 'img');
      assert.equal(c.title, c.attrs['aria-label']);
      runs.push([c.className, c.textContent, c.attrs['aria-label']]);
    }
  }
  return runs;
}

function feedAll(chunks, reader = new AnsiReader()) {
  const into = element('div');
  for (const c of chunks) reader.feed(c, into);
  return shown(into);
}

const E = '\x1b';
const LIMIT = 4096;  // the longest a sequence may be, in characters

test('AnsiReader: colours and weights as classes, other sequences dropped', () => {
  // [what, text, runs shown]
  const cases = [
    ['plain', 'hello', [['', 'hello']]],
    ['empty', '', []],
    ['red, then reset', `${E}[31mred${E}[0m plain`, [['a-f1', 'red'], ['', ' plain']]],
    ['bold and red in one', `${E}[1;31mx`, [['a-f1 a-bo', 'x']]],
    ['bold, then red, then bold off', `${E}[1m${E}[31mx${E}[22my`, [['a-f1 a-bo', 'x'], ['a-f1', 'y']]],
    ['reset with no parameter', `${E}[31ma${E}[mb`, [['a-f1', 'a'], ['', 'b']]],
    ['reset with empty parameters', `${E}[31;1ma${E}[;mb`, [['a-f1 a-bo', 'a'], ['', 'b']]],
    ['reset then a colour in one', `${E}[1;31ma${E}[0;32mb`, [['a-f1 a-bo', 'a'], ['a-f2', 'b']]],
    ['default colours', `${E}[31;41ma${E}[39mb${E}[49mc`, [['a-f1 a-b1', 'a'], ['a-b1', 'b'], ['', 'c']]],
    ['bright colours', `${E}[97;100mx`, [['a-f15 a-b8', 'x']]],
    ['the edges of the colour ranges', `${E}[30ma${E}[37mb${E}[38mc${E}[90md${E}[98me`, [['a-f0', 'a'], ['a-f7', 'bc'], ['a-f8', 'de']]],
    ['dim, italic, underline and their ends', `${E}[2;3;4ma${E}[23mb${E}[24mc${E}[22md`, [['a-di a-it a-un', 'a'], ['a-di a-un', 'b'], ['a-di', 'c'], ['', 'd']]],
    ['256 colours: the first 16', `${E}[38;5;3ma${E}[48;5;12mb`, [['a-f3', 'a'], ['a-f3 a-b12', 'b']]],
    ['256 colours past 16 keep the colour', `${E}[31ma${E}[38;5;208mb${E}[1mc`, [['a-f1', 'ab'], ['a-f1 a-bo', 'c']]],
    ['true colour is passed over whole', `${E}[38;2;1;31;3;1mx`, [['a-bo', 'x']]],
    ['colons as separators', `${E}[38:5:1mx`, [['a-f1', 'x']]],
    ['an unknown parameter changes nothing', `${E}[31;58;7mx`, [['a-f1', 'x']]],
    ['CSI that is no SGR', `a${E}[2J${E}[1;2H${E}[Kb${E}[?25lc`, [['', 'abc']]],
    ['SGR parameters with another final byte', `${E}[31Kx`, [['', 'x']]],
    ['an SGR with a private marker', `${E}[?31mx`, [['', 'x']]],
    ['a CSI broken by a control byte: the byte is text', `${E}[31\x07x`, [['', '\x07x']]],
    ['OSC ended by BEL', `${E}]0;title\x07after`, [['', 'after']]],
    ['OSC ended by ESC \\', `${E}]8;;http://x/${E}\\link${E}]8;;${E}\\!`, [['', 'link!']]],
    ['DCS, SOS, PM and APC strings', `a${E}Pq${E}\\b${E}Xs\x07c${E}^p\x07d${E}_a${E}\\e`, [['', 'abcde']]],
    ['two-byte sequences', `a${E}(Bb${E}=c${E}7d${E}#8e`, [['', 'abcde']]],
    ['an ESC that starts nothing is hidden alone', `a${E}\x01b`, [['', 'a\x01b']]],
    ['a zero byte', 'a\0b', [['', 'a'], ['lp-nul', '\u2400', 'zero byte'], ['', 'b']]],
    ['a run of zero bytes is one mark', '\0\0\0x', [['lp-nul', '\u2400\u00d73', '3 zero bytes'], ['', 'x']]],
    ['zero bytes in colour', `${E}[31ma\0\0b`, [['a-f1', 'a'], ['lp-nul', '\u2400\u00d72', '2 zero bytes'], ['a-f1', 'b']]],
    ['markup is text', '<b>&amp;</b>', [['', '<b>&amp;</b>']]],
  ];
  for (const [what, text, runs] of cases) assert.deepEqual(feedAll([text]), runs, what);
});

test('AnsiReader: a sequence cut between chunks, at every character of it', () => {
  // [text, runs shown]
  const cases = [
    [`a${E}[1;31mb${E}[0mc`, [['', 'a'], ['a-f1 a-bo', 'b'], ['', 'c']]],
    [`a${E}]0;title\x07b`, [['', 'ab']]],
    [`a${E}]8;;u${E}\\b`, [['', 'ab']]],
    [`a${E}(Bb`, [['', 'ab']]],
    [`a${E}[38;5;9mb`, [['', 'a'], ['a-f9', 'b']]],
  ];
  for (const [text, runs] of cases) {
    assert.deepEqual(feedAll([text]), runs, JSON.stringify(text));
    for (let k = 1; k < text.length; k++) {
      assert.deepEqual(feedAll([text.slice(0, k), text.slice(k)]), runs, `${JSON.stringify(text)} cut at ${k}`);
    }
    // One character at a time.
    assert.deepEqual(feedAll([...text]), runs, `${JSON.stringify(text)} a character at a time`);
  }
  // The colour in force carries over too.
  assert.deepEqual(feedAll([`${E}[32m`, 'x', 'y']), [['a-f2', 'xy']]);
  // A cut (a window that starts inside the file) drops what was pending.
  const r = new AnsiReader();
  const into = element('div');
  r.feed(`a${E}[3`, into);
  r.cutStart();
  r.feed('1mb', into);
  assert.deepEqual(shown(into), [['', 'a1mb']]);
});

test('AnsiReader: a sequence longer than the limit is broken, and hides nothing after it', () => {
  const sgr = (n) => `${E}[${'0'.repeat(n - 4)}1m`;  // n characters, ESC to m
  // [what, chunks, runs shown]
  const cases = [
    ['an SGR of the longest length', [sgr(LIMIT), 'x'], [['a-bo', 'x']]],
    ['an SGR one longer', [sgr(LIMIT + 1) + 'x'], [['', sgr(LIMIT + 1).slice(2) + 'x']]],
    ['an SGR one longer, in chunks', [sgr(LIMIT + 1).slice(0, 1000), sgr(LIMIT + 1).slice(1000), 'x'], [['', sgr(LIMIT + 1).slice(2) + 'x']]],
    ['an OSC that never ends', ['before\n', `${E}]0;${'x'.repeat(5000)}`, '\nafter'], [['', `before\n0;${'x'.repeat(5000)}\nafter`]]],
    // Short of the limit it may yet end: nothing is shown until it does.
    ['an OSC short of the limit waits', [`${E}]0;${'x'.repeat(LIMIT - 4)}`], []],
    ['and ends at the limit', [`${E}]0;${'x'.repeat(LIMIT - 5)}`, '\x07y'], [['', 'y']]],
    ['or one past it', [`${E}]0;${'x'.repeat(LIMIT - 4)}`, '\x07y'], [['', `0;${'x'.repeat(LIMIT - 4)}\x07y`]]],
    ['intermediates of a two-byte sequence past the limit: the ESC alone is hidden', [`${E}${' '.repeat(LIMIT)}z`], [['', ' '.repeat(LIMIT) + 'z']]],
  ];
  for (const [what, chunks, runs] of cases) assert.deepEqual(feedAll(chunks), runs, what);
});

test('ansiStrip: the text with every escape sequence removed', () => {
  // [text, stripped]
  const cases = [
    ['plain', 'plain'],
    [`${E}[1;31mred${E}[0m`, 'red'],
    [`a${E}[2Jb${E}[?25lc`, 'abc'],
    [`a${E}]0;title\x07b`, 'ab'],
    [`a${E}]8;;u${E}\\b`, 'ab'],
    [`a${E}]0;never ends`, 'a'],
    [`a${E}]0;t${E}[31mb`, 'ab'],
    [`a${E}(Bb${E}=c`, 'abc'],
    [`a${E}`, 'a'],
    [`a${E}\x01b`, 'a\x01b'],
    [`${E}${E}[31mx`, 'x'],
    [42, '42'],
  ];
  for (const [text, want] of cases) assert.equal(ansiStrip(text), want, JSON.stringify(text));
});

test('ansiCutTail: the rest of a sequence at the start of a cut window', () => {
  // [text from the cut, characters dropped]
  const cases = [
    ['plain text\n', 0],
    ['', 0],
    // The end of a string sequence: up to BEL, or ESC \, on the first line
    // and before any other ESC.
    ['title\x07rest', 6],
    [';;http://x/\x1b\\link', 13],
    ['\x07', 1],
    ['abc\nx\x07', 0],
    [`abc${E}[31mdef\x07`, 0],
    ['x'.repeat(LIMIT) + '\x07', 0],
    ['x'.repeat(LIMIT - 1) + '\x07', LIMIT],
    // The end of an SGR whose parameters carry a separator.
    ['5;208mX', 6],
    ['[1;31mX', 6],
    [':5:1mX', 5],
    ['31mX', 0],
    // The end of a sequence the text holds elsewhere.
    [`31mred\n${E}[31mmore`, 3],
    [`mred\n${E}[31mmore`, 1],
    [`[31mx\n${E}[31m`, 4],
    [`1;31mx ${E}[1;31m`, 5],
    [`2Kx\n${E}[2K`, 2],
    [`Bx\n${E}(B`, 1],
    // Letters no sequence in the text ends with are text.
    [`31mred\n${E}[32m`, 0],
    ['mred\nplain', 0],
  ];
  for (const [text, want] of cases) assert.equal(ansiCutTail(text), want, JSON.stringify(text));
});
