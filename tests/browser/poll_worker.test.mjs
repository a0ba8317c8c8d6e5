// The list poll in its worker: an answer the same as the last costs the
// page no read, no parse and no change to the document beyond the status,
// while a changed list still updates the rows. Without a worker (none in
// the browser, or one that breaks) the page polls by itself, the same way.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { Rig, andWait, count, openPaused, until } from './lib/fixture.mjs';

let rig;
let ctx;
before(async () => {
  rig = await Rig.start();
});
after(async () => {
  await ctx?.close();
  await rig?.stop();
});
beforeEach(async () => {
  await ctx?.close();
  ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
});

const job = (id, state, duration_s) => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s });
const LIST = { ok: true, counts: { running: 1, queue: 1 }, jobs: [job('run-1', 'running', 10), job('q-1', 'queue', 4)] };
const CHANGED = {
  ok: true,
  counts: { running: 1, done: 1, queue: 1 },
  jobs: [job('run-1', 'done', 13), job('q-1', 'queue', 7), job('new-1', 'running', 1)],
};

const status = (page) => page.$eval('#status', (s) => s.textContent);
const ids = (page) => page.$$eval('#rows tr.row', (t) => t.map((r) => r.getAttribute('data-id')));

// From now on, counts what the page's main thread does with list answers:
// changes to the document outside the status, JSON parses and answers
// read there.
function watchMainThread() {
  window.__seen = { mutations: 0, parses: 0, reads: 0 };
  new MutationObserver((records) => {
    for (const m of records) if (!document.getElementById('status').contains(m.target)) window.__seen.mutations++;
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const parse = JSON.parse;
  JSON.parse = function () {
    window.__seen.parses++;
    return parse.apply(this, arguments);
  };
  for (const name of ['json', 'text']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function () {
      window.__seen.reads++;
      return read.call(this);
    };
  }
}
const seen = async (page) => {
  const s = await page.evaluate(() => ({ ...window.__seen }));
  await page.evaluate(() => Object.assign(window.__seen, { mutations: 0, parses: 0, reads: 0 }));
  return s;
};

describe('list poll', () => {
  // mode name, init script run before the page, whether the worker polls.
  const modes = [
    [
      'in its worker',
      // Records what each of the worker's messages carries.
      () => {
        const PageWorker = window.Worker;
        window.__messages = [];
        window.Worker = function (...args) {
          const w = new PageWorker(...args);
          w.addEventListener('message', (e) => window.__messages.push(Object.keys(e.data).sort().join()));
          return w;
        };
      },
      true,
    ],
    [
      'without Worker in the browser',
      () => {
        delete window.Worker;
      },
      false,
    ],
    [
      'with a worker that breaks at start',
      () => {
        const PageWorker = window.Worker;
        window.Worker = function () {
          return new PageWorker(URL.createObjectURL(new Blob(['throw new Error("broken")'], { type: 'text/javascript' })));
        };
      },
      false,
    ],
  ];
  for (const [name, init, inWorker] of modes) {
    test(`${name}: an unchanged answer touches nothing but the status; a changed one updates the rows`, async () => {
      rig.setJobs(LIST);
      if (init) await ctx.addInitScript(init);
      const { page, api, errors } = await openPaused(ctx, rig.pageUrl());
      await until(async () => (await ids(page)).length === 2, 'the first list');
      assert.equal(await page.evaluate(() => pollWorker !== null), inWorker);
      await page.evaluate(watchMainThread);
      await page.clock.runFor(2000);
      assert.equal(await status(page), 'updated 2 s ago');
      await seen(page);

      // Two polls whose answer did not change.
      for (let i = 0; i < 2; i++) {
        const polls = count(api, 'action=jobs');
        await andWait(page, 1, () => page.clock.runFor(i ? 3000 : 1000));
        assert.equal(count(api, 'action=jobs'), polls + 1, 'the poll was asked for');
        await until(async () => (await status(page)) === 'updated 0 s ago', 'the status');
        const s = await seen(page);
        assert.equal(s.mutations, 0, 'no change to the document');
        assert.equal(s.parses, 0, 'no parse');
        assert.equal(s.reads, inWorker ? 0 : 1, inWorker ? 'read in the worker' : 'read by the page');
        if (inWorker) assert.equal(await page.evaluate(() => window.__messages.at(-1)), 'n,status,unchanged', 'no text handed over');
      }
      await page.clock.runFor(2000);
      assert.equal(await status(page), 'updated 2 s ago', 'it ticks');

      // A changed list: rows added and updated in place.
      rig.setJobs(CHANGED);
      await andWait(page, 1, () => page.clock.runFor(1000));
      await until(async () => (await ids(page)).length === 3, 'the changed list');
      assert.deepEqual((await ids(page)).sort(), ['new-1', 'q-1', 'run-1']);
      assert.equal(await page.$eval('#rows tr[data-id="run-1"] .st', (s) => s.textContent), 'done');
      assert.equal(await status(page), 'updated 0 s ago');
      assert.ok((await seen(page)).mutations > 0);

      // The same again after the change: nothing drawn.
      await andWait(page, 1, () => page.clock.runFor(3000));
      assert.equal((await seen(page)).mutations, 0);
      // Back to the first list: drawn again.
      rig.setJobs(LIST);
      await andWait(page, 1, () => page.clock.runFor(3000));
      await until(async () => (await ids(page)).length === 2, 'the first list again');
      assert.equal(await page.$eval('#rows tr[data-id="run-1"] .st', (s) => s.textContent), 'running');
      assert.equal(await page.evaluate(() => pollWorker !== null), inWorker);
      assert.deepEqual(errors, []);
    });
  }
});
