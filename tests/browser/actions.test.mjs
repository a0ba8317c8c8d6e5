// Selecting a job and its three views, the output pane's scrolling, kill,
// jump and the three-second poll.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, count, openPaused, until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  ready: async () => {
    const lines = (tag, n) => Array.from({ length: n }, (_, i) => `${tag} line ${i + 1}`).join('\n') + '\n';
    rig.writeHomeFile('jobs/running/run-1.log', 'log of run-1\n');
    rig.writeHomeFile('jobs/running/run-1.trace.jsonl', '{"trace":"run-1"}\n');
    rig.writeHomeFile('work/run-1/.kestrune/sessions/run-1/events.jsonl', '{"event":"run-1"}\n');
    rig.writeHomeFile('jobs/done/long-1.log', lines('long-1', 300));
    rig.writeHomeFile('jobs/done/long-2.log', lines('long-2', 300));
    rig.writeHomeFile('jobs/failed/big-1.log', 'x'.repeat(262144) + 'END');
  },
  context: { viewport: { width: 1280, height: 800 } },
  each: async () => {
    rig.clearCalls();
    rig.setJobs(LIST);
  },
});

const job = (id, state) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10 });
const LIST = {
  ok: true,
  counts: { running: 1, done: 2, failed: 1 },
  jobs: [job('run-1', 'running'), job('long-1', 'done'), job('long-2', 'done'), job('big-1', 'failed'), job('none-1', 'queue'), job('odd id&x', 'done')],
};

const outText = (page) => page.$eval('#out', (o) => o.textContent);
const pane = (page) => page.$eval('#out', (o) => ({ top: o.scrollTop, gap: o.scrollHeight - o.scrollTop - o.clientHeight }));
// The pane follows a log by offset (&from=N); the offset is left out here.
const plain = (q) => q.replace(/&from=\d+$/, '');
// The pane's windows: the error and warning marks and the header's line,
// read beside them, are left out.
const background = (c) => c.query.includes('&marks=1') || /&after=\d+$/.test(c.query);
const logCalls = (api) => api.filter((c) => c.query.startsWith('action=log') && !background(c)).map((c) => plain(c.query));

// Clicks a job's row and waits for its text to be read.
async function select(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
}

describe('selection and views', () => {
  test('selecting a job shows its log, events and trace', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'select a job');
    await select(page, 'run-1');
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'run-1');
    assert.deepEqual(await page.$$eval('#rows tr.sel', (t) => t.map((r) => r.getAttribute('data-id'))), ['run-1']);
    assert.equal(await outText(page), 'log of run-1\n');
    const views = [
      ['events', 'action=log&view=events&id=run-1', 'run-1'],
      ['trace', 'action=log&view=trace&id=run-1', '{"trace":"run-1"}'],
      ['log', 'action=log&view=log&id=run-1', 'log of run-1\n'],
    ];
    for (const [view, query, text] of views) {
      await andWait(page, 1, () => page.click(`.tabs button[data-v="${view}"]`));
      assert.equal(await outText(page), text, view);
      assert.equal(logCalls(api).at(-1), query);
    }
    assert.deepEqual(logCalls(api), ['action=log&view=log&id=run-1', ...views.map((v) => v[1])]);
    assert.ok(api.every((c) => c.method === 'GET' && c.path === '/plugins/runner'));
  });

  test('the view stays when the list reloads or another job is selected', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'run-1');
    await andWait(page, 1, () => page.click('.tabs button[data-v="trace"]'));
    await andWait(page, 2, () => page.click('#rf'));
    assert.deepEqual(api.slice(-2).map((c) => plain(c.query)), ['action=jobs', 'action=log&view=trace&id=run-1']);
    await select(page, 'long-1');
    assert.equal(logCalls(api).at(-1), 'action=log&view=trace&id=long-1');
    assert.equal(await outText(page), 'no trace file on the node for this job', 'a job without that file');
    assert.deepEqual(await page.$$eval('#rows tr.sel', (t) => t.map((r) => r.getAttribute('data-id'))), ['long-1']);
  });

  test('jobs without files, with odd ids and with long logs', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'none-1');
    assert.equal(await outText(page), 'no log file on the node for this job');
    await select(page, 'odd id&x');
    assert.equal(logCalls(api).at(-1), 'action=log&view=log&id=odd%20id%26x');
    assert.equal(await page.$eval('#selid', (b) => b.textContent), 'odd id&x');
    assert.equal(await outText(page), 'not shown: bad id', 'the server refuses the id: its word for it');
    await select(page, 'big-1');
    assert.equal(await outText(page), '\u2026 3 B earlier' + 'load earlier' + 'x'.repeat(262141) + 'END');
  });

  test('without a selection, reloads ask for no log and kill and jump do nothing', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      d.dismiss();
    });
    // They say why they are off; a click that gets through does nothing.
    for (const b of ['#kill', '#jump']) {
      assert.deepEqual(await page.$eval(b, (e) => [e.getAttribute('aria-disabled'), e.title]), ['true', 'select a job first']);
      await page.click(b, { force: true });
    }
    await andWait(page, 1, () => page.click('#rf'));
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(dialogs, 0);
    assert.deepEqual(api.map((c) => c.query), ['action=jobs', 'action=jobs', 'action=jobs']);
    assert.equal(await outText(page), '');
  });
});

describe('output pane', () => {
  test('follows the end only when the user was at the end', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'long-1');
    let p = await pane(page);
    assert.ok(p.top > 0 && p.gap <= 1, `the first text opens at its end: ${JSON.stringify(p)}`);

    // Scrolled up: the refresh replaces the text but leaves the pane alone.
    await page.$eval('#out', (o) => (o.scrollTop = 100));
    rig.appendHomeFile('jobs/done/long-1.log', 'appended 1\n');
    await andWait(page, 2, () => page.click('#rf'));
    assert.match(await outText(page), /appended 1\n$/);
    assert.equal((await pane(page)).top, 100);

    // Within 20 pixels of the end counts as at the end.
    await page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight - o.clientHeight - 15));
    rig.appendHomeFile('jobs/done/long-1.log', 'appended 2\nappended 3\n');
    await andWait(page, 2, () => page.clock.runFor(3000));
    assert.match(await outText(page), /appended 3\n$/);
    p = await pane(page);
    assert.ok(p.gap <= 1, JSON.stringify(p));

    // Farther up than that stays put.
    await page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight - o.clientHeight - 60));
    const top = (await pane(page)).top;
    rig.appendHomeFile('jobs/done/long-1.log', 'appended 4\n');
    await andWait(page, 2, () => page.click('#rf'));
    assert.match(await outText(page), /appended 4\n$/);
    assert.equal((await pane(page)).top, top);

    // Another job while scrolled up: same offset, new text.
    await page.$eval('#out', (o) => (o.scrollTop = 100));
    await select(page, 'long-2');
    assert.match(await outText(page), /^long-2 line 1\n/);
    assert.equal((await pane(page)).top, 100);
  });
});

describe('kill and jump', () => {
  // Answers the next dialog with `answer` (null dismisses it) and records it.
  function onDialog(page, answer) {
    const seen = [];
    page.once('dialog', async (d) => {
      seen.push({ type: d.type(), message: d.message(), value: d.defaultValue() });
      if (answer === null) await d.dismiss();
      else await d.accept(answer);
    });
    return seen;
  }

  test('kill asks first and only kills when confirmed', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'run-1');

    let seen = onDialog(page, null);
    await page.click('#kill');
    await until(() => seen.length, 'the confirm dialog');
    assert.deepEqual(seen, [{ type: 'confirm', message: 'Kill run-1?', value: '' }]);
    assert.equal(api.filter((c) => c.method === 'POST').length, 0);

    seen = onDialog(page, '');
    const jobsBefore = count(api, 'action=jobs');
    // The kill answer, then the reloaded list and the selected job's text.
    await andWait(page, 3, () => page.click('#kill'));
    const post = api.find((c) => c.method === 'POST');
    assert.equal(post.query, 'action=kill&id=run-1');
    assert.ok(!post.body, 'parameters travel in the query string only');
    assert.deepEqual(rig.calls(), ['kill run-1 --output-json']);
    assert.equal(count(api, 'action=jobs'), jobsBefore + 1, 'the list reloads after the kill');
  });

  // Jump is for a queued job.
  const jumps = [
    { answer: '', query: 'action=jump&id=none-1&priority=', call: 'jump none-1 --priority 0 --output-json' },
    { answer: '15', query: 'action=jump&id=none-1&priority=15', call: 'jump none-1 --priority 10 --output-json' },
    { answer: '3', query: 'action=jump&id=none-1&priority=3', call: 'jump none-1 --priority 3 --output-json' },
    { answer: ' 5', query: 'action=jump&id=none-1&priority=%205', call: 'jump none-1 --priority 5 --output-json' },
    { answer: '1&id=x', query: 'action=jump&id=none-1&priority=1%26id%3Dx', call: 'jump none-1 --priority 1 --output-json' },
  ];
  for (const j of jumps) {
    test(`jump answered ${JSON.stringify(j.answer)}`, async () => {
      const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
      await select(page, 'none-1');
      const seen = onDialog(page, j.answer);
      const jobsBefore = count(api, 'action=jobs');
      await andWait(page, 3, () => page.click('#jump'));
      assert.deepEqual(seen, [{ type: 'prompt', message: 'New priority (0-10)', value: '10' }]);
      assert.deepEqual(api.filter((c) => c.method === 'POST').map((c) => c.query), [j.query]);
      assert.deepEqual(rig.calls(), [j.call]);
      assert.equal(count(api, 'action=jobs'), jobsBefore + 1);
    });
  }

  // Per state: [kill's title, jump's title] (null: on).
  const byState = [
    ['queue', null, null],
    ['starting', null, 'jump: this job is no longer queued (starting)'],
    ['running', null, 'jump: this job is no longer queued (running)'],
    ['done', 'kill: this job has ended (done)', 'jump: this job has ended (done)'],
    ['failed', 'kill: this job has ended (failed)', 'jump: this job has ended (failed)'],
    ['killed', 'kill: this job has ended (killed)', 'jump: this job has ended (killed)'],
    ['paused', 'kill: this job is in no state the page knows (paused)', 'jump: this job is in no state the page knows (paused)'],
  ];
  test('kill and jump are on only for a job they can change; off, they say why and ask nothing', async () => {
    rig.setJobs({ ok: true, counts: {}, jobs: byState.map(([state]) => job(`s-${state}`, state)) });
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      d.dismiss();
    });
    for (const [state, kill, jump] of byState) {
      const id = `s-${state}`;
      await select(page, id);
      const got = await page.evaluate(() => ['kill', 'jump'].map((b) => [document.getElementById(b).getAttribute('aria-disabled'), document.getElementById(b).title]));
      assert.deepEqual(got, [
        kill ? ['true', kill] : [null, `Kill ${id}`],
        jump ? ['true', jump] : [null, `Give a new priority to ${id}`],
      ], state);
      // The buttons keep their ids, labels and classes.
      assert.deepEqual(await page.$$eval('#kill, #jump', (bs) => bs.map((b) => [b.id, b.textContent, b.className])), [['jump', 'jump', ''], ['kill', 'kill', 'danger']]);
      const before = dialogs;
      for (const [b, off] of [['#kill', kill], ['#jump', jump]]) {
        if (off) await page.click(b, { force: true });
      }
      assert.equal(dialogs, before, `${state}: no question for an action that is off`);
    }
    assert.deepEqual(api.filter((c) => c.method === 'POST'), []);
    assert.deepEqual(rig.calls(), []);
  });

  test('a cancelled jump does nothing', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'none-1');
    const seen = onDialog(page, null);
    await page.click('#jump');
    await until(() => seen.length, 'the prompt');
    await andWait(page, 2, () => page.click('#rf'));
    assert.equal(api.filter((c) => c.method === 'POST').length, 0);
    assert.deepEqual(rig.calls(), []);
  });
});

describe('poll', () => {
  // A page request after the clock moved: any call the timers started is
  // on the wire before it.
  async function fence(page, api) {
    const n = ++fence.n;
    const seen = new Promise((resolve) => {
      const on = (req) => {
        if (req.url().includes(`fence=${n}`)) {
          page.off('request', on);
          resolve();
        }
      };
      page.on('request', on);
    });
    await page.evaluate((m) => fetch(location.pathname + `?fence=${m}`).then((r) => r.text()), n);
    await seen;
    return api.map((c) => c.query);
  }
  fence.n = 0;

  test('the list reloads every 3000 ms, with the selected job', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    assert.deepEqual(await fence(page, api), ['action=jobs']);
    await page.clock.runFor(2999);
    assert.deepEqual(await fence(page, api), ['action=jobs']);
    await andWait(page, 1, () => page.clock.runFor(1));
    assert.deepEqual(await fence(page, api), ['action=jobs', 'action=jobs']);
    // The next poll starts three seconds after the last answer.
    await andWait(page, 1, () => page.clock.runFor(3000));
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(count(api, 'action=jobs'), 4);

    await select(page, 'run-1');
    await andWait(page, 2, () => page.clock.runFor(3000));
    const calls = api.filter((c) => !background(c));
    assert.deepEqual(calls.slice(-3).map((c) => plain(c.query)), ['action=log&view=log&id=run-1', 'action=jobs', 'action=log&view=log&id=run-1']);
  });

  test('a failing answer does not stop the poll', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    rig.setJobs('not json');
    await andWait(page, 1, () => page.clock.runFor(3000));
    rig.setJobs({ ok: true, jobs: [job('later-1', 'queue')], counts: { queue: 1 } });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(count(api, 'action=jobs'), 3);
    assert.deepEqual(await page.$$eval('#rows tr', (t) => t.map((r) => r.getAttribute('data-id'))), ['later-1']);
  });
});
