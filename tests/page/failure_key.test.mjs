// The failures' reasons made alike (src/page/list/failure_key.js) and the
// groups made of them (src/page/list/failure_groups.js): reasons that
// differ only in a number, an id, a path or a quoted string read as one;
// reasons that differ in their words do not.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { failureKey } from '../../src/page/list/failure_key.js';
import { failureGroups } from '../../src/page/list/failure_groups.js';

const IDS = new Set(['j0031-review-open-prs', 'j0107-fix-ci', 'nightly.7']);
const isJob = (w) => IDS.has(w);

test('failureKey: the varying parts of real-looking reasons made alike', () => {
  // [reason, pattern]
  const cases = [
    ['exit status 1', 'exit status <n>'],
    ['exit status 137', 'exit status <n>'],
    ['connect to 10.0.0.7:5432 timed out after 30.5 s', 'connect to <n>:<n> timed out after <n> s'],
    ['timeout after 3600s', 'timeout after <n>s'],
    ['worker-12 lost its lease', 'worker-<n> lost its lease'],
    // Hex ids: a commit, an address; a word of hex letters alone is a word.
    ['checkout of 3f2a9c1e failed', 'checkout of <hex> failed'],
    ['segfault at 0x7ffe3a20 in libc', 'segfault at <hex> in libc'],
    ['cannot decode facade', 'cannot decode facade'],
    ['deadbeef1 not found', '<hex> not found'],
    // A UUID whole, not as hex words and numbers.
    ['session 123e4567-e89b-12d3-a456-426614174000 expired', 'session <uuid> expired'],
    ['session 123E4567-E89B-12D3-A456-426614174000 expired', 'session <uuid> expired'],
    // Job ids of the list, whatever their shape.
    ['blocked by j0031-review-open-prs', 'blocked by <job>'],
    ['blocked by j0107-fix-ci', 'blocked by <job>'],
    ['waits for nightly.7 to end', 'waits for <job> to end'],
    // A word that is no job's id is a word (its digits a number).
    ['blocked by j0999-gone', 'blocked by j<n>-gone'],
    // Paths, absolute, relative, Windows.
    ['cannot open /var/tmp/run-8812/out.log', 'cannot open <path>'],
    ['src/main.c:42: error: expected ;', '<path>:<n>: error: expected ;'],
    ['C:\\work\\kestrune\\out.txt is locked', '<path> is locked'],
    ['no space left on device (/dev/sda1)', 'no space left on device (<path>)'],
    // Addresses with a scheme, whole.
    ['GET https://api.example.com/v1/repos/42?page=3 returned 502', 'GET <url> returned <n>'],
    // Quoted strings, whatever they hold; an apostrophe opens nothing.
    ['unknown option "--frobnicate"', 'unknown option <str>'],
    ["file 'a b.txt' not found", 'file <str> not found'],
    ['branch `feature/x-1` is protected', 'branch <str> is protected'],
    ["can't lock the index, it's held", "can't lock the index, it's held"],
    ['say "he said \\"hi\\"" twice', 'say <str> twice'],
    // White space: runs become one, the ends go.
    ['  rate   limit\texceeded\n', 'rate limit exceeded'],
    ['', ''],
    // Words stay as they are: another cause is another pattern.
    ['connection reset by peer', 'connection reset by peer'],
    ['merge conflict in README.md', 'merge conflict in README.md'],
  ];
  for (const [reason, want] of cases) assert.equal(failureKey(reason, isJob), want, JSON.stringify(reason));
  // Without the list's ids, an id is words and numbers.
  assert.equal(failureKey('blocked by j0031-review-open-prs'), 'blocked by j<n>-review-open-prs');
});

test('failureGroups: by outcome and pattern, by count then newest, the rest in no group', () => {
  const J = (id, state, outcome, reason, agent = 'claude', repo = 'acme/site') => ({ id, state, outcome, reason, agent, repo });
  const jobs = [
    J('r1', 'running'),
    J('f1', 'failed', 'failed', 'exit status 2', 'codex'),
    J('f2', 'failed', 'failed', 'timeout after 30 s'),
    J('k1', 'killed', 'killed', 'timeout after 31 s'),
    J('f3', 'failed', 'failed', 'exit status 1', 'claude', 'acme/api'),
    J('d1', 'done', 'ok', 'exit status 1'),
    J('f4', 'failed', 'error', 'exit status 1'),
    J('f5', 'failed', 'failed', 'blocked by f1'),
    J('f6', 'failed', 'failed', 'blocked by f2'),
    J('f7', 'failed', 'failed', 'exit status 9'),
    J('f8', 'failed', undefined, undefined),
    null,
  ];
  const keys = jobs.map((j, i) => (j ? j.id : '#' + i));
  const memo = new Map();
  for (const round of [1, 2]) {
    const g = failureGroups(jobs, keys, memo);
    assert.deepEqual(
      g.groups.map((x) => [x.outcome, x.pattern, x.count, x.newestId, x.sample, x.agents, x.repos]),
      [
        ['failed', 'exit status <n>', 3, 'f1', 'exit status 2', ['codex', 'claude'], ['acme/site', 'acme/api']],
        ['failed', 'blocked by <job>', 2, 'f5', 'blocked by f1', ['claude'], ['acme/site']],
        ['failed', 'timeout after <n> s', 1, 'f2', 'timeout after 30 s', ['claude'], ['acme/site']],
        ['killed', 'timeout after <n> s', 1, 'k1', 'timeout after 31 s', ['claude'], ['acme/site']],
        ['error', 'exit status <n>', 1, 'f4', 'exit status 1', ['claude'], ['acme/site']],
        ['', '', 1, 'f8', '', ['claude'], ['acme/site']],
      ],
      'round ' + round
    );
    assert.deepEqual(Array.from(g.groupOf), [-1, 0, 2, 3, 0, -1, 4, 1, 1, 0, 5, -1]);
  }
  // A reason kept from an earlier list whose word became a job's id: the
  // id is made alike in this list.
  const later = [J('f9', 'failed', 'failed', 'blocked by zz1'), J('zz1', 'failed', 'failed', 'blocked by f9')];
  const g = failureGroups(later, ['f9', 'zz1'], new Map([['blocked by zz1', { plain: 'blocked by zz<n>', words: ['blocked', 'by', 'zz1'] }]]));
  assert.deepEqual(g.groups.map((x) => [x.pattern, x.count]), [['blocked by <job>', 2]]);
});
