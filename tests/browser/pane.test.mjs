// The job in front of the user: the pane stays in view and its newest
// line with it, the header says which job it is and when it ran, the job
// view shows every field the runner gave, and the pane never passes off
// another job's text, an unloaded text or an unknown job as this one's.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const NOW = Date.UTC(2030, 0, 1, 0, 0, 10) / 1000;  // the paused clock of openPaused
const STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];

function listOf(n) {
  const jobs = [];
  for (let i = 0; i < n; i++) {
    jobs.push({
      id: `j${String(i).padStart(4, '0')}`, state: STATES[i % 6], agent: ['claude', 'codex'][i % 2], repo: 'acme/site',
      task: `task ${i}`, priority: i % 11, duration_s: 60 + i, created: NOW - 7500, started: NOW - 180, ended: null,
    });
  }
  return jobs;
}
const JOBS = listOf(60);
const LAST = JOBS.at(-1).id;
const lines = (tag, n) => Array.from({ length: n }, (_, i) => `${tag} line ${i + 1}`).join('\n') + '\n';

const rig = useRig({
  ready: async () => {
    rig.setJobs({ ok: true, now: NOW, counts: { queue: 10 }, jobs: JOBS });
    for (const j of JOBS) rig.writeHomeFile(`jobs/running/${j.id}.log`, lines(j.id, 200));
  },
});

async function context(options) {
  return rig.browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId: 'UTC', ...options });
}

// Where the pane and the last line of its text are, in the window.
const placeOf = (page) =>
  page.evaluate(() => {
    const out = document.getElementById('out');
    const w = document.createTreeWalker(out, NodeFilter.SHOW_TEXT);
    let last = null;
    for (let n = w.nextNode(); n; n = w.nextNode()) if (n.data.trim()) last = n;
    const r = document.createRange();
    const end = last.data.trimEnd().length;
    r.setStart(last, end - 1);
    r.setEnd(last, end);
    const line = r.getBoundingClientRect();
    const box = out.getBoundingClientRect();
    return {
      pane: document.getElementById('pane').getBoundingClientRect().top,
      line: { top: line.top, bottom: line.bottom },
      box: { top: box.top, bottom: box.bottom },
      text: last.data.trimEnd().split('\n').pop(),
      height: innerHeight,
      sideways: document.documentElement.scrollWidth - innerWidth,
    };
  });

function assertInView(p, what) {
  const msg = `${what}: ${JSON.stringify(p)}`;
  assert.ok(p.pane >= 0 && p.pane < p.height / 2, `the pane's top is in view; ${msg}`);
  assert.ok(p.line.top >= Math.max(0, p.box.top) && p.line.bottom <= Math.min(p.height, p.box.bottom), `the last line is in view; ${msg}`);
  assert.ok(p.sideways <= 0, `no sideways scroll; ${msg}`);
}

describe('the pane in view', () => {
  const cases = [
    { name: '1280 x 720, clicking the last row', viewport: { width: 1280, height: 720 }, how: 'click' },
    { name: '390 x 844, tapping the last row', viewport: { width: 390, height: 844 }, how: 'click' },
    { name: '390 x 844, a link to the last job', viewport: { width: 390, height: 844 }, how: 'link' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const ctx = await context({ viewport: c.viewport });
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl() + (c.how === 'link' ? `#job=${LAST}` : ''));
        await page.waitForSelector('#rows tr.row');
        if (c.how === 'click') await page.click(`#rows tr[data-id="${LAST}"] td:nth-child(2)`);
        await until(async () => (await page.$eval('#out', (o) => o.textContent)).includes(`${LAST} line 200`), 'the log');
        await until(async () => (await placeOf(page)).pane >= 0, 'the pane scrolled to');
        const p = await placeOf(page);
        assert.equal(p.text, `${LAST} line 200`);
        assertInView(p, c.name);
        if (c.viewport.width > 860) {
          // Sticky: scrolling the table back to its top keeps the pane and
          // its last line in view.
          await page.evaluate(() => window.scrollTo(0, 0));
          await until(async () => (await placeOf(page)).box.bottom <= 720, 'the pane refitted');
          assertInView(await placeOf(page), 'scrolled back to the top');
        }
      } finally {
        await ctx.close();
      }
    });
  }
});

// The header as read: the top line, the task, and each field shown.
const headerOf = (page) =>
  page.$eval('#jobHead', (h) => !h.checkVisibility() ? { shown: false } : ({
    shown: true,
    top: [...h.querySelector('.jh-top').children].filter((c) => c.checkVisibility()).map((c) => c.textContent),
    task: h.querySelector('.jh-task').checkVisibility() ? h.querySelector('.jh-task').textContent : null,
    fields: [...h.querySelectorAll('.jh-g')].filter((g) => g.checkVisibility()).map((g) => [g.querySelector('dt').textContent, g.querySelector('dd').textContent]),
    note: h.querySelector('.jh-note').checkVisibility() ? h.querySelector('.jh-note').textContent : null,
  }));

describe('the header', () => {
  const base = { agent: 'claude', repo: 'acme/site', priority: 4, created: NOW - 7500 };
  const HEAD = [
    { id: 'h-queue', state: 'queue', ...base, task: 'fix the flaky test', duration_s: 300, position: 3, why_queued: 'all 4 slots busy', started: null, ended: null },
    { id: 'h-run', state: 'running', ...base, task: 'review open PRs', duration_s: 180, started: NOW - 180, ended: null },
    { id: 'h-fail', state: 'failed', ...base, task: 'x'.repeat(30), duration_s: 62, started: NOW - 180, ended: NOW - 12, outcome: 'failed', reason: 'timeout' },
  ];
  const want = {
    'h-queue': [['queue', 'claude', 'acme/site', 'watch'], 'fix the flaky test', [
      ['id', 'h-queuecopy'], ['priority', '4'], ['queue position', '3'], ['why queued', 'all 4 slots busy'], ['waiting', '5m00s'], ['created', '2 h 5 m ago'],
    ]],
    'h-run': [['running', 'claude', 'acme/site', 'watch'], 'review open PRs', [
      ['id', 'h-runcopy'], ['priority', '4'], ['running for', '3m00s'], ['created', '2 h 5 m ago'], ['started', '3 m ago'],
    ]],
    'h-fail': [['failed', 'claude', 'acme/site'], 'x'.repeat(30), [
      ['id', 'h-failcopy'], ['priority', '4'], ['outcome', 'failed / timeout'], ['took', '1m02s'], ['created', '2 h 5 m ago'], ['started', '3 m ago'], ['ended', '12 s ago'],
    ]],
  };

  test('a queued, a running and a finished job; absolute times on hover and focus', async () => {
    rig.setJobs({ ok: true, now: NOW, counts: {}, jobs: HEAD });
    const ctx = await context();
    try {
      const { page, errors } = await openPaused(ctx, rig.pageUrl());
      assert.equal((await headerOf(page)).shown, false, 'no header without a selection');
      for (const j of HEAD) {
        await andWait(page, 1, () => page.click(`#rows tr[data-id="${j.id}"] td:nth-child(2)`));
        const h = await headerOf(page);
        assert.deepEqual([h.top, h.task, h.fields], want[j.id], j.id);
        assert.equal(h.note, null);
      }
      // The finished job's times: tooltip, machine-readable, and on focus.
      const ended = page.locator('#jobHead .jh-time').last();
      assert.equal(await ended.getAttribute('title'), '2029-12-31 23:59:58');
      assert.equal(await ended.getAttribute('datetime'), '2029-12-31T23:59:58.000Z');
      await page.keyboard.press('Tab');  // the keyboard in use: focus shows
      await ended.focus();
      assert.equal(await ended.evaluate((t) => getComputedStyle(t, '::after').content), '" (2029-12-31 23:59:58)"');
      assert.deepEqual(errors, []);
    } finally {
      await ctx.close();
      rig.setJobs({ ok: true, now: NOW, counts: { queue: 10 }, jobs: JOBS });
    }
  });

  test('a poll rewrites only what changed; the ages move on', async () => {
    rig.setJobs({ ok: true, now: NOW, counts: {}, jobs: HEAD });
    const ctx = await context();
    try {
      const { page } = await openPaused(ctx, rig.pageUrl());
      await andWait(page, 1, () => page.click('#rows tr[data-id="h-queue"] td:nth-child(2)'));
      await page.evaluate(() => {
        window.__muts = [];
        new MutationObserver((ms) => window.__muts.push(...ms.map((m) => (m.target.nodeType === 3 ? m.target.parentNode : m.target).closest('.jh-g')?.querySelector('dt').textContent ?? m.target.className))).observe(document.getElementById('jobHead'), { subtree: true, childList: true, characterData: true, attributes: true });
      });
      rig.setJobs({ ok: true, now: NOW + 3, counts: {}, jobs: [{ ...HEAD[0], priority: 9, duration_s: 303 }, ...HEAD.slice(1)] });
      await andWait(page, 2, () => page.clock.runFor(3000));
      assert.deepEqual([...new Set(await page.evaluate(() => window.__muts))].sort(), ['priority', 'waiting']);
      // Two minutes on with the same list: "ago" is counted from the
      // node's clock as the list gave it, plus the time since.
      await page.clock.setSystemTime(new Date((NOW + 123) * 1000));
      await andWait(page, 2, () => page.clock.runFor(3000));
      assert.deepEqual((await headerOf(page)).fields.at(-1), ['created', '2 h 7 m ago']);
    } finally {
      await ctx.close();
      rig.setJobs({ ok: true, now: NOW, counts: { queue: 10 }, jobs: JOBS });
    }
  });
});

test('the job view: every field, unknown and nested ones too, and part of the address', async () => {
  const odd = { id: 'jv-1', state: 'running', agent: 'claude', repo: 'acme/site', priority: 2, created: NOW - 60, worker: { host: 'n1', slots: [1, 2] }, tags: [], retries: 0, note: null, flaky: true, 'odd key <b>': '<i>text</i>' };
  rig.setJobs({ ok: true, now: NOW, counts: {}, jobs: [odd] });
  const ctx = await context();
  try {
    const { page, api } = await openPaused(ctx, rig.pageUrl());
    await andWait(page, 1, () => page.click('#rows tr[data-id="jv-1"] td:nth-child(2)'));
    const logCalls = api.filter((c) => c.query.startsWith('action=log')).length;
    await page.click('.tabs button[data-v="job"]');
    const fields = () => page.$$eval('#jobv .jv-g', (gs) => gs.map((g) => [g.querySelector('dt').textContent, g.querySelector('dd').textContent]));
    assert.deepEqual(await fields(), [
      ['id', 'jv-1'], ['state', 'running'], ['agent', 'claude'], ['repo', 'acme/site'], ['priority', '2'],
      ['created', `${NOW - 60}2029-12-31 23:59:10, 1 m ago`],
      ['worker', JSON.stringify(odd.worker, null, 2)], ['tags', '[]'], ['retries', '0'], ['note', 'null'], ['flaky', 'true'],
      ['odd key <b>', '<i>text</i>'],
    ]);
    assert.equal(await page.$$eval('#jobv b, #jobv i', (x) => x.length), 0, 'text stays text');
    assert.equal(await page.isVisible('#out'), false);
    assert.equal(await page.isVisible('#jobv'), true);
    assert.equal(new URL(page.url()).hash, '#job=jv-1&view=job');
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(api.filter((c) => c.query.startsWith('action=log')).length, logCalls, 'the job view asks the node for nothing');

    // Opened from the address.
    const again = await ctx.newPage();
    await again.goto(rig.pageUrl() + '#job=jv-1&view=job');
    await again.waitForSelector('#jobv .jv-g');
    assert.equal(await again.$eval('.tabs button[data-v="job"]', (b) => b.getAttribute('aria-pressed')), 'true');
  } finally {
    await ctx.close();
    rig.setJobs({ ok: true, now: NOW, counts: { queue: 10 }, jobs: JOBS });
  }
});

describe('a truthful pane', () => {
  const visibleText = (page) => page.$eval('#out', (o) => o.innerText);

  test("while a job's text is on its way, and when the node does not answer, no other job's text shows", async () => {
    const ctx = await context();
    try {
      const { page } = await openPaused(ctx, rig.pageUrl());
      await andWait(page, 1, () => page.click('#rows tr[data-id="j0001"] td:nth-child(2)'));
      assert.match(await visibleText(page), /j0001 line 200/);

      // The answer held back: the pane says it is loading the new job.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route(/action=log/, async (route) => {
        await held;
        await route.continue();
      });
      await page.click('#rows tr[data-id="j0002"] td:nth-child(2)');
      await until(async () => (await visibleText(page)).includes('loading j0002\u2026'), 'the loading note');
      assert.doesNotMatch(await visibleText(page), /j0001/);
      assert.equal(await page.$eval('#selid', (s) => s.textContent), 'j0002');
      release();
      await until(async () => (await visibleText(page)).includes('j0002 line 200'), "j0002's text");
      assert.doesNotMatch(await visibleText(page), /loading/);
      await page.unroute(/action=log/);

      // The node goes away; another job is selected.
      await page.route(/action=/, (route) => route.abort('connectionrefused'));
      await page.click('#rows tr[data-id="j0003"] td:nth-child(2)');
      await until(async () => (await visibleText(page)).includes('not loaded: the node is not answering'), 'the failure note');
      assert.doesNotMatch(await visibleText(page), /j0002/);
      assert.deepEqual((await headerOf(page)).fields[0], ['id', 'j0003copy'], "the note stands under j0003's header");
      // The node is back: the next poll brings the text.
      await page.unroute(/action=/);
      await andWait(page, 2, () => page.clock.runFor(3000));
      assert.match(await visibleText(page), /j0003 line 200/);
    } finally {
      await ctx.close();
    }
  });

  test('an id that is not in the list: said so, no kill, jump or download, the log still asked for', async () => {
    rig.writeHomeFile('jobs/done/j9999-nope.log', 'a file that outlived its job\n');
    const ctx = await context();
    try {
      const page = await ctx.newPage();
      const asked = [];
      page.on('request', (r) => asked.push(new URL(r.url()).search));
      await page.goto(rig.pageUrl() + '#job=j9999-nope');
      await page.waitForSelector('#rows tr.row');
      await until(async () => (await headerOf(page)).note, 'the header note');
      assert.equal((await headerOf(page)).note, 'no such job in the list');
      for (const b of ['#kill', '#jump', '#lpDl']) {
        assert.deepEqual(await page.$eval(b, (e) => [e.getAttribute('aria-disabled'), e.title, e.getAttribute('href')]), ['true', 'no such job in the list', null], b);
      }
      let dialogs = 0;
      page.on('dialog', (d) => {
        dialogs++;
        d.dismiss();
      });
      await page.click('#kill', { force: true });
      await page.click('#jump', { force: true });
      assert.equal(dialogs, 0);
      await until(async () => (await page.$eval('#out', (o) => o.textContent)).includes('outlived'), 'the log');
      assert.ok(asked.some((q) => q.startsWith('?action=log&view=log&id=j9999-nope')));
    } finally {
      await ctx.close();
    }
  });
});
