// Marking several jobs (pointer, keys, touch, "select all matching") and
// acting on them at once: the confirmation, the run (four at a time, stop,
// only the jobs confirmed) and its summary.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { andWait, count, openPaused, until, useRig } from './lib/fixture.mjs';

let gate;
let flight;
const rig = useRig({
  ready: async () => {
    gate = path.join(rig.stateDir, 'gate');
    flight = path.join(rig.stateDir, 'flight.log');
    // Kill and jump that note when each call starts and ends, wait while the
    // gate file exists, and refuse the ids that start with "refuse-".
    for (const action of ['kill', 'jump']) {
      const file = path.join(rig.toolsDir, `kestrune-runner-${action}`);
      fs.writeFileSync(
        file,
        `#!/bin/sh
S='${rig.stateDir}'
echo "start $1" >> "$S/flight.log"
while [ -e "$S/gate" ]; do sleep 0.02; done
echo "end $1" >> "$S/flight.log"
case "$1" in
  refuse-*) echo "{\\"ok\\":false,\\"error\\":\\"job $1 is not running\\"}" ;;
  *) echo "${action} $*" >> "$S/calls.log"; echo '{"ok":true}' ;;
esac
`
      );
      fs.chmodSync(file, 0o755);
    }
  },
  context: { viewport: { width: 1280, height: 800 } },
  each: async () => {
    rig.clearCalls();
    fs.rmSync(flight, { force: true });
    fs.rmSync(gate, { force: true });
    rig.setJobs(LIST);
  },
});

const job = (id, agent = 'claude', state = 'queue') => ({ id, state, agent, repo: 'acme/site', priority: 5, duration_s: 10 });
const LIST = { ok: true, counts: { queue: 8 }, jobs: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].map((id) => job(id)) };

const marked = (page) => page.$$eval('#rows tr.marked', (t) => t.map((r) => r.getAttribute('data-id')));
const ariaSelected = (page) => page.$$eval('#rows tr[aria-selected="true"]', (t) => t.map((r) => r.getAttribute('data-id')));
const barText = (page) => page.$eval('#bulkCount', (e) => e.textContent);
const logCalls = (api) => api.filter((c) => c.query.startsWith('action=log'));
const posts = (api) => api.filter((c) => c.method === 'POST').map((c) => c.query);
const started = () => (fs.existsSync(flight) ? fs.readFileSync(flight, 'utf8').split('\n').filter((l) => l.startsWith('start ')) : []);
const row = (id) => `#rows tr[data-id="${id}"] td:nth-child(2)`;

// The most calls that were in the runner at the same time.
function mostAtOnce() {
  let now = 0;
  let most = 0;
  for (const l of fs.readFileSync(flight, 'utf8').split('\n').filter(Boolean)) {
    now += l.startsWith('start ') ? 1 : -1;
    most = Math.max(most, now);
  }
  return most;
}

async function summary(page) {
  await page.waitForSelector('#bulkSum:not([hidden])');
  return page.$eval('#bulkSum', (s) => ({
    head: s.querySelector('p').textContent,
    lines: [...s.querySelectorAll('li')].map((l) => l.textContent),
  }));
}

async function confirmIds(page) {
  await page.waitForSelector('#bulkAsk[open]');
  return page.$eval('#bulkAsk', (d) => ({
    title: d.querySelector('h2').textContent,
    ids: [...d.querySelectorAll('#bulkAskIds li')].map((l) => l.textContent),
    more: d.querySelector('#bulkAskMore').textContent,
    go: d.querySelector('#bulkGo').textContent,
  }));
}

describe('marking', () => {
  test('pointer: Ctrl-click toggles, Shift-click marks a range; a plain click still selects', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    assert.equal(await page.$eval('#jobs', (t) => t.getAttribute('aria-multiselectable')), 'true');
    assert.equal(await page.isVisible('#bulkBar'), false, 'no bar before anything is marked');
    await page.click(row('a'), { modifiers: ['Control'] });
    await page.click(row('c'), { modifiers: ['Control'] });
    await page.click(row('e'), { modifiers: ['Shift'] });
    assert.deepEqual(await marked(page), ['a', 'c', 'd', 'e']);
    assert.equal(await barText(page), '4 selected');
    // The range moves with its end: back from e to b, from the anchor c.
    await page.click(row('b'), { modifiers: ['Shift'] });
    assert.deepEqual(await marked(page), ['a', 'b', 'c']);
    await page.click(row('c'), { modifiers: ['Control'] });
    assert.deepEqual(await marked(page), ['a', 'b']);
    assert.deepEqual(await ariaSelected(page), ['a', 'b'], 'marked rows are the selected ones of the grid');
    assert.equal(logCalls(api).length, 0, 'marking opens no job');
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'select a job');

    await andWait(page, 1, () => page.click(row('f')));
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'f');
    assert.deepEqual(await page.$$eval('#rows tr.sel', (t) => t.map((r) => r.getAttribute('data-id'))), ['f']);
    assert.deepEqual(await marked(page), ['a', 'b'], 'selecting a job keeps the marks');
    assert.deepEqual(await ariaSelected(page), ['a', 'b']);
    await page.click('#bulkClear');
    assert.deepEqual(await marked(page), []);
    assert.deepEqual(await ariaSelected(page), ['f'], 'with no marks the selected row is the selected one again');
    assert.equal(await page.isVisible('#bulkBar'), false);
  });

  test('keyboard: x and Space toggle, Shift+arrows extend, Ctrl+A marks all, Esc clears', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await andWait(page, 1, () => page.keyboard.press('j'));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'a');
    await page.keyboard.press('x');
    assert.deepEqual(await marked(page), ['a']);
    await page.keyboard.press(' ');
    assert.deepEqual(await marked(page), [], 'Space toggles');
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'a', 'Space leaves the selection alone');
    await page.keyboard.press(' ');
    await andWait(page, 1, () => page.keyboard.press('Shift+ArrowDown'));
    await andWait(page, 1, () => page.keyboard.press('Shift+ArrowDown'));
    assert.deepEqual(await marked(page), ['a', 'b', 'c']);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'c', 'the focus moves with the range');
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'c');
    await andWait(page, 1, () => page.keyboard.press('Shift+ArrowUp'));
    assert.deepEqual(await marked(page), ['a', 'b']);
    assert.match(await page.$eval('#bulkCount', (e) => e.getAttribute('aria-live') + ' ' + e.textContent), /^polite 2 selected$/);
    await page.keyboard.press('Escape');
    assert.deepEqual(await marked(page), []);
    await page.keyboard.press('Control+a');
    assert.deepEqual(await marked(page), LIST.jobs.map((j) => j.id));
  });

  test('touch: "select" turns taps into marks, and back', async () => {
    const touch = await rig.browser.newContext({ viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true });
    try {
      const { page, api } = await openPaused(touch, rig.pageUrl());
      assert.ok(await page.isVisible('#bulkMode'), 'a narrow screen offers select');
      await page.tap('#bulkMode');
      assert.equal(await page.$eval('#bulkMode', (b) => b.getAttribute('aria-pressed')), 'true');
      await page.tap(row('b'));
      await page.tap(row('d'));
      assert.deepEqual(await marked(page), ['b', 'd']);
      assert.equal(logCalls(api).length, 0);
      await page.tap(row('b'));
      assert.deepEqual(await marked(page), ['d']);
      assert.equal(await barText(page), '1 selected');
      await page.tap('#bulkMode');
      await andWait(page, 1, () => page.tap(row('e')));
      assert.equal(await page.$eval('#selid', (b) => b.textContent), 'e', 'out of select mode a tap opens the job');
      assert.deepEqual(await marked(page), ['d']);
    } finally {
      await touch.close();
    }
  });

  test('select all matching: every job the filter passes, at any list size, in the order shown', async () => {
    const agents = ['claude', 'codex'];
    const jobs = Array.from({ length: 2500 }, (_, i) => job(`job-${i}`, agents[i % 2]));
    rig.setJobs({ ok: true, counts: { queue: 2500 }, jobs });
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.fill('#flt', 'codex');
    assert.equal(await page.$eval('#bulkAll', (b) => b.textContent), 'select all 1250 matching');
    await page.click('#bulkAll');
    assert.equal(await barText(page), '1250 selected');
    assert.equal(await page.isVisible('#bulkAll'), false, 'nothing left to add');
    assert.equal((await marked(page)).length, await page.$$eval('#rows tr.row', (t) => t.length), 'every drawn row is marked');
    // The filter changed: the marks stay, and the bar says some are hidden.
    await page.fill('#flt', 'job-1');
    const shown = jobs.filter((j) => j.id.includes('job-1'));
    const shownCodex = shown.filter((j) => j.agent === 'codex').length;
    assert.equal(await barText(page), `1250 selected, ${1250 - shownCodex} hidden by the filters`);
    assert.equal(await page.$eval('#bulkAll', (b) => b.textContent), `select all ${shown.length} matching`);
    await page.fill('#flt', 'codex');
    await page.click('#bulkKill');
    const ask = await confirmIds(page);
    assert.deepEqual(ask, {
      title: 'Kill 1250 jobs?',
      ids: jobs.filter((j) => j.agent === 'codex').slice(0, 10).map((j) => j.id),
      more: 'and 1240 more',
      go: 'kill 1250 jobs',
    });
    await page.click('#bulkNo');
    assert.equal(await page.isVisible('#bulkAsk'), false);
    assert.deepEqual(rig.calls(), [], 'cancel sends nothing');
  });

  test('select all matching: the text and the state filters together', async () => {
    const jobs = [
      job('q-claude', 'claude', 'queue'), job('f-claude', 'claude', 'failed'), job('f-codex', 'codex', 'failed'),
      job('k-claude', 'claude', 'killed'), job('f-claude-2', 'claude', 'failed'), job('r-claude', 'claude', 'running'),
    ];
    rig.setJobs({ ok: true, counts: { failed: 3 }, jobs });
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.click('.kpi[data-state="failed"] button');
    await page.click('.kpi[data-state="killed"] button');
    await page.fill('#flt', 'claude');
    assert.equal(await page.$eval('#bulkAll', (b) => b.textContent), 'select all 3 matching');
    await page.click('#bulkAll');
    assert.deepEqual(await marked(page), ['f-claude', 'k-claude', 'f-claude-2']);
    // All three have ended: a kill has nothing to act on.
    await page.click('#bulkKill');
    assert.deepEqual(await confirmIds(page), { title: 'Nothing to kill', ids: [], more: '', go: 'kill 0 jobs' });
  });

  test('marks survive polls; a marked job that leaves the list is unmarked and the bar says so', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    for (const id of ['b', 'c', 'e']) await page.click(row(id), { modifiers: ['Control'] });
    // Every duration changed: the rows are rewritten, the marks stay.
    rig.setJobs({ ...LIST, jobs: LIST.jobs.map((j) => ({ ...j, duration_s: 99 })) });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(await page.$eval('#rows tr[data-id="b"] td:nth-child(4)', (c) => c.textContent), '1m39s');
    assert.deepEqual(await marked(page), ['b', 'c', 'e']);
    assert.deepEqual(await ariaSelected(page), ['b', 'c', 'e']);
    // c and e leave.
    rig.setJobs({ ...LIST, jobs: LIST.jobs.filter((j) => j.id !== 'c' && j.id !== 'e') });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.deepEqual(await marked(page), ['b']);
    assert.equal(await barText(page), '1 selected; 2 marked jobs left the list and were unmarked');
    // Back again, unmarked: a mark is for the job the operator saw.
    rig.setJobs(LIST);
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.deepEqual(await marked(page), ['b']);
  });
});

describe('bulk actions', () => {
  test('kill acts on the jobs confirmed only, four at a time, with progress; a job that comes later is not touched', async () => {
    const jobs = ['c1', 'c2', 'c3', 'c4', 'c5', 'c6'].map((id) => job(id)).concat([job('x1', 'codex')]);
    rig.setJobs({ ok: true, counts: {}, jobs });
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await page.fill('#flt', 'claude');
    await page.click('#bulkAll');
    await page.click('#bulkKill');
    assert.deepEqual((await confirmIds(page)).ids, ['c1', 'c2', 'c3', 'c4', 'c5', 'c6']);
    // While the question is open a new job that passes the filter comes in.
    rig.setJobs({ ok: true, counts: {}, jobs: [job('c0')].concat(jobs) });
    await andWait(page, 1, () => page.clock.runFor(3000));
    await page.waitForSelector('#rows tr[data-id="c0"]');
    assert.deepEqual(await marked(page), ['c1', 'c2', 'c3', 'c4', 'c5', 'c6']);

    fs.writeFileSync(gate, '');
    const jobsBefore = count(api, 'action=jobs');
    await page.click('#bulkGo');
    await until(() => started().length === 4, 'four calls in the runner');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(started().length, 4, 'no fifth call while four are on their way');
    assert.equal(await page.$eval('#bulkProg', (e) => e.textContent), 'killing 0 / 6');
    // And another while the run is under way.
    rig.setJobs({ ok: true, counts: {}, jobs: [job('c00'), job('c0')].concat(jobs) });
    await andWait(page, 1, () => page.clock.runFor(3000));
    await page.waitForSelector('#rows tr[data-id="c00"]');
    fs.rmSync(gate);
    const sum = await summary(page);
    assert.deepEqual(sum, { head: 'kill: 6 of 6 done', lines: [] });
    assert.deepEqual(rig.calls().sort(), ['c1', 'c2', 'c3', 'c4', 'c5', 'c6'].map((id) => `kill ${id} --output-json`));
    assert.ok(mostAtOnce() <= 4);
    assert.deepEqual(
      posts(api).sort(),
      ['c1', 'c2', 'c3', 'c4', 'c5', 'c6'].map((id) => `action=kill&id=${id}`)
    );
    assert.ok(api.filter((c) => c.method === 'POST').every((c) => !c.body && c.path === '/plugins/runner'));
    await until(() => count(api, 'action=jobs') > jobsBefore, 'the list reloaded');
    assert.deepEqual(await marked(page), [], 'the jobs done are unmarked');
  });

  test('stop sends nothing further', async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `s${i}`);
    rig.setJobs({ ok: true, counts: {}, jobs: ids.map((id) => job(id)) });
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.keyboard.press('j');
    await page.keyboard.press('Control+a');
    await page.click('#bulkKill');
    fs.writeFileSync(gate, '');
    await page.click('#bulkGo');
    await until(() => started().length === 4, 'four calls in the runner');
    await page.click('#bulkStop');
    fs.rmSync(gate);
    const sum = await summary(page);
    assert.equal(sum.head, 'kill: 4 of 10 done; stopped, 6 not sent. The 6 not done stay selected.');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(rig.calls().sort(), ids.slice(0, 4).map((id) => `kill ${id} --output-json`));
    assert.deepEqual(await marked(page), ids.slice(4));
  });

  test('the runner refusing some ids: each refusal in the summary with its words; they stay marked', async () => {
    const ids = ['ok-1', 'refuse-1', 'ok-2', 'odd id', 'refuse-2'];
    rig.setJobs({ ok: true, counts: {}, jobs: ids.map((id) => job(id)) });
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await page.keyboard.press('j');
    await page.keyboard.press('Control+a');
    await page.click('#bulkKill');
    await page.click('#bulkGo');
    const sum = await summary(page);
    // The id with a space is never sent: left out, and still marked.
    assert.equal(sum.head, 'kill: 2 of 4 done, 2 failed, 1 left out. The 2 not done stay selected.');
    assert.deepEqual(sum.lines.sort(), ['refuse-1: job refuse-1 is not running', 'refuse-2: job refuse-2 is not running']);
    assert.deepEqual(rig.calls().sort(), ['kill ok-1 --output-json', 'kill ok-2 --output-json']);
    assert.ok(!posts(api).some((q) => q.includes('odd')), 'nothing sent for the odd id');
    assert.deepEqual((await marked(page)).sort(), ['odd id', 'refuse-1', 'refuse-2']);
  });

  test('priority: asked once, a whole number from 0 to 10 or nothing is sent', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    for (const id of ['a', 'b', 'c']) await page.click(row(id), { modifiers: ['Control'] });
    await page.click('#bulkPrio');
    const ask = await confirmIds(page);
    assert.deepEqual(ask, { title: 'Set the priority of 3 jobs', ids: ['a', 'b', 'c'], more: '', go: 'set priority of 3 jobs' });
    assert.equal(await page.$eval('#bulkPrioIn', (i) => i.value), '10');
    for (const bad of ['11', '-1', '5.5', '', 'abc', '1e1', '3 4']) {
      await page.fill('#bulkPrioIn', bad);
      await page.press('#bulkPrioIn', 'Enter');
      assert.equal(await page.$eval('#bulkAskErr', (e) => e.textContent), 'The priority must be a whole number from 0 to 10; nothing was sent.', bad);
      assert.ok(await page.isVisible('#bulkAsk'), bad);
    }
    assert.deepEqual(posts(api), []);
    await page.fill('#bulkPrioIn', ' 07 ');
    await page.press('#bulkPrioIn', 'Enter');
    const sum = await summary(page);
    assert.equal(sum.head, 'priority 7: 3 of 3 done');
    assert.deepEqual(posts(api).sort(), ['a', 'b', 'c'].map((id) => `action=jump&id=${id}&priority=7`));
    assert.deepEqual(rig.calls().sort(), ['a', 'b', 'c'].map((id) => `jump ${id} --priority 7 --output-json`));
  });

  test('keyboard only: mark, reach the bar, confirm, read the summary', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await andWait(page, 1, () => page.keyboard.press('j'));
    await page.keyboard.press('x');
    await andWait(page, 1, () => page.keyboard.press('Shift+ArrowDown'));
    for (let i = 0; i < 12 && (await page.evaluate(() => document.activeElement.id)) !== 'bulkKill'; i++) {
      await page.keyboard.press('Shift+Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement.id), 'bulkKill');
    await page.keyboard.press('Enter');
    assert.deepEqual((await confirmIds(page)).ids, ['a', 'b']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'bulkNo', 'the question starts on cancel');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    const sum = await summary(page);
    assert.equal(sum.head, 'kill: 2 of 2 done');
    assert.deepEqual(rig.calls().sort(), ['kill a --output-json', 'kill b --output-json']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'bulkSumClose');
  });
});

describe('what a bulk action can change', () => {
  const ask = (page) =>
    page.$eval('#bulkAsk', (d) => ({
      title: d.querySelector('h2').textContent,
      out: d.querySelector('#bulkAskOut').textContent,
      go: d.querySelector('#bulkGo').hidden ? null : d.querySelector('#bulkGo').textContent,
    }));
  // Jobs named by state: `n` of each, in turn.
  const ofStates = (perState) =>
    Object.entries(perState).flatMap(([state, n]) => Array.from({ length: n }, (_, i) => job(`${state}-${i}`, 'claude', state)));
  const idsIn = (jobs, ...states) => jobs.filter((j) => states.includes(j.state)).map((j) => j.id);

  // [what, the list, the action, the question, the jobs it sends]
  const cases = [
    ['kill: the finished ones are left out', { queue: 1, starting: 1, running: 2, done: 200, failed: 40, killed: 12 }, 'kill',
      { title: 'Kill 4 jobs?', out: '252 finished jobs are left out', go: 'kill 4 jobs' }, ['queue', 'starting', 'running']],
    ['priority: only the queued ones', { queue: 3, starting: 1, running: 1, done: 20, failed: 4 }, 'jump',
      { title: 'Set the priority of 3 jobs', out: '24 finished jobs and 2 running or starting jobs are left out', go: 'set priority of 3 jobs' }, ['queue']],
    ['kill: one left out', { running: 2, done: 1 }, 'kill', { title: 'Kill 2 jobs?', out: '1 finished job is left out', go: 'kill 2 jobs' }, ['running']],
    ['kill: none left out', { queue: 2, running: 1 }, 'kill', { title: 'Kill 3 jobs?', out: '', go: 'kill 3 jobs' }, ['queue', 'running']],
  ];
  for (const [what, perState, action, question, sent] of cases) {
    test(what, async () => {
      const jobs = ofStates(perState);
      rig.setJobs({ ok: true, counts: {}, jobs });
      const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
      await page.keyboard.press('j');
      await page.keyboard.press('Control+a');
      assert.equal(await barText(page), `${jobs.length} selected`, 'every job can be marked');
      await page.click(action === 'kill' ? '#bulkKill' : '#bulkPrio');
      await page.waitForSelector('#bulkAsk[open]');
      assert.deepEqual(await ask(page), question);
      await page.click('#bulkGo');
      const sum = await summary(page);
      const want = idsIn(jobs, ...sent);
      const outN = jobs.length - want.length;
      assert.equal(sum.head, `${action === 'kill' ? 'kill' : 'priority 10'}: ${want.length} of ${want.length} done${outN ? `, ${outN} left out` : ''}`);
      const q = (id) => (action === 'kill' ? `action=kill&id=${id}` : `action=jump&id=${id}&priority=10`);
      assert.deepEqual(posts(api).sort(), want.map(q).sort(), 'only the jobs the action can change get a call');
      const stillMarked = await page.evaluate(() => [...__runnerPage.marks]);
      assert.deepEqual(stillMarked.sort(), jobs.map((j) => j.id).filter((id) => !want.includes(id)).sort(), 'the ones left out stay marked');
    });
  }

  test('nothing to act on: said so, and nothing can be sent', async () => {
    const jobs = ofStates({ done: 20, failed: 3, killed: 1 });
    rig.setJobs({ ok: true, counts: {}, jobs });
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await page.keyboard.press('j');
    await page.keyboard.press('Control+a');
    for (const [button, title] of [['#bulkPrio', 'Nothing to set the priority of'], ['#bulkKill', 'Nothing to kill']]) {
      await page.click(button);
      await page.waitForSelector('#bulkAsk[open]');
      assert.deepEqual(await ask(page), { title, out: '24 finished jobs are left out; nothing is sent', go: null });
      assert.equal(await page.$eval('#bulkAskIds', (l) => l.children.length), 0);
      assert.equal(await page.isVisible('#bulkPrioIn'), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'bulkNo');
      assert.equal(await page.$eval('#bulkNo', (b) => b.textContent), 'close');
      // Enter in the form (submitting it) sends nothing either.
      await page.$eval('#bulkAskF', (f) => f.requestSubmit());
      assert.ok(await page.isVisible('#bulkAsk'));
      await page.click('#bulkNo');
      assert.equal(await page.isVisible('#bulkAsk'), false);
    }
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(posts(api), []);
    assert.deepEqual(rig.calls(), []);
    assert.equal(await page.isVisible('#bulkSum'), false, 'no run, no summary');
  });

  test('a kill of more than 20 jobs asks for their number, typed; 20 does not', async () => {
    for (const n of [20, 21]) {
      rig.clearCalls();
      const jobs = Array.from({ length: n }, (_, i) => job(`t${i}`, 'claude', 'running')).concat([job('t-done', 'claude', 'done')]);
      rig.setJobs({ ok: true, counts: {}, jobs });
      const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
      await page.keyboard.press('j');
      await page.keyboard.press('Control+a');
      await page.click('#bulkKill');
      await page.waitForSelector('#bulkAsk[open]');
      assert.equal((await ask(page)).title, `Kill ${n} jobs?`);
      const typed = n > 20;
      assert.equal(await page.isVisible('#bulkTypeIn'), typed, `${n} jobs`);
      if (typed) {
        // The count that counts is that of the jobs killed, not of the marks.
        assert.equal(await page.$eval('label[for="bulkTypeIn"]', (l) => l.textContent), 'Type 21 to kill 21 jobs');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'bulkTypeIn');
        assert.equal(await page.$eval('#bulkGo', (b) => b.disabled), true);
        for (const wrong of ['', '2', '22', '20', '21x', 'twenty-one']) {
          await page.fill('#bulkTypeIn', wrong);
          assert.equal(await page.$eval('#bulkGo', (b) => b.disabled), true, wrong);
          await page.$eval('#bulkAskF', (f) => f.requestSubmit());
          await page.press('#bulkTypeIn', 'Enter');
          assert.ok(await page.isVisible('#bulkAsk'), wrong);
        }
        assert.deepEqual(posts(api), [], 'nothing sent before the number is typed');
        await page.fill('#bulkTypeIn', ' 21 ');
        assert.equal(await page.$eval('#bulkGo', (b) => b.disabled), false);
      } else {
        assert.equal(await page.$eval('#bulkGo', (b) => b.disabled), false);
      }
      await page.click('#bulkGo');
      const sum = await summary(page);
      assert.equal(sum.head, `kill: ${n} of ${n} done, 1 left out`);
      assert.equal(rig.calls().length, n);
      await page.close();
    }
  });

  test('a priority for more than 20 jobs needs no typing', async () => {
    const jobs = Array.from({ length: 25 }, (_, i) => job(`p${i}`));
    rig.setJobs({ ok: true, counts: {}, jobs });
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.keyboard.press('j');
    await page.keyboard.press('Control+a');
    await page.click('#bulkPrio');
    await page.waitForSelector('#bulkAsk[open]');
    assert.equal(await page.isVisible('#bulkTypeIn'), false);
    await page.press('#bulkPrioIn', 'Enter');
    assert.equal((await summary(page)).head, 'priority 10: 25 of 25 done');
  });
});
