// The list poll between whole lists (src/page/poll/worker.js with
// poll/in_play.js) against the plugin itself: the worker asks the real
// plugin program, run as a CGI program by a web server on 127.0.0.1, for
// the jobs in play (action=jobs&states=...), and whatever the runner's
// list does, the page's store must end each poll with the list it would
// have read whole. A list where only jobs in play changed must cost one
// small request; anything else fetches the whole list again.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { keysOf } from '../../src/page/list/columns.js';
import { failureGroups } from '../../src/page/list/failure_groups.js';
import { slowJobs } from '../../src/page/list/slow_jobs.js';
import * as store from '../../src/page/list/store.js';
import { askWorker } from './lib/worker_here.mjs';

const plugin = process.env.PLUGIN_BINARY;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'in-play-'));
const listing = path.join(dir, 'listing.json');
fs.writeFileSync(path.join(dir, 'kestrune-runner-top'), `#!/bin/sh\nexec cat '${listing}'\n`, { mode: 0o755 });

let requests = [];
const server = http.createServer((req, res) => {
  const query = new URL(req.url, 'http://x').search.slice(1);
  requests.push(query);
  const r = spawnSync(plugin, [], { env: { PATH: `${dir}:/usr/bin:/bin`, QUERY_STRING: query, REQUEST_METHOD: 'GET' }, maxBuffer: 1 << 28 });
  const out = r.stdout.toString('utf8');
  const body = out.slice(out.indexOf('\r\n\r\n') + 4);
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(body);
});
let url = '';

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}/?action=jobs`;
});
after(() => {
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

let seq = 0;
let shown = 0;

// One poll of the timer with the runner listing `text`: the worker's
// message applied to the store as the page applies it; the requests it
// made.
async function poll(text, whole = false) {
  fs.writeFileSync(listing, text);
  requests = [];
  const q = { n: ++seq, url, inPlayUrl: url + '&states=queue,starting,running', shown, whole };
  const m = await askWorker(q);
  assert.ok(!m.failed, 'the worker got an answer');
  if (!m.unchanged) {
    shown = m.n;
    if (m.delta) {
      store.listApplyDelta(m.delta, false, () => false);
      store.listTakeCols(m.cols);
      store.listTakeInsights(m.slow, m.fails, false, null);
    } else {
      let d = null;
      try {
        d = JSON.parse(m.text);
      } catch {
        d = null;
      }
      if (d && d.ok === true) {
        store.listReplace(d);
        store.listTakeCols(m.cols);
        store.listTakeInsights(m.slow, m.fails, true, null);
      }
    }
  }
  return requests.map((r) => (r.includes('states=') ? 'in play' : 'whole'));
}

function holdsWhole(text, what) {
  const parsed = JSON.parse(text).jobs;
  const jobs = store.settledJobs();
  assert.deepStrictEqual([...jobs], parsed, `${what}: the jobs`);
  assert.equal(JSON.stringify([...jobs]), JSON.stringify(parsed), `${what}: fields in order`);
  assert.deepEqual([...store.keys], keysOf(parsed), `${what}: the keys`);
  // What the page reads from the whole list: its slow jobs and its
  // failure groups, whether worked out from the jobs in play or whole.
  assert.deepEqual(store.listSlow, slowJobs(parsed), `${what}: the slow jobs`);
  assert.deepEqual(store.listFails, failureGroups(parsed, keysOf(parsed), new Map()), `${what}: the failure groups`);
}

const job = (id, state, extra = {}) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10, ...extra });
const doc = (jobs) => {
  const counts = {};
  for (const j of jobs) counts[j.state] = (counts[j.state] || 0) + 1;
  return JSON.stringify({ ok: true, now: 1900000000, jobs, counts }) + '\n';
};
// Five done jobs make the usual time of claude on acme/site, so a long
// running job is slow; two failures of one reason make a group.
const base = () => [
  job('d1', 'done'), job('r1', 'running', { duration_s: 100 }), job('f1', 'failed', { reason: 'exit 1' }), job('q1', 'queue', { why_queued: 'no free slot' }),
  job('k1', 'killed', { reason: 'exit 1' }), job('s1', 'starting'), job('d2', 'done'), job('d3', 'done'), job('d4', 'done'), job('d5', 'done'),
];
const tick = (jobs, by) => jobs.map((j) => (['queue', 'starting', 'running'].includes(j.state) ? { ...j, duration_s: j.duration_s + by } : j));
const set = (jobs, id, change) => jobs.map((j) => (j.id === id ? { ...j, ...change } : j));

test('between whole lists, only the jobs in play are fetched, and the page holds the whole list', async () => {
  let jobs = base();
  assert.deepEqual(await poll(doc(jobs), true), ['in play', 'whole'], 'the first list: whole, after the jobs in play');
  holdsWhole(doc(jobs), 'the first list');

  // [what happens to the list, the list, the requests it takes]
  const steps = [
    ['the jobs in play tick', (l) => tick(l, 3), ['in play']],
    ['and again', (l) => tick(l, 3), ['in play']],
    ['nothing changes', (l) => l, ['in play']],
    ['a queued job starts', (l) => set(l, 'q1', { state: 'starting', why_queued: undefined }), ['in play']],
    ['a field added to a job in play', (l) => set(l, 'r1', { progress: 0.5 }), ['in play']],
    ['a running job ends', (l) => set(l, 'r1', { state: 'done', outcome: 'done' }), ['in play', 'whole']],
    ['ticks after it', (l) => tick(l, 3), ['in play']],
    ['a finished job changes', (l) => set(l, 'f1', { reason: 'exit 2' }), ['in play', 'whole']],
    ['a finished job goes', (l) => l.filter((j) => j.id !== 'd2'), ['in play', 'whole']],
    ['a job is queued', (l) => [...l, job('q2', 'queue')], ['in play', 'whole']],
    ['two jobs in play swap places', (l) => {
      const a = l.findIndex((j) => j.id === 'q2');
      const b = l.findIndex((j) => j.id === 's1');
      const m = [...l];
      [m[a], m[b]] = [m[b], m[a]];
      return m;
    }, ['in play', 'whole']],
    ['a finished job moves', (l) => [l[l.length - 1], ...l.slice(0, -1)].map((j) => j), null],
    ['a finished job comes back in play', (l) => set(l, 'k1', { state: 'queue' }), ['in play', 'whole']],
    ['ticks again', (l) => tick(l, 3), ['in play']],
  ];
  for (const [what, change, want] of steps) {
    jobs = change(jobs).map((j) => JSON.parse(JSON.stringify(j)));
    const got = await poll(doc(jobs));
    if (want) assert.deepEqual(got, want, `${what}: the requests`);
    holdsWhole(doc(jobs), what);
  }
});

test('lists that cannot be matched by id are fetched whole, and still held whole', async () => {
  const lists = [
    ['an id twice', [job('a', 'running'), job('a', 'done'), job('b', 'done')]],
    ['a job without an id', [job('a', 'running'), { state: 'done' }, job('b', 'done')]],
    ['not a list', null],
    ['ids again unique', [job('a', 'running'), job('c', 'done'), job('b', 'done')]],
  ];
  for (const [what, jobs] of lists) {
    const text = jobs ? doc(jobs) : 'runner: not running\n';
    await poll(text, true);
    if (jobs) holdsWhole(text, what);
    const again = jobs ? doc(tick(jobs, 3)) : text;
    // Such a list is fetched whole, as it is, without asking for the jobs
    // in play before each time.
    assert.deepEqual(await poll(again), ['whole'], `${what}, ticked: the requests`);
    if (jobs) holdsWhole(again, `${what}, ticked`);
  }
});
