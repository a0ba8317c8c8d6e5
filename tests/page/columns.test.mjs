// The list's sort and keys (src/page/list/columns.js): what each column
// sorts by, the ranks the counting sort orders by, the sort itself and
// the keys that tell rows apart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { countingSort, keysOf, rankOf, sortValue } from '../../src/page/list/columns.js';

test('sortValue: what each column sorts a job by', () => {
  // [column, job, value]
  const cases = [
    ['state', { state: 'queue' }, 0],
    ['state', { state: 'running' }, 2],
    ['state', { state: 'killed' }, 5],
    // A state the page does not know sorts after every known one.
    ['state', { state: 'Queue' }, 6],
    ['state', { state: 'paused' }, 6],
    ['state', { state: 0 }, 6],
    ['state', { state: ['queue'] }, 6],
    ['state', {}, 6],
    ['agent', { agent: 'Claude' }, 'claude'],
    ['agent', { agent: 'ÉCOLE' }, 'école'],
    ['agent', { agent: 42 }, '42'],
    ['agent', { agent: true }, 'true'],
    ['agent', { agent: null }, ''],
    ['agent', { agent: { toString: () => 'x' } }, ''],
    ['agent', { agent: ['a'] }, ''],
    ['agent', {}, ''],
    ['prio', { priority: 5 }, 5],
    ['prio', { priority: -3.5 }, -3.5],
    ['prio', { priority: '7' }, 7],
    ['prio', { priority: ' 7 ' }, 7],
    ['prio', { priority: 1e21 }, 1e21],
    // Missing or odd: below every number.
    ['prio', { priority: 'high' }, -Infinity],
    ['prio', { priority: null }, -Infinity],
    ['prio', {}, -Infinity],
    ['prio', { priority: [5] }, -Infinity],
    ['prio', { priority: { valueOf: () => 5 } }, -Infinity],
    ['prio', { priority: Infinity }, -Infinity],
    ['prio', { priority: '1e400' }, -Infinity],
    ['prio', { duration_s: 5 }, -Infinity],
    ['age', { duration_s: 90 }, 90],
    ['age', { duration_s: '90' }, 90],
    ['age', { duration_s: 0 }, 0],
    ['age', { duration_s: null }, -Infinity],
    ['age', { duration_s: 'long' }, -Infinity],
    ['age', { priority: 90 }, -Infinity],
    ['age', { duration_s: -Infinity }, -Infinity],
  ];
  for (const [k, j, want] of cases) assert.equal(sortValue(j, k), want, `${k} of ${JSON.stringify(j)}`);
});

// Whether `rank` orders the values as < does (missing, -Infinity, below
// everything), equal values at equal ranks, every rank below `ranks`.
function ranksOrder(v, rank, ranks) {
  for (let i = 0; i < v.length; i++) {
    assert.ok(rank[i] >= 0 && rank[i] < ranks, `rank ${rank[i]} of ${v[i]} within ${ranks}`);
    for (let k = 0; k < v.length; k++) {
      const want = Math.sign(v[i] - v[k]) || 0;  // -Infinity - -Infinity is NaN: equal
      assert.equal(Math.sign(rank[i] - rank[k]), want, `${v[i]} against ${v[k]}`);
    }
  }
}

test('rankOf: equal values at equal ranks, missing values lowest', () => {
  const M = -Infinity;
  // [values, ranks, how many ranks] (null: only the order is pinned)
  const cases = [
    [[], [], 1],
    [[M, M, M], [0, 0, 0], 1],
    [[7], [1], 2],
    [[3, 1, 3, 2], [3, 1, 3, 2], 4],
    [[5, M, 5], [1, 0, 1], 2],
    [[-3, -1, M], [1, 3, 0], 4],
    [[-0, 0, 1], [1, 1, 2], 3],
    // Fractions: ranked among the distinct values.
    [[1.5, 0.5, 1.5, M], [2, 1, 2, 0], 3],
    [[-0, 0, 0.5], [0, 0, 1], 2],
    [[0.1 + 0.2, 0.3], [1, 0], 2],
    // Whole numbers too far apart to be their own ranks.
    [[0, 1e9, 5, M], [1, 3, 2, 0], 4],
    [[1e21, -1e21], [1, 0], 2],
    [[Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER, 1], [1, 1, 0], 2],
    // At the edge of "near": n = 2 takes a span below 4n + 1024 = 1032.
    [[0, 1031], [1, 1032], 1033],
    [[0, 1032], [0, 1], 2],
  ];
  for (const [values, want, ranks] of cases) {
    const v = Float64Array.from(values);
    const rank = new Int32Array(v.length).fill(-7);
    assert.equal(rankOf(v, rank), ranks, `how many ranks: ${values}`);
    assert.deepEqual(Array.from(rank), want, `ranks of ${values}`);
    ranksOrder(v, rank, ranks);
  }
});

test('countingSort: by rank either way, equal ranks in the given order', () => {
  // [places, rank per place, ranks, ascending, descending]
  const cases = [
    [[], [], 1, [], []],
    [[0, 1, 2, 3, 4], [2, 0, 2, 1, 0], 3, [1, 4, 3, 0, 2], [0, 2, 3, 1, 4]],
    // A part of the list (what the filter kept): the others are not read.
    [[0, 2, 4], [2, 9, 2, 9, 0], 10, [4, 0, 2], [0, 2, 4]],
    [[1, 3], [5, 0, 5, 0], 6, [1, 3], [1, 3]],
    [[0, 1, 2], [0, 0, 0], 1, [0, 1, 2], [0, 1, 2]],
    [[0, 1, 2, 3], [3, 2, 1, 0], 4, [3, 2, 1, 0], [0, 1, 2, 3]],
  ];
  // One room for all, as the table keeps it: runs of an earlier, wider
  // sort must not leak into a later one.
  const room = { start: new Int32Array(0) };
  for (const [m, rank, ranks, asc, desc] of cases) {
    for (const [dir, want] of [[1, asc], [-1, desc]]) {
      const got = Array.from(countingSort(Int32Array.from(m), Int32Array.from(rank), ranks, dir, room));
      assert.deepEqual(got, want, `${m} by ${rank}, ${dir}`);
      // The same as a stable comparison sort.
      const ref = [...m].sort((a, b) => dir * (rank[a] - rank[b]));
      assert.deepEqual(got, ref);
    }
  }
  assert.ok(room.start.length >= 11, 'the room grew to the widest sort');
});

test('keysOf: a key of its own for every job', () => {
  // [list, keys]
  const cases = [
    [[], []],
    [[{ id: 'a' }, { id: 'b' }], ['a', 'b']],
    [[{ id: 'a' }, { id: 'a' }, { id: 'b' }, { id: 'a' }], ['a', 'a#2', 'b', 'a#3']],
    // No id, or one of no kind the page reads: the empty id.
    [[{}, null, 7, { id: null }, { id: '' }, { id: {} }, ['x']], ['', '#2', '#3', '#4', '#5', '#6', '#7']],
    // Ids of other kinds read as their text.
    [[{ id: 5 }, { id: '5' }, { id: true }], ['5', '5#2', 'true']],
    // An id that reads like the key of a second job keeps its own id as
    // its key, wherever it stands; the second job takes the next number.
    [[{ id: 'a' }, { id: 'a' }, { id: 'a#2' }], ['a', 'a#3', 'a#2']],
    [[{ id: 'a#2' }, { id: 'a' }, { id: 'a' }], ['a#2', 'a', 'a#3']],
    [[{ id: 'a' }, { id: 'a#2' }, { id: 'a' }, { id: 'a#3' }, { id: 'a' }], ['a', 'a#2', 'a#4', 'a#3', 'a#5']],
    [[{ id: 'a#2' }, { id: 'a#2' }, { id: 'a#2#2' }], ['a#2', 'a#2#3', 'a#2#2']],
    [[{}, { id: '#2' }, {}], ['', '#2', '#3']],
    [[{ id: '__proto__' }, { id: 'constructor' }, { id: '__proto__' }], ['__proto__', 'constructor', '__proto__#2']],
  ];
  for (const [list, want] of cases) {
    const got = keysOf(list);
    assert.deepEqual(got, want, JSON.stringify(list));
    assert.equal(new Set(got).size, got.length, `no key twice: ${JSON.stringify(list)}`);
  }
});
