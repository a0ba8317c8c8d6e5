// What the page tells of jobs that end (src/page/notify/rules.js): the
// watches as kept in the browser, which watched jobs ended or left the
// list, which jobs newly failed, and the words of each.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  endText, failStep, failSummary, tabTitle, watchFormat, watchKey, watchParse, watchStep,
} from '../../src/page/notify/rules.js';

test('the watches kept per node, without the query (and the password in it)', () => {
  assert.equal(watchKey('http://a:8080', '/plugins/runner'), 'runner_watch http://a:8080/plugins/runner');
  assert.notEqual(watchKey('http://a', '/n1/plugins/runner'), watchKey('http://a', '/n2/plugins/runner'));
  assert.notEqual(watchKey('http://a', '/p'), watchKey('https://a', '/p'));
  const w = { jobs: [{ id: 'j1', state: 'running' }, { id: 'j2', state: 'queue' }], all: true };
  const t = watchFormat(w);
  assert.equal(t, '{"v":1,"jobs":[["j1","running"],["j2","queue"]],"all":true}');
  assert.deepEqual(watchParse(t), w);
  // What another version, a hand or a broken write left reads as none,
  // or as the part that makes sense.
  const cases = [
    [null, []],
    ['', []],
    ['{', []],
    ['[]', []],
    ['{"v":2,"jobs":[["j1","running"]]}', []],
    ['{"v":1}', []],
    ['{"v":1,"jobs":{"j1":1}}', []],
    ['{"v":1,"jobs":[["j1"],[7,"x"],[""],"j3",["j1","queue"],["j4",{}]]}', [{ id: 'j1', state: '' }, { id: 'j4', state: '' }]],
  ];
  for (const [text, jobs] of cases) assert.deepEqual(watchParse(text), { jobs, all: false }, String(text));
  assert.equal(watchParse('{"v":1,"jobs":[],"all":"yes"}').all, false);
});

test('watched jobs that ended or left the list are told once, the others go on', () => {
  const list = {
    q: { id: 'q', state: 'queue' },
    r: { id: 'r', state: 'running' },
    d: { id: 'd', state: 'done', outcome: 'ok' },
    f: { id: 'f', state: 'failed', outcome: 'failed', reason: 'tool crashed (exit 139)' },
    k: { id: 'k', state: 'killed' },
    odd: 'not a job',
  };
  const find = (id) => list[id] ?? null;
  const watches = ['q', 'r', 'd', 'f', 'k', 'gone', 'odd'].map((id) => ({ id, state: 'queue' }));
  const r = watchStep(watches, find);
  assert.deepEqual(r.keep, [{ id: 'q', state: 'queue' }, { id: 'r', state: 'running' }]);
  assert.equal(r.moved, true);
  assert.deepEqual(r.ended.map((e) => e.id), ['d', 'f', 'k', 'gone', 'odd']);
  assert.deepEqual(r.ended.map((e) => endText(e.id, e.job, e.last)), [
    'd done: ok',
    'f failed: tool crashed (exit 139)',
    'k killed',
    'gone left the list (last seen queue)',
    'odd left the list (last seen queue)',
  ]);
  assert.equal(watchStep([{ id: 'r', state: 'running' }], find).moved, false);
  // The words as the detail cell has them.
  const words = [
    [{ state: 'failed', outcome: 'failed', reason: 'timeout' }, 'j failed: timeout'],
    [{ state: 'failed', outcome: 'error', reason: 'timeout' }, 'j failed: error/timeout'],
    [{ state: 'failed', outcome: 'error' }, 'j failed: error'],
    [{ state: 'killed', reason: 'by hand' }, 'j killed: by hand'],
    [{ state: 'done', outcome: 0, reason: {} }, 'j done: 0'],
  ];
  for (const [j, t] of words) assert.equal(endText('j', j, ''), t);
  assert.equal(endText('j', null, ''), 'j left the list');
});

test('new failures: against the state each job had, a job first seen failed not counted', () => {
  const keys = ['a', 'b', 'c', 'd'];
  let s = failStep(new Map(), keys, [{ state: 'running' }, { state: 'failed' }, { state: 'queue' }, null]).seen;
  assert.deepEqual([...s], [['a', 'running'], ['b', 'failed'], ['c', 'queue']]);
  // a fails, b stays failed, c is killed, e comes in failed, f running.
  let r = failStep(s, ['a', 'b', 'c', 'e', 'f'], [{ state: 'failed' }, { state: 'failed' }, { state: 'killed' }, { state: 'failed' }, { state: 'running' }]);
  assert.deepEqual(r.fresh, [0, 2]);
  // f, first seen running, now fails: it counts; e does not again, and a
  // failed job retried and failing again counts again.
  r = failStep(r.seen, ['e', 'f', 'a'], [{ state: 'failed' }, { state: 'killed' }, { state: 'queue' }]);
  assert.deepEqual(r.fresh, [1]);
  r = failStep(r.seen, ['a'], [{ state: 'failed' }]);
  assert.deepEqual(r.fresh, [0]);
  assert.deepEqual([...r.seen.keys()], ['a'], 'jobs gone from the list are forgotten');
});

test('the summary of one list\u2019s new failures, and the tab\u2019s title', () => {
  const f = (state, reason) => ({ state, outcome: state, reason });
  const cases = [
    [['j1'], [f('failed', 'exit 1')], 'j1 failed: exit 1'],
    [['j1', 'j2'], [f('failed'), f('failed')], '2 jobs failed: j1, j2'],
    [['j1', 'j2', 'j3'], [f('killed'), f('killed'), f('killed')], '3 jobs were killed: j1, j2, j3'],
    [['j1', 'j2', 'j3', 'j4'], [f('failed'), f('killed'), f('failed'), f('failed')], '4 jobs failed or were killed: j1, j2, j3 \u2026'],
  ];
  for (const [ids, jobs, t] of cases) assert.equal(failSummary(ids, jobs), t);
  assert.equal(tabTitle(0, '', 'runner'), 'runner');
  assert.equal(tabTitle(3, '', 'runner'), '(3) Runner jobs');
  assert.equal(tabTitle(0, 'j0031 failed', 'runner'), 'j0031 failed \u00b7 Runner jobs');
  assert.equal(tabTitle(1, 'j0031 done', 'runner'), '(1) j0031 done \u00b7 Runner jobs');
});
