// The page's keys: "?" lists them all, and while any dialog of the page is
// open (the bulk confirmation, that list) no key reaches the page behind
// it: j and k must not move the selection behind the bulk confirmation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const job = (id) => ({ id, state: 'queue', agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10 });
const IDS = ['a', 'b', 'c', 'd'];
const rig = useRig({
  ready: async () => {
    rig.setJobs({ ok: true, counts: { queue: 4 }, jobs: IDS.map(job) });
  },
  context: { viewport: { width: 1280, height: 800 } },
});

// What the keys could change behind a dialog.
const behind = (page) =>
  page.evaluate(() => ({
    selected: __runnerPage.selected,
    marks: [...__runnerPage.marks],
    filter: document.getElementById('flt').value,
    filterFocused: document.activeElement === document.getElementById('flt'),
    hash: location.hash,
    dialogs: [...document.querySelectorAll('dialog[open]')].map((d) => d.id),
    watching: document.getElementById('watchList').textContent,
  }));

// Every key the page takes for itself.
const KEYS = ['j', 'k', 'ArrowDown', 'ArrowUp', 'Shift+ArrowDown', 'Shift+ArrowUp', 'x', 'Control+a', 'Escape', '/', '?', 'Enter', 'w'];

test('"?" lists every key; Esc or "?" closes the list, and the focus goes back', async () => {
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await andWait(page, 1, () => page.keyboard.press('j'));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'a');
  for (const close of ['Escape', '?']) {
    await page.keyboard.press('?');
    await page.waitForSelector('#keysAsk[open]');
    const list = await page.$eval('#keysAsk', (d) => ({
      title: d.querySelector('h2').textContent,
      keys: [...d.querySelectorAll('tbody tr')].map((r) => r.querySelector('kbd').textContent),
    }));
    assert.equal(list.title, 'Keyboard shortcuts');
    assert.deepEqual(list.keys, [
      'j or \u2193', 'k or \u2191', '/', 'Esc', 'Enter', 'x or Space', 'Shift+\u2193 or Shift+\u2191', 'Ctrl+A (\u2318A)', 'Esc',
      'Enter or Shift+Enter', 'Alt+Enter', 'Esc', '\u2193 or \u2191', 'e', 'Shift+E', 'w', '?', 'Esc',
    ]);
    await page.keyboard.press(close);
    assert.equal(await page.isVisible('#keysAsk'), false, close);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'a', `focus back after ${close}`);
  }
  // Typed into a field, "?" is the user's.
  await page.click('#flt');
  await page.keyboard.press('?');
  assert.equal(await page.isVisible('#keysAsk'), false);
  assert.equal(await page.$eval('#flt', (f) => f.value), '?');
  assert.deepEqual(errors, []);
});

describe('no key reaches the page behind an open dialog', () => {
  // [which dialog, how it opens]
  const dialogs = [
    ['the bulk confirmation', '#bulkAsk', async (page) => {
      await page.keyboard.press('x');
      await page.click('#bulkKill');
    }],
    ['the bulk priority question, keys typed in its field', '#bulkAsk', async (page) => {
      await page.keyboard.press('x');
      await page.click('#bulkPrio');
    }],
    ['the list of keys', '#keysAsk', async (page) => {
      await page.keyboard.press('?');
    }],
  ];
  for (const [name, sel, open] of dialogs) {
    test(name, async () => {
      const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
      await andWait(page, 1, () => page.keyboard.press('j'));
      await andWait(page, 1, () => page.keyboard.press('j'));
      await open(page);
      await page.waitForSelector(`${sel}[open]`);
      const was = await behind(page);
      assert.equal(was.selected, 'b');
      const logs = api.filter((c) => c.query.startsWith('action=log')).length;
      for (const key of KEYS.filter((k) => k !== 'Escape' && k !== 'Enter' && (sel !== '#keysAsk' || k !== '?'))) {
        await page.keyboard.press(key);
        assert.deepEqual(await behind(page), was, `${key} in ${name}`);
      }
      // A key aimed past the dialog at a row behind it (as a script or a
      // non-modal dialog would let one through) stops before the page.
      await page.evaluate(() => {
        const row = document.querySelector('#rows tr[data-id="c"]');
        for (const key of ['x', 'j', ' ', 'Escape']) row.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', bubbles: true, cancelable: true }));
      });
      assert.deepEqual(await behind(page), was, 'keys dispatched behind the dialog');
      assert.equal(api.filter((c) => c.query.startsWith('action=log')).length, logs, 'no other job was opened');
      // Closed, the keys are the page's again.
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible(sel), false);
      await page.evaluate(() => document.querySelector('#rows tr[data-id="b"]').focus());
      await andWait(page, 1, () => page.keyboard.press('j'));
      assert.equal((await behind(page)).selected, 'c');
      assert.deepEqual(errors, []);
    });
  }
});

// The dialogs as the page shows them, checked with axe-core in both themes
// with a preference for more contrast (where every colour pair must hold):
// the list of keys, and a bulk kill of 23 jobs with some left out, an id
// the node refuses and the number to type.
for (const theme of ['dark', 'light']) {
  test(`the dialogs pass axe-core (${theme}, more contrast)`, async () => {
    const jobs = Array.from({ length: 23 }, (_, i) => ({ ...job(`k${i}`), state: 'running' }))
      .concat([{ ...job('old'), state: 'done' }, job('bad id')]);
    rig.setJobs({ ok: true, counts: { running: 23 }, jobs });
    const themed = await rig.browser.newContext({
      viewport: { width: 1280, height: 800 },
      colorScheme: theme,
      contrast: 'more',
      storageState: { cookies: [], origins: [{ origin: rig.host.baseUrl, localStorage: [{ name: 'bot_theme', value: theme }] }] },
    });
    try {
      const { page } = await openPaused(themed, rig.pageUrl());
      // axe-core runs on timers.
      await page.clock.resume();
      await page.evaluate(AXE);
      const axe = () =>
        page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)));
      await andWait(page, 1, () => page.keyboard.press('j'));
      await page.keyboard.press('?');
      await page.waitForSelector('#keysAsk[open]');
      assert.deepEqual(await axe(), [], 'the list of keys');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+a');
      await page.click('#bulkKill');
      await page.waitForSelector('#bulkAsk[open]');
      assert.equal(await page.$eval('#bulkAskOut', (p) => p.textContent), '1 finished job and 1 job whose id cannot be acted on are left out');
      assert.ok(await page.isVisible('#bulkTypeIn'));
      assert.deepEqual(await axe(), [], 'the bulk confirmation');
    } finally {
      await themed.close();
    }
  });
}
