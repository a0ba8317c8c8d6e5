// The log pane in Chromium. First, while it follows a growing log: the
// browser's main-thread time of one poll of the selected job's text, for a
// log that grows 1 KiB between polls and already fills the 256 KiB window.
// Two panes on the same page, server and file:
//   whole:  a pane that asks for the whole window on every poll and sets
//           it as the pane's text again, the plain way to follow a log;
//   offset: the pane that asks from the end it has and appends the rest.
// Main-thread time is the browser's own task accounting (CDP
// Performance.getMetrics: TaskDuration, with ScriptDuration, LayoutDuration
// and RecalcStyleDuration), from the call of show() to the second frame
// after its answer was handled, so the style, layout and paint of the
// change are inside. Only the pane's request runs: the page's own timers
// are switched off and the job list is not reloaded.
//
// Then, on a 50 MB log (`travel`): the main-thread time of "load earlier"
// and "load later" (a 256 KiB window put at one edge, text dropped at the
// other), once on a fresh pane (the tail, then the start and a few windows
// later, nothing dropped yet) and once after the reader has travelled the
// whole file from its first window to its end, window by window; and the
// page's JavaScript heap and its DOM nodes alive (both after a garbage
// collection) and its element count at both points. The same again for a
// 50 MB trace, which the pane shows as rows, one per JSON line.
//
//   PLUGIN_BINARY=build-x/plugin_runner node bench/log_pane_bench.mjs
//   BENCH_CONFIG='{"pluginBinary":...,"polls":21}' node bench/log_pane_bench.mjs
//
// Prints one JSON line: { whole, offset, offset_unchanged, travel } with
// medians in ms (task, script, layout, style) and task_max, over `polls`
// polls; offset_unchanged is the offset pane polling a log that does not
// grow: the floor of a poll (request, answer, two frames) on this machine.
// travel: { fresh, travelled } each with earlier and later (medians and
// slowest, over `loads` loads each), heap_mb, nodes and elements;
// windows, the windows loaded on the way, and on_the_way, their times;
// travel_rows: the same for the trace; overview: the overview bar's draw
// with 10,000 marks of each kind and the failed job's header reason (see
// overviewBench). `only`: "travel" or "overview" runs just that part.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../tests/lib/host.mjs';
import { runBenchmark } from './report.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const pluginBinary = config.pluginBinary || process.env.PLUGIN_BINARY;
const POLLS = config.polls || 21;
const WARMUP = 3;
const GROWTH = 1024;
const ID = 'job-follow';
const TRAVEL_ID = 'job-travel';
const TRAVEL_BYTES = 50 * 1000 * 1000;
const LOADS = config.loads || 9;
const MAX_LIFETIME_MS = 8 * 60 * 1000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Log-like text: time stamps, levels, tool output with colour codes.
const MSGS = [
  'tool read_file: src/cache/mod.rs (412 lines)',
  'tool bash: $ cargo test -p core -- --nocapture',
  '  \x1b[32m\u2713\x1b[0m 118 passed, 0 failed (3.41s)',
  'model call: tokens in=18211 out=904 cost=$0.0412',
  'thinking: The retry loop never backs off, which explains the bursts in the logs.',
  '  stdout: warning: unused variable `retries` --> src/main.rs:88:9',
  '\x1b[31merror\x1b[0m: tool bash exited with status 1: npm run lint',
];

function logLine(i) {
  const t = new Date(Date.UTC(2030, 0, 1) + i * 731).toISOString();
  return `${t} INFO  [scout] ${MSGS[i % MSGS.length]}\n`;
}

function logText(bytes, seed) {
  let s = '';
  let i = seed;
  while (Buffer.byteLength(s) < bytes) s += logLine(i++);
  return Buffer.from(s).subarray(0, bytes).toString('latin1');
}

// A trace line: one JSON object, as an agent's runner writes them.
const KINDS = ['tool_use', 'model_call', 'tool_result', 'thinking', 'error'];

function traceLine(i) {
  const t = new Date(Date.UTC(2030, 0, 1) + i * 731).toISOString();
  return JSON.stringify({ ts: t, type: KINDS[i % KINDS.length], seq: i, tool: 'bash', input: { command: 'cargo test -p core -- --nocapture' }, tokens: 1800 + (i % 100), note: MSGS[i % MSGS.length] }) + '\n';
}

// The same kind of text, `bytes` of it as bytes, its lines counted as
// they are made, so a big file is written in linear time.
function bigLogText(bytes, seed, line = logLine) {
  const parts = [];
  let n = 0;
  for (let i = seed; n < bytes; i++) {
    const piece = line(i);
    parts.push(piece);
    n += Buffer.byteLength(piece);
  }
  return Buffer.from(parts.join('')).subarray(0, bytes);
}

// The plain pane the offset one is measured against: the whole window as
// the pane's text on every poll. It stands beside the page's own pane
// (window.__wholePane, which pollOnce calls when it is set): the page's
// modules call their own show, which no script can replace.
function wholeWindowPane() {
  const p = window.__runnerPage;
  window.__wholePane = function () {
    if (!p.selected) return;
    var id = p.selected;
    var v = p.view;
    p.$('selid').textContent = id;
    p.api('action=log&view=' + v + '&id=' + encodeURIComponent(id)).then(
      function (d) {
        if (id !== p.selected || v !== p.view || !d || typeof d !== 'object') return;
        var out = p.$('out');
        var atEnd = out.scrollHeight - out.scrollTop - out.clientHeight <= 20;
        out.textContent = (d.truncated === true ? '\u2026 (truncated)\n' : '') + (d.text || '(empty)');
        if (atEnd) out.scrollTop = out.scrollHeight;
      },
      function () {}
    );
  };
}

// Runs in the page before its own script: no timers of a second or more
// (the list poll, the status clock), a signal for every JSON answer read,
// and the page asked for its parts (window.__runnerPage).
function instrument() {
  window.__runnerPage = {};
  const setTimeout0 = window.setTimeout;
  window.setInterval = () => 0;
  window.setTimeout = (fn, ms, ...rest) => (ms >= 1000 ? 0 : setTimeout0(fn, ms, ...rest));
  for (const name of ['json', 'arrayBuffer']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function () {
      const p = read.call(this);
      const done = () => window.__read && window.__read();
      p.then(done, done);
      return p;
    };
  }
}

// Puts the reader at the edge whose control `name` is (the top for
// "load earlier", the bottom for "load later"), and waits for two frames:
// what scrolling brings into view is drawn before the click, as it is for
// a reader.
function toEdge(name) {
  return new Promise((resolve) => {
    const out = document.getElementById('out');
    if (name === 'lpEarlier') out.scrollTop = 0;
    else if (name === 'lpLoadLater') out.scrollTop = out.scrollHeight;
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

// Runs `name` (a page function that asks for one window), then waits for
// its answer to be handled and two frames drawn.
function loadOnce(name) {
  return new Promise((resolve) => {
    window.__read = () => {
      window.__read = null;
      setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve())), 0);
    };
    window.__runnerPage[name]();
  });
}

// One poll of the pane: show() (the whole-window pane's, when it is set,
// else the page's own), its answer handled, two frames drawn.
function pollOnce() {
  return new Promise((resolve) => {
    window.__read = () => {
      window.__read = null;
      setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve())), 0);
    };
    (window.__wholePane || window.__runnerPage.show)();
  });
}

// Selects job `id` in view `v` (setState); the page's own pane follows
// and asks for the text. With the whole-window pane (`whole`), the page's
// pane is then started over (lpReset), so it holds nothing and drops that
// answer, which is read before this returns: no poll measured is told of
// it, and only the whole-window pane's answers reach the text.
function select([id, v, whole]) {
  return new Promise((resolve) => {
    const p = window.__runnerPage;
    if (!whole) {
      p.setState(id, v);
      resolve();
      return;
    }
    window.__read = () => {
      window.__read = null;
      setTimeout(resolve, 0);
    };
    p.setState(id, v);
    p.lpReset();
  });
}

async function measure(browser, host, logFile, variant, growth) {
  fs.writeFileSync(logFile, logText(262144 + 4096, 0), 'latin1');
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(host.pluginUrl);
    await page.waitForFunction(() => document.querySelector(`#rows tr.row`));
    if (variant === 'whole') await page.evaluate(wholeWindowPane);
    await page.evaluate(select, [ID, 'log', variant === 'whole']);
    await page.evaluate(pollOnce);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const m = {};
      for (const { name, value } of (await cdp.send('Performance.getMetrics')).metrics) m[name] = value;
      return m;
    };
    const runs = [];
    for (let i = 0; i < WARMUP + POLLS; i++) {
      if (growth) fs.appendFileSync(logFile, logText(growth, 1000 + i * 10), 'latin1');
      const a = await metrics();
      await page.evaluate(pollOnce);
      const b = await metrics();
      const d = (k) => (b[k] - a[k]) * 1000;
      if (i >= WARMUP) {
        runs.push({ task: d('TaskDuration'), script: d('ScriptDuration'), layout: d('LayoutDuration'), style: d('RecalcStyleDuration') });
      }
    }
    const text = await page.$eval('#out', (o) => o.textContent.length);
    const pick = (k) => median(runs.map((r) => r[k]));
    return {
      task: pick('task'),
      script: pick('script'),
      layout: pick('layout'),
      style: pick('style'),
      task_max: Math.max(...runs.map((r) => r.task)),
      chars: text,
      polls: runs.length,
    };
  } finally {
    await context.close();
  }
}

// The pane's main-thread time per window loaded at either edge, and the
// heap and elements then, on a fresh pane and after travelling the whole
// file: a log (`view` "log") or a trace, shown as rows ("trace").
async function travel(browser, host, home, view) {
  const rows = view === 'trace';
  const file = path.join(home, 'jobs', 'running', TRAVEL_ID + (rows ? '.trace.jsonl' : '.log'));
  const fd = fs.openSync(file, 'w');
  for (let at = 0, i = 0; at < TRAVEL_BYTES; i++) {
    const n = Math.min(1 << 20, TRAVEL_BYTES - at);
    // Whole lines for a trace: a line cut at each MiB would not be JSON.
    const text = rows ? bigLogText(n, i * 4000, traceLine) : bigLogText(n, i * 20000);
    fs.writeSync(fd, rows ? text.subarray(0, text.lastIndexOf(10) + 1) : text);
    at += n;
  }
  fs.closeSync(fd);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(host.pluginUrl);
    await page.waitForFunction(() => document.querySelector(`#rows tr.row`));
    await page.evaluate(select, [TRAVEL_ID, view, false]);
    await page.evaluate(pollOnce);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () => {
      const m = {};
      for (const { name, value } of (await cdp.send('Performance.getMetrics')).metrics) m[name] = value;
      return m;
    };
    const parts = [];
    const timed = async (name) => {
      await page.evaluate(toEdge, name);
      const a = await metrics();
      await page.evaluate(loadOnce, name);
      const b = await metrics();
      const d = (k) => (b[k] - a[k]) * 1000;
      parts.push({ script: d('ScriptDuration'), layout: d('LayoutDuration'), style: d('RecalcStyleDuration') });
      return d('TaskDuration');
    };
    const series = async (name) => {
      const runs = [];
      parts.length = 0;
      for (let i = 0; i < LOADS; i++) runs.push(await timed(name));
      const pick = (k) => median(parts.map((p) => p[k]));
      return { median: median(runs), max: Math.max(...runs), script: pick('script'), layout: pick('layout'), style: pick('style') };
    };
    // (The renderer's resident memory is not a measure of the page here:
    // the automation's DevTools network agent keeps the answers' bodies,
    // up to about 100 MB, in that process.)
    const state = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const m = await metrics();
      const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
      const chars = await page.evaluate(() => __runnerPage.lp.chars);
      return { heap_mb: m.JSHeapUsedSize / 1e6, nodes: m.Nodes, elements, chars };
    };
    // Fresh: from the start, a few windows on; earlier and later there.
    await page.evaluate(loadOnce, 'lpGoStart');
    for (let i = 0; i < 4; i++) await page.evaluate(loadOnce, 'lpLoadLater');
    const fresh = { later: await series('lpLoadLater') };
    fresh.earlier = { median: NaN, max: NaN };
    Object.assign(fresh, await state());
    // From the start to the end of the file, window by window.
    await page.evaluate(loadOnce, 'lpGoStart');
    let windows = 0;
    const onTheWay = [];
    while (!(await page.evaluate(() => __runnerPage.lp.follow))) {
      onTheWay.push(await timed('lpLoadLater'));
      windows++;
    }
    const travelled = { earlier: await series('lpEarlier'), later: await series('lpLoadLater') };
    Object.assign(travelled, await state());
    // Earlier on the fresh pane: from the tail, a few windows back, while
    // nothing is dropped yet.
    await page.evaluate(() => {
      __runnerPage.lpReset();
    });
    await page.evaluate(pollOnce);
    fresh.earlier = await series('lpEarlier');
    return { fresh, travelled, windows, on_the_way: { median: median(onTheWay), max: Math.max(...onTheWay) } };
  } finally {
    await context.close();
    fs.rmSync(file, { force: true });
  }
}

// The overview bar drawn with 10,000 error and 10,000 warning marks (a
// log of 40,000 lines whose marks the node finds, read to its end): the
// script time of one draw of the bar (ovPaint) inside the page, median and
// slowest of `loads` * 3 draws, and the main-thread time of a draw with
// the frame that shows it. Then the header's reason for a failed job with
// a 1 GiB log (sparse up to its last 64 MiB of log text, with error lines
// in it): the ms from the selection (the job view, so no log window is
// asked for) to the line shown in the header, through the host, and the
// requests it took.
const MARKS_ID = 'job-marks';
const REASON_ID = 'job-reason';
const REASON_BYTES = 1024 * 1024 * 1024;
const REASON_TEXT = 64 * 1024 * 1024;

function marksLine(i) {
  const t = new Date(Date.UTC(2030, 0, 1) + i * 731).toISOString();
  const level = ['ERROR', 'WARN ', 'INFO ', 'INFO '][i % 4];
  return `${t} ${level} [scout] ${MSGS[i % MSGS.length].replace(/\x1b\[[0-9;]*m|error|warning/g, '')}\n`;
}

async function overviewBench(browser, host, home) {
  const marksFile = path.join(home, 'jobs', 'running', MARKS_ID + '.log');
  const lines = [];
  for (let i = 0; i < 40000; i++) lines.push(marksLine(i));
  fs.writeFileSync(marksFile, lines.join(''));
  const reasonFile = path.join(home, 'jobs', 'failed', REASON_ID + '.log');
  fs.mkdirSync(path.dirname(reasonFile), { recursive: true });
  const fd = fs.openSync(reasonFile, 'w');
  fs.ftruncateSync(fd, REASON_BYTES - REASON_TEXT);
  for (let at = REASON_BYTES - REASON_TEXT, i = 0; at < REASON_BYTES; i++) {
    const n = Math.min(1 << 20, REASON_BYTES - at);
    fs.writeSync(fd, bigLogText(n, i * 20000), 0, n, at);
    at += n;
  }
  const last = Buffer.from('\nERROR tool crashed (exit 139)\ndone\n');
  fs.writeSync(fd, last, 0, last.length, REASON_BYTES - last.length);
  fs.closeSync(fd);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(host.pluginUrl);
    await page.waitForFunction(() => document.querySelector(`#rows tr.row`));
    await page.evaluate(select, [MARKS_ID, 'log', false]);
    await page.waitForFunction(() => __runnerPage.mk.state === 'whole', null, { timeout: 60000 });
    const marks = await page.evaluate(() => [__runnerPage.mk.errors.length, __runnerPage.mk.warnings.length]);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const task = async () => {
      for (const { name, value } of (await cdp.send('Performance.getMetrics')).metrics) if (name === 'TaskDuration') return value;
      return NaN;
    };
    const script = [];
    const frame = [];
    for (let i = 0; i < WARMUP + LOADS * 3; i++) {
      const a = await task();
      const t = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            __runnerPage.ovPaint();
            const t1 = performance.now();
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(t1 - t0)));
          })
      );
      const b = await task();
      if (i >= WARMUP) {
        script.push(t);
        frame.push((b - a) * 1000);
      }
    }
    // The header's reason: the job view of a failed job, nothing else asked.
    const asked = [];
    page.on('request', (r) => {
      if (r.url().includes('id=' + REASON_ID)) asked.push(new URL(r.url()).search);
    });
    const reason = await page.evaluate(
      (id) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          __runnerPage.setState(id, 'job');
          const look = () => {
            const a = document.querySelector('#jhWhy a');
            if (a && a.textContent && !document.getElementById('jhWhy').hidden) resolve({ ms: performance.now() - t0, text: a.textContent });
            else setTimeout(look, 1);
          };
          look();
        }),
      REASON_ID
    );
    return {
      marks,
      draw: { median: median(script), max: Math.max(...script) },
      frame: { median: median(frame), max: Math.max(...frame) },
      reason: { ms: reason.ms, text: reason.text, requests: asked.length },
    };
  } finally {
    await context.close();
    fs.rmSync(marksFile, { force: true });
    fs.rmSync(reasonFile, { force: true });
  }
}

async function main() {
  if (!pluginBinary) throw new Error('PLUGIN_BINARY (or BENCH_CONFIG.pluginBinary) must name the plugin');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'log-pane-bench-'));
  const tools = path.join(dir, 'tools');
  const home = path.join(dir, 'home');
  fs.mkdirSync(tools);
  fs.mkdirSync(path.join(home, 'jobs', 'running'), { recursive: true });
  const listing = path.join(dir, 'jobs.json');
  fs.writeFileSync(listing, JSON.stringify({
    ok: true,
    counts: { running: 2 },
    jobs: [
      { id: ID, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 60 },
      { id: TRAVEL_ID, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 60 },
      { id: MARKS_ID, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 60 },
      { id: REASON_ID, state: 'failed', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 60, outcome: 'failed', reason: 'tool crashed (exit 139)' },
    ],
  }));
  fs.writeFileSync(path.join(tools, 'kestrune-runner-top'), `#!/bin/sh\ncat '${listing}'\n`, { mode: 0o755 });
  const host = await startHost({ pluginBinary, toolsDir: tools, runnerHome: home });
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, timeout: 60000 });
    const logFile = path.join(home, 'jobs', 'running', ID + '.log');
    const result = {};
    // Side by side, twice each, alternating; the second round is kept.
    for (const round of config.only === 'travel' || config.only === 'overview' ? [] : [0, 1]) {
      for (const [name, variant, growth] of [
        ['whole', 'whole', GROWTH],
        ['offset', 'offset', GROWTH],
        ['offset_unchanged', 'offset', 0],
      ]) {
        const r = await measure(browser, host, logFile, variant, growth);
        if (round === 1) result[name] = r;
      }
    }
    if (config.only !== 'overview') {
      result.travel = await travel(browser, host, home, 'log');
      result.travel_rows = await travel(browser, host, home, 'trace');
    }
    result.overview = await overviewBench(browser, host, home);
    return result;
  } finally {
    await browser?.close().catch(() => {});
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

runBenchmark(main, MAX_LIFETIME_MS);
