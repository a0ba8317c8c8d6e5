// Where the time of a page left open goes: a trace of the whole browser
// (every process, Chromium's own tracing) over `seconds`, the page's tab
// beside a blank one as in bench/tab_cost_bench.mjs, on a node of 1,000
// jobs (bench/live_node.mjs) whose list stays the same ("still": its
// durations frozen, every poll's answer the same as the last) or moves on
// with the clock ("ticking"). Started by bench/run.py (--only tabprofile);
// prints one JSON line:
//   { "<case>": { seconds, frames, threads: [{ thread, ms, top: [[name, ms]..] }..] } }
// per case: frames = the renderer's main-thread frames (BeginMainFrame) in
// the window; per thread (process/thread name) the ms of its top-level
// tasks, and its events by self time (time inside an event less the time
// of the events inside it), the largest first. Tracing itself costs: the
// figures are larger than the browser's untraced time.
//
//   BENCH_CONFIG='{"pluginBinary":...,"toolsDir":...,"runnerHome":...,
//                  "listing":file,"tickDir":...,"seconds":30}' node bench/tab_profile.mjs
//
// The stub listing tool lists "ticking:" tickDir; for "still" its head
// holds no placeholder (bench/live_node.mjs, frozenHead).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../tests/lib/host.mjs';
import { frozenHead, makeNode, writeAtomic, writeNode } from './live_node.mjs';
import { runBenchmark } from './report.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const SECONDS = config.seconds || 30;
const SETTLE_MS = 8000;
const CATEGORIES = [
  'toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'v8',
  'blink', 'cc', 'viz', 'gpu', 'loading',
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Per thread, its top-level ms and its events by self time.
function summary(events) {
  const names = new Map();
  for (const e of events) {
    if (e.ph !== 'M') continue;
    if (e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
    if (e.name === 'process_name') names.set(String(e.pid), e.args.name);
  }
  const label = (e) => {
    const d = e.args && e.args.data;
    if (e.name === 'FunctionCall' && d) return `FunctionCall ${d.functionName || '(anonymous)'}`;
    if (e.name === 'EventDispatch' && d) return `EventDispatch ${d.type}`;
    return e.name;
  };
  const byThread = new Map();
  let frames = 0;
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    const k = `${e.pid}:${e.tid}`;
    if (!byThread.has(k)) byThread.set(k, []);
    byThread.get(k).push(e);
    if (e.name === 'ProxyMain::BeginMainFrame') frames++;
  }
  const threads = [];
  const seen = new Set();
  for (const [k, list] of byThread) {
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const self = new Map();
    const stack = [];
    let top = 0;
    for (const e of list) {
      while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
      if (stack.length) {
        const p = label(stack[stack.length - 1]);
        self.set(p, (self.get(p) || 0) - e.dur);
      } else {
        top += e.dur;
      }
      self.set(label(e), (self.get(label(e)) || 0) + e.dur);
      stack.push(e);
    }
    const pid = k.split(':')[0];
    let thread = `${names.get(pid) || pid}/${names.get(k) || k}`;
    // A thread of the same name in another process (a renderer of a
    // page closed before, ending).
    while (seen.has(thread)) thread += "'";
    seen.add(thread);
    threads.push({
      thread,
      ms: top / 1000,
      top: [...self].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]).slice(0, 12)
        .map(([n, v]) => [n, v / 1000]),
    });
  }
  threads.sort((a, b) => b.ms - a.ms);
  return { frames, threads: threads.slice(0, 10) };
}

async function traced(browser, context, host) {
  const page = await context.newPage();
  try {
    await page.goto(host.pluginUrl, { timeout: 120000 });
    await page.waitForFunction(
      () => document.querySelector('#kpis .kpi') && document.querySelector('#rows tr.row'),
      null,
      { timeout: 120000 }
    );
    await sleep(SETTLE_MS);
    await browser.startTracing(page, { categories: CATEGORIES });
    const t0 = Date.now();
    await sleep(SECONDS * 1000);
    const buf = await browser.stopTracing();
    const seconds = (Date.now() - t0) / 1000;
    const doc = JSON.parse(buf.toString());
    return { seconds, ...summary(Array.isArray(doc) ? doc : doc.traceEvents) };
  } finally {
    await page.close();
  }
}

async function main() {
  const node = makeNode(config.listing, 50);
  writeNode(config.tickDir, node);
  writeAtomic(path.join(config.tickDir, 'head'), frozenHead(node));
  const host = await startHost({ pluginBinary: config.pluginBinary, toolsDir: config.toolsDir, runnerHome: config.runnerHome });
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, timeout: 60000 });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const blank = await context.newPage();
    await blank.goto('about:blank');
    const still = await traced(browser, context, host);
    writeNode(config.tickDir, node);
    const ticking = await traced(browser, context, host);
    return { still, ticking };
  } finally {
    await browser?.close().catch(() => {});
    await host.stop();
  }
}

runBenchmark(main, (2 * SECONDS + 180) * 1000);
