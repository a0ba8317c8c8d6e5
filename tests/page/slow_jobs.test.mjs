// The slow mark (src/page/list/slow_jobs.js), by the metrics answer's
// rule: more than 3 times the median of the done jobs of the same agent
// and repo, with at least 5 of them; only JSON numbers of 0 or more count.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { median, slowJobs, USUAL_JOBS } from '../../src/page/list/slow_jobs.js';

const done = (d, agent = 'a', repo = 'r') => ({ state: 'done', agent, repo, duration_s: d });
const run = (d, agent = 'a', repo = 'r') => ({ state: 'running', agent, repo, duration_s: d });
const verdict = (jobs) => {
  const s = slowJobs(jobs);
  return Array.from(s.at, (at, i) => [at, s.ratio[i], s.median[i], s.of[i]]);
};

test('median: odd, even (the mean of the two middles), one, huge', () => {
  const cases = [
    [[5], 5],
    [[30, 10, 20], 20],
    [[10, 20, 30, 40, 50, 60], 35],
    [[60, 10, 50, 20, 40, 30], 35],
    [[1, 2], 1.5],
    [[1.7976931348623157e308, 1.7976931348623157e308], 1.7976931348623157e308],
  ];
  for (const [v, want] of cases) assert.equal(median(v), want, JSON.stringify(v));
});

test('slowJobs: the rule at its edges', () => {
  const five = [100, 100, 100, 100, 100].map((d) => done(d));
  // [what, jobs, [place, ratio, median, of] per slow job]
  const cases = [
    ['more than 3x with 5 done jobs', [run(301), ...five], [[0, 3.01, 100, 5]]],
    ['exactly 3x is not slow', [run(300), ...five], []],
    ['4 done jobs are not enough', [run(1000), ...five.slice(1)], []],
    ['the running job may come after its done jobs', [...five, run(400)], [[5, 4, 100, 5]]],
    ['even count: the mean of the two middles', [run(106), ...[10, 20, 30, 40, 50, 60].map((d) => done(d))], [[0, 106 / 35, 35, 6]]],
    ['only state done makes the usual time', [run(400), ...five.slice(1), { ...done(1), state: 'failed' }, { ...done(1), state: 'killed' }], []],
    ['only state running is judged', [{ ...run(900), state: 'starting' }, { ...run(900), state: 'queue' }, ...five], []],
    ['another agent or repo is another pair', [run(400, 'b'), run(400, 'a', 's'), ...five], []],
    ['("ab","c") and ("a","bc") are two pairs', [run(400, 'ab', 'c'), ...[1, 1, 1, 1, 1].map((d) => done(d, 'a', 'bc'))], []],
    ['a missing or odd agent and repo are the empty ones', [{ state: 'running', duration_s: 400 }, ...[1, 1, 1, 1].map((d) => done(d, '', '')), { state: 'done', agent: 7, repo: null, duration_s: 1 }], [[0, 400, 1, 5]]],
    [
      'durations only as JSON numbers of 0 or more',
      [run(400), ...five.slice(1), done('100'), done(-1), done(null), { state: 'done', agent: 'a', repo: 'r' }],
      [],
    ],
    ['a running job with a text duration is never slow', [run('9999'), ...five], []],
    ['a negative running duration is never slow', [run(-1), ...five], []],
    ['a zero duration counts', [run(1), ...[0, 0, 0, 0, 0].map((d) => done(d))], [[0, Infinity, 0, 5]]],
    ['a median of 0 and a running 0 is not slow', [run(0), ...[0, 0, 0, 0, 0].map((d) => done(d))], []],
    ['jobs that are not objects are passed over', [null, 'x', run(400), ...five], [[2, 4, 100, 5]]],
  ];
  for (const [what, jobs, want] of cases) assert.deepEqual(verdict(jobs), want, what);
});

test('slowJobs: the median is over the first 256 done jobs of a pair, in list order', () => {
  const jobs = [run(400)];
  for (let i = 0; i < USUAL_JOBS; i++) jobs.push(done(100));
  // Older ones, passed over: they would move the median to 1000.
  for (let i = 0; i < USUAL_JOBS + 1; i++) jobs.push(done(1000));
  assert.deepEqual(verdict(jobs), [[0, 4, 100, USUAL_JOBS]]);
});

test('slowJobsAt: with the done jobs as they were, reading only the jobs in play gives the same slow jobs', async () => {
  const { slowJobsAt, usualTimes } = await import('../../src/page/list/slow_jobs.js');
  let seed = 7;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const states = ['done', 'done', 'running', 'queue', 'failed', 'starting'];
  for (let round = 0; round < 40; round++) {
    const jobs = Array.from({ length: 60 + rnd(200) }, (_, i) => ({
      id: 'j' + i,
      state: states[rnd(states.length)],
      agent: ['a', 'b', 'ab'][rnd(3)],
      repo: ['c', 'bc', ''][rnd(3)],
      duration_s: rnd(5) ? rnd(400) : ['90', -1, null, 0][rnd(4)],
    }));
    const usual = usualTimes(jobs);
    // Jobs in play change (running ones run on, some queued ones start);
    // the places read are those of every job in play.
    const places = [];
    const next = jobs.map((j, i) => {
      if (j.state !== 'running' && j.state !== 'queue' && j.state !== 'starting') return j;
      places.push(i);
      if (rnd(3)) return j;
      return { ...j, state: rnd(2) ? 'running' : j.state, duration_s: rnd(4000) };
    });
    assert.deepEqual(slowJobsAt(next, usual, places), slowJobs(next), `round ${round}`);
  }
});
