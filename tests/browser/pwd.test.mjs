// The node password in the page's address is passed along on every call.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const PASSWORD = 'se cret&1+%';
let headerCtx;
const rig = useRig({
  start: { password: PASSWORD },
  context: {},
  shared: true,
  ready: async () => {
    // Queued, so that both kill and jump take it (its log is found all the same).
    rig.setJobs({ ok: true, counts: { queue: 1 }, jobs: [{ id: 'run-1', state: 'queue', agent: 'a', repo: 'r', priority: 1 }] });
    rig.writeHomeFile('jobs/running/run-1.log', 'secret log\n');
    // The host may also forward the password in a header; with it the page
    // loads whatever its address says about pwd.
    headerCtx = await rig.browser.newContext({ extraHTTPHeaders: { 'X-Bot-Password': PASSWORD } });
  },
  done: async () => {
    await headerCtx?.close();
  },
});

// Selects the job, switches views, kills and jumps: every kind of call.
async function exercise(page) {
  page.on('dialog', (d) => d.accept(d.type() === 'prompt' ? '4' : undefined));
  await andWait(page, 1, () => page.click('#rows tr.row td:nth-child(2)'));
  await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
  await andWait(page, 3, () => page.click('#kill'));
  await andWait(page, 3, () => page.click('#jump'));
  await andWait(page, 2, () => page.clock.runFor(3000));
}

test('a pwd parameter is passed along, encoded, on every call', async () => {
  rig.clearCalls();
  const { page, api } = await openPaused(rig.ctx, rig.pageUrl('embed=1&pwd=' + encodeURIComponent(PASSWORD).replace(/%20/g, '+') + '&x=1'));
  assert.deepEqual(await page.$$eval('#rows tr.row', (t) => t.map((r) => r.getAttribute('data-id'))), ['run-1']);
  // The value is read once, at start.
  await page.evaluate(() => history.replaceState(null, '', location.pathname + '?pwd=other'));
  await exercise(page);
  assert.equal(await page.$eval('#out', (o) => o.textContent), 'no events file on the node for this job');
  const suffix = '&pwd=se%20cret%261%2B%25';
  assert.ok(api.length >= 8);
  for (const c of api) assert.ok(c.query.endsWith(suffix) && c.query.split('pwd=').length === 2, c.query);
  assert.deepEqual(rig.calls(), ['kill run-1 --output-json', 'jump run-1 --priority 4 --output-json']);
});

for (const [name, query, suffix] of [
  ['an empty pwd is passed along empty', 'pwd=', '&pwd='],
  ['the first pwd counts', 'pwd=a+b&pwd=c', '&pwd=a%20b'],
  ['a pwd with a stray percent sign is passed as it came', 'x=1&pwd=a%zz', '&pwd=a%zz'],
  ['without pwd nothing is added', 'xpwd=1&%70wd=2', ''],
]) {
  test(name, async () => {
    rig.clearCalls();
    const { page, api } = await openPaused(headerCtx, rig.pageUrl(query));
    await exercise(page);
    assert.ok(api.length >= 8);
    for (const c of api) {
      if (suffix) assert.ok(c.query.endsWith(suffix) && c.query.split('pwd=').length === 2, c.query);
      else assert.ok(!/(^|&)pwd=/.test(c.query), c.query);
    }
    assert.deepEqual(rig.calls(), ['kill run-1 --output-json', 'jump run-1 --priority 4 --output-json']);
  });
}

test('a wrong pwd gets the refusal in the table', async () => {
  const own = await rig.browser.newContext({ extraHTTPHeaders: { 'X-Bot-Password': PASSWORD } });
  try {
    const page = await own.newPage();
    await page.goto(rig.pageUrl('pwd=wrong'));
    await page.waitForSelector('#rows tr.row');
    // From now on the page's calls carry only their pwd.
    await own.setExtraHTTPHeaders({});
    await page.click('#rf');
    await page.waitForFunction(() => document.querySelector('#rows td')?.textContent === 'invalid node password');
  } finally {
    await own.close();
  }
});
