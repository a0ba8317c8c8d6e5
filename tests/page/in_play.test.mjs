// Between whole lists the poll reads only the jobs in play
// (src/page/poll/in_play.js): which answers of the jobs in play can be
// put back into the whole list, and where.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { leftOutOf, placesInWhole, playIndexOf } from '../../src/page/poll/in_play.js';

const job = (id, state, more = {}) => ({ id, state, ...more });
const whole = [job('a', 'done'), job('b', 'running'), job('c', 'failed'), job('d', 'queue'), job('e', 'killed')];
const short = () => 40;

test('playIndexOf: which places may hold a job in play, and which lists cannot be matched', () => {
  const play = playIndexOf(whole, short);
  assert.deepEqual([...play.may], [0, 1, 0, 1, 0]);
  assert.equal(play.at.get('d'), 3);
  // A state that is not a string is kept by the node, as is a long job.
  const odd = playIndexOf([job('a', 7), job('b', 'done'), job('c', 'done')], (i) => (i === 2 ? 30000 : 40));
  assert.deepEqual([...odd.may], [1, 0, 1]);
  // [jobs, why the list cannot be matched]
  const cases = [
    [[job('a', 'done'), job('a', 'running')], 'an id twice'],
    [[job('a', 'done'), { state: 'running' }], 'no id'],
    [[job('a', 'done'), job(7, 'running')], 'an id that is not text'],
    [[job('a', 'done'), 'b'], 'a job that is not an object'],
    [[job('a', 'done'), ['b']], 'an array'],
  ];
  for (const [jobs, why] of cases) assert.equal(playIndexOf(jobs, short), null, why);
});

test('leftOutOf: only a count and a digest', () => {
  const cases = [
    [{ left_out: { jobs: 3, digest: 'ab' } }, { jobs: 3, digest: 'ab' }],
    [{ left_out: { jobs: 0, digest: '' } }, { jobs: 0, digest: '' }],
    [{ left_out: { jobs: -1, digest: 'ab' } }, null],
    [{ left_out: { jobs: 1.5, digest: 'ab' } }, null],
    [{ left_out: { jobs: '3', digest: 'ab' } }, null],
    [{ left_out: { jobs: 3 } }, null],
    [{ left_out: [3, 'ab'] }, null],
    [{}, null],
    [null, null],
    [[], null],
  ];
  for (const [d, want] of cases) assert.deepEqual(leftOutOf(d), want, JSON.stringify(d));
});

test('placesInWhole: the jobs in play back in their places, or null', () => {
  const play = playIndexOf(whole, short);
  const since = { jobs: 3, digest: 'x' };
  const inPlay = (...ids) => ids.map((id) => job(id, 'running'));
  // [jobs in play, left out, places or null, what the case is]
  const cases = [
    [inPlay('b', 'd'), since, [1, 3], 'the same jobs, changed in their fields'],
    [[job('b', 'queue'), job('d', 'starting')], since, [1, 3], 'states that stay in play'],
    [inPlay('d', 'b'), since, null, 'two jobs that swapped places'],
    [inPlay('b'), since, null, 'a job in play gone (ended)'],
    [inPlay('b', 'd', 'f'), since, null, 'a new job'],
    [inPlay('b', 'b'), since, null, 'one job twice'],
    [inPlay('b', 'c'), since, null, 'a job that was left out'],
    [inPlay('b', 'd'), { jobs: 3, digest: 'y' }, null, 'the jobs left out changed'],
    [inPlay('b', 'd'), { jobs: 2, digest: 'x' }, null, 'fewer jobs left out'],
    [[job('b', 'running'), { state: 'queue' }], since, null, 'a job without an id'],
    [[], { jobs: 5, digest: 'x' }, null, 'every job left out, where two were in play'],
  ];
  for (const [jobs, left, want, what] of cases) {
    const got = placesInWhole(play, whole.length, jobs, left, since);
    assert.deepEqual(got && [...got], want, what);
  }
  // Every job of a list left out, and none in play: nothing to put back.
  const ended = [job('a', 'done'), job('c', 'failed')];
  assert.deepEqual([...placesInWhole(playIndexOf(ended, short), 2, [], { jobs: 2, digest: 'z' }, { jobs: 2, digest: 'z' })], []);
});
