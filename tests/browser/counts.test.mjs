// The counts strip: each count a toggle that shows only its state's jobs,
// combined with the text filter and kept in the address, the runner's
// totals unchanged; the queue's oldest wait beside its count; failed and
// killed in colours of their own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
const jobs = [];
for (let i = 0; i < 24; i++) {
  jobs.push({ id: `j${i}`, state: STATES[i % 6], agent: i % 4 < 2 ? 'claude' : 'codex', repo: 'acme/site', priority: 1, duration_s: i === 6 ? 6480 : i * 10 });
}
const COUNTS = { queue: 40, starting: 1, running: 4, done: 100, failed: 7, killed: 2 };

const rig = useRig({
  ready: async () => {
    rig.setJobs({ ok: true, counts: COUNTS, jobs });
  },
});

const view = (page) =>
  page.evaluate(() => ({
    rows: [...document.querySelectorAll('#rows tr.row')].map((r) => r.getAttribute('data-id')),
    pressed: [...document.querySelectorAll('#kpis .kpi-t[aria-pressed="true"]')].map((b) => b.querySelector('.k').textContent),
    counts: [...document.querySelectorAll('#kpis .v')].map((v) => v.textContent),
    oldest: document.querySelector('#kpis .kpi[data-state="queue"] .kpi-x').textContent,
    hash: location.hash,
  }));
const ids = (pred) => jobs.filter(pred).map((j) => j.id);
// A toggle, and the frame after it, in which the address takes it.
const toggle = async (page, state) => {
  await page.click(`#kpis .kpi[data-state="${state}"] button`);
  await page.clock.runFor(50);
};

test('state toggles: alone, together, with the text filter, in the address; the totals stay', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await openPaused(ctx, rig.pageUrl());
    const totals = STATES.map((s) => String(COUNTS[s]));
    let v = await view(page);
    assert.deepEqual([v.rows, v.pressed, v.counts, v.oldest], [ids(() => true), [], totals, 'oldest 1h48m']);
    const start = await page.evaluate(() => history.length);

    const steps = [
      [() => toggle(page, 'failed'), ['failed'], ids((j) => j.state === 'failed'), '#state=failed'],
      [() => toggle(page, 'killed'), ['failed', 'killed'], ids((j) => ['failed', 'killed'].includes(j.state)), '#state=failed,killed'],
      // (The address takes the typed filter once the typing pauses.)
      [async () => { await page.fill('#flt', 'codex'); await page.clock.runFor(300); }, ['failed', 'killed'], ids((j) => ['failed', 'killed'].includes(j.state) && j.agent === 'codex'), '#q=codex&state=failed,killed'],
      [() => toggle(page, 'failed'), ['killed'], ids((j) => j.state === 'killed' && j.agent === 'codex'), '#q=codex&state=killed'],
    ];
    for (const [act, pressed, rows, hash] of steps) {
      await act();
      v = await view(page);
      assert.deepEqual([v.pressed, v.rows, v.hash], [pressed, rows, hash]);
      assert.deepEqual(v.counts, totals, "the counts stay the runner's");
    }
    assert.equal(await page.evaluate(() => history.length), start, 'toggles rewrite the entry, they add none');
    // A poll keeps the toggles, and the focus on the one pressed last.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'kpi-failed');
    rig.setJobs({ ok: true, counts: { ...COUNTS, killed: 3 }, jobs });
    await andWait(page, 1, () => page.clock.runFor(3000));
    v = await view(page);
    assert.deepEqual([v.pressed, v.counts[5]], [['killed'], '3']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'kpi-failed');
    rig.setJobs({ ok: true, counts: COUNTS, jobs });

    // The address opens the same view; nothing selected shows every job.
    const again = await ctx.newPage();
    await again.goto(rig.pageUrl() + '#state=killed,bogus,queue');
    await again.waitForSelector('#rows tr.row');
    v = await view(again);
    assert.deepEqual([v.pressed, v.rows], [['queue', 'killed'], ids((j) => ['queue', 'killed'].includes(j.state))]);
    await toggle(again, 'queue');
    await toggle(again, 'killed');
    v = await view(again);
    assert.deepEqual([v.pressed, v.rows, v.hash], [[], ids(() => true), '']);
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
  }
});

test('no queued job in the list: no oldest wait', async () => {
  rig.setJobs({ ok: true, counts: { queue: 3 }, jobs: jobs.filter((j) => j.state !== 'queue') });
  const ctx = await rig.browser.newContext();
  try {
    const { page } = await openPaused(ctx, rig.pageUrl());
    assert.equal((await view(page)).oldest, '');
  } finally {
    await ctx.close();
    rig.setJobs({ ok: true, counts: COUNTS, jobs });
  }
});

test('failed and killed in colours of their own, in both themes, with and without more contrast', async () => {
  for (const theme of ['dark', 'light']) {
    for (const contrast of ['no-preference', 'more']) {
      const ctx = await rig.browser.newContext({ colorScheme: theme, contrast });
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl(`theme=${theme}`));
        await page.waitForSelector('#rows tr.row');
        const c = await page.evaluate(() => {
          const pill = (s) => getComputedStyle(document.querySelector(`#rows .st.${s}`)).color;
          const dot = (s) => getComputedStyle(document.querySelector(`#kpis .kpi[data-state="${s}"] .k`), '::before').backgroundColor;
          return { pills: [pill('failed'), pill('killed')], dots: [dot('failed'), dot('killed')] };
        });
        const where = `${theme}, contrast ${contrast}`;
        assert.notEqual(c.pills[0], c.pills[1], where);
        assert.deepEqual(c.dots, c.pills, `the counts' dots match the pills, ${where}`);
      } finally {
        await ctx.close();
      }
    }
  }
});
