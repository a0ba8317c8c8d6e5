// The job list: counts, rows, detail cells, filter, failures, hostile data
// and the client's formatting helpers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
});

const LIST = {
  ok: true,
  counts: { queue: 2, starting: 1, running: 1, done: 2, failed: 1 },
  jobs: [
    { id: 'q-why', state: 'queue', agent: 'claude', repo: 'acme/site', priority: 0, duration_s: 59, why_queued: 'no free slot', outcome: 'x' },
    { id: 'q-plain', state: 'queue', agent: 'Codex', repo: 'acme/tools', priority: 7 },
    { id: 'st-1', state: 'starting', agent: 'gemini', repo: 'org/app', priority: 2, duration_s: 5, why_queued: 'only for queued jobs' },
    { id: 'run-1', state: 'running', agent: 'gemini', repo: 'org/app', priority: 10, duration_s: 3600 },
    { id: 'done-1', state: 'done', agent: 'claude', repo: 'org/app', priority: 3, duration_s: 94020, outcome: 'done', reason: 'exit 0' },
    { id: 'done-2', state: 'done', priority: 4, duration_s: 3599, outcome: 'done' },
    { id: 'fail-1', state: 'failed', agent: 'codex', repo: 'acme/site', priority: 5, duration_s: 61.9, outcome: 'failed', reason: 'timeout' },
    { id: 'kill-1', state: 'killed', agent: 'claude', repo: 'org/app', priority: 1, duration_s: -3, outcome: 'killed', reason: 'user' },
  ],
};

// Every row as [id, pill classes, state, agent, repo, prio, age, detail].
const rowsOf = (page) =>
  page.$$eval('#rows tr', (trs) =>
    trs.map((tr) => {
      const td = tr.querySelectorAll('td');
      if (!tr.classList.contains('row')) return { other: td[0].textContent, colSpan: td[0].colSpan, cls: td[0].className, cells: td.length };
      const why = td[1].querySelector('.why');
      return [
        tr.getAttribute('data-id'),
        td[0].querySelector('span').className,
        td[0].textContent,
        td[1].firstChild && td[1].firstChild.nodeType === 3 ? td[1].firstChild.textContent : '',
        why ? why.textContent : null,
        td[2].textContent,
        td[3].textContent,
        td[4].textContent,
      ];
    })
  );
const idsOf = async (page) => (await rowsOf(page)).map((r) => (Array.isArray(r) ? r[0] : r.other));
const kpisOf = (page) =>
  page.$$eval('#kpis .kpi', (ks) => ks.map((k) => [k.querySelector('.k').textContent, k.querySelector('.v').textContent]));

async function openWith(doc) {
  rig.setJobs(doc);
  return openPaused(rig.ctx, rig.pageUrl());
}

describe('list', () => {
  test('counts in state order and one row per job, as the runner gave them', async () => {
    const { page, errors } = await openWith(LIST);
    assert.deepEqual(await kpisOf(page), [
      ['queue', '2'], ['starting', '1'], ['running', '1'], ['done', '2'], ['failed', '1'], ['killed', '0'],
    ]);
    assert.deepEqual(await rowsOf(page), [
      ['q-why', 'st queue', 'queue', 'claude', 'acme/site', '0', '0m59s', 'why: no free slot'],
      ['q-plain', 'st queue', 'queue', 'Codex', 'acme/tools', '7', '0m00s', ''],
      ['st-1', 'st starting', 'starting', 'gemini', 'org/app', '2', '0m05s', ''],
      ['run-1', 'st running', 'running', 'gemini', 'org/app', '10', '1h00m', ''],
      ['done-1', 'st done', 'done', 'claude', 'org/app', '3', '26h07m', 'done/exit 0'],
      ['done-2', 'st done', 'done', '', '', '4', '59m59s', 'done'],
      ['fail-1', 'st failed', 'failed', 'codex', 'acme/site', '5', '1m01s', 'failed/timeout'],
      ['kill-1', 'st killed', 'killed', 'claude', 'org/app', '1', '0m00s', 'killed/user'],
    ]);
    const detail = await page.$eval('#rows tr[data-id="q-why"] td:nth-child(5) span', (s) => s.className);
    assert.equal(detail, 'why');
    const th = await page.$$eval('thead th', (ths) => ths.map((t) => t.textContent));
    assert.deepEqual(th, ['State', 'Agent', 'Prio', 'Age', 'Detail']);
    assert.deepEqual(errors, []);
  });

  test('state pills take the tone of their state', async () => {
    const { page } = await openWith(LIST);
    const colours = await page.evaluate(() => {
      const probe = (v) => {
        const s = document.createElement('span');
        s.style.color = `var(${v})`;
        document.body.append(s);
        return getComputedStyle(s).color;
      };
      const pill = (id) => getComputedStyle(document.querySelector(`tr[data-id="${id}"] .st`)).color;
      return {
        run: [probe('--pill-run'), pill('st-1'), pill('run-1')],
        queue: [probe('--pill-queue'), pill('q-plain')],
        done: [probe('--pill-done'), pill('done-1')],
        failed: [probe('--pill-failed'), pill('fail-1')],
        killed: [probe('--pill-killed'), pill('kill-1')],
      };
    });
    for (const [name, [want, ...got]] of Object.entries(colours)) {
      for (const g of got) assert.equal(g, want, name);
    }
    // Five colours, one per kind of state (their contrast: a11y.test.mjs).
    assert.equal(new Set(Object.values(colours).map((c) => c[0])).size, 5);
  });

  test('an empty or missing list reads "no jobs"; missing counts read 0', async () => {
    for (const doc of [{ ok: true, jobs: [], counts: {} }, { ok: true }]) {
      const { page } = await openWith(doc);
      assert.deepEqual(await rowsOf(page), [{ other: 'no jobs', colSpan: 5, cls: 'muted', cells: 1 }]);
      assert.deepEqual((await kpisOf(page)).map((k) => k[1]), ['0', '0', '0', '0', '0', '0']);
      await page.close();
    }
  });

  test('10,000 jobs: the first rows at once, more as the list is scrolled; the filter searches all', async () => {
    const jobs = [];
    for (let i = 0; i < 10000; i++) {
      jobs.push({ id: `job-${i}`, state: 'queue', agent: `agent-${i % 7}`, repo: 'big/repo', priority: i % 11, duration_s: i });
    }
    const { page } = await openWith({ ok: true, jobs, counts: { queue: 10000 } });
    const drawn = () => page.$$eval('#rows tr.row', (r) => r.map((x) => x.getAttribute('data-id')));
    const first = await drawn();
    assert.ok(first.length > 0 && first.length < 10000, `${first.length} rows drawn at once`);
    assert.deepEqual(first, jobs.slice(0, first.length).map((j) => j.id));
    // Scrolling down adds the rows that follow, in order.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await until(async () => (await drawn()).length > first.length, 'more rows after scrolling');
    const more = await drawn();
    assert.deepEqual(more, jobs.slice(0, more.length).map((j) => j.id));
    // A poll that changes every row's age keeps the watch on the end:
    // scrolling on still brings the rows that follow.
    rig.setJobs({ ok: true, jobs: jobs.map((j) => ({ ...j, duration_s: j.duration_s + 3 })), counts: { queue: 10000 } });
    await andWait(page, 1, () => page.clock.runFor(3000));
    await until(async () => (await page.$eval('#rows tr.row td:nth-child(4)', (td) => td.textContent)) === '0m03s', 'the poll drawn');
    // (Once the rows the last scroll brought are all in.)
    let settled = -1;
    await until(async () => {
      const n = (await drawn()).length;
      const same = n === settled;
      settled = n;
      return same;
    }, 'the rows after the scroll');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await until(async () => (await drawn()).length > settled, 'more rows after the poll and a scroll');
    // The filter searches the whole list, not only the rows drawn.
    await page.fill('#flt', 'job-9999');
    assert.deepEqual(await idsOf(page), ['job-9999']);
  });
});

describe('filter', () => {
  const cases = [
    { filter: 'CLAUDE', ids: ['q-why', 'done-1', 'kill-1'] },
    { filter: 'codex', ids: ['q-plain', 'fail-1'] },
    { filter: 'acme/site', ids: ['q-why', 'fail-1'] },
    { filter: 'RUN-1', ids: ['run-1'] },
    { filter: 'gemini org/app st-', ids: ['st-1'] },
    { filter: 'claude org/app', ids: ['done-1', 'kill-1'] },
    { filter: 'undefined', ids: ['no jobs'] },
    { filter: 'null', ids: ['no jobs'] },
    { filter: '  done-2', ids: ['done-2'] },
    { filter: 'timeout', ids: ['no jobs'] },
    { filter: '', ids: LIST.jobs.map((j) => j.id) },
  ];
  test('matches agent, repo and id in any case; a miss keeps the counts', async () => {
    const { page } = await openWith(LIST);
    const counts = await kpisOf(page);
    for (const c of cases) {
      await page.fill('#flt', c.filter);
      assert.deepEqual(await idsOf(page), c.ids, JSON.stringify(c.filter));
      assert.deepEqual(await kpisOf(page), counts);
    }
  });

  test('the filter stays applied when the list reloads', async () => {
    const { page } = await openWith(LIST);
    await page.fill('#flt', 'gemini');
    rig.setJobs({ ...LIST, jobs: [...LIST.jobs, { id: 'new-1', state: 'queue', agent: 'Gemini', repo: 'x' }] });
    await andWait(page, 1, () => page.click('#rf'));
    assert.deepEqual(await idsOf(page), ['st-1', 'run-1', 'new-1']);
  });
});

describe('failures', () => {
  const cases = [
    { name: 'error answer', doc: { ok: false, error: '<b>runner down</b>' }, row: '<b>runner down</b>' },
    { name: 'error without text', doc: { ok: false }, row: '' },
    { name: 'ok missing', doc: { jobs: [], error: 'no ok field' }, row: 'no ok field' },
    { name: 'ok not exactly true', doc: { ok: 'true', jobs: [] }, row: '' },
    { name: 'listing tool prints nothing', doc: '', row: 'kestrune-runner-top not available on this node' },
  ];
  for (const c of cases) {
    test(`${c.name}: one row with the error, counts unchanged`, async () => {
      const { page, errors } = await openWith(LIST);
      const counts = await kpisOf(page);
      rig.setJobs(c.doc);
      await andWait(page, 1, () => page.click('#rf'));
      assert.deepEqual(await rowsOf(page), [{ other: c.row, colSpan: 5, cls: '', cells: 1 }]);
      assert.equal(await page.$$eval('#rows *', (els) => els.filter((e) => !['TR', 'TD'].includes(e.tagName)).length), 0);
      assert.deepEqual(await kpisOf(page), counts);
      // The next good answer brings the table back.
      rig.setJobs(LIST);
      await andWait(page, 1, () => page.click('#rf'));
      assert.equal((await idsOf(page)).length, LIST.jobs.length);
      assert.deepEqual(errors, []);
    });
  }

  for (const [name, body] of [['not JSON', 'Traceback: <b>oops</b>'], ['cut JSON', '{"ok":true,"jobs":[']]) {
    test(`an answer that is ${name} changes nothing`, async () => {
      const { page, errors } = await openWith(LIST);
      // Everything but the status line, which says the node is not answering.
      const snapshot = () =>
        page.$eval('.wrap', (w) => {
          const c = w.cloneNode(true);
          c.querySelector('#status').remove();
          return c.innerHTML;
        });
      const before = await snapshot();
      rig.setJobs(body);
      await andWait(page, 1, () => page.click('#rf'));
      assert.equal(await snapshot(), before);
      assert.deepEqual(errors, []);
    });
  }
});

test('a hostile listing cannot inject markup', async () => {
  const img = (n) => `<img src=x onerror="window.__pwned=${n}">`;
  const doc = {
    ok: true,
    counts: { queue: img(1), starting: '<b>2</b>', running: 0 },
    jobs: [
      {
        id: `h"><b>x</b>`,
        state: img(2),
        agent: '<b>agent</b>',
        repo: '<i>repo</i>&amp;',
        priority: img(3),
        duration_s: '<b>',
        outcome: '<script>window.__pwned=4</script>',
        reason: '"&<',
      },
      { id: 'q1', state: 'queue', agent: 'a', repo: 'r', task: img(6), priority: '"><b>', why_queued: img(5) },
      { id: 'c1', state: 'running done', agent: 'a', repo: 'r', priority: 1 },
      { id: 'c2', state: 'st', agent: 'a', repo: 'r', priority: 1 },
    ],
  };
  const { page, errors } = await openWith(doc);
  const r = await page.evaluate(() => ({
    // The counts are toggle buttons, the queue's chart an SVG drawing of
    // lines; anything else would be injected.
    elements: [...document.querySelectorAll('#rows *, #kpis *')].filter((e) => !e.matches('#kpis .kpi > button.kpi-t, #kpis > .qc > svg.qc-svg, #kpis svg.qc-svg > :is(path, line)')).map((e) => e.tagName).filter((t) => !['TR', 'TD', 'SPAN', 'DIV'].includes(t)),
    pills: [...document.querySelectorAll('#rows .st')].map((s) => s.className),
    kpis: [...document.querySelectorAll('#kpis .v')].map((v) => v.textContent),
    first: [...document.querySelectorAll('#rows tr')[0].children].map((td) => td.textContent),
    id: document.querySelector('#rows tr').getAttribute('data-id'),
    q1: [...document.querySelectorAll('#rows tr')[1].children].map((td) => td.textContent),
    pwned: window.__pwned,
  }));
  assert.deepEqual(r.elements, []);
  assert.deepEqual(r.pills, ['st', 'st queue', 'st', 'st'], 'only a state name becomes a class');
  assert.deepEqual(r.kpis, [img(1), '<b>2</b>', '0', '0', '0', '0']);
  // Under the repo, the task, or the id when there is none.
  assert.deepEqual(r.first, [img(2), '<b>agent</b><i>repo</i>&amp;h"><b>x</b>', img(3), '0m00s', '<script>window.__pwned=4</script>/"&<']);
  assert.equal(r.id, `h"><b>x</b>`);
  assert.deepEqual(r.q1, ['queue', 'ar' + img(6), '"><b>', '0m00s', 'why: ' + img(5)]);
  assert.equal(r.pwned, undefined);
  assert.deepEqual(errors, []);
});

test('dur and esc', async () => {
  const { page } = await openWith(LIST);
  const got = await page.evaluate(() => ({
    dur: [59, 3600, undefined, 5, 3599, 94020, -5, 'abc', 59.9, 0, null, 3659, 360000].map((v) => __runnerPage.dur(v)),
    esc: ['', 0, null, undefined, false, 42, 'plain', `<a href="x">&</a>`, "it's"].map((v) => __runnerPage.esc(v)),
  }));
  assert.deepEqual(got.dur, ['0m59s', '1h00m', '0m00s', '0m05s', '59m59s', '26h07m', '0m00s', '0m00s', '0m59s', '0m00s', '0m00s', '1h00m', '100h00m']);
  assert.deepEqual(got.esc, ['', '', '', '', '', '42', 'plain', '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;', "it's"]);
});
