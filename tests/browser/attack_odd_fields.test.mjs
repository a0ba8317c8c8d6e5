// Attack: one odd field empties the table. A job whose repo is an object
// with a toString member must not make the page throw while drawing,
// leaving no rows at all under a status line that says "updated". Any
// field of any kind must render as text or empty, in its own row only,
// and the status line must never call a list fresh that is not drawn.
//
// The documents go the real way: the listing tool prints them, the node
// passes them on, and the page's own poll (load, as its timer calls it)
// reads and draws them. Field names an object answers to (constructor,
// toString, __proto__...) and numbers past what a date holds are among
// them; a job is selected, so the pane's header reads them too, and now
// and then the same list comes again with its numbers on, as a live
// node's does, so the page gets only the changes. The random part is
// seeded; set ODD_LIST_SEED to
// run a failing seed again, ODD_LIST_DOCS for more or fewer documents.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPaused, useRig } from './lib/fixture.mjs';
import { SELECTED, expectedView, makeRng, oddDocument, pageView, rowOf } from './lib/odd_lists.mjs';

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
  shared: true,
  ready: async () => {
    // The reading of what the page shows, ready in every page.
    await rig.ctx.addInitScript(`window.__pageView = ${pageView}`);
  },
});

// Puts `text` where the listing tool reads it, runs one poll and returns
// what the page shows after it (with the poll's failure, if it had one).
async function pollWith(page, text) {
  rig.setJobs(text);
  return page.evaluate(async () => {
    let failed = null;
    await __runnerPage.load().catch((e) => {
      failed = String(e && e.stack ? e.stack : e);
    });
    return { ...window.__pageView(), failed };
  });
}

const FRESH = 'updated 0 s ago';
const short = (s) => (s.length > 600 ? s.slice(0, 600) + `... (${s.length} chars)` : s);

describe('attack: one odd field empties the table', () => {
  const well = (id) => ({ id, state: 'running', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 61 });
  // [name, the odd job (an object, or its JSON text)], between two
  // well-formed jobs, under counts with an odd value.
  const cases = [
    ['repo with a toString member', { ...well('odd'), repo: { toString: 'x' } }],
    ['repo with a toString member that is an object', { ...well('odd'), repo: { toString: {}, valueOf: {} } }],
    ['agent with a toString that is null', { ...well('odd'), agent: { toString: null } }],
    ['every field an object', Object.fromEntries(Object.keys(well('odd')).map((k) => [k, { toString: 1 }]))],
    ['every field an array', Object.fromEntries(Object.keys(well('odd')).map((k) => [k, [[1], [2]]]))],
    ['fields as booleans and null', { id: 'odd', state: true, agent: false, repo: null, priority: false, duration_s: true, outcome: true, reason: false }],
    ['a queued job with an object for its reason in the queue', { ...well('odd'), state: 'queue', why_queued: { toString: 'x' } }],
    ['an id that is an object', { ...well('x'), id: { toString: 'odd' } }],
    ['deep nesting', '{"id":"odd","state":"running","repo":' + '['.repeat(100000) + ']'.repeat(100000) + '}'],
    ['a very long agent', { ...well('odd'), agent: 'a'.repeat(1000000) }],
    ['a job that is not an object', 'null'],
    ['a job that is a list', '[{"id":"inner"}]'],
  ];
  for (const [name, odd] of cases) {
    test(name, async () => {
      const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
      try {
        const oddText = typeof odd === 'string' ? odd : JSON.stringify(odd);
        const text = `{"ok":true,"counts":{"running":{"toString":"x"},"queue":2},"jobs":[${JSON.stringify(well('a'))},${oddText},${JSON.stringify(well('b'))}]}`;
        const got = await pollWith(page, text);
        const want = expectedView(JSON.parse(text), '');
        assert.equal(got.failed, null);
        assert.deepEqual(got.rows, want.rows);
        assert.deepEqual(got.rows.find((r) => r.id === 'a'), rowOf(well('a')), 'the jobs around it render as ever');
        assert.deepEqual(got.rows.at(-1), rowOf(well('b')));
        assert.deepEqual(got.kpis, ['2', '0', '', '0', '0', '0']);
        assert.equal(got.status, FRESH);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }

  test('a list the page fails to draw is never called fresh', async () => {
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    try {
      const list = (n) => JSON.stringify({ ok: true, counts: {}, jobs: [well(`j${n}`)] });
      assert.equal((await pollWith(page, list(1))).status, FRESH);
      // A fault of the page's own while drawing (none is known: this one is
      // put there, in the filter text the table reads first as it draws),
      // then the same list once the fault is gone.
      await page.evaluate(() => {
        Object.defineProperty(document.getElementById('flt'), 'value', {
          configurable: true,
          get() {
            throw new Error('drawing failed');
          },
        });
      });
      const broken = await pollWith(page, list(2));
      assert.match(broken.failed, /drawing failed/);
      assert.equal(broken.status, 'the list could not be shown, retrying');
      await page.clock.runFor(1000);
      assert.equal((await page.evaluate(() => window.__pageView())).status, 'the list could not be shown, retrying', 'a second later');
      assert.equal((await pollWith(page, list(2))).status, 'the list could not be shown, retrying', 'the same answer again');
      await page.evaluate(() => {
        delete document.getElementById('flt').value;
      });
      const back = await pollWith(page, list(2));
      assert.equal(back.status, FRESH);
      assert.deepEqual(back.rows.map((r) => r.id), ['j2']);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });

  test('property: thousands of random lists, each drawn whole or not called fresh', { timeout: 900000 }, async () => {
    const seed = Number(process.env.ODD_LIST_SEED || Math.floor(Math.random() * 2 ** 32));
    const total = Number(process.env.ODD_LIST_DOCS || 2500);
    const r = makeRng(seed);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl() + '#job=' + SELECTED);
    let filter = '';
    let byPrio = false;
    let last = null;
    const started = Date.now();
    try {
      for (let i = 0; i < total; i++) {
        // From half way, a filter: rows are the jobs that pass it.
        // The rows shown before no longer stand for a list that fails to
        // come once the filter or the sort changes them.
        if (i === total >> 1) {
          filter = 'e';
          await page.fill('#flt', filter);
          last = null;
        }
        // In the last quarter, sorted by priority too.
        if (i === (total >> 2) * 3) {
          byPrio = true;
          await page.click('thead button[data-sort="prio"]');
          last = null;
        }
        const doc = oddDocument(r);
        // Now and then an answer that is not JSON: nothing is drawn, and the
        // status line says so.
        const broken = r.chance(0.03);
        const got = await pollWith(page, broken ? doc.text + ' <' : doc.text);
        const where = `seed ${seed}, document ${i}${broken ? ' (made not JSON)' : ''}: ${short(doc.text)}`;
        assert.equal(got.failed, null, where);
        assert.deepEqual(errors, [], where);
        if (broken) {
          assert.match(got.status, /^not answering since /, where);
          if (last) assert.deepEqual(got.rows, last.rows, where);
          continue;
        }
        const check = (shown, value, at) => {
          const want = expectedView(value, filter, byPrio);
          assert.deepEqual(shown.rows, want.rows, at);
          if (want.kpis) assert.deepEqual(shown.kpis, want.kpis, at);
          assert.equal(shown.status, FRESH, at);
          // The address, the pane's title and its header name one job.
          assert.equal(shown.hash, '#job=' + SELECTED, at);
          assert.equal(shown.selid, SELECTED, at);
          assert.ok(shown.headId === null || shown.headId === SELECTED, `${at}: the header shows ${shown.headId}`);
        };
        check(got, doc.value, where);
        last = got;
        if (doc.ticked && r.chance(0.5)) {
          const next = await pollWith(page, doc.ticked.text);
          const at = `${where}, then a poll later: ${short(doc.ticked.text)}`;
          assert.equal(next.failed, null, at);
          assert.deepEqual(errors, [], at);
          check(next, doc.ticked.value, at);
          last = next;
        }
      }
    } finally {
      await page.close();
    }
    console.log(`${total} random lists (seed ${seed}) in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  });
});
