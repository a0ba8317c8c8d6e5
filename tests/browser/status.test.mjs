// The top bar's status and the poll's rhythm: how fresh the list is, what
// the page says while the node does not answer or refuses the password,
// only the list while the page is hidden, and never two list requests at
// once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { Rig, andWait, count, openPaused, until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  // A time zone east of UTC: the failure time is the user's local time.
  context: { viewport: { width: 1280, height: 800 }, timezoneId: 'Europe/Berlin' },
  each: async () => {
    rig.setJobs(LIST);
  },
});

const job = (id, state) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10 });
const LIST = { ok: true, counts: { running: 1, queue: 1 }, jobs: [job('run-1', 'running'), job('q-1', 'queue')] };

const status = (page) => page.$eval('#status', (s) => s.textContent);
const table = (page) => page.$eval('#rows', (r) => r.innerHTML);
const kpis = (page) => page.$eval('#kpis', (r) => r.innerHTML);

describe('status', () => {
  // Each way a poll can fail: the network, an answer that is not JSON, a
  // server error (even one with a JSON body).
  const failures = [
    ['network error', (route) => route.abort('connectionrefused')],
    ['not JSON', null],
    ['HTTP 503', (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"ok":true,"jobs":[]}' })],
    ['HTTP 500 without a body', (route) => route.fulfill({ status: 500, body: '' })],
  ];
  for (const [name, handler] of failures) {
    test(`${name}: the table stays, the status says since when, the next success clears it`, async () => {
      const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
      const attrs = await page.$eval('#status', (s) => [s.getAttribute('role'), s.getAttribute('aria-live')]);
      assert.deepEqual(attrs, ['status', 'polite']);
      assert.equal(await status(page), 'updated 0 s ago');
      await page.clock.runFor(2000);
      assert.equal(await status(page), 'updated 2 s ago', 'it ticks');
      const rows = await table(page);
      const counts = await kpis(page);

      if (handler) await page.route(/action=jobs/, handler);
      else rig.setJobs('<html>Bad gateway</html>');
      // The poll at 00:00:13 UTC fails: 01:00:13 in Berlin.
      await page.clock.runFor(1000);
      const want = 'not answering since 01:00:13, retrying';
      await until(async () => (await status(page)) === want, 'the status');
      assert.equal(await page.$eval('#stMsg', (m) => m.textContent), want, 'the part the live region announces');
      // The next failure keeps the time of the first.
      const polls = count(api, 'action=jobs');
      await page.clock.runFor(3000);
      await until(async () => count(api, 'action=jobs') > polls && (await page.evaluate(() => __runnerPage.pollBusy === null)), 'the second poll');
      assert.equal(await status(page), want);
      assert.equal(await table(page), rows, 'the table stays');
      assert.equal(await kpis(page), counts, 'the counts stay');

      if (handler) await page.unroute(/action=jobs/);
      rig.setJobs(LIST);
      await page.clock.runFor(3000);
      await until(async () => (await status(page)) === 'updated 0 s ago', 'back to updated');
      assert.equal(await page.$eval('#stMsg', (m) => m.textContent), '');
      assert.equal(await page.$eval('#status', (s) => s.className), 'status');
      assert.deepEqual(errors, []);
    });
  }

  test('the node host stopped: not answering, table kept', async () => {
    const own = await Rig.start();
    try {
      const c = await own.browser.newContext({ timezoneId: 'UTC' });
      own.setJobs(LIST);
      const { page } = await openPaused(c, own.pageUrl());
      const rows = await table(page);
      await own.host.stop();
      await page.clock.runFor(3000);
      await until(async () => (await status(page)) === 'not answering since 00:00:13, retrying', 'the status');
      assert.equal(await table(page), rows);
      assert.equal(await page.$eval('#status', (s) => s.className), 'status bad');
      await c.close();
    } finally {
      await own.stop();
    }
  });

  test('a 401 says the node password is missing or wrong', async () => {
    const own = await Rig.start({ password: 'pw' });
    try {
      own.setJobs(LIST);
      // The page itself comes with the password in a header (as a host may
      // forward it); its calls carry only the wrong pwd of its address.
      const c = await own.browser.newContext({ extraHTTPHeaders: { 'X-Bot-Password': 'pw' } });
      const page = await c.newPage();
      await page.goto(own.pageUrl('pwd=wrong'));
      await page.waitForSelector('#rows tr.row');
      assert.equal(await status(page), 'updated 0 s ago');
      await c.setExtraHTTPHeaders({});
      await page.click('#rf');
      await until(async () => (await status(page)) === 'the node password is missing or wrong', 'the refusal');
      assert.equal(await page.$eval('#rows td', (td) => td.textContent), 'invalid node password');
      assert.equal(await page.$eval('#stMsg', (m) => m.textContent), 'the node password is missing or wrong');
      await c.close();
    } finally {
      await own.stop();
    }
  });
});

describe('the age, when nobody touches the page', () => {
  test('it moves on only as answers come or once the list is late, and ticks again at a touch', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    // Ten seconds and more of polls with no touch: every answer says 0 s,
    // and between them the text stays (no frame every second).
    for (let i = 0; i < 4; i++) await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(await status(page), 'updated 0 s ago');
    await page.clock.runFor(2000);
    assert.equal(await status(page), 'updated 0 s ago', 'not a tick while nobody looks');
    // A touch: up to date at once, and ticking.
    await page.mouse.move(200, 200);
    await until(async () => (await status(page)) === 'updated 2 s ago', 'brought up to date');
    // The list late (the listing tool slow): past ten seconds the age
    // ticks again though nobody touches the page.
    const tool = path.join(rig.toolsDir, 'kestrune-runner-top');
    const original = fs.readFileSync(tool, 'utf8');
    fs.writeFileSync(tool, original.replace('cat ', 'sleep 8; cat '));
    try {
      await page.clock.runFor(12000);
      assert.equal(await status(page), 'updated 14 s ago', 'late: it says so');
      await page.clock.runFor(1000);
      assert.equal(await status(page), 'updated 15 s ago', 'and ticks');
    } finally {
      fs.writeFileSync(tool, original);
    }
  });
});

describe('poll rhythm', () => {
  // Sets document.hidden as a browser does when the tab goes to the
  // background, and tells the page.
  const setHidden = (page, hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);

  test('a hidden page asks for the list, never for the job\'s text; shown again it asks for both at once', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await andWait(page, 1, () => page.click('#rows tr[data-id="run-1"] td:nth-child(2)'));
    const before = api.length;
    await setHidden(page, true);
    await andWait(page, 1, () => page.clock.runFor(3000));
    // A request of the test's own, after the clock moved: anything the page
    // started would be on the wire before it.
    await page.evaluate(() => fetch(location.pathname + '?fence=1').then((r) => r.text()));
    const hidden = api.slice(before).map((c) => c.query.split('&')[0]);
    assert.ok(hidden.length >= 1, 'the list is asked for while hidden');
    assert.deepEqual([...new Set(hidden)], ['action=jobs'], 'and nothing else');
    const statusHidden = await status(page);
    await page.clock.runFor(2000);
    assert.equal(await status(page), statusHidden, 'the status does not tick while hidden');

    // Shown again: the list and the selected job's text at once, with no
    // clock movement at all.
    const shownAt = api.length;
    await andWait(page, 2, () => setHidden(page, false));
    await until(async () => api.slice(shownAt).some((c) => c.query.startsWith('action=log')), 'the text');
    assert.deepEqual([...new Set(api.slice(shownAt).map((c) => c.query.split('&')[0]))].sort(), ['action=jobs', 'action=log']);
    assert.equal(await status(page), 'updated 0 s ago');
  });

  test('list requests never overlap: a slow listing tool, Refresh pressed meanwhile', async () => {
    // The listing tool takes a second and a half to answer.
    const tool = path.join(rig.toolsDir, 'kestrune-runner-top');
    const original = fs.readFileSync(tool, 'utf8');
    fs.writeFileSync(tool, original.replace('cat ', 'sleep 1.5; cat '));
    try {
      const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
      let inFlight = 0;
      let most = 0;
      page.on('request', (r) => {
        if (r.url().includes('action=jobs')) most = Math.max(most, ++inFlight);
      });
      const done = (r) => {
        if (r.url().includes('action=jobs')) inFlight--;
      };
      page.on('requestfinished', done);
      page.on('requestfailed', done);
      const start = count(api, 'action=jobs');
      // A poll, then Refresh three times while its answer is on its way:
      // one more list request once it is back, not three.
      await page.clock.runFor(3000);
      await until(() => count(api, 'action=jobs') === start + 1, 'the poll');
      await page.click('#rf');
      await page.click('#rf');
      await page.click('#rf');
      await until(() => count(api, 'action=jobs') === start + 2, 'the reload after the poll', 10000);
      await until(() => inFlight === 0, 'the reload answered', 10000);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(count(api, 'action=jobs'), start + 2);
      assert.equal(most, 1, 'one list request at a time');
      // The next poll is three seconds after that last answer.
      await page.clock.runFor(2999);
      await page.evaluate(() => fetch(location.pathname + '?fence=2').then((r) => r.text()));
      assert.equal(count(api, 'action=jobs'), start + 2);
      await page.clock.runFor(1);
      await until(() => count(api, 'action=jobs') === start + 3, 'the next poll');
    } finally {
      fs.writeFileSync(tool, original);
    }
  });
});
