// The page's text helpers and the id rule (src/page/shell/text.js): what
// a cell shows of whatever a field holds, and which ids an action may
// name (1 to 400 bytes of letters, digits, "_", "-" and ".", other than
// "." and "..").
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { actionProblem, actionQuery, asNumber, asText, dur, esc, idProblem, idRefusal, raw, stateEnded, text, two } from '../../src/page/shell/text.js';

const throwing = { toString() { throw new Error('no'); }, valueOf() { throw new Error('no'); } };
const deep = JSON.parse('['.repeat(5000) + ']'.repeat(5000));

test('asText and asNumber: a field read as text and as a number', () => {
  // [value, as text, as a number]
  const cases = [
    ['a', 'a', NaN],
    ['', '', 0],
    [' 12 ', ' 12 ', 12],
    ['0x10', '0x10', 16],
    ['1e400', '1e400', Infinity],
    [5, '5', 5],
    [-0, '0', -0],
    [1e21, '1e+21', 1e21],
    [0.1, '0.1', 0.1],
    [true, 'true', 1],
    [false, 'false', 0],
    [null, '', NaN],
    [undefined, '', NaN],
    [{}, '', NaN],
    [[], '', NaN],
    [[7], '', NaN],
    [throwing, '', NaN],
    [Object.create(null), '', NaN],
    [deep, '', NaN],
  ];
  for (const [v, t, n] of cases) {
    assert.equal(asText(v), t, `asText of ${String(t)}`);
    assert.equal(text(v), t);
    assert.ok(Object.is(asNumber(v), n), `asNumber of ${t}: ${asNumber(v)}`);
  }
});

test('esc and raw: escaped text, and values as the runner gave them', () => {
  // [value, esc, raw]
  const cases = [
    ['plain', 'plain', 'plain'],
    ['<a href="x">&amp;</a>', '&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;', '&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'],
    ["it's", "it's", "it's"],
    ['', '', ''],
    // 0 and false: empty as text, written as given by raw.
    [0, '', '0'],
    [-0, '', '0'],
    [false, '', 'false'],
    [5, '5', '5'],
    [true, 'true', 'true'],
    [null, '', ''],
    [undefined, '', ''],
    [{}, '', ''],
    [['<b>'], '', ''],
    [throwing, '', ''],
  ];
  for (const [v, e, r] of cases) {
    assert.equal(esc(v), e, `esc of ${JSON.stringify(v)}`);
    assert.equal(raw(v), r, `raw of ${JSON.stringify(v)}`);
  }
});

test('dur and two: a duration in minutes and seconds, or hours and minutes', () => {
  // [seconds, shown]
  const cases = [
    [0, '0m00s'],
    [9, '0m09s'],
    [59, '0m59s'],
    [59.99, '0m59s'],
    [60, '1m00s'],
    [3599, '59m59s'],
    [3600, '1h00m'],
    [3659, '1h00m'],
    [3660, '1h01m'],
    [359999, '99h59m'],
    [360000, '100h00m'],
    ['90', '1m30s'],
    [true, '0m01s'],
    // Nothing to show: no time at all.
    [-5, '0m00s'],
    [-0.5, '0m00s'],
    [null, '0m00s'],
    [undefined, '0m00s'],
    ['long', '0m00s'],
    [Infinity, '0m00s'],
    [[90], '0m00s'],
  ];
  for (const [s, want] of cases) assert.equal(dur(s), want, `dur of ${JSON.stringify(s)}`);
  assert.deepEqual([0, 9, 10, 59].map(two), ['00', '09', '10', '59']);
});

test('the id rule: what is wrong with an id, and what an action may name', () => {
  const RULE = ' (only letters, digits, "_", "-" and "." are taken)';
  // [id, what is wrong with it ('' for none)]
  const cases = [
    ['a', ''],
    ['Job_1-2.3', ''],
    ['...', ''],
    ['.a', ''],
    ['a..b', ''],
    ['x'.repeat(400), ''],
    ['x'.repeat(401), 'it is longer than 400 bytes'],
    ['x'.repeat(400) + '\0', 'it is longer than 400 bytes'],
    ['', 'it is empty'],
    [undefined, 'it is empty'],
    [5, 'it is empty'],
    ['.', 'it is "."'],
    ['..', 'it is ".."'],
    ['a\0b', 'it holds a zero byte' + RULE],
    ['\0', 'it holds a zero byte' + RULE],
    ['x'.repeat(399) + '\0', 'it holds a zero byte' + RULE],
    ['a\nb', 'it holds a control character' + RULE],
    ['a\x1f', 'it holds a control character' + RULE],
    ['a\x7f', 'it holds a control character' + RULE],
    ['a b', 'it holds a space' + RULE],
    ['é', 'it holds a character outside ASCII' + RULE],
    ['a\u0080', 'it holds a character outside ASCII' + RULE],
    ['a\ud800', 'it holds a character outside ASCII' + RULE],
    ['a/b', 'it holds "/"' + RULE],
    ['a#2', 'it holds "#"' + RULE],
    ['a&id=b', 'it holds "&"' + RULE],
    ['a+b', 'it holds "+"' + RULE],
    ['a%00', 'it holds "%"' + RULE],
    // The first byte the node would not take is the one named.
    ['a b\0', 'it holds a space' + RULE],
  ];
  for (const [id, want] of cases) {
    const what = JSON.stringify(id)?.slice(0, 40);
    assert.equal(idProblem(id), want, what);
    assert.equal(idRefusal(id), want ? 'this id cannot be acted on: ' + want : '', what);
    // Nothing is sent for an id the rule refuses.
    assert.equal(actionQuery('kill', id), want ? null : 'action=kill&id=' + id, what);
  }
});

test('actionQuery and actionProblem: what an action sends, and why it cannot', () => {
  // [action, id, priority, query]
  const queries = [
    ['kill', 'a', undefined, 'action=kill&id=a'],
    ['jump', 'a', 3, 'action=jump&id=a&priority=3'],
    ['jump', 'a', 0, 'action=jump&id=a&priority=0'],
    ['jump', 'a', '1&id=b', 'action=jump&id=a&priority=1%26id%3Db'],
    ['jump', '..', 1, null],
  ];
  for (const [action, id, priority, want] of queries) assert.equal(actionQuery(action, id, priority), want, `${action} ${id} ${priority}`);

  // [action, job, why not ('' for none)]
  const cases = [
    ['kill', { id: 'a', state: 'queue' }, ''],
    ['kill', { id: 'a', state: 'starting' }, ''],
    ['kill', { id: 'a', state: 'running' }, ''],
    ['kill', { id: 'a', state: 'done' }, 'this job has ended (done)'],
    ['kill', { id: 'a', state: 'failed' }, 'this job has ended (failed)'],
    ['kill', { id: 'a', state: 'killed' }, 'this job has ended (killed)'],
    ['jump', { id: 'a', state: 'queue' }, ''],
    ['jump', { id: 'a', state: 'starting' }, 'this job is no longer queued (starting)'],
    ['jump', { id: 'a', state: 'running' }, 'this job is no longer queued (running)'],
    ['jump', { id: 'a', state: 'done' }, 'this job has ended (done)'],
    ['kill', { id: 'a', state: 'paused' }, 'this job is in no state the page knows (paused)'],
    ['kill', { id: 'a', state: 'constructor' }, 'this job is in no state the page knows (constructor)'],
    ['jump', { id: 'a', state: '__proto__' }, 'this job is in no state the page knows (__proto__)'],
    ['kill', { id: 'a' }, 'this job is in no state the page knows ()'],
    ['kill', { id: 'a', state: ['queue'] }, 'this job is in no state the page knows ()'],
    ['kill', { id: 5, state: 'queue' }, ''],
    ['kill', { state: 'queue' }, 'this id cannot be acted on: it is empty'],
    ['kill', { id: 'a b', state: 'done' }, 'this id cannot be acted on: it holds a space (only letters, digits, "_", "-" and "." are taken)'],
    ['kill', null, 'no such job in the list'],
    ['kill', 'a', 'no such job in the list'],
    ['kill', undefined, 'no such job in the list'],
  ];
  for (const [action, j, want] of cases) assert.equal(actionProblem(action, j), want, `${action} ${JSON.stringify(j)}`);
  assert.deepEqual(['queue', 'starting', 'running', 'done', 'failed', 'killed', 'x', ''].map(stateEnded), [false, false, false, true, true, true, false, false]);
});
