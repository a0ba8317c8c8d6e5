// The failures view and the slow mark: the failed and killed jobs of a
// crafted list in groups (ids, numbers and paths made alike), a group
// filtering the table and handed to the bulk actions, kept up to date by
// the polls; a running job far past its usual time marked in the table
// and the header, and the "slow" toggle.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const rig = useRig({ context: { viewport: { width: 1280, height: 900 } } });

const rows = (page) => page.$$eval('#rows tr.row', (t) => t.map((r) => r.getAttribute('data-id')));
const marked = (page) => page.$$eval('#rows tr.marked', (t) => t.map((r) => r.getAttribute('data-id')));
const groups = (page) =>
  page.$$eval('#failView li.fail-g', (ls) =>
    ls.map((l) => [l.querySelector('.fail-n').textContent, l.querySelector('.fail-out').textContent, l.querySelector('.fail-pat').textContent, l.querySelector('.fail-sample').textContent, l.querySelector('.fail-about .muted').textContent])
  );
const poll = (page) => andWait(page, 1, () => page.clock.runFor(3000));

describe('failure groups', () => {
  const F = (id, reason, agent = 'claude', repo = 'acme/site', state = 'failed', outcome = 'failed') => ({ id, state, agent, repo, priority: 1, duration_s: 5, outcome, reason });
  const jobs = [
    { id: 'r1', state: 'running', agent: 'claude', repo: 'acme/site', priority: 1, duration_s: 10 },
    F('f1', 'cannot open /var/tmp/run-8812/out.log', 'codex'),
    F('f2', 'connect to 10.0.0.7:5432 timed out after 30 s'),
    F('f3', 'blocked by f1: exit status 2'),
    F('f4', 'cannot open /var/tmp/run-17/out.log', 'claude', 'acme/api'),
    F('k1', 'connect to 10.0.0.9:5432 timed out after 31 s', 'claude', 'acme/site', 'killed', 'killed'),
    F('f5', 'connect to 10.0.0.9:5432 timed out after 31 s'),
    F('f6', 'blocked by f2: exit status 1'),
    F('f7', 'cannot open "C:\\work\\out.txt"'),
    F('f8', 'cannot open /srv/a/b.log'),
    { id: 'd1', state: 'done', agent: 'claude', repo: 'acme/site', priority: 1, duration_s: 5, outcome: 'ok', reason: 'cannot open /x/y' },
  ];
  const LIST = { ok: true, counts: { running: 1, failed: 9, killed: 1, done: 1 }, jobs };

  test('groups made alike, sorted by count then newest; a group filters the table and goes to the bulk bar', async () => {
    rig.setJobs(LIST);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    assert.equal(await page.textContent('#failOpen'), 'failures: 5 groups');
    assert.equal(await page.isVisible('#failView'), false);
    await page.click('#failOpen');
    assert.equal(await page.getAttribute('#failOpen', 'aria-expanded'), 'true');
    assert.equal(await page.textContent('#failView .fail-title'), '9 failed and killed jobs in 5 groups');
    assert.deepEqual(await groups(page), [
      ['3', 'failed', 'cannot open <path>', 'e.g. cannot open /var/tmp/run-8812/out.log', 'newest f1 · codex, claude · acme/site, acme/api'],
      ['2', 'failed', 'connect to <n>:<n> timed out after <n> s', 'e.g. connect to 10.0.0.7:5432 timed out after 30 s', 'newest f2 · claude · acme/site'],
      ['2', 'failed', 'blocked by <job>: exit status <n>', 'e.g. blocked by f1: exit status 2', 'newest f3 · claude · acme/site'],
      ['1', 'killed', 'connect to <n>:<n> timed out after <n> s', 'e.g. connect to 10.0.0.9:5432 timed out after 31 s', 'newest k1 · claude · acme/site'],
      ['1', 'failed', 'cannot open <str>', 'e.g. cannot open "C:\\work\\out.txt"', 'newest f7 · claude · acme/site'],
    ]);

    // A group shows its jobs only; the text filter still applies on top.
    await page.click('#failView li.fail-g:nth-child(1) .fail-pick');
    assert.deepEqual(await rows(page), ['f1', 'f4', 'f8']);
    assert.equal(await page.getAttribute('#failView li.fail-g:nth-child(1) .fail-pick', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.getAttribute('data-group')), '0', 'the focus stays on the group');
    await page.fill('#flt', 'codex');
    assert.deepEqual(await rows(page), ['f1']);
    await page.fill('#flt', '');

    // A poll brings a new failure of the group, and moves the others
    // down: the count, the newest and the table follow.
    rig.setJobs({ ...LIST, jobs: [jobs[0], F('f9', 'cannot open /tmp/z/zz.log', 'gemini'), ...jobs.slice(1)] });
    await poll(page);
    assert.deepEqual((await groups(page))[0], ['4', 'failed', 'cannot open <path>', 'e.g. cannot open /tmp/z/zz.log', 'newest f9 · gemini, codex, claude · acme/site, acme/api']);
    assert.deepEqual(await rows(page), ['f9', 'f1', 'f4', 'f8']);

    // "select group" marks its jobs for the bulk actions.
    await page.click('#failView li.fail-g:nth-child(3) .fail-sel');
    assert.deepEqual(await rows(page), ['f3', 'f6']);
    assert.deepEqual(await marked(page), ['f3', 'f6']);
    assert.equal(await page.textContent('#bulkCount'), '2 selected');
    await page.click('#bulkKill');
    assert.equal(await page.textContent('#bulkAskT'), 'Nothing to kill');
    assert.equal(await page.textContent('#bulkAskOut'), '2 finished jobs are left out; nothing is sent');
    await page.click('#bulkNo');

    // The same group again: every job.
    await page.click('#failView li.fail-g:nth-child(3) .fail-pick');
    assert.equal((await rows(page)).length, 12);
    await page.click('#failClose');
    assert.equal(await page.isVisible('#failView'), false);
    assert.deepEqual(errors, []);
  });

  test('a selected job the group hides: the note says so and clears it', async () => {
    rig.setJobs(LIST);
    const { page } = await openPaused(rig.ctx, rig.pageUrl() + '#job=r1');
    await page.click('#failOpen');
    await page.click('#failView li.fail-g:nth-child(2) .fail-pick');
    assert.equal(await page.textContent('#hideNote span'), 'The selected job r1 is hidden by the failure group. ');
    await page.click('#hideClear');
    assert.equal((await rows(page)).length, 11);
    assert.equal(await page.getAttribute('#failView li.fail-g:nth-child(2) .fail-pick', 'aria-pressed'), 'false');
  });
});

describe('slow jobs', () => {
  const J = (id, state, duration_s, agent = 'claude', repo = 'acme/site') => ({ id, state, agent, repo, priority: 1, duration_s });
  const usual = [90, 100, 100, 110, 120].map((d, i) => J('d' + i, 'done', d));
  const LIST = {
    ok: true,
    counts: { running: 3, done: 9 },
    jobs: [
      J('slow1', 'running', 400),
      J('ok1', 'running', 300),
      // Another pair, with 4 done jobs only: never slow.
      J('other', 'running', 9000, 'codex'),
      ...usual,
      ...[1, 1, 1, 1].map((d, i) => J('c' + i, 'done', d, 'codex')),
    ],
  };

  test('the mark in the table and the header, the toggle, and a poll that ends it', async () => {
    rig.setJobs(LIST);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    const detail = (id) => page.$eval(`#rows tr[data-id="${id}"] td:nth-child(5)`, (c) => c.textContent);
    assert.equal(await detail('slow1'), 'slow: 4.0× usual');
    assert.equal(await page.getAttribute('#rows tr[data-id="slow1"] .slow', 'title'), 'usual time 1m40s, the median of the 5 newest done jobs of this agent and repo');
    assert.equal(await detail('ok1'), '', 'exactly 3 times is not slow');
    assert.equal(await detail('other'), '', 'four done jobs make no usual time');
    assert.equal(await page.textContent('#kpiSlowN'), '1');
    // The counts the runner gave stay six, as they were.
    assert.deepEqual(await page.$$eval('#kpis .v', (v) => v.map((x) => x.textContent)), ['0', '0', '3', '9', '0', '0']);

    await page.click('#kpi-slow');
    await page.clock.runFor(50);
    assert.deepEqual(await rows(page), ['slow1']);
    assert.equal(await page.evaluate(() => location.hash), '#state=slow');
    await page.click('#kpi-running');
    await page.clock.runFor(50);
    assert.deepEqual(await rows(page), ['slow1', 'ok1', 'other'], 'a state and slow: either');
    assert.equal(await page.evaluate(() => location.hash), '#state=running,slow');
    await page.click('#kpi-running');

    // (The job's log is read before the polls below are waited for.)
    await andWait(page, 1, () => page.click('#rows tr[data-id="slow1"] td:nth-child(2)'));
    const slowField = () => page.$$eval('#jobHead .jh-g', (gs) => gs.filter((g) => !g.hidden && g.querySelector('dt').textContent === 'slow').map((g) => g.querySelector('dd').textContent));
    assert.deepEqual(await slowField(), ['4.0× its usual 1m40s (the median of the 5 newest done jobs of this agent and repo)']);

    // The usual time grows (five more long done jobs: the median of ten is
    // (120 + 200) / 2 = 160 s): no longer slow.
    const longer = [5, 6, 7, 8, 9].map((i) => J('d' + i, 'done', 200));
    rig.setJobs({ ...LIST, jobs: [...LIST.jobs, ...longer] });
    await poll(page);
    assert.equal(await page.textContent('#kpiSlowN'), '0');
    assert.deepEqual(await rows(page), []);
    assert.deepEqual(await slowField(), []);
    // It runs on past 3 times the new median: slow again, 3.5 times.
    rig.setJobs({ ...LIST, jobs: [J('slow1', 'running', 560), ...LIST.jobs.slice(1), ...longer] });
    await poll(page);
    assert.deepEqual(await rows(page), ['slow1']);
    assert.equal(await detail('slow1'), 'slow: 3.5× usual');
    assert.equal(await page.textContent('#kpiSlowN'), '1');
    assert.deepEqual(errors, []);
  });

  test('without a worker the page works out the marks and the groups itself', async () => {
    const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
    try {
      await ctx.addInitScript(() => {
        delete window.Worker;
      });
      rig.setJobs({ ...LIST, jobs: [...LIST.jobs, { id: 'f1', state: 'failed', outcome: 'failed', reason: 'exit 3' }, { id: 'f2', state: 'failed', outcome: 'failed', reason: 'exit 4' }] });
      const { page, errors } = await openPaused(ctx, rig.pageUrl());
      assert.equal(await page.evaluate(() => __runnerPage.pollWorker), null);
      assert.equal(await page.textContent('#kpiSlowN'), '1');
      assert.equal(await page.textContent('#rows tr[data-id="slow1"] td:nth-child(5)'), 'slow: 4.0× usual');
      assert.equal(await page.textContent('#failOpen'), 'failures: 1 group');
      // A poll read whole: the same again.
      rig.setJobs({ ...LIST, jobs: [...LIST.jobs.map((j) => (j.id === 'slow1' ? { ...j, duration_s: 250 } : j)), { id: 'f1', state: 'failed', outcome: 'failed', reason: 'exit 3' }] });
      await poll(page);
      assert.equal(await page.textContent('#kpiSlowN'), '0');
      assert.equal(await page.textContent('#rows tr[data-id="slow1"] td:nth-child(5)'), '');
      assert.equal(await page.evaluate(() => __runnerPage.listFails.groups[0].count), 1);
      assert.deepEqual(errors, []);
    } finally {
      await ctx.close();
    }
  });

  test('the address opens the toggle', async () => {
    rig.setJobs(LIST);
    const { page } = await openPaused(rig.ctx, rig.pageUrl() + '#state=slow');
    assert.deepEqual(await rows(page), ['slow1']);
    assert.equal(await page.getAttribute('#kpi-slow', 'aria-pressed'), 'true');
  });
});
