// The whole node as a user meets it: the host page frames the page, the
// stand-in runner holds a seeded queue, and kill and jump pressed in the
// page change that queue. Once through the demo host (lighttpd), and once
// through nginx with fcgiwrap and Apache httpd each started from its
// configuration in host/examples/, serving the demo host's page as static
// files beside the plugin.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startHost } from '../lib/host.mjs';
import { needs } from '../lib/needs.mjs';
import {
  copyRunnerTools,
  grantHostUser,
  missingPrograms,
  startExampleHost,
  writeStaticHostPage,
} from '../lib/example_hosts.mjs';
import { makeRunnerHome, missingRunner, runnerBinDir, runnerJson } from '../lib/runner.mjs';
import { launchBrowser, pluginBinary, until } from './lib/fixture.mjs';

const PASSWORD = 'node pw';
const noRunner = needs(missingRunner());

// Each host: how to start it on a runner home, and what keeps it from running.
const HOSTS = {
  'the demo host (lighttpd)': {
    skip: noRunner,
    start: (home) => startHost({ runnerHome: home, toolsDir: runnerBinDir(), password: PASSWORD, pluginBinary }),
  },
  ...Object.fromEntries(
    ['nginx', 'apache'].map((kind) => [
      `${kind}, configured from host/examples/${kind}.conf`,
      {
        skip: needs(missingRunner(), missingPrograms(kind)),
        start: async (home) => {
          // The host's page and a copy of the runner's tools, both for the
          // server's user to read.
          const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'host-node-'));
          fs.chmodSync(dir, 0o755);
          const docRoot = path.join(dir, 'www');
          const toolsDir = path.join(dir, 'tools');
          fs.mkdirSync(docRoot);
          fs.mkdirSync(toolsDir);
          try {
            await writeStaticHostPage(docRoot, { pluginBinary, password: PASSWORD });
            await copyRunnerTools(toolsDir);
            // The server's user takes the runner's lock to kill and jump.
            await grantHostUser(home);
            const host = await startExampleHost(kind, {
              runnerHome: home,
              toolsDir,
              password: PASSWORD,
              pluginBinary,
              docRoot,
            });
            const stop = host.stop;
            return { ...host, stop: async () => { await stop(); fs.rmSync(dir, { recursive: true, force: true }); } };
          } catch (e) {
            fs.rmSync(dir, { recursive: true, force: true });
            throw e;
          }
        },
      },
    ]),
  ),
};

let browser;
before(async () => {
  if (noRunner) return;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

for (const [name, { skip, start }] of Object.entries(HOSTS)) {
  test(`${name}: kill and jump from the framed page change the runner queue`, { skip, timeout: 120000 }, async () => {
    const runner = await makeRunnerHome();
    let host;
    try {
      host = await start(runner.home);
      await killAndJump(host, () => runnerJson(runner.home, ['top', '--once', '--output-json']));
    } finally {
      await host?.stop();
      await runner.remove();
    }
  });
}

async function killAndJump(host, listing) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${host.baseUrl}/`);
  // The host asks for the node password once, then frames the page with it.
  await page.locator('#login input[type=password]').fill('node pw');
  await page.locator('#login button, #login [type=submit]').first().click();
  const frameEl = await until(() => page.$('iframe'), 'the plugin frame');
  // The frame exists before it has navigated (about:blank): wait for the
  // plugin's own address.
  const frame = await until(async () => {
    const f = await frameEl.contentFrame();
    return f && /embed=1/.test(f.url()) ? f : null;
  }, 'the frame to load the plugin');
  assert.match(frame.url(), /pwd=node%20pw/);
  await until(() => frame.$('#rows tr.row'), 'the job rows');
  // Embedded: no back link and no own theme toggle.
  assert.equal(await frame.$('a[href="/"]'), null);
  assert.equal(await frame.locator('#themeToggle').isVisible(), false);

  const before = await listing();
  const running = before.jobs.find((j) => j.state === 'running');
  const queued = before.jobs.filter((j) => j.state === 'queue');
  assert.ok(running && queued.length >= 2, 'the seed has running and queued jobs');

  // Kill the running job after confirming.
  await frame.click(`#rows tr.row[data-id="${running.id}"]`);
  await until(async () => (await frame.textContent('#selid')) === running.id, 'the selection');
  await until(async () => (await frame.textContent('#out')).length > 0, 'the log');
  page.once('dialog', (d) => d.accept());
  await frame.click('#kill');
  await until(
    async () => (await frame.textContent(`#rows tr.row[data-id="${running.id}"] .st`)) === 'killed',
    'the killed state in the table',
  );
  assert.equal((await listing()).jobs.find((j) => j.id === running.id).state, 'killed');

  // Jump a queued job of lower priority to the top one.
  const last = queued.filter((j) => j.priority < 10).pop();
  assert.ok(last, 'the seed has a queued job below priority 10');
  await frame.click(`#rows tr.row[data-id="${last.id}"]`);
  page.once('dialog', (d) => d.accept('10'));
  await frame.click('#jump');
  await until(async () => (await listing()).jobs.find((j) => j.id === last.id).priority === 10, 'the new priority');
  await until(
    async () => (await frame.textContent(`#rows tr.row[data-id="${last.id}"] td:nth-child(3)`)) === '10',
    'the new priority in the table',
  );
  await context.close();
}
