// The demo host keeps the framed page's place in its own address (a
// reload and a shared link open the same job) and asks for the node
// password again when the framed page finds it refused.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';

const PASSWORD = 'node pw';
const rig = useRig({
  start: { password: PASSWORD },
  ready: async () => {
    const jobs = Array.from({ length: 30 }, (_, i) => ({ id: `job-${i}`, state: 'running', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: i }));
    rig.setJobs({ ok: true, counts: { running: 30 }, jobs });
    rig.writeHomeFile('jobs/running/job-27.log', 'the log of job-27\n');
    rig.writeHomeFile('work/job-27/.kestrune/sessions/job-27/events.jsonl', '{"event":"job-27 began"}\n');
  },
});

async function login(page, note = null) {
  await page.waitForSelector('#login:not([hidden])');
  assert.equal(await page.$eval('#loginError', (e) => (e.hidden ? null : e.textContent)), note);
  await page.fill('#password', PASSWORD);
  await page.click('#login button[type=submit]');
}

async function pluginFrame(page) {
  return until(async () => {
    const f = await (await page.$('iframe#frame:not([hidden])'))?.contentFrame();
    return f && /\/plugins\/runner\?/.test(f.url()) && (await f.$('#rows tr.row')) ? f : null;
  }, 'the plugin in the frame');
}

const selid = (frame) => frame.$eval('#selid', (s) => s.textContent);

test("the host's address holds the frame's place: a reload and a shared link reopen it", async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await ctx.newPage();
    await page.goto(rig.host.baseUrl + '/');
    await login(page);
    let frame = await pluginFrame(page);
    await frame.click('#rows tr[data-id="job-27"] td:nth-child(2)');
    await frame.click('.tabs button[data-v="events"]');
    await until(() => page.url().endsWith('#runner/job=job-27&view=events'), 'the place in the host address', 5000);
    assert.doesNotMatch(page.url(), /pwd/);
    const link = page.url();

    // Reload: the session keeps the password; the frame opens at the place.
    await page.reload();
    frame = await pluginFrame(page);
    await until(async () => (await selid(frame)) === 'job-27', 'job-27 after the reload');
    assert.match(frame.url(), /#job=job-27&view=events$/);
    await until(async () => (await frame.$eval('#out', (o) => o.textContent)).includes('job-27 began'), 'its events');

    // The link in another tab (a new session: the password is asked first).
    const other = await ctx.newPage();
    await other.goto(link);
    await login(other);
    const f2 = await pluginFrame(other);
    await until(async () => (await selid(f2)) === 'job-27', 'job-27 from the link');
    assert.equal(await f2.$eval('.tabs button[aria-pressed="true"]', (b) => b.getAttribute('data-v')), 'events');
    assert.equal(other.url(), link);
  } finally {
    await ctx.close();
  }
});

test('a password the node no longer takes: the host asks again, then the frame comes back at its place', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await ctx.newPage();
    await page.goto(rig.host.baseUrl + '/#runner/job=job-27');
    await login(page);
    await pluginFrame(page);
    // The node's own refusal, as a node whose password changed sends it.
    const refusal = await fetch(rig.pageUrl('action=jobs&pwd=stale'));
    assert.equal(refusal.status, 401);
    const body = await refusal.text();
    await page.route(/\/plugins\/runner\?action=jobs/, (route) => route.fulfill({ status: 401, contentType: 'application/json', body }));
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.$eval('#frame', (f) => f.hidden), true);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qz_node_password')), null, 'the old password is forgotten');
    // The node takes the password again (as it would the new one).
    await page.unroute(/\/plugins\/runner\?action=jobs/);
    await login(page, 'The node asks for its password again');
    const frame = await pluginFrame(page);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qz_node_password')), PASSWORD);
    await until(async () => (await selid(frame)) === 'job-27', 'back at job-27');
  } finally {
    await ctx.close();
  }
});
