// Attack: runner values that break the page. No date holds a time such as
// "created":1e16, which the pane's header reads on every poll; and a
// number field named constructor (or toString, valueOf...) that changes
// between polls meets a name every object already answers to, wherever
// the page keeps changed numbers by field name. Neither may fail a poll,
// leaving the status line at "the list could not be shown" while the
// address names one job and the pane another: a time out of a date's
// reach shows as the runner wrote it, any field name is only that field,
// and every poll draws.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPaused, useRig } from './lib/fixture.mjs';

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
});

const FRESH = 'updated 0 s ago';
// One poll, the page's own: what it then shows (and the poll's failure).
const poll = (page) =>
  page.evaluate(async () => {
    let failed = null;
    await __runnerPage.load().catch((e) => {
      failed = String(e && e.stack ? e.stack : e);
    });
    const head = document.getElementById('jobHead');
    const time = (id) => {
      const t = document.getElementById(id);
      return t && t.closest('.jh-g').checkVisibility() ? [t.textContent, t.getAttribute('datetime')] : null;
    };
    return {
      failed,
      status: document.getElementById('status').textContent,
      hash: decodeURIComponent(location.hash),
      selid: document.getElementById('selid').textContent,
      headId: head.querySelector('.jh-id') ? head.querySelector('.jh-id').textContent : null,
      ages: [...document.querySelectorAll('#rows tr.row')].map((r) => r.children[3].textContent),
      created: time('jhCreated'),
      started: time('jhStarted'),
      ended: time('jhEnded'),
      jobView: [...document.querySelectorAll('#jobv .jv-g')].map((g) => [g.querySelector('dt').textContent, g.querySelector('dd').textContent]),
    };
  });

describe('attack: runner values that break the page', () => {
  // [a time as JSON text, what the header shows for it: null for the
  // runner's text as it stands, else the date attribute]
  const times = [
    ['1e16', null, '10000000000000000'],
    ['-1e16', null, '-10000000000000000'],
    ['8640000000000001', null, '8640000000000001'],
    ['99999999999999999999999', null, '1e+23'],
    ['"99999999999999999999999"', null, '99999999999999999999999'],
    ['"NaN"', null, 'NaN'],
    ['"Infinity"', null, 'Infinity'],
    ['"+275760-09-13T00:00:00.001Z"', null, '+275760-09-13T00:00:00.001Z'],
    // The last moment a date holds is still a time.
    ['8640000000000000', '+275760-09-13T00:00:00.000Z', null],
    ['1893456000', '2030-01-01T00:00:00.000Z', null],
  ];
  test('times beyond a date: shown as given, poll after poll', async () => {
    const doc = (t) => `{"ok":true,"counts":{"done":1},"now":1893456010,"jobs":[{"id":"t-1","state":"done","agent":"a","repo":"r","duration_s":5,"created":${t},"started":${t},"ended":${t}}]}`;
    rig.setJobs(doc('1893456000'));
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl() + '#job=t-1');
    for (const [t, datetime, rawText] of times) {
      rig.setJobs(doc(t));
      const got = await poll(page);
      assert.equal(got.failed, null, t);
      assert.equal(got.status, FRESH, t);
      assert.deepEqual([got.hash, got.selid, got.headId], ['#job=t-1', 't-1', 't-1'], t);
      for (const k of ['created', 'started', 'ended']) {
        if (datetime === null) assert.deepEqual(got[k], [rawText, null], `${k} ${t}`);
        else assert.equal(got[k][1], datetime, `${k} ${t}`);
      }
    }
    assert.deepEqual(errors, []);
  });

  test('the job view shows such a time as given too', async () => {
    rig.setJobs('{"ok":true,"jobs":[{"id":"t-2","state":"done","created":1e16}]}');
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl() + '#job=t-2&view=job');
    const got = await poll(page);
    assert.equal(got.status, FRESH);
    assert.deepEqual(got.jobView.find((f) => f[0] === 'created'), ['created', '10000000000000000']);
    assert.deepEqual(errors, []);
  });

  // The names an object already answers to. A job with a field named
  // __proto__ goes to the page whole on every change; the others change
  // number by number.
  const NAMES = ['constructor', 'toString', 'valueOf', 'hasOwnProperty', 'isPrototypeOf', '__defineGetter__'];
  const cases = [
    [NAMES, 'log'],
    [NAMES, 'job'],
    [['__proto__', 'constructor'], 'job'],
  ];
  for (const [names, view] of cases) {
    test(`number fields named ${names.join(', ')} changing every poll (${view} view)`, async () => {
      // Two jobs; the fields change as a live node's durations do, so the
      // poll's worker hands the page only the changed numbers.
      const doc = (n) =>
        JSON.stringify({
          ok: true,
          counts: { running: 2 },
          jobs: ['c-1', 'c-2'].map((id, i) => ({ id, state: 'running', agent: 'a', repo: 'r', duration_s: 60 * n + i })),
        }).replace(/"duration_s"/g, names.map((k) => `"${k}":${n},`).join('') + '"duration_s"');
      rig.setJobs(doc(1));
      const { page, errors } = await openPaused(rig.ctx, rig.pageUrl() + `#job=c-1&view=${view}`);
      assert.equal(await page.evaluate(() => __runnerPage.pollWorker !== null), true, 'the poll runs in its worker');
      for (let n = 2; n <= 7; n++) {
        rig.setJobs(doc(n));
        const got = await poll(page);
        assert.equal(got.failed, null, `poll ${n}`);
        assert.equal(got.status, FRESH, `poll ${n}`);
        assert.deepEqual([got.hash, got.selid, got.headId], [`#job=c-1&view=${view}`, 'c-1', 'c-1'], `poll ${n}`);
        assert.deepEqual(got.ages, [`${n}m00s`, `${n}m01s`], `poll ${n}: the table is this poll's`);
        if (view === 'job') {
          const fields = Object.fromEntries(got.jobView);
          for (const k of names) assert.equal(fields[k], String(n), `poll ${n}: ${k}`);
        }
      }
      // Each job's own field, as the runner gave it, read the way the page reads it.
      const values = await page.evaluate((ks) => ks.map((k) => Object.getOwnPropertyDescriptor(__runnerPage.settledJobs()[0], k)?.value), names);
      assert.deepEqual(values, names.map(() => 7));
      assert.deepEqual(errors, []);
    });
  }
});
