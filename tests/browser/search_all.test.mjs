// Search all logs: the pane's search box asks the node to search the log
// of every job (action=find), following the cursor one answer at a time;
// the results show the list's state, agent and repo (the directory's state
// for a job the list does not hold), the count and the first place's line;
// a result opens its log at that place with the whole-log search primed,
// so Enter goes on to the next place; the state toggles narrow the
// results, "select these jobs" marks them; stop ends the scan at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

// More job files than one answer finishes (2,000), so the scan takes a
// second answer from the cursor of the first.
const DONE = 2100;
const did = (i) => 'd-' + String(i).padStart(4, '0');
const filler = 'ok: nothing to see\n'.repeat(3);
// Where the text lies: d-1500's second place is 300 KB on, outside the
// window the pane opens at the first.
const FAR = 'step output that does not match at all\n'.repeat(8000);
const LOGS = {
  'running/r-1.log': filler + 'CONFLICT (content): Merge conflict in a.c\n',
  [`done/${did(100)}.log`]: 'merge conflict at the start\n',
  [`done/${did(500)}.log`]: filler + 'merge conflict merge conflict\n',
  [`done/${did(1500)}.log`]: filler + 'first merge conflict here\n' + FAR + 'second merge conflict here\n' + filler,
  [`done/${did(2050)}.log`]: 'x merge conflict\n',
  'failed/f-1.log': 'Auto-merging b.c\nMERGE CONFLICT in b.c\n',
};
// One more log holding "needle" than the rows the results show.
const NEEDLES = 501;
const first = (rel) => LOGS[rel].toLowerCase().indexOf('merge conflict');

const job = (id, state, agent, repo) => ({ id, state, agent, repo, priority: 5, duration_s: 10 });
const rig = useRig({
  ready: async () => {
    for (let i = 0; i < DONE; i++) rig.writeHomeFile(`jobs/done/${did(i)}.log`, filler);
    for (const [rel, text] of Object.entries(LOGS)) rig.writeHomeFile('jobs/' + rel, text);
    for (let i = 0; i < NEEDLES; i++) rig.writeHomeFile(`jobs/killed/k-${String(i).padStart(3, '0')}.log`, 'a needle\n');
    // d-0500 has left the list; d-2050 is listed as failed now.
    rig.setJobs({
      ok: true,
      counts: { running: 1, done: 2, failed: 2 },
      jobs: [
        job('r-1', 'running', 'scout', 'acme/site'),
        job(did(100), 'done', 'builder', 'acme/api'),
        job(did(1500), 'done', 'builder', 'acme/web'),
        job(did(2050), 'failed', 'scout', 'acme/api'),
        job('f-1', 'failed', 'merger', 'acme/site'),
      ],
    });
  },
  context: { viewport: { width: 1280, height: 900 } },
});

const findQueries = (api) => api.filter((c) => c.query.startsWith('action=find&')).map((c) => c.query.replace(/&pwd=.*$/, ''));
const results = (page) =>
  page.$$eval('#saRows .sa-open', (bs) =>
    bs.map((b) => [...b.children].map((c) => c.textContent))
  );
const progress = (page) => page.$eval('#saProg', (p) => p.textContent);

async function searchAll(page, q) {
  await page.fill('#lpFind', q);
  await page.click('#lpFindEvery');
}

test('every log searched, answer after answer; a result opens at its place and Enter goes to the next', async () => {
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  // No job shown: the box is there to search all logs.
  assert.equal(await page.$eval('#lpFind', (b) => b.disabled), false);
  await searchAll(page, 'merge conflict');
  await until(async () => (await progress(page)).includes('every log'), 'the scan to end');
  const qs = findQueries(api);
  assert.ok(qs.length >= 2, JSON.stringify(qs));
  assert.equal(qs[0], 'action=find&text=merge%20conflict&icase=1');
  for (const q of qs.slice(1)) assert.match(q, /^action=find&text=merge%20conflict&icase=1&cursor=[a-z0-9._-]+$/i);
  assert.equal(await progress(page), '6 logs hold it \u00b7 searched ' + (DONE + 2 + NEEDLES).toLocaleString('en-US') + ' logs, ' + (await page.evaluate(() => __runnerPage.humanBytes(__runnerPage.sa.run.bytes))) + ', every log');

  // Each row: state, id, agent and repo, the count, the first place's line
  // (asked once its row is in view).
  await until(async () => (await results(page)).every((r) => r[4] !== ''), 'the lines of the results');
  assert.deepEqual(await results(page), [
    ['running', 'r-1', 'scout \u00b7 acme/site', '1 place', 'CONFLICT (content): Merge conflict in a.c'],
    ['done', did(100), 'builder \u00b7 acme/api', '1 place', 'merge conflict at the start'],
    ['done', did(500), 'not in the list', '2 places', 'merge conflict merge conflict'],
    ['done', did(1500), 'builder \u00b7 acme/web', '2 places', 'first merge conflict here'],
    ['failed', did(2050), 'scout \u00b7 acme/api', '1 place', 'x merge conflict'],
    ['failed', 'f-1', 'merger \u00b7 acme/site', '1 place', 'MERGE CONFLICT in b.c'],
  ]);
  const lineReads = api.filter((c) => c.query.startsWith('action=log&view=log&') && c.query.includes('&after='));
  assert.equal(lineReads.length, 6, 'one window per result');

  // The fourth result opens d-1500 at its first place, the box primed.
  const rel = `done/${did(1500)}.log`;
  await page.click(`#saRows .sa-row:nth-child(4) .sa-open`);
  await until(() => page.evaluate(() => __runnerPage.lpHlAt), 'the line opened');
  assert.equal(await page.$eval('#selid', (s) => s.textContent), did(1500));
  assert.equal(await page.evaluate(() => __runnerPage.lpHlAt), first(rel));
  assert.match(await page.evaluate(() => location.hash), new RegExp('at=' + first(rel) + '(&|$)'));
  assert.equal(await page.$eval('#lpFind', (b) => b.value), 'merge conflict');
  await until(() => page.evaluate(() => __runnerPage.wf.state === 'done'), 'the whole-log search');
  assert.deepEqual(await page.evaluate(() => __runnerPage.wf.matches), [first(rel), LOGS[rel].indexOf('second merge') + 'second '.length]);
  assert.match(await page.$eval('#lpAll', (s) => s.textContent), /2 matches in the whole log/);

  // Enter: the second place, 300 KB on, loaded and current.
  await page.focus('#lpFind');
  await page.keyboard.press('Enter');
  await until(() => page.evaluate(() => __runnerPage.wf.cur === 1), 'the second match');
  await until(
    () =>
      page.evaluate(() => {
        const r = __runnerPage.found.ranges[__runnerPage.found.cur];
        return r && r.toString() === 'merge conflict' && r.startContainer.data.slice(r.startOffset - 7, r.startOffset) === 'second ';
      }),
    'the second place shown as the current match'
  );
  assert.match(await page.$eval('#lpAll', (s) => s.textContent), /^2 \/ 2 matches/);
  assert.deepEqual(errors, []);
});

test('the state toggles narrow the results; select these jobs marks those the list holds', async () => {
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await searchAll(page, 'merge conflict');
  await until(async () => (await progress(page)).includes('every log'), 'the scan to end');
  await page.click('#kpi-done');
  // d-2050 lies under done but the list says failed; d-0500 is not listed:
  // its directory's state counts.
  assert.deepEqual((await results(page)).map((r) => r[1]), [did(100), did(500), did(1500)]);
  assert.match(await progress(page), /^6 logs hold it \(3 in the states shown\)/);
  await page.click('#kpi-failed');
  assert.deepEqual((await results(page)).map((r) => r[1]), [did(100), did(500), did(1500), did(2050), 'f-1']);
  await page.click('#kpi-done');
  assert.deepEqual((await results(page)).map((r) => r[1]), [did(2050), 'f-1']);
  await page.click('#saSel');
  assert.deepEqual(await page.evaluate(() => [...__runnerPage.marks].sort()), [did(2050), 'f-1']);
  await until(async () => /2/.test(await page.$eval('#bulkCount', (b) => b.textContent)), 'the bulk bar');
  assert.equal(await page.$eval('#bulkKill', (b) => b.hidden), false);
  // With no toggle on, every result, and only the listed ones are marked.
  await page.click('#kpi-failed');
  await page.click('#saSel');
  assert.deepEqual(await page.evaluate(() => [...__runnerPage.marks].sort()), [did(100), did(1500), did(2050), 'f-1', 'r-1']);
  assert.deepEqual(errors, []);
});

test('stop ends the scan at once: the answer on its way is not taken and nothing more is asked', async () => {
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  // The second answer is held until the reader has pressed stop.
  let release;
  const held = new Promise((r) => (release = r));
  let asked = 0;
  await page.route(/action=find&/, async (route) => {
    if (++asked === 2) await held;
    await route.continue();
  });
  await searchAll(page, 'merge conflict');
  await until(() => asked === 2, 'the second request');
  await until(async () => (await results(page)).length === 4, 'the first answer shown');
  assert.equal(await page.$eval('#saStop', (b) => b.hidden), false);
  await page.click('#saStop');
  assert.match(await progress(page), /^4 logs hold it \u00b7 stopped: searched 2,000 logs, /);
  assert.equal(await page.$eval('#saStop', (b) => b.hidden), true);
  await andWait(page, 1, async () => release());
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(findQueries(api).length, 2);
  assert.deepEqual((await results(page)).map((r) => r[1]), ['r-1', did(100), did(500), did(1500)]);
  // Close takes the results away; a new search starts over.
  await page.click('#saClose');
  assert.equal(await page.$eval('#sa', (s) => s.hidden), true);
  await page.unroute(/action=find&/);
  await searchAll(page, 'Auto-merging');
  await until(async () => (await progress(page)).includes('every log'), 'the new scan');
  assert.deepEqual((await results(page)).map((r) => r[1]), ['f-1']);
  assert.deepEqual(errors, []);
});

test('at most 500 rows, the rest counted; lines asked only for the rows in view; 256 bytes of text at most', async () => {
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await searchAll(page, 'needle');
  await until(async () => (await progress(page)).includes('every log'), 'the scan to end');
  assert.match(await progress(page), /^501 logs hold it /);
  assert.equal((await results(page)).length, 500);
  assert.equal(await page.$eval('#saMore', (p) => p.textContent), 'the first 500 of 501 shown: a state toggle narrows them');
  await until(async () => (await results(page))[0][4] === 'a needle', 'the first line');
  await new Promise((r) => setTimeout(r, 300));
  const lineReads = () => api.filter((c) => c.query.startsWith('action=log&view=log&') && c.query.includes('&after=')).length;
  const inView = await page.$eval('#saRows', (box) => Math.ceil(box.clientHeight / box.firstElementChild.offsetHeight) + 1);
  // A row at either edge of the box counts as in view.
  assert.ok(lineReads() <= inView + 2, `${lineReads()} windows for ${inView} rows in view`);
  // Scrolled to the end: the rows there get their lines.
  await page.$eval('#saRows', (box) => (box.scrollTop = box.scrollHeight));
  await until(async () => (await results(page))[499][4] === 'a needle', 'the last row\'s line');
  assert.ok(lineReads() <= 2 * inView + 4, String(lineReads()));

  const before = findQueries(api).length;
  await searchAll(page, 'x'.repeat(257));
  assert.equal(await progress(page), 'search failed: too long (256 bytes at most) \u00b7 searched 0 logs, 0 B');
  assert.equal(findQueries(api).length, before);
  // 256 bytes, a two-byte letter counted as two, is asked.
  await searchAll(page, '\u00e9'.repeat(128));
  await until(async () => (await progress(page)).includes('every log'), 'the 256-byte scan');
  const asked = findQueries(api).slice(before);
  assert.ok(asked.length >= 1 && asked.every((q) => q.startsWith('action=find&text=' + '%C3%A9'.repeat(128) + '&icase=1')), JSON.stringify(asked));
  assert.equal(await progress(page), 'no log holds it \u00b7 searched ' + (DONE + 2 + NEEDLES).toLocaleString('en-US') + ' logs, ' + (await page.evaluate(() => __runnerPage.humanBytes(__runnerPage.sa.run.bytes))) + ', every log');
  await searchAll(page, '\u00e9'.repeat(128) + 'x');
  assert.match(await progress(page), /^search failed: too long/);
  assert.equal(findQueries(api).length, before + asked.length);
  assert.deepEqual(errors, []);
});

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

for (const theme of ['dark', 'light']) {
  test(`the results pass axe-core (${theme}, more contrast)`, async () => {
    const ctx = await rig.browser.newContext({
      viewport: { width: 1280, height: 800 },
      colorScheme: theme,
      contrast: 'more',
      storageState: { cookies: [], origins: [{ origin: rig.host.baseUrl, localStorage: [{ name: 'bot_theme', value: theme }] }] },
    });
    try {
      // A running clock: axe-core waits on timers.
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl());
      await page.waitForSelector('#rows tr.row');
      await searchAll(page, 'merge conflict');
      await until(async () => (await results(page)).every((r) => r[4] !== '') && (await progress(page)).includes('every log'), 'the results and their lines');
      await page.evaluate(AXE);
      const found = await page.evaluate(() =>
        window.axe
          .run({ include: [['#sa']] }, { resultTypes: ['violations'] })
          .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`))
      );
      assert.deepEqual(found, []);
    } finally {
      await ctx.close();
    }
  });
}
