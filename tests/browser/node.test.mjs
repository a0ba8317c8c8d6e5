// The whole node as a user meets it: the host page frames the page, the
// stand-in runner holds a seeded queue, and kill and jump pressed in the
// page change that queue.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHost } from '../lib/host.mjs';
import { makeRunnerHome, runnerBinDir, runnerJson } from '../lib/runner.mjs';
import { launchBrowser, pluginBinary, until } from './lib/fixture.mjs';

const skip = process.env.RUNNER_BIN_DIR ? false : 'RUNNER_BIN_DIR is not set';

let runner, host, browser;
before(async () => {
  if (skip) return;
  runner = await makeRunnerHome();
  host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir(), password: 'node pw', pluginBinary });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await runner?.remove();
});

const listing = () => runnerJson(runner.home, ['top', '--once', '--output-json']);

test('kill and jump from the framed page change the runner queue', { skip, timeout: 120000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`${host.baseUrl}/`);
  // The host asks for the node password once, then frames the page with it.
  await page.locator('#login input[type=password]').fill('node pw');
  await page.locator('#login button, #login [type=submit]').first().click();
  const frameEl = await until(() => page.$('iframe'), 'the plugin frame');
  const frame = await until(() => frameEl.contentFrame(), 'the frame to load');
  assert.match(frame.url(), /embed=1/);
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
  await page.close();
});
