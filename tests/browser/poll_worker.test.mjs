// The list poll in its worker: an answer the same as the last costs the
// page no read, no parse and no change to the document beyond the status,
// while a changed list still updates the rows. Without a worker (none in
// the browser, or one that breaks) the page polls by itself, the same way.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, count, openPaused, until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
});

const job = (id, state, duration_s) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s });
const LIST = { ok: true, counts: { running: 1, queue: 1 }, jobs: [job('run-1', 'running', 10), job('q-1', 'queue', 4)] };
const CHANGED = {
  ok: true,
  counts: { running: 1, done: 1, queue: 1 },
  jobs: [job('run-1', 'done', 13), job('q-1', 'queue', 7), job('new-1', 'running', 1)],
};

const status = (page) => page.$eval('#status', (s) => s.textContent);
const ids = (page) => page.$$eval('#rows tr.row', (t) => t.map((r) => r.getAttribute('data-id')));

// From now on, counts what the page's main thread does with list answers:
// changes to the document outside the status, JSON parses and answers
// read there.
function watchMainThread() {
  window.__seen = { mutations: 0, parses: 0, reads: 0 };
  new MutationObserver((records) => {
    // The status and the queue chart (a point per answer) move on with
    // every answer; nothing else may change.
    const chart = document.querySelector('.qc');
    for (const m of records) {
      if (!document.getElementById('status').contains(m.target) && !(chart && chart.contains(m.target))) window.__seen.mutations++;
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const parse = JSON.parse;
  JSON.parse = function () {
    window.__seen.parses++;
    return parse.apply(this, arguments);
  };
  for (const name of ['json', 'text']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function () {
      window.__seen.reads++;
      return read.call(this);
    };
  }
}
const seen = async (page) => {
  const s = await page.evaluate(() => ({ ...window.__seen }));
  await page.evaluate(() => Object.assign(window.__seen, { mutations: 0, parses: 0, reads: 0 }));
  return s;
};

// Run in the page before its script: records what each of the worker's
// messages carries (its members' names) in window.__messages. The failure
// groups (fails) come with a change only when they changed, and are left
// out here (tests/browser/failures.test.mjs follows them).
function recordMessages() {
  const PageWorker = window.Worker;
  window.__messages = [];
  window.Worker = function (...args) {
    const w = new PageWorker(...args);
    w.addEventListener('message', (e) => window.__messages.push(Object.keys(e.data).filter((k) => k !== 'fails').sort().join()));
    return w;
  };
}

describe('list poll', () => {
  // mode name, init script run before the page, whether the worker polls.
  const modes = [
    [
      'in its worker',
      recordMessages,
      true,
    ],
    [
      'without Worker in the browser',
      () => {
        delete window.Worker;
      },
      false,
    ],
    [
      'with a worker that breaks at start',
      () => {
        const PageWorker = window.Worker;
        window.Worker = function () {
          return new PageWorker(URL.createObjectURL(new Blob(['throw new Error("broken")'], { type: 'text/javascript' })));
        };
      },
      false,
    ],
  ];
  for (const [name, init, inWorker] of modes) {
    test(`${name}: an unchanged answer touches nothing but the status and the chart; a changed one updates the rows`, async () => {
      rig.setJobs(LIST);
      if (init) await rig.ctx.addInitScript(init);
      const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
      await until(async () => (await ids(page)).length === 2, 'the first list');
      assert.equal(await page.evaluate(() => __runnerPage.pollWorker !== null), inWorker);
      await page.evaluate(watchMainThread);
      await page.clock.runFor(2000);
      assert.equal(await status(page), 'updated 2 s ago');
      await seen(page);

      // Two polls whose answer did not change.
      for (let i = 0; i < 2; i++) {
        const polls = count(api, 'action=jobs');
        await andWait(page, 1, () => page.clock.runFor(i ? 3000 : 1000));
        assert.equal(count(api, 'action=jobs'), polls + 1, 'the poll was asked for');
        await until(async () => (await status(page)) === 'updated 0 s ago', 'the status');
        const s = await seen(page);
        assert.equal(s.mutations, 0, 'no change to the document');
        assert.equal(s.parses, 0, 'no parse');
        assert.equal(s.reads, inWorker ? 0 : 1, inWorker ? 'read in the worker' : 'read by the page');
        if (inWorker) assert.equal(await page.evaluate(() => window.__messages.at(-1)), 'n,status,unchanged', 'no text handed over');
      }
      await page.clock.runFor(2000);
      assert.equal(await status(page), 'updated 2 s ago', 'it ticks');

      // A changed list: rows added and updated in place.
      rig.setJobs(CHANGED);
      await andWait(page, 1, () => page.clock.runFor(1000));
      await until(async () => (await ids(page)).length === 3, 'the changed list');
      assert.deepEqual((await ids(page)).sort(), ['new-1', 'q-1', 'run-1']);
      assert.equal(await page.$eval('#rows tr[data-id="run-1"] .st', (s) => s.textContent), 'done');
      assert.equal(await status(page), 'updated 0 s ago');
      assert.ok((await seen(page)).mutations > 0);

      // The same again after the change: nothing drawn.
      await andWait(page, 1, () => page.clock.runFor(3000));
      assert.equal((await seen(page)).mutations, 0);
      // Back to the first list: drawn again.
      rig.setJobs(LIST);
      await andWait(page, 1, () => page.clock.runFor(3000));
      await until(async () => (await ids(page)).length === 2, 'the first list again');
      assert.equal(await page.$eval('#rows tr[data-id="run-1"] .st', (s) => s.textContent), 'running');
      assert.equal(await page.evaluate(() => __runnerPage.pollWorker !== null), inWorker);
      assert.deepEqual(errors, []);
    });
  }
});

describe('a changed list from the worker', () => {
  // Each list after the first is handed over as its changes; whatever
  // changed, the page ends with the list it would have read whole: the
  // same jobs (fields in the same order), the same keys, the same text
  // for the filter, and rows in the list's order.
  const j = (id, extra = {}) => ({ id, state: 'running', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10, ...extra });
  const a3 = j('a', { duration_s: 13, reason: 'exit 0' });
  const c2 = j('c', { state: 'done', duration_s: 20 });
  // [what changed, the list, how it comes: a delta or the text]
  const steps = [
    ['first', [j('a'), j('b'), j('c'), j('d')], 'text'],
    ['durations and a state', [j('a', { duration_s: 13 }), j('b', { duration_s: 13.5 }), c2, j('d')], 'delta'],
    ['no priority or duration anywhere', [{ id: 'a', state: 'running' }, { id: 'b', state: 'queue', priority: 'high' }, { id: 'c', state: 'done', duration_s: null }, { id: 'd', state: 'x' }], 'text'],
    ['durations and a state again', [j('a', { duration_s: 13 }), j('b', { duration_s: 13.5 }), c2, j('d')], 'text'],
    ['a field added, one dropped', [a3, { id: 'b', state: 'running', agent: 'claude', repo: 'acme/site', priority: 5 }, c2, j('d')], 'delta'],
    ['a job gone, one new in the middle, the order turned', [j('d'), j('new', { agent: 'codex' }), a3, c2], 'delta'],
    ['the same id twice, a job that is no object', [j('d'), j('new', { agent: 'codex' }), j('d', { priority: 9 }), a3, c2, null], 'delta'],
    ['the second of the same id changes, an agent renamed, a number', [j('d'), j('new', { agent: 'codex' }), j('d', { priority: 1 }), { ...a3, agent: 'Gemini' }, c2, null, 7], 'delta'],
    ['nested values and odd names', [j('d', { tags: { a: [1, 2] }, ['__proto__']: { p: 1 } }), j('new', { agent: 'codex' }), j('d', { priority: 1 }), { ...a3, agent: 'Gemini' }, c2, null, 7], 'delta'],
    ['nested values change', [j('d', { tags: { a: [1, 3] }, ['__proto__']: { p: 2 } }), j('new', { agent: 'codex' }), j('d', { priority: 1 }), { ...a3, agent: 'Gemini', duration_s: 'long' }, c2, null, 7], 'delta'],
    ['fields swapped, an id of another kind with the same text', [{ id: '5', agent: 'claude', state: 'running' }, j('new', { agent: 'codex' }), j('d', { priority: 1 }), { ...a3, agent: 'Gemini', duration_s: null }, c2, null, ['x']], 'text'],
    ['the same text as a number', [{ id: 5, agent: 'claude', state: 'running' }, j('new', { agent: 'codex' }), j('d', { priority: 1 }), { ...a3, agent: 'Gemini', duration_s: null }, c2, null, ['x']], 'delta'],
    ['everything new', [j('x1'), j('x2'), j('x3')], 'text'],
    ['empty', [], 'delta'],
    ['back', [j('a'), j('b')], 'text'],
  ];
  const docOf = (jobs) => JSON.stringify({ ok: true, now: 1900000000, counts: { running: jobs.length }, jobs });

  test('every kind of change ends as the list read whole', async () => {
    await rig.ctx.addInitScript(recordMessages);
    rig.setJobs(docOf(steps[0][1]));
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await until(async () => (await ids(page)).length === 4, 'the first list');
    const kinds = [];
    for (const [what, list] of steps.slice(1)) {
      const doc = docOf(list);
      rig.setJobs(doc);
      const want = JSON.stringify(JSON.parse(doc).jobs);
      await page.clock.runFor(3000);
      await until(() => page.evaluate((w) => JSON.stringify(__runnerPage.settledJobs()) === w, want), `the list: ${what}`);
      const got = await page.evaluate(() => {
        const P = window.__runnerPage;
        return {
          keys: P.keys.slice(),
          hay: P.hay.slice(),
          whole: P.jobs.map(P.hayOf),
          rows: [...document.querySelectorAll('#rows tr.row')].map((r) => r.__key),
          protos: P.jobs.map((x) => x !== null && typeof x === 'object' && Object.getPrototypeOf(x) === (Array.isArray(x) ? Array.prototype : Object.prototype)),
          // Every sort, from the worker's columns and from the jobs
          // themselves, against a plain comparison sort by the same values
          // (equal values in the runner's order).
          sorts: (() => {
            const jobs = P.jobs;
            const m = [];
            for (let i = 0; i < jobs.length; i++) if (jobs[i] !== null && typeof jobs[i] === 'object') m.push(i);
            const out = { cols: P.listCols !== null };
            const kept = [P.sortKey, P.sortDir, P.listCols];
            // (A sort after another reuses its arrays: the state's ranks,
            // then a column of nothing but missing values.)
            for (const k of ['agent', 'state', 'prio', 'age']) {
              for (const d of [1, -1]) {
                const v = m.map((i) => P.sortValue(jobs[i], k));
                const want = m
                  .map((i, at) => [i, v[at]])
                  .sort((a, b) => (a[1] < b[1] ? -d : a[1] > b[1] ? d : a[0] - b[0]))
                  .map((x) => x[0])
                  .join();
                P.setSort(k, d);
                // From the columns alone: the jobs themselves are not read.
                const cols = kept[2];
                P.setJobsAndCols(cols ? jobs.map(() => null) : jobs, cols);
                const fromCols = Array.from(P.sorted(m)).join();
                P.setJobsAndCols(jobs, null);
                out[`${k} ${d}`] = fromCols === want && Array.from(P.sorted(m)).join() === want;
              }
            }
            P.setSort(kept[0], kept[1]);
            P.setJobsAndCols(jobs, kept[2]);
            return out;
          })(),
        };
      });
      const seenIds = new Map();
      const wantKeys = JSON.parse(doc).jobs.map((x) => {
        const id = x && typeof x === 'object' && ['string', 'number', 'boolean'].includes(typeof x.id) ? String(x.id) : '';
        const n = (seenIds.get(id) || 0) + 1;
        seenIds.set(id, n);
        return n === 1 ? id : id + '#' + n;
      });
      assert.deepEqual(got.keys, wantKeys, what);
      assert.deepEqual(got.hay, got.whole, what);
      assert.deepEqual(got.rows, wantKeys.filter((_, i) => list[i] !== null && typeof list[i] === 'object'), what);
      assert.ok(got.protos.every((p, i) => p || list[i] === null || typeof list[i] !== 'object'), `${what}: no job's prototype set`);
      assert.deepEqual(
        got.sorts,
        { cols: true, ...Object.fromEntries(['state', 'agent', 'prio', 'age'].flatMap((k) => [[`${k} 1`, true], [`${k} -1`, true]])) },
        `${what}: sorted alike`
      );
      kinds.push(await page.evaluate(() => window.__messages.at(-1)));
    }
    // The renamed agent is found by the filter under its new name only.
    rig.setJobs(docOf(steps.find((s) => s[0].startsWith('the second of the same id'))[1]));
    await page.clock.runFor(3000);
    await until(async () => (await ids(page)).length === 5, 'the list with the renamed agent');
    await page.fill('#flt', 'gemini');
    assert.deepEqual(await ids(page), ['a']);
    await page.fill('#flt', '');
    assert.deepEqual(
      kinds.map((k, i) => `${steps[i + 1][0]}: ${k}`),
      steps.slice(1).map((s) => `${s[0]}: ${s[2] === 'delta' ? 'cols,delta,head,n,slow,status' : 'cols,n,slow,status,text'}`)
    );
    assert.deepEqual(errors, []);
  });
});

describe('a changed list found in the text', () => {
  // The worker compares an answer's text with the last one's, field by
  // field, and reads only what differs; texts where that reading would
  // differ from reading the whole answer must still end as the whole
  // read: a key twice (the last one counts), a key written with an
  // escape, a "__proto__" key, spaces moved, escaped quotes in a value.
  const doc = (head, jobs) => `{"ok":true,${head}"jobs":[${jobs.join(',')}]}`;
  const steps = [
    ['first', doc('"now":1,', ['{"id":"a","x":1,"x":2,"d":5}', '{"id":"b","d":1}', '{"id":"c","k\\u0065y":1,"d":2}', '{"id":"d","__proto__":{"p":1},"d":3}', '{"id":"e","s":"a\\"b","d":4}']), 'text'],
    ['values change', doc('"now":1,', ['{"id":"a","x":9,"x":2,"d":6}', '{"id":"b","d":2}', '{"id":"c","k\\u0065y":1,"d":3}', '{"id":"d","__proto__":{"p":1},"d":4}', '{"id":"e","s":"a\\",\\"b","d":4}']), 'delta'],
    ['spaces and the time', doc('"now":2,', ['{"id":"a","x":9,"x":2,"d":6}', '{ "id" : "b" , "d" : 2 }', '{"id":"c","k\\u0065y":1,"d":3}', '{"id":"d","__proto__":{"p":2},"d":4}', '{"id":"e","s":"a\\",\\"b","d":4.5}']), 'delta'],
    ['a key twice, the last changed', doc('"now":2,', ['{"id":"a","x":9,"x":3,"d":6}', '{ "id" : "b" , "d" : 2 }', '{"id":"c","k\\u0065y":1,"d":3}', '{"id":"d","__proto__":{"p":2},"d":4}', '{"id":"e","s":"a\\",\\"b","d":[1,{"e":"]"}]}']), 'delta'],
    ['an id changed in place', doc('"now":2,', ['{"id":"a","x":9,"x":3,"d":6}', '{ "id" : "b2" , "d" : 2 }', '{"id":"c","k\\u0065y":1,"d":3}', '{"id":"d","__proto__":{"p":2},"d":4}', '{"id":"e","s":"a\\",\\"b","d":[1,{"e":"]"}]}']), 'delta'],
  ];

  test('every text ends as the list read whole; a text that is not JSON is refused', async () => {
    await rig.ctx.addInitScript(recordMessages);
    rig.setJobs(steps[0][1]);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await until(async () => (await ids(page)).length === 5, 'the first list');
    for (const [what, text, kind] of steps) {
      rig.setJobs(text);
      if (what !== 'first') await page.clock.runFor(3000);
      const want = JSON.stringify(JSON.parse(text).jobs);
      await until(() => page.evaluate((w) => JSON.stringify(__runnerPage.settledJobs()) === w, want), `the list: ${what}`);
      assert.equal(await page.evaluate(() => window.__messages.at(-1)), kind === 'delta' ? 'cols,delta,head,n,slow,status' : 'cols,n,slow,status,text', what);
      assert.ok(await page.evaluate(() => __runnerPage.jobs.every((j) => Object.getPrototypeOf(j) === Object.prototype)), `${what}: no job's prototype set`);
    }
    // One value that is not JSON in a list otherwise the same: refused
    // like any answer that is not JSON, and the rows stay.
    const last = steps.at(-1)[1];
    rig.setJobs(last.replace('"d":6', '"d":6 7'));
    await page.clock.runFor(3000);
    await until(async () => /not answering/.test(await status(page)), 'the refusal');
    assert.equal((await ids(page)).length, 5);
    rig.setJobs(last.replace('"d":6', '"d":7'));
    await page.clock.runFor(3000);
    await until(() => page.evaluate(() => __runnerPage.job(0).d === 7), 'the next list');
    assert.deepEqual(errors, []);
  });
});

describe('numbers no JSON text writes', () => {
  // A literal too large for a double (1E400) reads as Infinity; written
  // again as JSON it would be null. Changed in place, changed beside a
  // value of another kind, or in a job that changed in kind, it must end
  // as the whole answer reads it.
  const doc = (jobs) => `{"ok":true,"jobs":[${jobs.join(',')}]}`;
  const steps = [
    [doc(['{"id":"a","x":1,"d":1}', '{"id":"b","x":2,"d":1}', '{"id":"c","d":1}', '{"id":"e","x":1}']), [1, 2, undefined, 1]],
    [doc(['{"id":"a","x":1E400,"d":1}', '{"id":"b","x":"s","d":1}', '{"id":"c","d":1}', '{"id":"e","x":1}']), [Infinity, 's', undefined, 1]],
    [doc(['{"id":"a","x":1E400,"d":2}', '{"id":"b","x":"s","d":2}', '{"id":"c","d":2,"x":-1E400}', '{"id":"e","x":1}']), [Infinity, 's', -Infinity, 1]],
    [doc(['{"id":"a","x":3,"d":3}', '{"id":"b","x":-1E400,"d":3}', '{"id":"c","d":3,"x":-1E400}', '{"id":"e","x":1E400}']), [3, -Infinity, -Infinity, Infinity]],
  ];
  test('each ends as the list read whole', async () => {
    rig.setJobs(steps[0][0]);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await until(async () => (await ids(page)).length === 4, 'the first list');
    for (const [text, want] of steps) {
      rig.setJobs(text);
      await page.evaluate(() => __runnerPage.load());
      assert.deepEqual(await page.evaluate(() => __runnerPage.settledJobs().map((j) => j.x)), want, text);
      assert.deepEqual(await page.evaluate(() => __runnerPage.settledJobs().map((j) => j.d)), JSON.parse(text).jobs.map((j) => j.d), text);
    }
    assert.deepEqual(errors, []);
  });
});

describe('numbers that wait for their jobs', () => {
  // On a long list a changed number goes into its job only when the job is
  // read; across polls that move jobs, add, replace and drop them without
  // anything reading them, every row drawn and, in the end, the whole list
  // are what reading each answer whole would give.
  const N = 300;
  const listOf = (extra) => {
    const jobs = [];
    for (let i = 0; i < N; i++) jobs.push({ id: `j${i}`, state: 'running', agent: 'claude', repo: 'acme/site', priority: i % 11, duration_s: i * 7 });
    return extra(jobs) || jobs;
  };
  // From the third list on: a new job first, every duration `d` older,
  // one job replaced in its place and three durations of other kinds.
  const later = (d, more = () => {}) =>
    listOf((jobs) => {
      jobs.forEach((j) => (j.duration_s += d));
      jobs[150] = { id: 'j150', state: 'done', outcome: 'done', reason: 'exit 0', duration_s: 1 };
      jobs[200].duration_s = null;
      jobs[201].duration_s = 1.5;
      jobs[202].duration_s = '12';
      const list = [{ id: 'new', state: 'queue', agent: 'codex', repo: 'acme/site', priority: 1, duration_s: 9 }, ...jobs];
      more(list);
      return list;
    });
  const steps = [
    ['every duration older', listOf((jobs) => jobs.forEach((j) => (j.duration_s += 3)))],
    ['a new job first, every duration older again', listOf((jobs) => {
      jobs.forEach((j) => (j.duration_s += 6));
      return [{ id: 'new', state: 'queue', agent: 'codex', repo: 'acme/site', priority: 1, duration_s: 0 }, ...jobs];
    })],
    ['a job replaced in its place, a duration gone, one a fraction, one a text', later(9)],
    ['every duration older again, but those', later(12)],
    ['a job dropped, nothing else changed', later(12, (jobs) => jobs.splice(11, 1))],
  ];
  const docOf = (jobs) => JSON.stringify({ ok: true, now: 1900000000, counts: { running: jobs.length }, jobs });
  // The drawn rows' ids and age cells, and the same worked out from the list.
  const drawnAges = (page, list) =>
    page.evaluate((list) => {
      const rows = [...document.querySelectorAll('#rows tr.row')];
      const byId = new Map(list.map((j) => [j.id, j]));
      return {
        got: rows.map((r) => `${r.getAttribute('data-id')} ${r.children[3].textContent}`),
        want: rows.map((r) => `${r.getAttribute('data-id')} ${__runnerPage.dur(byId.get(r.getAttribute('data-id')).duration_s)}`),
      };
    }, list);

  test('rows, sorts and the whole list come out as read whole', async () => {
    await rig.ctx.addInitScript(recordMessages);
    rig.setJobs(docOf(listOf(() => null)));
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await until(async () => (await ids(page)).length > 0, 'the first list');
    assert.ok((await ids(page)).length < N, 'a part of the list drawn');
    let n = 1;
    for (const [what, list] of steps) {
      rig.setJobs(docOf(list));
      await page.clock.runFor(3000);
      n++;
      await until(() => page.evaluate((n) => window.__messages.length >= n, n), what);
      assert.equal(await page.evaluate(() => window.__messages.at(-1)), 'cols,delta,head,n,slow,status', what);
      const a = await drawnAges(page, list);
      assert.deepEqual(a.got, a.want, what);
    }
    // Sorted by age, longest first: rows of jobs whose numbers waited.
    await page.click('thead button[data-sort="age"]');
    await page.click('thead button[data-sort="age"]');
    const last = steps.at(-1)[1];
    const a = await drawnAges(page, last);
    assert.deepEqual(a.got, a.want, 'sorted by age');
    const longest = last
      .filter((j) => typeof j.duration_s === 'number')
      .sort((x, y) => y.duration_s - x.duration_s)
      .slice(0, 3)
      .map((j) => j.id);
    assert.deepEqual((await ids(page)).slice(0, 3), longest);
    const want = JSON.stringify(last);
    assert.ok(await page.evaluate((w) => JSON.stringify(__runnerPage.settledJobs()) === w, want), 'the whole list');
    assert.deepEqual(errors, []);
  });
});
