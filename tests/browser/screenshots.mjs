// Screenshots of the page for a person to look at, taken on the demo node
// as a new user meets it: the stand-in runner's seeded queue (no simulator,
// so nothing moves), the last job of the list selected, both themes, 1280
// and 390 pixels wide. Each shows the window as the user sees it after the
// click: the table scrolled down to the row, the pane beside it (1280) or
// brought into view below it (390). Written to docs/screenshots/ (the ones
// the README shows: THEME-WIDTH.png, the page on its own) and, for the page
// framed in the host page, to framed-THEME-WIDTH.png beside them.
//
//   PLUGIN_BINARY=build/plugin_runner RUNNER_BIN_DIR=build/runner/bin \
//     node tests/browser/screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.join(here, '..', '..', 'build');
// The host runs them from its own directory: whole paths.
process.env.PLUGIN_BINARY = path.resolve(process.env.PLUGIN_BINARY || path.join(build, 'plugin_runner'));
process.env.RUNNER_BIN_DIR = path.resolve(process.env.RUNNER_BIN_DIR || path.join(build, 'runner', 'bin'));
const { launchBrowser, until } = await import('./lib/fixture.mjs');
const { startHost } = await import('../lib/host.mjs');
const { makeRunnerHome, runnerBinDir, runnerJson } = await import('../lib/runner.mjs');

const outDir = path.join(here, '..', '..', 'docs', 'screenshots');
fs.mkdirSync(outDir, { recursive: true });

const runner = await makeRunnerHome();
let host;
let browser;
try {
  host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir(), pluginBinary: process.env.PLUGIN_BINARY });
  browser = await launchBrowser();
  const { jobs } = await runnerJson(runner.home, ['top', '--once', '--output-json']);
  const last = jobs.at(-1).id;

  for (const theme of ['dark', 'light']) {
    for (const [width, height] of [[1280, 800], [390, 844]]) {
      const ctx = await browser.newContext({
        viewport: { width, height },
        colorScheme: theme,
        storageState: { cookies: [], origins: [{ origin: host.baseUrl, localStorage: [{ name: 'bot_theme', value: theme }] }] },
      });
      try {
        for (const where of ['standalone', 'framed']) {
          const page = await ctx.newPage();
          let doc = page.mainFrame();
          if (where === 'standalone') await page.goto(host.pluginUrl);
          else {
            await page.goto(host.baseUrl + '/');
            doc = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
            await until(() => doc.url().includes('/plugins/runner'), 'the plugin frame');
          }
          await doc.waitForSelector('#rows tr.row');
          await doc.click(`#rows tr[data-id="${last}"] td:nth-child(2)`);
          await doc.waitForFunction(() => document.querySelectorAll('#out .lp-blk').length > 0);
          // On a phone the pane comes into view once its text is in.
          await doc.waitForFunction(() => document.getElementById('pane').getBoundingClientRect().top < innerHeight / 2);
          await doc.evaluate(() => document.activeElement && document.activeElement.blur());
          const file = path.join(outDir, `${where === 'framed' ? 'framed-' : ''}${theme}-${width}.png`);
          await page.screenshot({ path: file });
          console.log(file);
          await page.close();
        }
      } finally {
        await ctx.close();
      }
    }
  }
} finally {
  await browser?.close();
  await host?.stop();
  await runner.remove();
}
