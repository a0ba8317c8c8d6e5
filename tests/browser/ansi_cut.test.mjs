// Escape sequences cut by a window's edge, at every byte of them: at the
// start of the first window, after a gap, and where earlier text meets the
// text shown. The cut sequence is completed (its colour applies) or
// dropped, never shown as text. And a sequence that never ends hides
// nothing after it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { andWait, openPaused, useRig } from './lib/fixture.mjs';

const WINDOW = 262144;
// [name, sequence, what the word after it looks like once completed]
const SEQS = [
  ['sgr', '\x1b[33m', 'a-f3'],
  ['sgr2', '\x1b[1;31m', 'a-f1 a-bo'],
  ['osc', '\x1b]0;build\x07', null],
  ['osc-st', '\x1b]8;;u\x1b\\', null],
];
const PAD = 'pad line\n'.repeat(100) + 'pad: ';

// The rest of the file after the word: lines that use the same sequence
// again (as output that colours its text does), `n` bytes in all.
function rest(seq, n) {
  const line = `${seq}again\x1b[0m and more\n`;
  let r = line.repeat(Math.floor((n - 1) / line.length));
  r += 'r'.repeat(n - r.length - 1) + '\n';
  return r;
}

const cases = [];
const rig = useRig({
  ready: async () => {
    const jobs = [];
    for (const [name, seq, cls] of SEQS) {
      for (let k = 1; k < seq.length; k++) {
        // The first window starts k bytes into the sequence.
        const tail = rest(seq, WINDOW - (seq.length - k) - 'warning\n'.length);
        const first = `w-${name}-${k}`;
        rig.writeHomeFile(`jobs/running/${first}.log`, PAD + seq + 'warning\n' + tail);
        // Followed from its start, then the window after a gap starts there.
        const gap = `g-${name}-${k}`;
        rig.writeHomeFile(`jobs/running/${gap}.log`, 'start\n');
        cases.push({ name, seq, k, cls, first, gap, append: PAD + seq + 'warning\n' + tail });
        jobs.push(first, gap);
      }
    }
    jobs.push('osc-long');
    rig.writeHomeFile('jobs/running/osc-long.log', 'before\n\x1b]0;' + 'x'.repeat(5000));
    rig.setJobs({ ok: true, counts: {}, jobs: jobs.map((id) => ({ id, state: 'running', agent: 'a', repo: 'r', priority: 1, duration_s: 1 })) });
  },
});

const body = (page) =>
  page.$eval('#out .lp-body', (b) => ({
    text: b.textContent,
    coloured: [...b.querySelectorAll('span')].filter((s) => s.textContent.includes('warning')).map((s) => s.className),
  }));

test('cut at each byte: the first window and earlier text', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page, errors } = await openPaused(ctx, rig.pageUrl());
    for (const c of cases) {
      const where = `${c.name}, cut after byte ${c.k}`;
      await andWait(page, 1, () => page.click(`#rows tr[data-id="${c.first}"] td:nth-child(2)`));
      let b = await body(page);
      assert.equal(b.text.slice(0, b.text.indexOf('\n')), 'warning', `${where}: the first window`);
      // The text before it completes the sequence.
      await andWait(page, 1, () => page.click('#out .lp-head button'));
      b = await body(page);
      assert.ok(b.text.startsWith('pad line\n'), where);
      assert.equal(b.text.split('\n')[100], 'pad: warning', `${where}: earlier text`);
      assert.deepEqual(b.coloured, c.cls ? [c.cls] : [], `${where}: its colour`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
  }
});

test('cut at each byte: after a gap', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page } = await openPaused(ctx, rig.pageUrl());
    for (const c of cases) {
      await andWait(page, 1, () => page.click(`#rows tr[data-id="${c.gap}"] td:nth-child(2)`));
      rig.appendHomeFile(`jobs/running/${c.gap}.log`, c.append);
      await andWait(page, 2, () => page.clock.runFor(3000));
      const gap = await page.$eval('#out .lp-gap', (g) => g.nextSibling.textContent);
      assert.equal(gap.slice(0, gap.indexOf('\n')), 'warning', `${c.name}, cut after byte ${c.k}`);
    }
  } finally {
    await ctx.close();
  }
});

test('a string sequence that never ends hides nothing after it', async () => {
  const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const { page } = await openPaused(ctx, rig.pageUrl());
    await andWait(page, 1, () => page.click('#rows tr[data-id="osc-long"] td:nth-child(2)'));
    // Past the longest a sequence may be, what was taken for one is text:
    // only its introducer is hidden.
    assert.equal((await body(page)).text, 'before\n0;' + 'x'.repeat(5000));
    rig.appendHomeFile('jobs/running/osc-long.log', '\nthe output after it\n');
    await andWait(page, 2, () => page.clock.runFor(3000));
    assert.match((await body(page)).text, /x\nthe output after it\n$/);
  } finally {
    await ctx.close();
  }
});
