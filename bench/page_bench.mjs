// The page in Chromium with large job lists: how long one poll's draw and
// one filter keystroke take, measured with performance.now() inside the
// page. Started by bench/run.py; prints one JSON line:
//   { "<jobs>": { draw, build, dom, layout, key, key_max, poll, rows, part, part_max }, ... }
// in ms (medians unless _max), where draw = build (the script making the
// rows' HTML) + dom (setting it on the table body) + layout (style and
// layout, forced right after); rows = rows in the table at the end,
// after scrolling down ten times; part, part_max = the later additions of
// rows while scrolling, for a page that draws a long list in parts (null
// otherwise).
//
//   BENCH_CONFIG='{"pluginBinary":...,"toolsDir":...,"listingFile":...,
//                  "listings":{"1000":file,...},"polls":9}' node bench/page_bench.mjs
//
// The stub listing tool prints BENCH_LISTING=listingFile; each list size is
// copied there in turn. The page's own three-second poll is switched off
// (setInterval is stubbed before the page runs) so every poll measured is
// one this script asked for.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from '../tests/lib/host.mjs';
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

// Runs in the page before its own script.
function instrument() {
  window.setInterval = () => 0;
  window.__bench = { draws: [], parts: [] };
}

// Runs in the page once it has drawn the first list: wraps draw (the
// poll calls it through the global name) and the table body's innerHTML.
function wrapDraw() {
  const rows = document.getElementById('rows');
  const proto = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  let dom = 0;
  Object.defineProperty(rows, 'innerHTML', {
    configurable: true,
    get() {
      return proto.get.call(this);
    },
    set(v) {
      const t = performance.now();
      proto.set.call(this, v);
      dom += performance.now() - t;
    },
  });
  // A page that draws long lists a part at a time (a function `more`
  // adding rows later) has those parts timed too.
  if (typeof window.more === 'function') {
    const more = window.more;
    window.more = function () {
      const t = performance.now();
      more.apply(this, arguments);
      void document.body.offsetHeight;
      window.__bench.parts.push(performance.now() - t);
    };
  }
  const draw = window.draw;
  window.draw = function () {
    dom = 0;
    const t0 = performance.now();
    draw.apply(this, arguments);
    const t1 = performance.now();
    void document.body.offsetHeight;  // style and layout, now
    const t2 = performance.now();
    window.__bench.draws.push({ draw: t2 - t0, build: t1 - t0 - dom, dom, layout: t2 - t1 });
  };
}

async function poll(page) {
  return page.evaluate(async () => {
    const t = performance.now();
    await load();
    return performance.now() - t;
  });
}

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

async function measure(browser, host, n, file) {
  fs.copyFileSync(file, config.listingFile);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(instrument);
    await page.goto(host.pluginUrl, { timeout: 120000 });
    // The first list is in: the counts strip and at least one row.
    await page.waitForFunction(
      () => document.querySelectorAll('#kpis .kpi').length > 0 && document.querySelector('#rows tr.row'),
      null,
      { timeout: 120000 }
    );
    await page.evaluate(wrapDraw);
    await poll(page);  // warm-up
    const polls = [];
    for (let i = 0; i < (config.polls || 9); i++) polls.push(await poll(page));
    const draws = (await page.evaluate(() => window.__bench.draws)).slice(1);
    const keys = [];
    const values = [];
    for (let i = 1; i <= FILTER.length; i++) values.push(FILTER.slice(0, i));
    for (let i = FILTER.length - 1; i >= 0; i--) values.push(FILTER.slice(0, i));
    for (const v of values) keys.push(await keystroke(page, v));
    // Scrolling down through the list: a page that adds rows as they come
    // near has those additions timed (parts).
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
      dom: pick('dom'),
      layout: pick('layout'),
      key: median(keys),
      key_max: Math.max(...keys),
      poll: median(polls),
      rows: await page.evaluate(() => document.querySelectorAll('#rows tr.row').length),
      part: parts.length ? median(parts) : null,
      part_max: parts.length ? Math.max(...parts) : null,
    };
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
    for (const [n, file] of Object.entries(config.listings)) {
      result[n] = await measure(browser, host, Number(n), file);
    }
    return result;
  } finally {
    await browser?.close().catch(() => {});
    await host.stop();
  }
}

const deadline = setTimeout(() => {
  process.stdout.write(JSON.stringify({ error: 'timed out' }) + '\n');
  process.exit(1);
}, MAX_LIFETIME_MS);
main().then(
  (r) => {
    clearTimeout(deadline);
    process.stdout.write(JSON.stringify(r) + '\n');
  },
  (e) => {
    clearTimeout(deadline);
    process.stdout.write(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }) + '\n');
    process.exitCode = 1;
  }
);
