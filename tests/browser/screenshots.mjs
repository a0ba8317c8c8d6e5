// Screenshots of the page for a person to look at: both themes, 1280 and
// 390 pixels wide, a job selected, written to docs/screenshots/ (the ones
// the README shows: THEME-WIDTH.png, the page on its own) and, for the
// page framed in the host page, to framed-THEME-WIDTH.png beside them.
//
//   PLUGIN_BINARY=build/plugin_runner node tests/browser/screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.PLUGIN_BINARY ||= path.join(here, '..', '..', 'build', 'plugin_runner');
const { Rig, until } = await import('./lib/fixture.mjs');

const outDir = path.join(here, '..', '..', 'docs', 'screenshots');
fs.mkdirSync(outDir, { recursive: true });

const STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
const AGENTS = ['claude', 'codex', 'gemini'];
const REPOS = ['kestrune/site', 'acme/widgets', 'org/a-rather-long-repository-name'];
const jobs = [];
for (let i = 0; i < 16; i++) {
  const state = STATES[i % 6];
  const j = {
    id: `job-${String(i).padStart(4, '0')}-7f3a`,
    state,
    agent: AGENTS[i % 3],
    repo: REPOS[(i * 7) % 3],
    priority: (i * 3) % 11,
    duration_s: i * 1337,
  };
  if (state === 'queue' && i % 2 === 0) j.why_queued = 'all 4 slots busy';
  if (state === 'done') j.outcome = 'done';
  if (state === 'failed') Object.assign(j, { outcome: 'failed', reason: 'timeout' });
  if (state === 'killed') Object.assign(j, { outcome: 'killed', reason: 'user' });
  jobs.push(j);
}
const counts = Object.fromEntries(STATES.map((s) => [s, jobs.filter((j) => j.state === s).length]));
const selected = jobs[2].id;

const rig = await Rig.start();
try {
  rig.setJobs({ ok: true, jobs, counts });
  const log = Array.from({ length: 120 }, (_, i) => `[12:00:${String(i % 60).padStart(2, '0')}] step ${i + 1}: building the thing, a line long enough to wrap on a phone screen`).join('\n');
  rig.writeHomeFile(`jobs/running/${selected}.log`, log + '\n');

  for (const theme of ['dark', 'light']) {
    for (const width of [1280, 390]) {
      const ctx = await rig.browser.newContext({
        viewport: { width, height: 900 },
        colorScheme: theme,
        storageState: { cookies: [], origins: [{ origin: rig.host.baseUrl, localStorage: [{ name: 'bot_theme', value: theme }] }] },
      });
      try {
        for (const where of ['standalone', 'framed']) {
          const { page, doc } = await rig.openPage(ctx, where);
          await doc.click(`#rows tr[data-id="${selected}"] td:nth-child(2)`);
          await doc.waitForFunction(() => document.getElementById('out').textContent.length > 100);
          await doc.hover('#rows tr.row:nth-child(5)');
          const file = path.join(outDir, `${where === 'framed' ? 'framed-' : ''}${theme}-${width}.png`);
          await page.screenshot({ path: file, fullPage: true });
          console.log(file);
          await page.close();
        }
      } finally {
        await ctx.close();
      }
    }
  }
} finally {
  await rig.stop();
}
