// What a "Runner jobs" page left open costs: the browser's CPU above a
// blank tab, and the bytes on the wire, over a window of `windowS` seconds
// on a live node, at each list size; then how soon a change to a running
// and to a finished job shows in the page's list. Started by bench/run.py;
// prints one JSON line:
//   { blank: { cpu_s, window_s, kinds, bytes },
//     "<jobs>": { cpu_s, window_s, kinds, cpu_pct, bytes, kbps, polls, requests,
//                 gzip, active, running_s: [..], finished_s: [..] }, ... }
//
//   BENCH_CONFIG='{"pluginBinary":...,"toolsDir":...,"runnerHome":...,
//                  "tickDir":...,"listings":{"1000":file,...},
//                  "windowS":120,"settleS":8,"runningChanges":3,
//                  "finishedChanges":1}' node bench/tab_cost_bench.mjs
//
// The node: each list of `listings` (a listing as bench/parts/common.py
// makes it) made into a live node in tickDir (bench/live_node.mjs), 50
// active jobs at 1,000 jobs, 300 at more.
//
// CPU: user and system time of every process of the browser (the
// browser's own, its zygotes, renderers, GPU, network and utility
// processes: the tree under the browser's process, /proc/<pid>/stat,
// children already reaped counted in their parent's cutime and cstime),
// over the window (and per kind of process: kinds). The blank tab stays open the whole time; its window,
// first, with nothing else open, is the floor: the page's cost is the
// browser's time with the page beside the blank tab minus the browser's
// time with the blank tab alone, over windows of the same length. The
// blank window cannot run alongside: the browser, GPU and network
// processes serve every tab at once and cannot be split between them.
// Nothing talks to the page during a window (no evaluate, no CDP domain
// enabled).
//
// Bytes: the page reaches the host through a relay of ours on 127.0.0.1
// that counts every byte the host sends (header blocks and compressed
// bodies, as on the wire) and the requests it is asked (polls: those for
// action=jobs). The demo host (lighttpd, host/lighttpd.conf.in)
// compresses application/json with gzip as a deployment does; whether a
// poll's answer came compressed is reported (gzip).
//
// Freshness: a field of a running job (its task), then of a finished job
// (its reason), is changed in the node's files; the page's list (through
// its hook, window.__runnerPage: keys and job(i)) is looked at every
// 50 ms until the job there has the new value: seconds from the change.
import fs from 'node:fs';
import net from 'node:net';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, freePort } from '../tests/lib/host.mjs';
import { RUNNING, headText, makeNode, tailText, writeAtomic, writeNode } from './live_node.mjs';
import { runBenchmark } from './report.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../tests/lib/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');

const config = JSON.parse(process.env.BENCH_CONFIG || '{}');
const WINDOW_S = config.windowS || 120;
const SETTLE_S = config.settleS ?? 8;
// How long a change may take to show before the bench gives up on it.
const RUNNING_GIVE_UP_MS = 15000;
const FINISHED_GIVE_UP_MS = 60000;
const CLK_TCK = 100;  // the kernel's USER_HZ, what /proc/<pid>/stat counts in

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The processes of the system: pid -> { ppid, ticks } (utime + stime +
// cutime + cstime).
function processes() {
  const all = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    // The command name is in parentheses and may hold anything.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // f[0] is field 3 (state): ppid is field 4, utime..cstime 14..17.
    all.set(Number(name), {
      ppid: Number(f[1]),
      ticks: Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]),
    });
  }
  return all;
}

// CPU seconds of the process `root` and everything under it.
function treeCpu(root) {
  const all = processes();
  const kids = new Map();
  for (const [pid, p] of all) {
    if (!kids.has(p.ppid)) kids.set(p.ppid, []);
    kids.get(p.ppid).push(pid);
  }
  let ticks = 0;
  let count = 0;
  const kinds = {};
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    const p = all.get(pid);
    if (!p) continue;
    ticks += p.ticks;
    count++;
    const kind = kindOf(pid);
    kinds[kind] = (kinds[kind] || 0) + p.ticks / CLK_TCK;
    todo.push(...(kids.get(pid) || []));
  }
  return { s: ticks / CLK_TCK, processes: count, kinds };
}

// What a process of the browser is: its --type (renderer, gpu-process,
// zygote, utility with its service), else the browser itself.
function kindOf(pid) {
  let cmd = '';
  try {
    cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return 'gone';
  }
  const type = /--type=([^\0\s]+)/.exec(cmd);
  if (!type) return cmd.includes('chrom') ? 'browser' : 'other';
  if (type[1] !== 'utility') return type[1];
  const sub = /--utility-sub-type=(?:[a-z_]+\.mojom\.)?([^\0\s]+)/.exec(cmd);
  return sub ? sub[1] : 'utility';
}

// Per kind of process, the CPU seconds from a to b.
function kindsDelta(a, b) {
  const d = {};
  for (const k of new Set([...Object.keys(a.kinds), ...Object.keys(b.kinds)])) {
    d[k] = +((b.kinds[k] || 0) - (a.kinds[k] || 0)).toFixed(2);
  }
  return d;
}

// The browser's process: the child of this one that runs Chromium.
function browserRoot() {
  for (const [pid, p] of processes()) {
    if (p.ppid !== process.pid) continue;
    let cmd = '';
    try {
      cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (cmd.includes('chrom')) return pid;
  }
  throw new Error('cannot find the browser among this process\'s children');
}

// A relay from a port of ours to the host, counting what the host sends
// and the requests it is asked.
async function relay(port) {
  const counts = { bytes: 0, requests: 0, polls: 0, gzip: null };
  const server = net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    client.on('data', (d) => {
      // Loopback delivers a request's head in one piece.
      for (const m of d.toString('latin1').matchAll(/(?:^|\n)(?:GET|POST|HEAD) (\S+) HTTP\//g)) {
        counts.requests++;
        if (/[?&]action=jobs(?:&|$)/.test(m[1])) counts.polls++;
      }
      upstream.write(d);
    });
    upstream.on('data', (d) => {
      counts.bytes += d.length;
      if (counts.gzip === null) {
        const t = d.toString('latin1');
        if (/^HTTP\/1\.[01] 200/.test(t) && /content-type: application\/json/i.test(t)) {
          counts.gzip = /content-encoding: gzip/i.test(t);
        }
      }
      client.write(d);
    });
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('close', end);
    upstream.on('close', end);
    client.on('error', end);
    upstream.on('error', end);
  });
  const own = await freePort();
  await new Promise((r) => server.listen(own, '127.0.0.1', r));
  return { counts, url: `http://127.0.0.1:${own}`, close: () => server.close() };
}

// Seconds from now until the page's list has `value` in field `field` of
// job `id` (null when it did not within `giveUpMs`).
async function untilShown(page, id, field, value, giveUpMs) {
  const t0 = Date.now();
  while (Date.now() - t0 < giveUpMs) {
    const seen = await page.evaluate(
      ([id, field, value]) => {
        const R = window.__runnerPage;
        const i = R.keys.indexOf(id);
        if (i < 0) return false;
        const j = typeof R.job === 'function' ? R.job(i) : R.jobs[i];
        return !!j && j[field] === value;
      },
      [id, field, value]
    );
    if (seen) return (Date.now() - t0) / 1000;
    await sleep(50);
  }
  return null;
}

// One window: the browser's CPU seconds and the relay's counts over it.
async function window_(root, counts) {
  const c0 = treeCpu(root);
  const b0 = { ...counts };
  const t0 = process.hrtime.bigint();
  await sleep(WINDOW_S * 1000);
  const c1 = treeCpu(root);
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  return {
    cpu_s: c1.s - c0.s,
    window_s: s,
    processes: c1.processes,
    kinds: kindsDelta(c0, c1),
    bytes: counts.bytes - b0.bytes,
    requests: counts.requests - b0.requests,
    polls: counts.polls - b0.polls,
  };
}

async function measure(context, root, r, n, file, blank) {
  const active = n <= 1000 ? 50 : 300;
  const node = makeNode(file, active);
  writeNode(config.tickDir, node);
  const page = await context.newPage();
  try {
    await page.addInitScript(() => {
      window.__runnerPage = {};
    });
    await page.goto(r.url + '/plugins/runner', { timeout: 120000 });
    await page.waitForFunction(
      () => document.querySelector('#kpis .kpi') && document.querySelector('#rows tr.row'),
      null,
      { timeout: 120000 }
    );
    await sleep(SETTLE_S * 1000);
    const w = await window_(root, r.counts);
    const above = w.cpu_s / w.window_s - blank.cpu_s / blank.window_s;

    // A running job's task, then a finished job's reason, changed in the
    // node's files; a pause of a random part of a poll before each, so the
    // changes fall anywhere between two polls.
    const runningS = [];
    for (let k = 0; k < (config.runningChanges ?? 3); k++) {
      await sleep(Math.random() * 3000);
      const j = node.head[k % RUNNING];
      j.task = `${j.task.replace(/ \(changed \d+\)$/, '')} (changed ${k})`;
      writeAtomic(path.join(config.tickDir, 'head'), headText(node));
      runningS.push(await untilShown(page, j.id, 'task', j.task, RUNNING_GIVE_UP_MS));
    }
    const finishedS = [];
    for (let k = 0; k < (config.finishedChanges ?? 1); k++) {
      await sleep(Math.random() * 3000);
      // One from the middle of the finished jobs: never among the first
      // rows drawn.
      const j = node.tail[(node.tail.length >> 1) + k];
      j.reason = `exit 3: changed ${k}`;
      writeAtomic(path.join(config.tickDir, 'tail'), tailText(node));
      finishedS.push(await untilShown(page, j.id, 'reason', j.reason, FINISHED_GIVE_UP_MS));
    }
    return {
      ...w,
      cpu_pct: 100 * above,
      kbps: w.bytes / 1000 / w.window_s,
      gzip: r.counts.gzip,
      active,
      running_s: runningS,
      finished_s: finishedS,
    };
  } finally {
    await page.close();
  }
}

async function main() {
  const host = await startHost({
    pluginBinary: config.pluginBinary,
    toolsDir: config.toolsDir,
    runnerHome: config.runnerHome,
  });
  const r = await relay(host.port);
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, timeout: 60000 });
    const root = browserRoot();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const blankTab = await context.newPage();
    await blankTab.goto('about:blank');
    await sleep(SETTLE_S * 1000);
    const result = { blank: await window_(root, r.counts) };
    for (const [n, file] of Object.entries(config.listings || {})) {
      result[n] = await measure(context, root, r, Number(n), file, result.blank);
    }
    return result;
  } finally {
    await browser?.close().catch(() => {});
    r.close();
    await host.stop();
  }
}

const sizes = Object.keys(config.listings || {}).length;
runBenchmark(main, ((sizes + 1) * (WINDOW_S + 2 * SETTLE_S) + sizes * 240 + 120) * 1000);
