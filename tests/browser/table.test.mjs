// The table across polls (rows updated in place, the user's hover, focus
// and press kept), sorting by a column, and the keys.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
  each: async () => {
    rig.setJobs(LIST);
  },
});

const job = (id, state, agent, priority, duration_s) => ({ id, state, agent, repo: 'acme/site', priority, duration_s });
const JOBS = [
  job('a', 'running', 'claude', 5, 100),
  job('b', 'queue', 'Codex', 9, 20),
  job('c', 'done', 'gemini', 5, 300),
  job('d', 'failed', 'amp', 1, 50),
  job('e', 'starting', 'claude', 7, 5),
  job('f', 'killed', 'codex', 5, 300),
  job('g', 'queue', 'bob', 2),
];
const LIST = { ok: true, counts: { queue: 2 }, jobs: JOBS };

const ids = (page) => page.$$eval('#rows tr.row', (t) => t.map((r) => r.getAttribute('data-id')));
const selectedIds = (page) =>
  page.$$eval('#rows tr[aria-selected="true"]', (t) => t.map((r) => [r.getAttribute('data-id'), r.classList.contains('sel')]));

// Marks every row element with its id, and records from now on which rows
// any change in the table body touched (by the id of the row it is in, or
// of the row added or removed).
async function watchRows(page) {
  await page.evaluate(() => {
    for (const r of document.querySelectorAll('#rows tr.row')) r.__mark = r.getAttribute('data-id');
    window.__touched = new Set();
    const idOf = (n) => {
      const r = n.nodeType === 1 && n.matches('tr') ? n : (n.parentElement || n).closest('tr');
      return r ? r.getAttribute('data-id') : '?';
    };
    window.__note = (records) => {
      for (const m of records) {
        if (m.target.id === 'rows') {
          for (const n of [...m.addedNodes, ...m.removedNodes]) window.__touched.add(idOf(n));
        } else {
          window.__touched.add(idOf(m.target));
        }
      }
    };
    window.__observer = new MutationObserver(window.__note);
    window.__observer.observe(document.getElementById('rows'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
}
const touched = (page) =>
  page.evaluate(() => {
    window.__note(window.__observer.takeRecords());
    return [...window.__touched].sort();
  });
const kept = (page) =>
  page.$$eval('#rows tr.row', (t) => t.filter((r) => r.__mark === r.getAttribute('data-id')).map((r) => r.getAttribute('data-id')));

describe('rows across polls', () => {
  test('a poll that changes nothing touches nothing; a change touches only its rows', async () => {
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    await watchRows(page);
    await andWait(page, 1, () => page.clock.runFor(3000));
    await andWait(page, 1, () => page.click('#rf'));
    assert.deepEqual(await touched(page), [], 'the same list twice: no mutation at all');

    // c's age changes, x is new (third), d leaves, b and a swap places.
    const next = JOBS.filter((j) => j.id !== 'd').map((j) => (j.id === 'c' ? { ...j, duration_s: 303 } : j));
    const [a, b, ...rest] = next;
    rig.setJobs({ ...LIST, jobs: [b, a, job('x', 'queue', 'new', 3, 0), ...rest] });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.deepEqual(await ids(page), ['b', 'a', 'x', 'c', 'e', 'f', 'g']);
    const t = await touched(page);
    // One of a and b moved; which one is the page's choice.
    const moved = t.filter((id) => id === 'a' || id === 'b');
    assert.equal(moved.length, 1, JSON.stringify(t));
    assert.deepEqual(t.filter((id) => id !== 'a' && id !== 'b'), ['c', 'd', 'x']);
    assert.deepEqual(await kept(page), ['b', 'a', 'c', 'e', 'f', 'g'], 'every surviving row is the same element');
    assert.equal(await page.$eval('#rows tr[data-id="c"] td:nth-child(4)', (td) => td.textContent), '5m03s');

    // Every job in its place: b starts (with a field it did not have, so
    // it comes whole) and e ages; only their rows change.
    await watchRows(page);
    const placed = [{ ...b, state: 'running', started: 1 }, a, job('x', 'queue', 'new', 3, 0), ...rest.map((j) => (j.id === 'e' ? { ...j, duration_s: 65 } : j))];
    rig.setJobs({ ...LIST, jobs: placed });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.deepEqual(await touched(page), ['b', 'e']);
    assert.deepEqual(
      [await page.$eval('#rows tr[data-id="b"] td', (td) => td.textContent), await page.$eval('#rows tr[data-id="e"] td:nth-child(4)', (td) => td.textContent)],
      ['running', '1m05s']
    );
    assert.deepEqual(errors, []);
  });

  test('hover, focus and a press in progress survive polls that change the list', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.hover('#rows tr[data-id="e"] td:nth-child(2)');
    await page.focus('#rows tr[data-id="f"]');
    let age = 100;
    for (let i = 0; i < 3; i++) {
      age += 3;
      // Every poll: a's age ticks, a new job comes in at the end, the one
      // before leaves.
      rig.setJobs({ ...LIST, jobs: [{ ...JOBS[0], duration_s: age }, ...JOBS.slice(1), job(`new-${i}`, 'queue', 'x', 1, 0)] });
      await andWait(page, 1, () => page.clock.runFor(3000));
    }
    const state = await page.evaluate(() => ({
      hovered: document.querySelector('#rows tr[data-id="e"]').matches(':hover'),
      focused: document.activeElement.getAttribute('data-id'),
    }));
    assert.deepEqual(state, { hovered: true, focused: 'f' });

    // Pressed on a's age cell, which a poll rewrites before the release:
    // the click still selects a.
    const box = await page.$eval('#rows tr[data-id="a"] td:nth-child(4)', (td) => {
      const r = td.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    rig.setJobs({ ...LIST, jobs: [{ ...JOBS[0], duration_s: 999 }, ...JOBS.slice(1)] });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.equal(await page.$eval('#rows tr[data-id="a"] td:nth-child(4)', (td) => td.textContent), '16m39s');
    await andWait(page, 1, () => page.mouse.up());
    assert.deepEqual(await selectedIds(page), [['a', true]]);
  });
});

describe('sort', () => {
  const header = (page, k) => page.click(`thead button[data-sort="${k}"]`);
  const ariaSort = (page) =>
    page.$$eval('thead th', (ths) => ths.map((t) => t.getAttribute('aria-sort')));

  test('a header sorts by its column, a second click reverses, a third restores the runner order', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    const cases = [
      // Equal values keep the runner's order, in both directions; a missing
      // age sorts below every number.
      ['state', ['b', 'g', 'e', 'a', 'c', 'd', 'f'], ['f', 'd', 'c', 'a', 'e', 'b', 'g'], 0],
      ['agent', ['d', 'g', 'a', 'e', 'b', 'f', 'c'], ['c', 'b', 'f', 'a', 'e', 'g', 'd'], 1],
      ['prio', ['d', 'g', 'a', 'c', 'f', 'e', 'b'], ['b', 'e', 'a', 'c', 'f', 'g', 'd'], 2],
      ['age', ['g', 'e', 'b', 'd', 'a', 'c', 'f'], ['c', 'f', 'a', 'd', 'b', 'e', 'g'], 3],
    ];
    for (const [k, asc, desc, col] of cases) {
      await header(page, k);
      assert.deepEqual(await ids(page), asc, `${k} ascending`);
      const want = [null, null, null, null, null];
      want[col] = 'ascending';
      assert.deepEqual(await ariaSort(page), want);
      await header(page, k);
      assert.deepEqual(await ids(page), desc, `${k} descending`);
      want[col] = 'descending';
      assert.deepEqual(await ariaSort(page), want);
      await header(page, k);
      assert.deepEqual(await ids(page), JOBS.map((j) => j.id), `${k}: the runner's order again`);
      assert.deepEqual(await ariaSort(page), [null, null, null, null, null]);
    }
    // The sort holds across polls and with a filter.
    await header(page, 'prio');
    await header(page, 'prio');
    await page.fill('#flt', 'claude');
    rig.setJobs({ ...LIST, jobs: [...JOBS, job('z', 'queue', 'claude', 8, 1)] });
    await andWait(page, 1, () => page.clock.runFor(3000));
    assert.deepEqual(await ids(page), ['z', 'e', 'a']);
    assert.deepEqual(await page.$$eval('thead th', (t) => t.map((x) => x.textContent)), ['State', 'Agent', 'Prio', 'Age', 'Detail']);
  });
});

describe('keys', () => {
  const press = async (page, key, reads = 1) => andWait(page, reads, () => page.keyboard.press(key));
  const selid = (page) => page.$eval('#selid', (b) => b.textContent);

  test('j/k and the arrows move the selection in the order shown; the pane follows', async () => {
    const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
    await page.click('thead button[data-sort="prio"]');  // d g a c f e b
    await press(page, 'j');
    assert.deepEqual(await selectedIds(page), [['d', true]], 'with none selected, the first');
    await press(page, 'ArrowDown');
    await press(page, 'j');
    assert.deepEqual(await selectedIds(page), [['a', true]]);
    assert.equal(await selid(page), 'a');
    assert.match(api.at(-1).query, /^action=log&view=log&id=a(&|$)/);
    await press(page, 'k');
    await press(page, 'ArrowUp');
    assert.deepEqual(await selectedIds(page), [['d', true]]);
    // At the top, up stays.
    await page.keyboard.press('k');
    assert.deepEqual(await selectedIds(page), [['d', true]]);
    // Filtered: the order of what is shown.
    await page.fill('#flt', 'claude');
    await page.keyboard.press('Escape');  // clears the filter and leaves it
    assert.equal(await page.$eval('#flt', (f) => f.value), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), '');
    await page.fill('#flt', 'claude');
    await page.$eval('#flt', (f) => f.blur());
    await press(page, 'j');
    assert.deepEqual(await selectedIds(page), [['a', true]], 'd is filtered out: the first shown');
    await press(page, 'j');
    assert.deepEqual(await selectedIds(page), [['e', true]]);
  });

  test('"/" goes to the filter; keys typed there are text; Esc clears and leaves', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'flt');
    await page.keyboard.type('jk/');
    assert.equal(await page.$eval('#flt', (f) => f.value), 'jk/');
    assert.deepEqual(await selectedIds(page), []);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#flt', (f) => f.value), '');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'flt');
    assert.deepEqual(await ids(page), JOBS.map((j) => j.id));
  });

  test('Tab reaches the rows (one stop); Enter selects the focused row, Space marks it', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    const tabStops = [];
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('Tab');
      tabStops.push(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || e.getAttribute('data-sort') || e.getAttribute('data-id') || e.tagName;
      }));
    }
    const first = tabStops.indexOf('a');
    assert.ok(first > 0, JSON.stringify(tabStops));
    // The counts are state toggles, before the table; then "slow", the
    // failures view's opener and the choice to be notified of every failure.
    const counts = ['queue', 'starting', 'running', 'done', 'failed', 'killed', 'slow'].map((s) => 'kpi-' + s);
    assert.deepEqual(tabStops.slice(0, first), ['A', 'flt', 'rf', 'themeToggle', ...counts, 'failOpen', 'watchAll', 'state', 'agent', 'prio', 'age']);
    assert.ok(!tabStops.slice(first + 1).some((s) => JOBS.some((j) => j.id === s)), 'one tab stop for all rows');
    await page.focus('#rows tr[data-id="a"]');
    await press(page, 'ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'a', 'a press with no selection picks the first');
    await press(page, 'ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'b', 'focus follows the selection');
    await page.focus('#rows tr[data-id="e"]');
    await press(page, 'Enter');
    assert.deepEqual(await selectedIds(page), [['e', true]]);
    // The selected row is now the table's tab stop.
    assert.deepEqual(await page.$$eval('#rows tr[tabindex="0"]', (t) => t.map((r) => r.getAttribute('data-id'))), ['e']);
    // Space marks the row with focus for an action on several jobs
    // (bulk.test.mjs); the selection stays where it was.
    await page.focus('#rows tr[data-id="c"]');
    await page.keyboard.press(' ');
    assert.deepEqual(await page.$$eval('#rows tr.marked', (t) => t.map((r) => r.getAttribute('data-id'))), ['c']);
    assert.deepEqual(await page.$$eval('#rows tr.sel', (t) => t.map((r) => r.getAttribute('data-id'))), ['e']);
    assert.equal(await page.evaluate(() => scrollY), 0, 'Space marked and did not scroll the page');
  });
});

describe('one agent on one repo', () => {
  // Four jobs that differ only in their task (or its lack).
  const same = (id, task) => ({ id, state: 'running', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10, ...(task ? { task } : {}) });
  const LONG = 'a task that goes on '.repeat(40);
  const SAME = [same('t-1', 'fix the flaky test'), same('t-2', 'review open PRs'), same('t-3'), same('t-4', LONG)];
  const rowsOf = (page) =>
    page.$$eval('#rows tr.row', (trs) =>
      trs.map((tr) => {
        const line = tr.querySelector('td:nth-child(2) .tk');
        const box = line.getBoundingClientRect();
        return { text: tr.innerText, line: line.textContent, seen: line.checkVisibility() && box.height > 0, lineH: box.height, rowH: tr.getBoundingClientRect().height };
      })
    );

  // Wide (the table's fixed column widths), in between (widths by
  // content) and narrow (fixed shares).
  for (const width of [1280, 1000, 390]) {
    test(`${width} px: the task, or the id, under the repo tells the rows apart; one line each`, async () => {
      await rig.ctx.close();
      rig.ctx = await rig.browser.newContext({ viewport: { width, height: 800 } });
      rig.setJobs({ ok: true, counts: { running: 4 }, jobs: SAME });
      const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
      const rows = await rowsOf(page);
      assert.deepEqual(rows.map((r) => r.line), ['fix the flaky test', 'review open PRs', 't-3', LONG]);
      assert.ok(rows.every((r) => r.seen), 'each line is shown');
      assert.equal(new Set(rows.map((r) => r.text)).size, rows.length, 'no two rows read the same');
      // However long the task, one line: every row has the same height,
      // and nothing scrolls sideways.
      assert.equal(new Set(rows.map((r) => r.lineH)).size, 1, JSON.stringify(rows.map((r) => r.lineH)));
      assert.equal(new Set(rows.map((r) => r.rowH)).size, 1, JSON.stringify(rows.map((r) => r.rowH)));
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), 'no sideways scroll');
      assert.ok(await page.$eval('#jobs', (t) => t.getBoundingClientRect().width <= t.parentNode.clientWidth), 'the table fits its card');
      assert.deepEqual(await page.$$eval('thead th', (t) => t.map((x) => x.textContent)), ['State', 'Agent', 'Prio', 'Age', 'Detail']);
      // A poll that gives t-3 a task and takes t-1's: the lines follow.
      rig.setJobs({ ok: true, counts: { running: 4 }, jobs: [same('t-1'), SAME[1], same('t-3', 'new task'), SAME[3]] });
      await andWait(page, 1, () => page.clock.runFor(3000));
      assert.deepEqual((await rowsOf(page)).map((r) => r.line), ['t-1', 'review open PRs', 'new task', LONG]);
      assert.deepEqual(errors, []);
    });
  }
});

describe('a selected job the filters hide', () => {
  const note = (page) => page.$eval('#hideNote', (n) => n.textContent);
  const pressed = (page) => page.$$eval('#kpis button[aria-pressed="true"]', (b) => b.map((x) => x.id));
  const cases = [
    ['the filter', (page) => page.fill('#flt', 'claude')],
    ['the state toggles', (page) => page.click('#kpi-running')],
    ['the filter and the state toggles', async (page) => {
      await page.fill('#flt', 'claude');
      await page.click('#kpi-queue');
    }],
  ];
  for (const [by, hide] of cases) {
    test(`hidden by ${by}: a note says so; its button clears the filters and shows the row`, async () => {
      const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
      await andWait(page, 1, () => page.click('#rows tr[data-id="c"] td:nth-child(2)'));
      assert.equal(await note(page), '', 'nothing hides it yet');
      await hide(page);
      assert.ok(!(await ids(page)).includes('c'));
      assert.equal(await note(page), `The selected job c is hidden by ${by}. clear the filters`);
      assert.equal(await page.$eval('#selid', (b) => b.textContent), 'c', 'the pane still shows it');
      // It stays through a poll.
      await andWait(page, 2, () => page.clock.runFor(3000));
      assert.equal(await note(page), `The selected job c is hidden by ${by}. clear the filters`);

      await page.click('#hideClear');
      assert.equal(await page.$eval('#flt', (f) => f.value), '');
      assert.deepEqual(await pressed(page), []);
      assert.deepEqual(await ids(page), JOBS.map((j) => j.id));
      assert.deepEqual(await selectedIds(page), [['c', true]]);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'c', 'the focus on its row');
      assert.equal(await note(page), '');
      await page.clock.runFor(100);  // the address is rewritten after the frame
      assert.equal(new URL(page.url()).hash, '#job=c');
      assert.deepEqual(errors, []);
    });
  }

  test('no note while its row is shown, without a selection, or for a job not in the list', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await page.fill('#flt', 'claude');
    assert.equal(await note(page), '', 'no selection');
    await page.fill('#flt', '');
    await andWait(page, 1, () => page.click('#rows tr[data-id="a"] td:nth-child(2)'));
    await page.fill('#flt', 'claude');
    await page.click('#kpi-running');
    assert.deepEqual(await ids(page), ['a']);
    assert.equal(await note(page), '', 'a is shown');
    await page.close();

    const other = await openPaused(rig.ctx, rig.pageUrl() + '#job=nope');
    await other.page.fill('#flt', 'claude');
    assert.equal(await note(other.page), '', 'not in the list: the pane says so');
  });
});
