// Filter mode in Chromium through the demo host: the time from turning
// "only matching lines" on to its first screen (the lines shown reach
// two screens below the reader, or the whole file has been read) on a
// 1 GiB log in the page cache, and the grep requests that took. Two logs:
//   dense:  a matching line every few lines, so one answer fills the screen;
//   sparse: one matching line every 128 MiB, so the first screen takes
//           every 64 MiB step of the file, one request after another.
// Each against the pane's own first screen of the same file (its tail).
//
//   PLUGIN_BINARY=build-x/plugin_runner node bench/filter_bench.mjs
//   BENCH_CONFIG='{"pluginBinary":...,"runs":5}' node bench/filter_bench.mjs
//
// Prints one JSON line: { dense, sparse } each with filter_ms (median),
// filter_max, requests, tail_ms (median), lines.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../tests/lib/host.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const pluginBinary = config.pluginBinary || process.env.PLUGIN_BINARY;
const RUNS = config.runs || 5;
const GIB = 1 << 30;
const CHUNK = 1 << 20;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// One MiB of log lines; every `every`th line a warning (0: none).
function chunk(seed, every) {
  const parts = [];
  let n = 0;
  for (let i = seed; n < CHUNK; i++) {
    const level = every && i % every === 0 ? 'WARN ' : 'INFO ';
    const line = `2030-01-01T00:00:${String(i % 60).padStart(2, '0')}.000Z ${level} [scout] tool bash: $ cargo test -p core step ${i}\n`;
    parts.push(line);
    n += line.length;
  }
  const b = Buffer.from(parts.join(''));
  const cut = b.lastIndexOf(10, CHUNK - 1) + 1;  // whole lines, padded to the MiB
  const pad = CHUNK - cut;
  return Buffer.concat([b.subarray(0, cut), Buffer.from(pad ? '.'.repeat(pad - 1) + '\n' : '')]);
}

function writeLog(file, dense) {
  const fd = fs.openSync(file, 'w');
  const plain = chunk(0, 0);
  const some = chunk(0, 7);
  const one = Buffer.from(plain);
  one.write('WARN', 0);  // the chunk's first line, a warning
  for (let i = 0; i < GIB / CHUNK; i++) fs.writeSync(fd, dense ? some : i % 128 === 127 ? one : plain);
  fs.closeSync(fd);
}

function instrument() {
  window.__runnerPage = {};
  const setTimeout0 = window.setTimeout;
  window.setInterval = () => 0;
  window.setTimeout = (fn, ms, ...rest) => (ms >= 1000 ? 0 : setTimeout0(fn, ms, ...rest));
}

// In the page: the pane's tail shown for `id`, then filter mode on for
// WARN; resolves with the milliseconds to the tail and to the filter's
// first screen (two frames after it), and the grep requests it made.
function firstScreens(id) {
  const p = window.__runnerPage;
  const out = document.getElementById('out');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = (ok) =>
    new Promise((r) => {
      const look = () => (ok() ? r() : requestAnimationFrame(look));
      look();
    });
  let greps = 0;
  const fetch0 = window.fetch;
  window.fetch = (u, init) => {
    if (String(u).includes('&grep=')) greps++;
    return fetch0(u, init);
  };
  const t0 = performance.now();
  p.setState(id, 'log');
  p.show();
  return until(() => out.querySelector('.lp-blk'))
    .then(frames)
    .then(() => {
      const tail = performance.now() - t0;
      document.getElementById('lpFind').value = 'WARN';
      const t1 = performance.now();
      document.getElementById('lpOnly').click();
      return until(() => {
        const lf = p.lf;
        return !lf.busy && (lf.whole || out.scrollHeight - out.scrollTop - out.clientHeight >= 2 * out.clientHeight);
      })
        .then(frames)
        .then(() => ({ tail, filter: performance.now() - t1, greps, lines: out.querySelectorAll('.lpf-line').length }));
    });
}

async function main() {
  if (!pluginBinary) throw new Error('PLUGIN_BINARY or BENCH_CONFIG.pluginBinary must name plugin_runner');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'filter-bench-'));
  const home = path.join(dir, 'home');
  const tools = path.join(dir, 'tools');
  fs.mkdirSync(path.join(home, 'jobs', 'running'), { recursive: true });
  fs.mkdirSync(tools);
  const jobs = { ok: true, counts: { running: 2 }, jobs: ['dense', 'sparse'].map((id) => ({ id, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 })) };
  fs.writeFileSync(path.join(dir, 'jobs.json'), JSON.stringify(jobs));
  fs.writeFileSync(path.join(tools, 'kestrune-runner-top'), `#!/bin/sh\ncat '${dir}/jobs.json'\n`, { mode: 0o755 });
  let host;
  let browser;
  try {
    for (const id of ['dense', 'sparse']) writeLog(path.join(home, 'jobs', 'running', id + '.log'), id === 'dense');
    host = await startHost({ runnerHome: home, toolsDir: tools, pluginBinary });
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS });
    const result = {};
    for (const id of ['dense', 'sparse']) {
      const runs = [];
      for (let i = 0; i < RUNS + 1; i++) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
        try {
          const page = await context.newPage();
          await page.addInitScript(instrument);
          await page.goto(host.pluginUrl);
          await page.waitForFunction(() => document.querySelector('#rows tr.row'));
          const r = await page.evaluate(firstScreens, id);
          if (i > 0) runs.push(r);  // the first warms the page cache and the host
        } finally {
          await context.close();
        }
      }
      result[id] = {
        filter_ms: median(runs.map((r) => r.filter)),
        filter_max: Math.max(...runs.map((r) => r.filter)),
        requests: median(runs.map((r) => r.greps)),
        tail_ms: median(runs.map((r) => r.tail)),
        lines: median(runs.map((r) => r.lines)),
      };
    }
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await browser?.close().catch(() => {});
    await host?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }) + '\n');
});
