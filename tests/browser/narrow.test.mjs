// Narrow screens: the pane below the list comes into view when a job is
// selected, "back to list" returns to the row, and nothing makes the page
// scroll sideways, however long the ids and repos.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  ready: async () => {
    const long = 'x'.repeat(120);
    const jobs = [];
    for (let i = 0; i < 20; i++) {
      jobs.push({
        id: `job-${i}-${long}`, state: ['queue', 'starting', 'running', 'done', 'failed', 'killed'][i % 6],
        agent: `agent-with-a-long-name-${long}`, repo: `org/${long}-repository`, priority: i % 11, duration_s: 99999 + i,
        why_queued: `waiting-for-${long}`, outcome: 'failed', reason: `reason-${long}`,
      });
    }
    rig.setJobs({ ok: true, counts: { queue: 4, starting: 3, running: 3, done: 3, failed: 3, killed: 4 }, jobs });
    rig.writeHomeFile(`jobs/running/job-14-${long}.log`, `a log line without any space ${long}${long}\n`.repeat(40));
  },
});

const visible = (doc, sel) =>
  doc.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.top < innerHeight && r.bottom > 0;
  });
const sideways = (doc) => doc.evaluate(() => document.documentElement.scrollWidth - innerWidth);

for (const where of ['standalone', 'framed']) {
  test(`390 px, ${where}: no sideways scroll; selecting shows the pane; back to list returns`, async () => {
    const ctx = await rig.browser.newContext({ viewport: { width: 390, height: 800 } });
    try {
      const { doc } = await rig.openPage(ctx, where);
      assert.ok((await sideways(doc)) <= 0, `the list scrolls sideways by ${await sideways(doc)} px`);
      assert.equal(await visible(doc, '#backList'), false, 'no way back needed before a selection');

      const id = `job-14-${'x'.repeat(120)}`;
      await doc.click(`#rows tr[data-id="${id}"] td:nth-child(2)`);
      await until(async () => (await doc.$eval('#out', (o) => o.textContent)).includes('a log line'), 'the log');
      await until(() => visible(doc, '#pane .tabs'), 'the pane in view');
      assert.equal(await visible(doc, `#rows tr[data-id="${id}"]`), false, 'the list scrolled away');
      assert.ok((await sideways(doc)) <= 0, `with the log the page scrolls sideways by ${await sideways(doc)} px`);
      assert.ok(await visible(doc, '#backList'));

      await doc.click('#backList');
      await until(() => visible(doc, `#rows tr[data-id="${id}"]`), 'the row again');
      assert.equal(await doc.evaluate(() => document.activeElement.getAttribute('data-id')), id, 'focus on the row');
    } finally {
      await ctx.close();
    }
  });
}

test('861 px and wider: two columns, no "back to list", selecting does not scroll', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 861, height: 800 } });
  try {
    const page = await ctx.newPage();
    await page.goto(rig.pageUrl());
    await page.waitForSelector('#rows tr.row');
    await page.click('#rows tr.row td:nth-child(2)');
    assert.equal(await visible(page, '#backList'), false);
    assert.equal(await page.evaluate(() => scrollY), 0);
    assert.ok((await sideways(page)) <= 0);
  } finally {
    await ctx.close();
  }
});
