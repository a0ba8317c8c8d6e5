// The page in Chromium with large job lists, timed inside the page with
// performance.now() and, for main-thread time, with the browser's own task
// accounting (CDP Performance.getMetrics, TaskDuration). Started by
// bench/run.py; prints one JSON line:
//   { "<jobs>": { draw, build, layout, key, key_max, sort, sort_max, idle,
//                 read, changed, some, worker, select, rows, part,
//                 part_max }, ... }
// in ms (medians unless _max), where draw = the table brought up to date
// after a poll whose list changed (every job a few seconds older), build
// (the script) + layout (style and layout, forced right after); key = one
// filter keystroke; sort = one click on a column header; idle = the
// main-thread time of a whole poll whose answer is the same as the last
// (the page's main thread only: its list poll fetches and compares in a
// worker, whose thread TaskDuration does not count), read = that of the
// page itself fetching the same answer and reading it as text (what a
// poll without the worker cannot go below), changed = that of a poll
// whose list changed in every job's duration, some = that of a poll where
// one job in a hundred changed (its state and duration) (all from the
// request to the table done); worker = whether the page polled through
// its worker; select = a click on "select all matching" with no filter
// (every job marked, the bar and rows brought up to date); rows = rows in
// the table at the end, after scrolling down ten times; part, part_max =
// the later additions of rows while scrolling; first_rows = the time from
// navigation start to the first frame that shows the counts strip and a
// row of the table (median of `loads` loads, each in a fresh context),
// first_rows_max its slowest. And once: { chart: { add, points } }, the
// script ms of one point added to the queue's chart (kept, trimmed and
// drawn again) when it holds `points`, a full hour of three-second polls,
// the mean of 1000 such additions; and { document: { raw, gzip } }, the
// bytes of the document as the host serves it, and gzipped (zlib's
// default level, what a host compressing on the fly would send). With
// "failures":{"<jobs>":file} in the config, for each such list (one with
// many failed and killed jobs): { "failures <jobs>": { groups, failed,
// changed, fresh } }, the failure groups the view shows, the failed and
// killed jobs, and the main-thread ms of a poll with the failures view
// open: every duration changed, the groups the same (changed), and one
// more failure in the middle of the list, so that the groups and every
// later job's place in them change (fresh).
//
//   BENCH_CONFIG='{"pluginBinary":...,"toolsDir":...,"listingFile":...,
//                  "listings":{"1000":file,...},"polls":9,"loads":5}' \
//     node bench/page_bench.mjs
//
// The stub listing tool prints BENCH_LISTING=listingFile; each list size is
// copied there in turn, and with it two changed copies: every duration
// three seconds longer, and one job in a hundred a step further on (queued
// to running, running to done) and three seconds older. The page's own
// timers (the three-second poll, the status tick) are switched off before
// the page runs, so every poll measured is one this script asked for.
import fs from 'node:fs';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../tests/lib/host.mjs';
import { runBenchmark } from './report.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const MAX_LIFETIME_MS = 8 * 60 * 1000;
// Typed, then erased, one character at a time.
const FILTER = 'acme';

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Runs in the page before its own script. Asks the page for its parts
// (window.__runnerPage), and looks at every animation frame for the first
// list (the counts strip and at least one row): firstRows is the time of
// the first frame that shows it, in ms from the navigation's start.
function instrument() {
  const setTimeout0 = window.setTimeout;
  window.setTimeout = (f, ms, ...a) => (ms === 3000 ? 0 : setTimeout0(f, ms, ...a));
  window.setInterval = () => 0;
  window.__bench = { draws: [], parts: [], firstRows: null };
  window.__runnerPage = {};
  const look = () => {
    if (document.querySelector('#kpis .kpi') && document.querySelector('#rows tr.row')) {
      window.__bench.firstRows = performance.now();
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);
}

// Runs in the page once it has drawn the first list: times each draw and
// each slice added while scrolling (more), with the style and layout each
// leaves, through the table's probe.
function wrapDraw() {
  window.__runnerPage.probeTable((what, t0) => {
    const t1 = performance.now();
    void document.body.offsetHeight;  // style and layout, now
    const t2 = performance.now();
    if (what === 'more') window.__bench.parts.push(t2 - t0);
    else window.__bench.draws.push({ draw: t2 - t0, build: t1 - t0, layout: t2 - t1 });
  });
}

// Main-thread milliseconds one whole poll (request to table done) costs.
// `what` runs in the page; by default the page's own poll.
async function poll(page, cdp, what = () => window.__runnerPage.load()) {
  const metrics = async () => {
    const { metrics: m } = await cdp.send('Performance.getMetrics');
    return { task: m.find((x) => x.name === 'TaskDuration').value * 1000 };
  };
  // The evaluate call itself, measured around an empty one.
  const e0 = await metrics();
  await page.evaluate(() => 0);
  const e1 = await metrics();
  const t0 = await metrics();
  await page.evaluate(what);
  const t1 = await metrics();
  return { task: Math.max(0, t1.task - t0.task - (e1.task - e0.task)) };
}

// The least a poll read on the main thread can cost: the same request,
// its answer read as text and dropped.
const readOnly = () =>
  fetch(location.pathname + '?action=jobs', { credentials: 'same-origin' }).then((r) => r.text()).then(() => 0);

async function keystroke(page, value) {
  return page.evaluate((v) => {
    const flt = document.getElementById('flt');
    flt.value = v;
    const t = performance.now();
    flt.dispatchEvent(new Event('input', { bubbles: true }));
    void document.body.offsetHeight;
    return performance.now() - t;
  }, value);
}

async function sortClick(page, key) {
  return page.evaluate((k) => {
    const b = document.querySelector(`thead button[data-sort="${k}"]`);
    const t = performance.now();
    b.click();
    void document.body.offsetHeight;
    return performance.now() - t;
  }, key);
}

// One job in a hundred a step further on: a queued job runs, a running
// one is done; either is three seconds older.
function stepSome(doc) {
  doc.jobs.forEach((j, i) => {
    if (i % 100 !== 0) return;
    j.duration_s = (Number(j.duration_s) || 0) + 3;
    if (j.state === 'queue') {
      j.state = 'running';
      delete j.position;
      delete j.why_queued;
      j.started = j.created;
    } else if (j.state === 'running') {
      j.state = 'done';
      j.outcome = 'done';
      j.reason = 'exit 0';
      j.ended = j.started;
    }
  });
  return doc;
}

// The page opened and its first list waited for (instrument: firstRows).
async function open(context, host) {
  const page = await context.newPage();
  await page.addInitScript(instrument);
  await page.goto(host.pluginUrl, { timeout: 120000 });
  await page.waitForFunction(() => window.__bench.firstRows !== null, null, { timeout: 120000 });
  return page;
}

// Milliseconds from the navigation's start to the first rows, in a fresh
// context each time (nothing cached, no earlier page in the process).
async function firstRows(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await open(context, host);
    return await page.evaluate(() => window.__bench.firstRows);
  } finally {
    await context.close();
  }
}

async function measure(browser, host, n, file) {
  const base = fs.readFileSync(file, 'utf8');
  const older = JSON.parse(base);
  for (const j of older.jobs) j.duration_s = (Number(j.duration_s) || 0) + 3;
  const fileOlder = config.listingFile + '.older';
  fs.writeFileSync(fileOlder, JSON.stringify(older));
  const fileSome = config.listingFile + '.some';
  fs.writeFileSync(fileSome, JSON.stringify(stepSome(JSON.parse(base))));
  fs.copyFileSync(file, config.listingFile);
  const loads = [];
  for (let i = 0; i < (config.loads || 5); i++) loads.push(await firstRows(browser, host));
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await open(context, host);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.evaluate(wrapDraw);
    await poll(page, cdp);  // warm-up
    const idle = [];
    const changed = [];
    const some = [];
    const floor = [];
    // Each round starts and ends on the first list, so every poll timed
    // as a change is one.
    const pollOn = async (f) => {
      fs.copyFileSync(f, config.listingFile);
      return (await poll(page, cdp)).task;
    };
    for (let i = 0; i < (config.polls || 9); i++) {
      floor.push(await poll(page, cdp, readOnly));
      idle.push(await poll(page, cdp));
      changed.push(await pollOn(fileOlder));
      changed.push(await pollOn(file));
      some.push(await pollOn(fileSome));
      some.push(await pollOn(file));
    }
    const draws = await page.evaluate(() => window.__bench.draws);
    const keys = [];
    const values = [];
    for (let i = 1; i <= FILTER.length; i++) values.push(FILTER.slice(0, i));
    for (let i = FILTER.length - 1; i >= 0; i--) values.push(FILTER.slice(0, i));
    for (const v of values) keys.push(await keystroke(page, v));
    const sorts = [];
    for (const k of ['prio', 'prio', 'prio', 'age', 'age', 'age', 'state', 'state', 'state']) sorts.push(await sortClick(page, k));
    // Every job marked with one click, then the marks cleared (not timed).
    const selects = [];
    for (let i = 0; i < 5; i++) {
      selects.push(
        await page.evaluate(() => {
          const t = performance.now();
          document.getElementById('bulkAll').click();
          void document.body.offsetHeight;
          return performance.now() - t;
        })
      );
      await page.evaluate(() => document.getElementById('bulkClear').click());
    }
    // Scrolling down through the list: the rows added as they come near
    // are timed (parts).
    for (let i = 0; i < 10; i++) {
      await page.evaluate(
        () =>
          new Promise((done) => {
            window.scrollTo(0, document.documentElement.scrollHeight);
            requestAnimationFrame(() => requestAnimationFrame(done));
          })
      );
    }
    const pick = (k) => median(draws.map((d) => d[k]));
    const parts = await page.evaluate(() => window.__bench.parts);
    return {
      draw: pick('draw'),
      build: pick('build'),
      layout: pick('layout'),
      key: median(keys),
      key_max: Math.max(...keys),
      sort: median(sorts),
      sort_max: Math.max(...sorts),
      idle: median(idle.map((x) => x.task)),
      read: median(floor.map((x) => x.task)),
      changed: median(changed),
      some: median(some),
      select: median(selects),
      worker: await page.evaluate(() => typeof __runnerPage.pollWorker === 'object' && __runnerPage.pollWorker !== null),
      rows: await page.evaluate(() => document.querySelectorAll('#rows tr.row').length),
      part: parts.length ? median(parts) : null,
      part_max: parts.length ? Math.max(...parts) : null,
      first_rows: median(loads),
      first_rows_max: Math.max(...loads),
    };
  } finally {
    await context.close();
    fs.rmSync(fileOlder, { force: true });
    fs.rmSync(fileSome, { force: true });
  }
}

// Polls with the failures view open on a list with many failures.
async function measureFailures(browser, host, file) {
  const base = fs.readFileSync(file, 'utf8');
  const older = JSON.parse(base);
  for (const j of older.jobs) j.duration_s = (Number(j.duration_s) || 0) + 3;
  const fileOlder = config.listingFile + '.older';
  fs.writeFileSync(fileOlder, JSON.stringify(older));
  // One job in the middle fails, with a reason of a group of its own
  // ("…after <n> retries" is no other job's): a new group, the others'
  // places in the list of groups the same or moved by one.
  const fresh = JSON.parse(base);
  const mid = fresh.jobs[fresh.jobs.length >> 1];
  Object.assign(mid, { state: 'failed', outcome: 'failed', reason: 'gave up after 7 retries' });
  const fileFresh = config.listingFile + '.fresh';
  fs.writeFileSync(fileFresh, JSON.stringify(fresh));
  fs.copyFileSync(file, config.listingFile);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await open(context, host);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.evaluate(() => document.getElementById('failOpen').click());
    await poll(page, cdp);  // warm-up
    const pollOn = async (f) => {
      fs.copyFileSync(f, config.listingFile);
      return (await poll(page, cdp)).task;
    };
    const changed = [];
    const freshTimes = [];
    for (let i = 0; i < (config.polls || 9); i++) {
      changed.push(await pollOn(fileOlder));
      changed.push(await pollOn(file));
      freshTimes.push(await pollOn(fileFresh));
      freshTimes.push(await pollOn(file));
    }
    const seen = await page.evaluate(() => ({
      groups: __runnerPage.listFails.groups.length,
      failed: __runnerPage.listFails.groups.reduce((n, g) => n + g.count, 0),
      worker: typeof __runnerPage.pollWorker === 'object' && __runnerPage.pollWorker !== null,
    }));
    return { ...seen, changed: median(changed), fresh: median(freshTimes), fresh_max: Math.max(...freshTimes) };
  } finally {
    await context.close();
    fs.rmSync(fileOlder, { force: true });
    fs.rmSync(fileFresh, { force: true });
  }
}

// The queue chart's cost per point: an hour of points at the poll's pace,
// then 1000 more answers, each three seconds after the last (the page's
// clock stands in for the time between them).
async function measureChart(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await open(context, host);
    return await page.evaluate(() => {
      const P = window.__runnerPage;
      const now = Date.now;
      let t = now();
      const pts = P.qcPoints;
      pts.length = 0;
      for (let i = 1200; i > 0; i--) pts.push({ t: t - i * 3000 + 1, q: i % 50, r: i % 9, f: 100 + (i >> 4), o: i });
      Date.now = () => t;
      try {
        const t0 = performance.now();
        for (let k = 0; k < 1000; k++) {
          t += 3000;
          P.qcAnswered();
        }
        return { add: (performance.now() - t0) / 1000, points: pts.length };
      } finally {
        Date.now = now;
      }
    });
  } finally {
    await context.close();
  }
}

async function main() {
  const host = await startHost({
    pluginBinary: config.pluginBinary,
    toolsDir: config.toolsDir,
    runnerHome: config.runnerHome,
    extraEnv: { BENCH_LISTING: config.listingFile },
  });
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM_PATH,
      args: CHROMIUM_ARGS,
      timeout: 60000,
    });
    const result = {};
    const answer = await fetch(host.pluginUrl);
    if (!answer.ok) throw new Error('the page answered HTTP ' + answer.status);
    const served = Buffer.from(await answer.arrayBuffer());
    result.document = { raw: served.length, gzip: zlib.gzipSync(served).length };
    // The chart's page needs a list to open on: the smallest.
    const smallest = Object.entries(config.listings || {}).sort((a, b) => Number(a[0]) - Number(b[0]))[0];
    if (smallest) fs.copyFileSync(smallest[1], config.listingFile);
    result.chart = await measureChart(browser, host);
    for (const [n, file] of Object.entries(config.listings || {})) {
      result[n] = await measure(browser, host, Number(n), file);
    }
    for (const [n, file] of Object.entries(config.failures || {})) {
      result['failures ' + n] = await measureFailures(browser, host, file);
    }
    return result;
  } finally {
    await browser?.close().catch(() => {});
    await host.stop();
  }
}

runBenchmark(main, MAX_LIFETIME_MS);
