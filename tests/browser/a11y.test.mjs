// Accessibility: axe-core over both themes, on its own and in the host's
// frame, with and without a preference for more contrast, a job selected;
// the focus ring on every control; forced colours.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';

const require = createRequire(import.meta.url);
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const rig = useRig({
  ready: async () => {
    const states = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
    const jobs = states.map((state, i) => ({
      id: `job-${i}`, state, agent: 'claude', repo: 'acme/site', priority: i, duration_s: i * 70,
      why_queued: 'all slots busy', outcome: state === 'queue' ? '' : state, reason: 'exit 1',
    }));
    rig.setJobs({ ok: true, counts: { queue: 1, running: 1 }, jobs });
    rig.writeHomeFile('jobs/running/job-2.log', 'building\nstep 2\n');
  },
});

// Opens the page on its own or through the host page, selects a job,
// and returns the document the page is in (page or frame).
async function open(ctx, where) {
  const { page, doc } = await rig.openPage(ctx, where);
  await doc.click('#rows tr[data-id="job-2"] td:nth-child(2)');
  await until(async () => (await doc.$eval('#out', (o) => o.textContent)).includes('step 2'), 'the log');
  await doc.focus('#rows tr[data-id="job-2"]');
  return { page, doc };
}

// axe-core in the page's document (injected by evaluation, which the
// page's content policy does not govern).
async function axe(doc, disabled) {
  await doc.evaluate(AXE);
  return doc.evaluate(
    (off) =>
      window.axe
        .run(document, { rules: Object.fromEntries(off.map((r) => [r, { enabled: false }])), resultTypes: ['violations'] })
        .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)),
    disabled
  );
}

describe('axe-core', () => {
  for (const theme of ['dark', 'light']) {
    for (const where of ['standalone', 'framed']) {
      for (const contrast of ['no-preference', 'more']) {
        // Without a preference the themes' own tokens hold, and some of
        // their colour pairs are below 4.5:1; with "more" nothing may be.
        const disabled = contrast === 'more' ? [] : ['color-contrast'];
        test(`${theme}, ${where}, contrast ${contrast}`, async () => {
          const ctx = await rig.browser.newContext({
            viewport: { width: 1280, height: 800 },
            colorScheme: theme,
            contrast,
            storageState: { cookies: [], origins: [{ origin: rig.host.baseUrl, localStorage: [{ name: 'bot_theme', value: theme }] }] },
          });
          try {
            const { doc } = await open(ctx, where);
            assert.equal(await doc.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
            assert.equal(await doc.evaluate(() => matchMedia('(prefers-contrast: more)').matches), contrast === 'more');
            assert.deepEqual(await axe(doc, disabled), []);
          } finally {
            await ctx.close();
          }
        });
      }
    }
  }

  test('the default tokens are unchanged without a contrast preference', async () => {
    const ctx = await rig.browser.newContext({ colorScheme: 'light' });
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl('theme=light'));
      const read = () =>
        page.evaluate(() => ['--text-2', '--blue', '--green', '--orange', '--red', '--teal', '--line'].map((t) => getComputedStyle(document.documentElement).getPropertyValue(t).trim()));
      assert.deepEqual(await read(), ['#6e6e73', '#007aff', '#34c759', '#ff9500', '#ff3b30', '#32ade6', 'rgba(0,0,0,.06)']);
      await page.emulateMedia({ contrast: 'more' });
      assert.notDeepEqual(await read(), ['#6e6e73', '#007aff', '#34c759', '#ff9500', '#ff3b30', '#32ade6', 'rgba(0,0,0,.06)']);
    } finally {
      await ctx.close();
    }
  });
});

// axe-core's colour-contrast rule alone over the part of the page that
// `selector` names: its violations, and the nodes it could not decide.
async function contrast(doc, selector) {
  await doc.evaluate(AXE);
  return doc.evaluate(
    (sel) =>
      window.axe.run({ include: [[sel]] }, { runOnly: { type: 'rule', values: ['color-contrast'] } }).then((r) => ({
        checked: r.passes.reduce((n, v) => n + v.nodes.length, 0),
        violations: r.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.any.map((a) => a.message).join('; ')}`)),
        incomplete: r.incomplete.flatMap((v) => v.nodes.map((n) => n.target.join(' '))),
      })),
    selector
  );
}

describe('state pills', () => {
  // Text of 11 px: 4.5:1 in both themes, on a plain row, the selected
  // row and marked rows (the list holds a job of every state).
  for (const theme of ['dark', 'light']) {
    test(`${theme}: every pill keeps 4.5:1, and so does the rest of the table`, async () => {
      const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: theme });
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl(`theme=${theme}`));
        await page.waitForSelector('#rows tr.row');
        assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
        const table = await contrast(page, '#jobs');
        assert.deepEqual(table.violations, []);
        assert.ok(table.checked >= 6 * 5, `${table.checked} nodes checked`);
        // The selected row (failed), marked rows (queue, starting) and a
        // row both selected and marked (failed again).
        await page.click('#rows tr[data-id="job-4"] td:nth-child(2)');
        await page.click('#rows tr[data-id="job-0"] td:nth-child(2)', { modifiers: ['Control'] });
        await page.click('#rows tr[data-id="job-1"] td:nth-child(2)', { modifiers: ['Control'] });
        for (const marked of [false, true]) {
          if (marked) await page.click('#rows tr[data-id="job-4"] td:nth-child(2)', { modifiers: ['Control'] });
          const rows = await page.$$eval('#rows tr', (t) => t.map((r) => (r.matches('.sel') ? 's' : '') + (r.matches('.marked') ? 'm' : '')));
          assert.deepEqual(rows, ['m', 'm', '', '', marked ? 'sm' : 's', '']);
          const pills = await contrast(page, '#rows .st');
          assert.deepEqual(pills.violations, [], `marked ${marked}`);
          assert.deepEqual(pills.incomplete, [], `marked ${marked}`);
          assert.equal(pills.checked, 6);
        }
      } finally {
        await ctx.close();
      }
    });
  }
});

describe('focus and forced colours', () => {
  test('every control reached with Tab shows a focus ring, in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: theme });
      try {
        const page = await ctx.newPage();
        await page.goto(rig.pageUrl(`theme=${theme}`));
        await page.waitForSelector('#rows tr.row');
        await page.click('#rows tr[data-id="job-2"] td:nth-child(2)');
        await page.evaluate(() => document.activeElement.blur());
        const seen = new Set();
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press('Tab');
          const f = await page.evaluate(() => {
            const e = document.activeElement;
            if (!e || e === document.body) return null;
            const s = getComputedStyle(e);
            return {
              name: e.id || e.getAttribute('data-sort') || e.getAttribute('data-v') || e.getAttribute('data-id') || e.tagName + '.' + e.className,
              ring: e.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2,
            };
          });
          if (!f) continue;  // past the end: round again from the top
          if (seen.has(f.name)) break;
          seen.add(f.name);
          assert.ok(f.ring, `${theme}: ${f.name} shows no focus ring`);
        }
        for (const name of ['flt', 'rf', 'themeToggle', 'state', 'age', 'job-2', 'log', 'kill']) {
          assert.ok(seen.has(name), `${theme}: ${name} not reached with Tab (${[...seen].join(' ')})`);
        }
      } finally {
        await ctx.close();
      }
    }
  });

  test('forced colours: the selection and the pills keep visible outlines and borders', async () => {
    const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, forcedColors: 'active' });
    try {
      const { doc } = await open(ctx, 'standalone');
      const r = await doc.evaluate(() => {
        const sel = getComputedStyle(document.querySelector('#rows tr.sel'));
        const pill = getComputedStyle(document.querySelector('#rows .st'));
        return {
          forced: matchMedia('(forced-colors: active)').matches,
          selOutline: [sel.outlineStyle, parseFloat(sel.outlineWidth)],
          pillBorder: [pill.borderTopStyle, parseFloat(pill.borderTopWidth)],
        };
      });
      assert.deepEqual(r, { forced: true, selOutline: ['solid', 2], pillBorder: ['solid', 1] });
    } finally {
      await ctx.close();
    }
  });
});
