// The user's place in the address: the selected job, the view, the filter
// and the sort restored from the fragment, back and forward between
// selections, on its own and in the host's frame; the password never in
// the fragment.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';

const PASSWORD = 'node pw';
const rig = useRig({
  start: { password: PASSWORD },
  ready: async () => {
    const jobs = [];
    for (let i = 0; i < 300; i++) {
      jobs.push({ id: `job-${i}`, state: i % 2 ? 'queue' : 'running', agent: i % 3 ? 'claude' : 'codex', repo: 'acme/site', priority: i % 11, duration_s: i });
    }
    jobs.unshift({ id: 'odd id&=#%', state: 'done', agent: 'claude', repo: 'x', priority: 1 });
    rig.setJobs({ ok: true, counts: {}, jobs });
    rig.writeHomeFile('work/job-250/.kestrune/sessions/job-250/events.jsonl', '{"event":"job-250"}\n');
  },
  context: { viewport: { width: 1280, height: 800 } },
});

const place = (doc) =>
  doc.evaluate(() => ({
    sel: [...document.querySelectorAll('#rows tr[aria-selected="true"]')].map((r) => r.getAttribute('data-id')),
    selid: document.getElementById('selid').textContent,
    view: [...document.querySelectorAll('.tabs button[data-v][aria-pressed="true"]')].map((b) => b.getAttribute('data-v')),
    q: document.getElementById('flt').value,
    sort: [...document.querySelectorAll('thead th[aria-sort]')].map((t) => t.textContent + ' ' + t.getAttribute('aria-sort')),
    hash: location.hash,
  }));

const pwdQuery = 'pwd=' + encodeURIComponent(PASSWORD);

test('opening an address with a fragment restores job, view, filter and sort; the row is drawn and in view', async () => {
  const page = await rig.ctx.newPage();
  const hash = '#job=job-250&view=events&q=claude&sort=age-asc';
  await page.goto(rig.pageUrl(pwdQuery) + hash);
  // The pane and the list come by separate requests: wait for both.
  await until(async () => (await page.$eval('#out', (o) => o.textContent)).includes('job-250'), 'the events of job-250');
  await page.waitForSelector('#rows tr[data-id="job-250"][aria-selected="true"]');
  const p = await place(page);
  assert.deepEqual(p, { sel: ['job-250'], selid: 'job-250', view: ['events'], q: 'claude', sort: ['Age ascending'], hash });
  // Far down the sorted list, yet drawn and scrolled to.
  const row = await page.$eval('#rows tr[data-id="job-250"]', (r) => {
    const b = r.getBoundingClientRect();
    return { top: b.top, bottom: b.bottom, index: [...r.parentNode.children].indexOf(r) };
  });
  assert.ok(row.index >= 100, `row ${row.index} is past the first slice`);
  assert.ok(row.top >= 0 && row.bottom <= 800, JSON.stringify(row));
});

test('selections are history entries; filter typing and sorting are not; the password stays out', async () => {
  const page = await rig.ctx.newPage();
  await page.goto(rig.pageUrl(pwdQuery));
  await page.waitForSelector('#rows tr.row');
  const base = page.url();
  assert.equal(new URL(base).hash, '');
  const historyLength = () => page.evaluate(() => history.length);
  const start = await historyLength();

  await page.click('#rows tr[data-id="job-1"] td:nth-child(2)');
  await page.click('#rows tr[data-id="job-2"] td:nth-child(2)');
  await page.click('.tabs button[data-v="trace"]');
  await page.fill('#flt', 'clau');
  await page.type('#flt', 'de');
  await page.click('thead button[data-sort="age"]');
  // The sort goes into the address once the new order is drawn.
  await until(async () => (await place(page)).hash.includes('sort='), 'the sort in the address');
  assert.equal(await historyLength(), start + 2, 'two selections, two entries');
  const url = new URL(page.url());
  assert.equal(url.hash, '#job=job-2&view=trace&q=claude&sort=age-asc');
  assert.equal(url.search, '?' + pwdQuery, 'the query string stays as it came');
  assert.ok(!url.hash.includes('pwd'));

  // Back: the first selection, as its entry held it (the view and filter
  // of that moment).
  await page.goBack();
  await until(async () => (await place(page)).selid === 'job-1', 'back to job-1');
  assert.deepEqual(await place(page), { sel: ['job-1'], selid: 'job-1', view: ['log'], q: '', sort: [], hash: '#job=job-1' });
  await page.goBack();
  await until(async () => (await place(page)).hash === '', 'back to no selection');
  assert.deepEqual((await place(page)).sel, []);
  await page.goForward();
  await page.goForward();
  await until(async () => (await place(page)).selid === 'job-2', 'forward to job-2');
  assert.deepEqual(await place(page), {
    sel: ['job-2'], selid: 'job-2', view: ['trace'], q: 'claude', sort: ['Age ascending'], hash: '#job=job-2&view=trace&q=claude&sort=age-asc',
  });

  // An odd id is encoded and comes back whole; a hand-edited fragment
  // applies too.
  await page.fill('#flt', '');
  await page.click('thead button[data-sort="age"]');
  await page.click('thead button[data-sort="age"]');
  await page.click('#rows tr[data-id="odd id&=#%"] td:nth-child(2)');
  assert.equal(new URL(page.url()).hash, '#job=odd%20id%26%3D%23%25&view=trace');
  await page.evaluate(() => (location.hash = '#job=job-7&q=codex&view=bogus&sort=nope-up&pwd=leak'));
  await until(async () => (await place(page)).selid === 'job-7', 'the edited fragment');
  const p = await place(page);
  assert.deepEqual([p.sel, p.view, p.q, p.sort], [[], ['log'], 'codex', []], 'job-7 is filtered out by codex; bad view and sort fall back');
  await page.click('#rows tr[data-id="job-3"] td:nth-child(2)');
  assert.equal(new URL(page.url()).hash, '#job=job-3&q=codex', 'the stray pwd is not written back');
});

test('a walk with j or the arrows is one history entry: back returns to the job selected before it', async () => {
  const page = await rig.ctx.newPage();
  await page.goto(rig.pageUrl(pwdQuery));
  await page.waitForSelector('#rows tr.row');
  const start = await page.evaluate(() => history.length);
  await page.click('#rows tr[data-id="job-1"] td:nth-child(2)');
  for (let i = 0; i < 4; i++) await page.keyboard.press('j');
  await page.keyboard.press('ArrowDown');
  assert.equal((await place(page)).selid, 'job-6');
  assert.equal(new URL(page.url()).hash, '#job=job-6');
  assert.equal(await page.evaluate(() => history.length), start + 2, 'the click and the walk');
  await page.goBack();
  await until(async () => (await place(page)).selid === 'job-1', 'back to job-1');
  assert.deepEqual((await place(page)).sel, ['job-1']);
  await page.goForward();
  await until(async () => (await place(page)).selid === 'job-6', 'forward to the walk');
  // A click ends the walk: the next walk is an entry of its own.
  await page.click('#rows tr[data-id="job-9"] td:nth-child(2)');
  await page.keyboard.press('k');
  await page.keyboard.press('k');
  assert.equal(await page.evaluate(() => history.length), start + 4);
  await page.goBack();
  await until(async () => (await place(page)).selid === 'job-9', 'back to job-9');
});

test("in the host's frame: the frame keeps the place, the host's address mirrors it; back moves the frame between selections", async () => {
  const page = await rig.ctx.newPage();
  await page.goto(rig.host.baseUrl + '/');
  await page.locator('#login input[type=password]').fill(PASSWORD);
  await page.locator('#login button, #login [type=submit]').first().click();
  const frame = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
  await until(() => frame.url().includes('/plugins/runner'), 'the plugin in the frame');
  await frame.waitForSelector('#rows tr.row');
  const top = page.url();
  assert.equal(new URL(top).hash, '', 'no place yet, a bare address');
  await frame.click('#rows tr[data-id="job-4"] td:nth-child(2)');
  await frame.click('#rows tr[data-id="job-5"] td:nth-child(2)');
  const u = new URL(frame.url());
  assert.equal(u.hash, '#job=job-5');
  assert.match(u.search, /embed=1/);
  // The frame tells the host by a message, so the mirror follows a moment later.
  await until(() => page.url() === top + '#runner/job=job-5', "the host's address mirroring the frame's place");
  // The browser's back button: the joint history of the page and its frame.
  await page.evaluate(() => history.back());
  await until(async () => (await place(frame)).selid === 'job-4', 'back in the frame');
  assert.deepEqual((await place(frame)).sel, ['job-4']);
  await until(() => page.url() === top + '#runner/job=job-4', 'the mirror follows back');
  // A fragment set on the frame's address restores there too.
  await frame.evaluate(() => (location.hash = '#job=job-6&sort=state-desc'));
  await until(async () => (await place(frame)).selid === 'job-6', 'the frame restored');
  assert.deepEqual((await place(frame)).sort, ['State descending']);
});

// The page's script keeps its state in its modules: after it has
// restored an address, followed selections and gone back, the only names
// it has put on window are the theme bridge's (against those the window
// has before any of the page's scripts runs).
test('following the address puts no name on window but the theme bridge’s', async () => {
  const page = await rig.ctx.newPage();
  await page.addInitScript(() => {
    window.__namesBefore = Object.getOwnPropertyNames(window);
  });
  await page.goto(rig.pageUrl(pwdQuery) + '#job=job-7&q=claude');
  await until(async () => (await place(page)).sel[0] === 'job-7', 'the row of job-7 selected');
  await page.click('#rows tr[data-id="job-8"] td:nth-child(2)');
  await page.evaluate(() => history.back());
  await until(async () => (await place(page)).selid === 'job-7', 'back to job-7');
  const added = await page.evaluate(() => {
    const before = new Set(window.__namesBefore);
    return Object.getOwnPropertyNames(window).filter((n) => !before.has(n) && n !== '__namesBefore').sort();
  });
  assert.deepEqual(added, ['qzApplyTheme', 'qzTheme']);
});
