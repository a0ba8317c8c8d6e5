// The queue's chart in the counts strip: a point per answer of the node
// (drawn or the same as the last, not the runner's error, not a failure,
// none sooner than 2.5 s after the last), words instead of lines until
// there are two, the values on hover and under the arrow keys, the
// history kept through a reload and refused when broken, the pills'
// colours in both themes, and no sideways scroll at 390 px.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
const jobs = STATES.map((state, i) => ({ id: `j${i}`, state, agent: 'claude', repo: 'acme/site', priority: 1, duration_s: 100 * i }));
// The queue's oldest job has waited 0 s (j0); the list's counts are the runner's.
const list = (counts, d = 0) => ({ ok: true, counts, jobs: jobs.map((j) => ({ ...j, duration_s: j.duration_s + d })) });
const FIRST = { queue: 4, starting: 1, running: 2, done: 9, failed: 3, killed: 1 };

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const rig = useRig({ each: (r) => r.setJobs(list(FIRST)) });

const chart = (page) =>
  page.evaluate(() => {
    const svg = document.querySelector('#kpis .qc-svg');
    return {
      points: __runnerPage.qcPoints.map((p) => [p.q, p.r, p.f, p.o]),
      drawn: getComputedStyle(svg).visibility !== 'hidden',
      read: document.querySelector('#kpis .qc-read').innerText.replace(/\s+/g, ' ').trim(),
      label: svg.getAttribute('aria-label'),
      q: svg.querySelector('.qc-q').getAttribute('d'),
      live: document.querySelector('#kpis .qc-read').getAttribute('aria-live'),
    };
  });
// The next poll, `ms` on, and the answer read.
const poll = (page, ms = 3000) => andWait(page, 1, () => page.clock.runFor(ms));

test('no history yet in words; then a point per answer, the same answer too, not an error or a failure', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await openPaused(ctx, rig.pageUrl());
    let c = await chart(page);
    assert.deepEqual(c.points, [[4, 3, 4, 0]], 'queue; running and starting; failed and killed; the oldest wait');
    assert.equal(c.drawn, false);
    assert.equal(c.read, 'queue over time: no history yet');
    const room = await page.$eval('#kpis .qc', (q) => q.getBoundingClientRect().height);
    assert.equal(c.label, 'queue over time: no history yet');
    // The chart comes after the six counts, which keep their markup.
    assert.deepEqual(await page.$$eval('#kpis > *', (k) => k.map((e) => e.className)), [...STATES.map(() => 'kpi'), 'qc qc-none']);

    rig.setJobs(list({ queue: 6, running: 1, failed: 3, killed: 2 }, 3));
    await poll(page);
    c = await chart(page);
    assert.equal(c.drawn, true);
    assert.equal(await page.$eval('#kpis .qc', (q) => q.getBoundingClientRect().height), room, 'the drawing had its place kept: nothing below moves');
    assert.deepEqual(c.points.at(-1), [6, 1, 5, 3]);
    assert.equal(c.read, 'last 0m03s, now queue 6 running 1 failed+killed 5 oldest wait 0m03s');
    assert.match(c.label, /^queue over the last 0m03s, 2 points; now queue 6, running 1, failed\+killed 5, oldest wait 0m03s; at most queue 6, running 3, failed\+killed 5\./);
    assert.match(c.q, /^M0 [\d.]+L1000 0$/);

    // The same answer again: not drawn, yet the node answered: a point.
    await poll(page);
    assert.equal((await chart(page)).points.length, 3);
    // The runner's error, and no answer at all: no point.
    rig.setJobs({ ok: false, error: 'runner down' });
    await poll(page);
    await poll(page);
    assert.equal((await chart(page)).points.length, 3);
    rig.setJobs(list(FIRST, 12));
    await page.route(/action=jobs/, (route) => route.abort('connectionrefused'));
    await page.clock.runFor(3000);
    await until(() => page.$eval('#status', (s) => s.textContent.includes('not answering')), 'the failure');
    await page.unroute(/action=jobs/);
    assert.equal((await chart(page)).points.length, 3);
    // Refresh right after an answer: no second point so soon.
    await poll(page);
    assert.equal((await chart(page)).points.length, 4);
    await andWait(page, 1, () => page.click('#rf'));
    assert.equal((await chart(page)).points.length, 4);
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
  }
});

test('the values on hover and on the arrow keys; the history kept through a reload', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC' });
  try {
    const { page, errors } = await openPaused(ctx, rig.pageUrl());
    for (let i = 1; i <= 4; i++) {
      rig.setJobs(list({ ...FIRST, queue: 4 + i }, 3 * i));
      await poll(page);
    }
    const before = await chart(page);
    assert.deepEqual(before.points.map((p) => p[0]), [4, 5, 6, 7, 8]);

    // The pointer at the left end: the first point, its time and values.
    const box = await page.$eval('#kpis .qc-svg', (s) => s.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    assert.equal((await chart(page)).read, 'at 00:00:10 queue 4 running 3 failed+killed 4 oldest wait 0m00s');
    await page.mouse.move(box.x + box.width * 0.74, box.y + 5);
    assert.equal((await chart(page)).read, 'at 00:00:19 queue 7 running 3 failed+killed 4 oldest wait 0m09s');
    assert.equal(await page.$eval('#kpis .qc', (q) => q.classList.contains('qc-on')), true, 'the cursor line shows');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 200);
    assert.equal((await chart(page)).read, 'last 0m12s, now queue 8 running 3 failed+killed 4 oldest wait 0m12s');

    // The keys: focus takes the newest point, the arrows step, Home and End
    // go to the ends; the words are a live region only while focused, and
    // the arrows leave the job selection alone.
    await page.focus('#kpis .qc-svg');
    let c = await chart(page);
    assert.deepEqual([c.read, c.live], ['at 00:00:22 queue 8 running 3 failed+killed 4 oldest wait 0m12s', 'polite']);
    const steps = [['ArrowLeft', 'at 00:00:19 queue 7'], ['ArrowLeft', 'at 00:00:16 queue 6'], ['Home', 'at 00:00:10 queue 4'], ['ArrowLeft', 'at 00:00:10 queue 4'], ['ArrowRight', 'at 00:00:13 queue 5'], ['End', 'at 00:00:22 queue 8'], ['ArrowRight', 'at 00:00:22 queue 8']];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.ok((await chart(page)).read.startsWith(want), `${key}: ${(await chart(page)).read}`);
    }
    // A new point keeps the cursor where it was, and the label as it
    // was while the chart has the focus (it would be read out again).
    await page.keyboard.press('ArrowLeft');
    const label = (await chart(page)).label;
    rig.setJobs(list({ ...FIRST, queue: 9 }, 15));
    await poll(page);
    c = await chart(page);
    assert.ok(c.read.startsWith('at 00:00:19 queue 7'));
    assert.equal(c.label, label);
    assert.equal(await page.evaluate(() => __runnerPage.selected), null);
    await page.evaluate(() => document.activeElement.blur());
    c = await chart(page);
    assert.deepEqual([c.read.slice(0, 15), c.live], ['last 0m15s, now', null]);
    assert.match(c.label, /^queue over the last 0m15s, 6 points; now queue 9,/);

    // A reload goes on with the same history.
    const kept = (await chart(page)).points;
    await page.reload();
    await page.waitForSelector('#kpis .qc');
    c = await chart(page);
    assert.deepEqual(c.points, kept);
    assert.equal(c.drawn, true);
    rig.setJobs(list({ ...FIRST, queue: 1 }, 18));
    await poll(page);
    assert.deepEqual((await chart(page)).points.map((p) => p[0]), [4, 5, 6, 7, 8, 9, 1]);
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
  }
});

test('a touch: the tap shows its point', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true, timezoneId: 'UTC' });
  try {
    const { page } = await openPaused(ctx, rig.pageUrl());
    rig.setJobs(list({ ...FIRST, queue: 5 }, 3));
    await poll(page);
    const box = await page.$eval('#kpis .qc-svg', (s) => s.getBoundingClientRect().toJSON());
    await page.touchscreen.tap(box.x + 2, box.y + box.height / 2);
    assert.equal((await chart(page)).read, 'at 00:00:10 queue 4 running 3 failed+killed 4 oldest wait 0m00s');
    await page.touchscreen.tap(box.x + box.width - 2, box.y + box.height / 2);
    assert.equal((await chart(page)).read, 'at 00:00:13 queue 5 running 3 failed+killed 4 oldest wait 0m03s');
  } finally {
    await ctx.close();
  }
});

test('a broken or foreign stored value: the chart starts again, nothing breaks; the key is the page address', async () => {
  for (const value of ['garbage', 'q1 1,2,3', '{"a":1}', 'q1 ' + '9,'.repeat(100000)]) {
    const ctx = await rig.browser.newContext();
    try {
      await ctx.addInitScript((v) => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          sessionStorage.setItem('runner_queue_chart ' + location.origin + location.pathname, v);
          sessionStorage.setItem('runner_queue_chart ' + location.origin + '/plugins/other', v);
        }
      }, value);
      const { page, errors } = await openPaused(ctx, rig.pageUrl());
      const c = await chart(page);
      assert.deepEqual([c.points.length, c.read], [1, 'queue over time: no history yet'], value.slice(0, 20));
      await poll(page);
      // Stored as the page goes: the reload brings both points back.
      await page.reload();
      await page.waitForSelector('#kpis .qc');
      assert.equal((await chart(page)).points.length, 2);
      const stored = await page.evaluate(() => [
        sessionStorage.getItem('runner_queue_chart ' + location.origin + location.pathname),
        sessionStorage.getItem('runner_queue_chart ' + location.origin + '/plugins/other'),
      ]);
      assert.equal(stored[0], 'q1 1893456010000,4,3,4,0,3000,4,3,4,0');
      assert.equal(stored[1], value, "another node's page keeps its own");
      assert.deepEqual(errors, []);
    } finally {
      await ctx.close();
    }
  }
});

test("the lines in the pills' colours, in both themes", async () => {
  const seen = {};
  for (const theme of ['dark', 'light']) {
    const ctx = await rig.browser.newContext({ colorScheme: theme });
    try {
      const { page } = await openPaused(ctx, rig.pageUrl(`theme=${theme}`));
      await poll(page);
      const c = await page.evaluate(() => {
        const css = (sel, p) => getComputedStyle(document.querySelector(sel))[p];
        return {
          lines: ['q', 'r', 'f'].map((s) => css(`#kpis .qc-svg .qc-${s}`, 'stroke')),
          pills: ['queue', 'running', 'failed'].map((s) => css(`#rows .st.${s}`, 'color')),
          dots: ['q', 'r', 'f'].map((s) => getComputedStyle(document.querySelector(`#kpis .qc-v.qc-${s}`), '::before').backgroundColor),
          width: css('#kpis .qc-svg .qc-q', 'strokeWidth'),
        };
      });
      assert.deepEqual(c.lines, c.pills, theme);
      assert.deepEqual(c.dots, c.pills, theme);
      assert.equal(new Set(c.lines).size, 3, theme);
      assert.equal(c.width, '1.5px');
      seen[theme] = c.lines;
    } finally {
      await ctx.close();
    }
  }
  assert.notDeepEqual(seen.dark, seen.light);
});

test('390 px: the chart and its words fit, the page does not scroll sideways', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 390, height: 800 } });
  try {
    // As many as the counts above show at this width, and a long wait.
    const big = { queue: 9999, starting: 1, running: 999, done: 1, failed: 9999, killed: 999 };
    rig.setJobs(list(big));
    const { page } = await openPaused(ctx, rig.pageUrl());
    rig.setJobs({ ...list(big), jobs: [{ id: 'old', state: 'queue', agent: 'a', repo: 'r', priority: 1, duration_s: 99999 }] });
    await poll(page);
    const r = await page.evaluate(() => {
      const q = document.querySelector('#kpis .qc').getBoundingClientRect();
      const s = document.querySelector('#kpis .qc-svg').getBoundingClientRect();
      return { sideways: document.documentElement.scrollWidth - innerWidth, right: q.right, svg: [s.width, s.height] };
    });
    assert.ok(r.sideways <= 0, `the page scrolls sideways by ${r.sideways} px`);
    assert.ok(r.right <= 390 - 16, `the chart ends at ${r.right}`);
    assert.ok(r.svg[0] > 300 && r.svg[1] === 41, `the drawing is ${r.svg}`);
  } finally {
    await ctx.close();
  }
});

test('reached with Tab after the counts, with a focus ring; axe-core finds nothing in the strip, in both themes', async () => {
  for (const theme of ['dark', 'light']) {
    const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: theme });
    try {
      const { page } = await openPaused(ctx, rig.pageUrl(`theme=${theme}`));
      await poll(page);
      await page.focus('#kpi-killed');
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const e = document.activeElement;
        const s = getComputedStyle(e);
        return { cls: e.getAttribute('class'), ring: e.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 };
      });
      assert.deepEqual(f, { cls: 'qc-svg', ring: true }, theme);
      await page.clock.resume();  // axe-core waits on timers
      await page.evaluate(AXE);
      const found = await page.evaluate(() =>
        window.axe
          .run({ include: [['#kpis']] }, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] })
          .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`))
      );
      assert.deepEqual(found, [], theme);
    } finally {
      await ctx.close();
    }
  }
});
