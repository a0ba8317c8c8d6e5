// Watched jobs and failures while away: a watched job that fails is told
// in a desktop notification (when the browser allows them), the tab's
// title and icon and the line under the counts; a click on the
// notification selects the job; without notifications the page says why,
// once, and tells in the other ways. Failures while the tab is hidden or
// the window unfocused are counted in the title and marked in the table
// until the user is back; "notify me of every failure" sums up each
// list's. Watches outlive a reload, and a watched job gone by then is
// told once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const rig = useRig();

const J = (id, state, extra = {}) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 1, duration_s: 5, ...extra });
const FAIL = (id) => J(id, 'failed', { outcome: 'failed', reason: 'tool crashed (exit 139)' });
const list = (...jobs) => ({ ok: true, counts: {}, jobs });

// Every notification the page makes, kept (the real one still shown).
function recordNotifications() {
  window.__shown = [];
  window.__asked = 0;
  const Real = window.Notification;
  if (!Real) return;
  const Rec = function (title, opts) {
    const n = new Real(title, opts);
    window.__shown.push({ title, body: opts?.body, n });
    return n;
  };
  Object.defineProperty(Rec, 'permission', { get: () => Real.permission });
  Rec.requestPermission = (...a) => {
    window.__asked++;
    return Real.requestPermission(...a);
  };
  Rec.prototype = Real.prototype;
  window.Notification = Rec;
}

async function open(ctx, query = '', url = rig.pageUrl(query)) {
  await ctx.addInitScript(recordNotifications);
  return openPaused(ctx, url);
}

// One poll of the list, waited for until its answer is applied: the
// selected job's text may come back before it, and a poll may be two
// requests (the jobs in play, then the whole list).
async function poll(page) {
  await page.clock.runFor(3000);
  await until(() => page.evaluate(() => __runnerPage.pollBusy === null), 'the poll');
}
const shown = (page) => page.evaluate(() => window.__shown.map((s) => s.title));
const tab = (page) =>
  page.evaluate(() => ({ title: document.title, icon: document.querySelector('link[rel="icon"]')?.getAttribute('href') ?? null }));
const newFails = (page) => page.$$eval('#rows tr.new-fail', (t) => t.map((r) => r.getAttribute('data-id')));
const watching = (page) => page.$$eval('#watchList code', (t) => t.map((c) => c.textContent));
const msg = (page) => page.textContent('#watchMsg');
async function select(page, id) {
  await page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`);
  await page.waitForSelector('#jhWatch');
}

describe('a watched job that fails', () => {
  test('notification, title, icon and message; a click on it selects the job', async () => {
    rig.setJobs(list(J('j0031', 'running'), J('j0032', 'running')));
    const ctx = await rig.browser.newContext();
    await ctx.grantPermissions(['notifications'], { origin: rig.host.baseUrl });
    const { page, errors } = await open(ctx);
    await select(page, 'j0031');
    assert.equal(await page.getAttribute('#jhWatch', 'aria-pressed'), 'false');
    await page.click('#jhWatch');
    assert.equal(await page.getAttribute('#jhWatch', 'aria-pressed'), 'true');
    assert.deepEqual(await watching(page), ['j0031']);
    assert.match(await msg(page), /^watching j0031/);
    assert.doesNotMatch(await msg(page), /No desktop notification/);
    assert.deepEqual(await tab(page), { title: 'runner', icon: null });

    await select(page, 'j0032');
    rig.setJobs(list(FAIL('j0031'), J('j0032', 'running')));
    await poll(page);
    assert.deepEqual(await shown(page), ['j0031 failed: tool crashed (exit 139)']);
    assert.equal(await page.evaluate(() => window.__shown[0].body), 'claude \u00b7 acme/site');
    const t = await tab(page);
    assert.equal(t.title, 'j0031 failed \u00b7 Runner jobs');
    assert.match(t.icon, /^data:image\/svg\+xml,/);
    assert.equal(await page.evaluate((href) => new Promise((done) => {
      const i = new Image();
      i.onload = () => done(i.naturalWidth > 0);
      i.onerror = () => done(false);
      i.src = href;
    }), t.icon), true, 'the icon loads under the page\u2019s policy');
    assert.equal(await msg(page), 'j0031 failed: tool crashed (exit 139)');
    assert.deepEqual(await watching(page), []);
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('runner_watch'))), [], 'nothing left to keep');

    // The click on the notification: the tab's job selected.
    await page.evaluate(() => window.__shown[0].n.dispatchEvent(new Event('click')));
    await until(() => page.evaluate(() => window.__runnerPage.selected === 'j0031'), 'the job selected');
    assert.equal(await page.getAttribute('#rows tr.sel', 'data-id'), 'j0031');
    assert.equal(await page.isVisible('#jhWatch'), false, 'an ended job has no watch toggle');
    // A while after, with the user here, the tab's word goes.
    await page.clock.runFor(30000);
    assert.deepEqual(await tab(page), { title: 'runner', icon: null });
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  test('without permission: why, said once; title, icon and message still tell', async () => {
    rig.setJobs(list(J('a', 'running'), J('b', 'queue'), J('c', 'done')));
    const ctx = await rig.browser.newContext();
    const { page, errors } = await open(ctx);
    await andWait(page, 1, () => page.keyboard.press('j'));
    await page.keyboard.press('w');
    await until(async () => /No desktop notification: /.test(await msg(page)), 'the reason');
    assert.match(await msg(page), /^watching a: the page will tell when it ends\. No desktop notification: (notifications were not allowed|notifications are blocked for this page in the browser); /);
    await andWait(page, 1, () => page.keyboard.press('j'));
    await page.keyboard.press('w');
    await until(async () => (await msg(page)) === 'watching b: the page will tell when it ends', 'said once');
    assert.deepEqual(await watching(page), ['a', 'b']);
    assert.equal(await page.evaluate(() => window.__asked), 1, 'asked on the first watch only');
    // w again stops it; on an ended job it says why not.
    await page.keyboard.press('w');
    assert.equal(await msg(page), 'stopped watching b');
    await andWait(page, 1, () => page.keyboard.press('j'));
    await page.keyboard.press('w');
    assert.equal(await msg(page), 'w: only a job that has not ended can be watched');
    assert.deepEqual(await watching(page), ['a']);

    rig.setJobs(list(J('a', 'killed', { outcome: 'killed', reason: 'by hand' }), J('b', 'queue'), J('c', 'done')));
    await poll(page);
    assert.deepEqual(await shown(page), []);
    assert.equal(await msg(page), 'a killed: by hand');
    const t = await tab(page);
    assert.equal(t.title, 'a killed \u00b7 Runner jobs');
    assert.match(t.icon, /^data:image\/svg\+xml,/);
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

describe('failures while away', () => {
  const blur = (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')));
  const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

  test('counted in the title, marked in the table; cleared when the user is back', async () => {
    rig.setJobs(list(J('a', 'running'), J('b', 'running'), FAIL('c'), J('d', 'queue')));
    const ctx = await rig.browser.newContext();
    const { page, errors } = await open(ctx);
    await blur(page);
    // a fails, b is killed, c was failed already, e comes in failed.
    rig.setJobs(list(FAIL('a'), J('b', 'killed'), FAIL('c'), J('d', 'queue'), FAIL('e')));
    await poll(page);
    assert.equal((await tab(page)).title, '(2) Runner jobs');
    assert.deepEqual(await newFails(page), ['a', 'b']);
    assert.equal(await page.$eval('#rows tr.new-fail td', (td) => getComputedStyle(td, '::after').content), '"new" / "new failure"');
    const icon = decodeURIComponent((await tab(page)).icon);
    assert.match(icon, /#ff3b30/, 'a red mark');
    // Filtered out and back, the row keeps its mark.
    await page.fill('#flt', 'zzz');
    await page.fill('#flt', '');
    assert.deepEqual(await newFails(page), ['a', 'b']);
    // d fails next: three now.
    rig.setJobs(list(FAIL('a'), J('b', 'killed'), FAIL('c'), FAIL('d'), FAIL('e')));
    await poll(page);
    assert.equal((await tab(page)).title, '(3) Runner jobs');

    await focus(page);
    assert.deepEqual(await tab(page), { title: 'runner', icon: null });
    assert.deepEqual(await newFails(page), ['a', 'b', 'd'], 'marked until seen');
    await page.clock.runFor(30000);
    assert.deepEqual(await newFails(page), []);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  test('with the tab hidden the same; a new absence counts from its own start', async () => {
    rig.setJobs(list(J('a', 'running'), J('b', 'running')));
    const ctx = await rig.browser.newContext();
    const { page, errors } = await open(ctx);
    const hide = (on) =>
      page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, on);
    await hide(true);
    rig.setJobs(list(FAIL('a'), J('b', 'running')));
    // However slowly the list comes while hidden, each one counts.
    await andWait(page, 1, () => page.evaluate(() => window.__runnerPage.load()));
    assert.equal((await tab(page)).title, '(1) Runner jobs');
    await hide(false);
    await until(async () => (await tab(page)).title === 'runner', 'the title back');
    await hide(true);
    rig.setJobs(list(FAIL('a'), FAIL('b')));
    await andWait(page, 1, () => page.evaluate(() => window.__runnerPage.load()));
    assert.equal((await tab(page)).title, '(1) Runner jobs');
    assert.deepEqual(await newFails(page), ['a', 'b']);
    assert.deepEqual(errors, []);
    await ctx.close();
  });

  test('"notify me of every failure": one notification per list, kept across a reload', async () => {
    rig.setJobs(list(...['j1', 'j2', 'j3', 'j4', 'j5'].map((id) => J(id, 'running'))));
    const ctx = await rig.browser.newContext();
    await ctx.grantPermissions(['notifications'], { origin: rig.host.baseUrl });
    const { page, errors } = await open(ctx);
    await page.check('#watchAll');
    assert.equal(await msg(page), 'every failure will be notified');
    rig.setJobs(list(FAIL('j1'), FAIL('j2'), FAIL('j3'), FAIL('j4'), J('j5', 'running')));
    await poll(page);
    assert.deepEqual(await shown(page), ['4 jobs failed: j1, j2, j3 \u2026']);
    assert.equal((await tab(page)).title, 'runner', 'the user is here: nothing counted');
    await page.reload();
    await until(() => page.evaluate(() => window.__runnerPage.listSeen), 'the list');
    assert.equal(await page.isChecked('#watchAll'), true);
    rig.setJobs(list(FAIL('j1'), FAIL('j2'), FAIL('j3'), FAIL('j4'), J('j5', 'killed')));
    await poll(page);
    assert.deepEqual(await shown(page), ['j5 killed']);
    await page.evaluate(() => window.__shown[0].n.dispatchEvent(new Event('click')));
    assert.equal(await page.evaluate(() => window.__runnerPage.selected), 'j5');
    assert.deepEqual(errors, []);
    await ctx.close();
  });
});

test('watches outlive a reload, per node and without the password; one gone is told once', async () => {
  rig.setJobs(list(J('j1', 'running'), J('j2', 'queue')));
  const ctx = await rig.browser.newContext();
  const { page, errors } = await open(ctx, 'pwd=sekret');
  for (const id of ['j1', 'j2']) {
    await select(page, id);
    await page.click('#jhWatch');
  }
  const stored = await page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith('runner_watch')));
  const path = new URL(rig.pageUrl()).pathname;
  assert.deepEqual(stored, [[`runner_watch ${rig.host.baseUrl}${path}`, '{"v":1,"jobs":[["j1","running"],["j2","queue"]],"all":false}']]);
  assert.doesNotMatch(JSON.stringify(stored), /sekret/);

  rig.setJobs(list(J('j1', 'running')));
  await page.reload();
  await until(async () => (await msg(page)) === 'j2 left the list (last seen queue)', 'the job gone told');
  assert.deepEqual(await watching(page), ['j1']);
  await select(page, 'j1');
  assert.equal(await page.getAttribute('#jhWatch', 'aria-pressed'), 'true');
  await page.reload();
  await until(() => page.evaluate(() => window.__runnerPage.listSeen), 'the list');
  assert.equal(await msg(page), '', 'told once');
  assert.deepEqual(await watching(page), ['j1']);
  // The line of watches passes axe-core; × stops one, and nothing is kept.
  await page.clock.resume();  // axe-core runs on timers
  await page.evaluate(AXE);
  assert.deepEqual(await page.evaluate(() => window.axe.run('.watch-bar', { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => v.id))), []);
  await page.click('#watchList button[aria-label="Stop watching j1"]');
  assert.deepEqual(await watching(page), []);
  assert.equal(await msg(page), 'stopped watching j1');
  assert.equal(await page.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith('runner_watch'))), false);
  assert.deepEqual(errors, []);
  await ctx.close();
});

describe('where the browser gives no notifications', () => {
  // [what, the page's reason, how the browser is made so (before the page)]
  const cases = [
    ['no Notification API', 'this browser has no desktop notifications', () => delete window.Notification],
    ['not a secure context (plain http to a name)', 'the page is not on a secure address (https, or this machine)',
      () => Object.defineProperty(window, 'isSecureContext', { get: () => false })],
  ];
  for (const [what, why, make] of cases) {
    test(what, async () => {
      rig.setJobs(list(J('a', 'running')));
      const ctx = await rig.browser.newContext();
      await ctx.grantPermissions(['notifications'], { origin: rig.host.baseUrl });
      await ctx.addInitScript(make);
      const { page, errors } = await open(ctx);
      await select(page, 'a');
      await page.click('#jhWatch');
      await until(async () => /No desktop notification: /.test(await msg(page)), 'the reason');
      assert.equal(await msg(page), `watching a: the page will tell when it ends. No desktop notification: ${why}; this line and the tab\u2019s title and icon will tell.`);
      assert.equal(await page.evaluate(() => window.__asked), 0, 'nothing asked where nothing can be shown');
      rig.setJobs(list(FAIL('a')));
      await poll(page);
      assert.equal(await msg(page), 'a failed: tool crashed (exit 139)');
      assert.equal((await tab(page)).title, 'a failed \u00b7 Runner jobs');
      assert.deepEqual(await shown(page), []);
      assert.deepEqual(errors, []);
      await ctx.close();
    });
  }
});
