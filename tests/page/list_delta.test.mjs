// The list poll's changes (src/page/poll/worker.js, poll/scan.js and
// list/store.js): every list after the first reaches the page as what
// changed, and whatever changed, the page must end with the list it would
// have read whole: the jobs JSON.parse makes of the answer (fields in the
// same order, the same numbers, -0 included, no prototype set by a
// "__proto__" key), the keys keysOf gives them, the filter's text and
// the sort's columns of the whole list.
//
// The worker runs here as the page runs it: its own module, answering
// the page's messages through `self`, fetching the list from a real web
// server on 127.0.0.1; what it posts is copied (its buffers handed over)
// as a message between threads is; the page's store applies it as the
// page's poll does (poll/poll.js).
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { keysOf } from '../../src/page/list/columns.js';
import * as store from '../../src/page/list/store.js';
import { askWorker } from './lib/worker_here.mjs';
import { deltaOfText, plainOf, scanList } from '../../src/page/poll/scan.js';

let answerText = '';
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(answerText);
});
let url = '';

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}/?action=jobs`;
});
after(() => server.close());

// The page's side of the poll: the number of the last request and of the
// answer shown (what the worker compares with).
let seq = 0;
let shown = 0;

// One poll answered with `text`: the worker's message applied to the
// store as the page applies it; how it came ('delta', 'text' or
// 'unchanged') and, for a delta, which places it says changed.
async function poll(text) {
  answerText = text;
  const q = { n: ++seq, url, inPlayUrl: url + '&states=queue,starting,running', shown };
  const m = await askWorker(q);
  assert.equal(m.n, q.n);
  assert.ok(!m.failed, 'the worker got an answer');
  if (m.unchanged) return { kind: 'unchanged' };
  shown = m.n;
  if (m.delta) {
    const r = store.listApplyDelta(m.delta, false, () => false);
    store.listTakeCols(m.cols);
    return { kind: 'delta', touched: r.touched };
  }
  const d = JSON.parse(m.text);
  if (d && d.ok === true) {
    store.listReplace(d);
    store.listTakeCols(m.cols);
  }
  return { kind: 'text' };
}

// The first list, as a page that shows none yet asks for it.
async function first(text) {
  shown = 0;
  const r = await poll(text);
  assert.equal(r.kind, 'text', 'a first list comes whole');
}

// The store's jobs, keys, filter text and columns, read out: each job
// through job(i) (`one`), or the whole list at once.
function snapshot(one) {
  const jobs = one ? store.jobs.map((_, i) => store.job(i)) : store.settledJobs();
  const c = store.listCols;
  const cols =
    c &&
    Object.fromEntries(
      ['n', 'oldest', 'stateRanks', 'prioRanks', 'agentRanks', 'ageRanks', 'stateRank', 'prioRank', 'agentRank', 'ageRank'].map((k) => [
        k,
        ArrayBuffer.isView(c[k]) ? Array.from(c[k]) : c[k],
      ])
    );
  return { jobs: [...jobs], keys: [...store.keys], hay: [...store.hay], cols };
}

// What the page holds after `text` read whole.
async function wholeRead(text) {
  await first(text);
  return snapshot(false);
}

// `whole`: the list came whole, where the worker may send no columns
// (when it could not compare it with the last, say); the page then sorts
// from the jobs themselves.
function sameList(got, want, what, whole) {
  const parsed = JSON.parse(want.text).jobs;
  assert.deepStrictEqual(got.jobs, parsed, `${what}: the jobs`);
  assert.equal(JSON.stringify(got.jobs), JSON.stringify(parsed), `${what}: fields in order`);
  assert.deepEqual(got.keys, keysOf(parsed), `${what}: the keys`);
  assert.deepEqual(got.hay, want.hay, `${what}: the filter's text`);
  if (!(whole && got.cols === null)) assert.deepEqual(got.cols, want.cols, `${what}: the columns`);
}

// Where the worker's scan of `t` (its jobs read as `jobs`) stands, as the
// worker keeps it between answers: which jobs can take changes field by
// field.
function scanned(t, jobs) {
  const r = scanList(t, null, null);
  if (!r) return null;
  r.plain = Uint8Array.from(jobs, (j, i) => plainOf(r, i, j));
  return r;
}

// Whether the text comparison takes `next` on as a change of `prev`.
function inText(prev, next) {
  const a = scanned(prev, JSON.parse(prev).jobs);
  const b = a && scanList(next, null, a);
  return !!(b && deltaOfText(a, b, JSON.parse(prev).jobs));
}

const j = (id, extra = {}) => ({ id, state: 'running', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10, ...extra });
const doc = (jobs, head = {}) => JSON.stringify({ ok: true, now: 1900000000, counts: { running: jobs.length }, ...head, jobs });
// A list written out by hand: job texts in a list answer.
const raw = (jobs, head = '"now":1,') => `{"ok":true,${head}"jobs":[${jobs.join(',')}]}`;
const ab = (d) => raw([`{"id":"a","d":${d}}`, '{"id":"b","d":1}', '{"id":"c","d":1}']);
const av = (v) => raw([`{"id":"a","v":${v}}`, '{"id":"b","v":1}', '{"id":"c","v":1}']);

// [what changed, the list before, the list after, taken on by the text
// comparison, how the worker hands it over]. What the text comparison
// does not take on (a job added, dropped or moved, an id changed, a key
// of the answer written with an escape, a job that is no object) is
// compared job by job by key; what changed too much to say in less than
// the whole answer comes whole.
const cases = [
  ['a duration ticks', doc([j('a'), j('b')]), doc([j('a', { duration_s: 13 }), j('b')]), true, 'delta'],
  ['every duration, a state', doc([j('a'), j('b'), j('c')]), doc([j('a', { duration_s: 11 }), j('b', { duration_s: 11, state: 'done' }), j('c', { duration_s: 11 })]), true, 'delta'],
  ['whole to fraction', ab('10'), ab('10.5'), true, 'delta'],
  ['fraction to whole', ab('10.5'), ab('11'), true, 'delta'],
  ['zero to minus zero', ab('0'), ab('-0'), true, 'delta'],
  ['minus zero to zero', ab('-0'), ab('0'), true, 'delta'],
  ['minus zero to a fraction', ab('-0'), ab('-0.5'), true, 'delta'],
  ['the same number written otherwise', ab('100'), ab('1E2'), true, 'delta'],
  ['1e21', ab('10'), ab('1e21'), true, 'delta'],
  ['1e21 written otherwise', ab('1e21'), ab('1E+21'), true, 'delta'],
  ['past 32 bits', ab('2147483647'), ab('2147483648'), true, 'delta'],
  ['to the lowest 32-bit number', ab('1'), ab('-2147483648'), true, 'delta'],
  ['past 2^53, the same double', ab('12345678901234567890'), ab('12345678901234567891'), true, 'delta'],
  ['past 2^53, another double', ab('9007199254740992'), ab('9007199254740994'), true, 'delta'],
  ['too large for a double', ab('1'), ab('1E400'), true, 'delta'],
  ['from too large to a number', ab('-1E400'), ab('3'), true, 'delta'],
  ['number to text', ab('13'), ab('"13"'), true, 'delta'],
  ['text to number', ab('"13"'), ab('13'), true, 'delta'],
  ['number to null', ab('13'), ab('null'), true, 'delta'],
  ['null to number', ab('null'), ab('0'), true, 'delta'],
  ['true to false', av('true'), av('false'), true, 'delta'],
  ['number to object', av('1'), av('{"s":1}'), true, 'delta'],
  ['object to array', av('{"s":1}'), av('[1,{"s":1}]'), true, 'delta'],
  ['deep inside a value', av('{"a":[1,{"b":[2]}]}'), av('{"a":[1,{"b":[3]}]}'), true, 'delta'],
  ['minus zero inside a value', av('{"a":[0]}'), av('{"a":[-0]}'), true, 'text'],
  ['zero inside a value', av('{"a":[1]}'), av('{"a":[0]}'), true, 'delta'],
  ['a field added beside minus zero', raw(['{"id":"a","d":-0}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","d":-0,"x":1}', '{"id":"b"}', '{"id":"c"}']), true, 'text'],
  ['a field added beside zero', raw(['{"id":"a","d":0}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","d":0,"x":[0]}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['too large for a double inside a value', av('{"a":null}'), av('{"a":1E400}'), true, 'text'],
  ['from too large inside a value to null', av('{"a":1E400}'), av('{"a":null}'), true, 'delta'],
  ['keys of a value turned around', av('{"x":1,"y":2}'), av('{"y":2,"x":1}'), true, 'delta'],
  ['the same object written otherwise', av('{"a":1}'), av('{ "a" : 1 }'), true, 'delta'],
  ['escaped quotes', av('"a\\"b"'), av('"a\\\\b"'), true, 'delta'],
  ['a backslash before the closing quote', av('"a\\\\"'), av('"a\\\\\\\\"'), true, 'delta'],
  ['brackets in text', av('"]}"'), av('"{[,\\"x\\":"'), true, 'delta'],
  ['the same text escaped', av('"é"'), av('"\\u00e9"'), true, 'delta'],
  ['non-ASCII and a surrogate pair', av('"ok"'), av('"ключ 😀 \\ud83d\\ude00"'), true, 'delta'],
  ['a lone surrogate', av('"x"'), av('"\\ud800"'), true, 'delta'],
  ['line separators', av('"x"'), av('"\\u2028\u2029"'), true, 'delta'],
  ['non-ASCII keys', raw(['{"id":"a","ключ":"один"}', '{"id":"b"}']), raw(['{"id":"a","ключ":"два"}', '{"id":"b"}']), true, 'delta'],
  ['a key written with an escape', raw(['{"id":"a","k\\u0065y":1}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","k\\u0065y":2}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['a key twice, the first changed', raw(['{"id":"a","x":1,"x":2}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","x":9,"x":2}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['a key twice, the last changed', raw(['{"id":"a","x":1,"x":2}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","x":1,"x":3}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['a "__proto__" key', raw(['{"id":"a","__proto__":{"p":1}}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","__proto__":{"p":2}}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['a "__proto__" key added', raw(['{"id":"a"}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","__proto__":[]}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['other names of Object.prototype', raw(['{"id":"a","constructor":1,"toString":2}', '{"id":"b"}']), raw(['{"id":"a","constructor":3,"toString":"x"}', '{"id":"b"}']), true, 'delta'],
  ['a field added', doc([j('a'), j('b'), j('c')]), doc([j('a', { reason: 'exit 0' }), j('b'), j('c')]), true, 'delta'],
  ['a field dropped', doc([j('a'), j('b'), j('c')]), doc([{ id: 'a', state: 'done' }, j('b'), j('c')]), true, 'delta'],
  ['two fields swapped', raw(['{"id":"a","x":1,"y":2}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","y":2,"x":1}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['a field added with a number no JSON writes', raw(['{"id":"a"}', '{"id":"b"}', '{"id":"c"}']), raw(['{"id":"a","x":1E400}', '{"id":"b"}', '{"id":"c"}']), true, 'text'],
  ['an empty job gets a field', raw(['{}', '{"id":"b"}', '{"id":"c"}']), raw(['{"x":1}', '{"id":"b"}', '{"id":"c"}']), true, 'delta'],
  ['spaces moved', raw(['{"id":"a","d":1}', '{"id":"b"}']), raw(['{ "id" : "a" , "d" : 2 }', '{"id":"b"}']), true, 'delta'],
  ['written out on lines', JSON.stringify(JSON.parse(doc([j('a'), j('b')])), null, 2), JSON.stringify(JSON.parse(doc([j('a', { duration_s: 12 }), j('b')])), null, 2), true, 'delta'],
  ['the answer\'s time and counts', doc([j('a'), j('b')]), doc([j('a', { duration_s: 11 }), j('b')], { now: 1900000003, counts: { done: 2 } }), true, 'delta'],
  ['an agent renamed', doc([j('a'), j('b')]), doc([j('a', { agent: 'Gemini' }), j('b')]), true, 'delta'],
  ['a priority that is no number', doc([j('a'), j('b')]), doc([j('a', { priority: 'high' }), j('b')]), true, 'delta'],
  ['the id of another kind, the same text', raw(['{"id":5,"d":1}', '{"id":"b"}']), raw(['{"id":"5","d":2}', '{"id":"b"}']), true, 'delta'],
  ['the second of the same id', doc([j('a'), j('a'), j('b')]), doc([j('a'), j('a', { duration_s: 12 }), j('b')]), true, 'delta'],
  ['jobs that are no objects stay', raw(['{"id":"a","d":1}', 'null', '7', '"s"', '[1]']), raw(['{"id":"a","d":2}', 'null', '7', '"s"', '[1]']), true, 'delta'],
  ['an empty list again', raw([]), raw([], '"now":2,'), true, 'delta'],
  ['a job that is no object changes', raw(['{"id":"a"}', '{"id":"b"}', 'null']), raw(['{"id":"a"}', '{"id":"b"}', '8']), false, 'delta'],
  ['a job becomes one', raw(['{"id":"a"}', '{"id":"b"}', 'null']), raw(['{"id":"a"}', '{"id":"b"}', '{"id":"c"}']), false, 'delta'],
  ['an id changed in place', doc([j('a'), j('b'), j('c')]), doc([j('a'), j('b2'), j('c')]), false, 'delta'],
  ['a job added at the end', doc([j('a'), j('b')]), doc([j('a'), j('b'), j('c')]), false, 'delta'],
  ['a job added first', doc([j('a'), j('b')]), doc([j('new'), j('a'), j('b')]), false, 'delta'],
  ['a job dropped', doc([j('a'), j('b'), j('c')]), doc([j('a'), j('c')]), false, 'delta'],
  ['two jobs swapped', doc([j('a'), j('b'), j('c')]), doc([j('b'), j('a'), j('c')]), false, 'delta'],
  ['swapped and changed', doc([j('a'), j('b'), j('c')]), doc([j('b', { duration_s: 3 }), j('a', { reason: 'x' }), j('c')]), false, 'delta'],
  ['the same id once more', doc([j('a'), j('a'), j('b')]), doc([j('a'), j('a'), j('a', { priority: 1 }), j('b')]), false, 'delta'],
  ['the first of the same id dropped', doc([j('a', { priority: 1 }), j('a', { priority: 2 }), j('b')]), doc([j('a', { priority: 2 }), j('b')]), false, 'delta'],
  ['an id like a second job\'s key', doc([j('a'), j('a'), j('a#2', { agent: 'codex' })]), doc([j('x'), j('a'), j('a'), j('a#2', { agent: 'codex' })]), false, 'delta'],
  ['a job added with minus zero', raw(['{"id":"a"}', '{"id":"b"}']), raw(['{"id":"a"}', '{"id":"b"}', '{"id":"c","d":-0}']), false, 'text'],
  ['jobs without ids', raw(['{"d":1}', '{"d":2}', 'null']), raw(['{"d":0}', '{"d":1}', '{"d":2}', 'null']), false, 'delta'],
  ['every job dropped', doc([j('a'), j('b')]), doc([]), false, 'delta'],
  ['a key of the answer written with an escape', raw(['{"id":"a","d":1}', '{"id":"b"}'], '"n\\u006fw":1,'), raw(['{"id":"a","d":2}', '{"id":"b"}'], '"n\\u006fw":1,'), false, 'delta'],
  ['"jobs" twice in the answer', raw(['{"id":"a","d":1}', '{"id":"b"}'], '"jobs":[1],'), raw(['{"id":"a","d":2}', '{"id":"b"}'], '"jobs":[2],'), true, 'delta'],
  ['most jobs changed in kind', doc([j('a'), j('b'), j('c')]), doc([j('a', { x: 1 }), j('b', { x: 1 }), j('c')]), false, 'text'],
  ['most jobs new', doc([j('a'), j('b'), j('c')]), doc([j('x'), j('y'), j('c')]), false, 'text'],
  ['the first job of an empty list', doc([]), doc([j('a')]), false, 'text'],
];

test('a changed list ends as the list read whole', async () => {
  for (const [what, before, next, byText, kind] of cases) {
    assert.equal(inText(before, next), byText, `${what}: taken on by the text comparison`);
    const want = { text: next, ...(await wholeRead(next)) };
    // Read back job by job, and the whole list at once.
    for (const one of [true, false]) {
      await first(before);
      const old = snapshot(false).jobs.map((x) => JSON.stringify(x));
      const r = await poll(next);
      assert.equal(r.kind, kind, `${what}: how it came`);
      const got = snapshot(one);
      sameList(got, want, what, r.kind === 'text');
      // The rows of the places a delta says nothing of stay as drawn.
      if (r.touched) {
        for (let i = 0; i < got.jobs.length; i++) {
          if (!r.touched[i]) assert.equal(JSON.stringify(got.jobs[i]), old[i], `${what}: job ${i} changed untold`);
        }
      }
    }
  }
});

// Lists one after another, each a change of the one before (the worker
// compares each with its own last; the page reads nothing in between, so
// numbers wait for their jobs across polls).
const runs = [
  [
    'durations tick and change kind',
    [ab('1'), ab('2'), ab('2.5'), ab('"3"'), ab('-0'), ab('4'), ab('4'), ab('1E400'), ab('5')],
  ],
  [
    'jobs move between changes in place',
    [
      doc([j('a'), j('b'), j('c'), j('d')]),
      doc([j('a', { duration_s: 11 }), j('b', { duration_s: 11 }), j('c'), j('d')]),
      doc([j('new'), j('a', { duration_s: 12 }), j('b', { duration_s: 11 }), j('c'), j('d')]),
      doc([j('new'), j('a', { duration_s: 13 }), j('b', { duration_s: 13, state: 'done' }), j('c'), j('d')]),
      doc([j('new', { duration_s: 1 }), j('a', { duration_s: 13 }), j('c'), j('d', { reason: 'r' })]),
      doc([j('new', { duration_s: 2 }), j('a', { duration_s: 14 }), j('c'), j('d', { reason: 'r', duration_s: 0 })]),
    ],
  ],
  [
    'the same ids, turned around',
    [
      doc([j('a', { priority: 1 }), j('a', { priority: 2 }), j('a#2')]),
      doc([j('a', { priority: 1, duration_s: 1 }), j('a', { priority: 2, duration_s: 1 }), j('a#2', { duration_s: 1 })]),
      doc([j('a#2', { duration_s: 2 }), j('a', { priority: 1, duration_s: 2 }), j('a', { priority: 2, duration_s: 2 })]),
      doc([j('a#2', { duration_s: 3 }), j('a', { priority: 1, duration_s: 3 }), j('a', { priority: 2, duration_s: 3 })]),
    ],
  ],
];

test('lists one after another end as each read whole', async () => {
  for (const [what, texts] of runs) {
    const wants = [];
    for (const t of texts) wants.push({ text: t, ...(await wholeRead(t)) });
    await first(texts[0]);
    for (let i = 1; i < texts.length; i++) {
      await poll(texts[i]);
      // The keys and columns without reading a job.
      assert.deepEqual([...store.keys], wants[i].keys, `${what}, list ${i}: the keys`);
    }
    sameList(snapshot(true), wants.at(-1), `${what}: the last list`);
  }
});

// Long runs of small changes, made up from a seed: values of every kind
// (now and then one JSON text cannot carry: -0, too large for a double),
// jobs added, dropped and moved, fields added, dropped and turned
// around, ids repeated, odd keys, jobs that are no objects, spaces. The
// page reads the list at some polls and not at others.
function madeUp(seed) {
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x80000000;
  };
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const NICE = ['0', '1', '2', '3', '1.5', '1e21', '12345678901234567890', 'null', 'true', 'false', '"x"', '"a\\"b"', '"\\u00e9"', '"é"', '"\\ud800"', '{"a":0}', '{"a":null}', '[0]', '[]', '{}', '"]}"', '"13"', '{"b":[1,{"c":2}]}', '{"b":[1,{"c":3}]}'];
  const ODD = ['-0', '1E400', '-1E400', '{"a":-0}', '{"a":1E400}', '[-0]'];
  const value = () => (rnd() < 0.05 ? pick(ODD) : pick(NICE));
  const KEYS = ['d', 'x', 'y', 'state', 'agent', 'priority', 'duration_s', 'k\\u0065y', '__proto__', 'constructor'];
  const IDS = ['"a"', '"a"', '"b"', '"a#2"', '"c"', '5', '"5"'];
  const job = () => {
    if (rnd() < 0.05) return { raw: pick(['null', '7', '"s"', '[1]']) };
    const f = rnd() < 0.95 ? [['id', pick(IDS)]] : [];
    for (let n = Math.floor(rnd() * 4); n > 0; n--) f.push([pick(KEYS), value()]);
    return { f };
  };
  const sp = () => (rnd() < 0.1 ? ' ' : '');
  const textOf = (jobs, now) =>
    `{"ok":true,"now":${now},"jobs":[${jobs.map((x) => x.raw || `{${x.f.map(([k, v]) => `${sp()}"${k}"${sp()}:${sp()}${v}`).join(',')}}`).join(',')}]}`;
  const change = (jobs) => {
    jobs = jobs.map((x) => (x.raw ? { raw: x.raw } : { f: x.f.map((p) => [...p]) }));
    for (let t = Math.floor(rnd() * 3) + 1; t > 0; t--) {
      const r = rnd();
      const i = Math.floor(rnd() * jobs.length);
      if (!jobs.length || r < 0.1) jobs.splice(Math.floor(rnd() * (jobs.length + 1)), 0, job());
      else if (r < 0.15) jobs.splice(i, 1);
      else if (r < 0.2 && jobs.length > 1) jobs.splice(Math.floor(rnd() * (jobs.length - 1)), 0, ...jobs.splice(i, 1));
      else if (jobs[i].raw) jobs[i] = rnd() < 0.5 ? job() : { raw: pick(['null', '8', '"t"']) };
      else if (r < 0.25) jobs[i].f.push([pick(KEYS), value()]);
      else if (r < 0.3 && jobs[i].f.length) jobs[i].f.splice(Math.floor(rnd() * jobs[i].f.length), 1);
      else if (jobs[i].f.length) {
        const p = pick(jobs[i].f);
        if (p[0] !== 'id') p[1] = value();
        else if (rnd() < 0.2) p[1] = pick(IDS);
      }
    }
    return jobs;
  };
  return { rnd, job, textOf, change };
}

test('long runs of small changes end as each list read whole', async () => {
  // [seed, jobs in the first list, polls]
  const seeds = [[1, 30, 300], [2, 8, 300], [3, 40, 300], [4, 3, 300], [5, 20, 300], [6, 12, 300]];
  for (const [seed, n, polls] of seeds) {
    const g = madeUp(seed);
    let list = Array.from({ length: n }, g.job);
    shown = 0;
    const kinds = new Set();
    for (let step = 0; step < polls; step++) {
      const t = g.textOf(list, Math.floor(step / 7));
      kinds.add((await poll(t)).kind);
      if (g.rnd() < 0.5 || step === polls - 1) {
        const what = `seed ${seed}, poll ${step}: ${t}`;
        const want = JSON.parse(t).jobs;
        const got = g.rnd() < 0.5 ? store.jobs.map((_, i) => store.job(i)) : store.settledJobs();
        assert.deepStrictEqual([...got], want, what);
        assert.equal(JSON.stringify(got), JSON.stringify(want), what);
        assert.deepEqual([...store.keys], keysOf(want), what);
      }
      list = g.change(list);
    }
    assert.ok(kinds.has('delta') && kinds.has('text'), `seed ${seed}: both kinds of answer`);
  }
});
