// Load through the demo host: many concurrent clients mix listings, log
// reads, kills and jumps while the runner's simulator moves the queue.
// Every answer must be well formed, none a server error, and afterwards
// every job the clients ever saw sits in exactly one state.
import assert from "node:assert/strict";
import { request } from "node:http";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner, runnerBinDir, startSimulator } from "../lib/runner.mjs";

const skip = needs(missingRunner());
const CLIENTS = Number(process.env.LOAD_CLIENTS || 200);
const SECONDS = Number(process.env.LOAD_SECONDS || 20);
const STATES = ["queue", "starting", "running", "done", "failed", "killed"];
const VIEWS = ["log", "trace", "events"];

// A small deterministic generator, so a failing mix can be replayed.
function rng(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

// One request on its own connection, as a CGI host sees most clients:
// no keep-alive, so a connection the server closes between requests
// cannot be mistaken for a broken answer.
function call(url, method) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, agent: false, headers: { "content-length": "0" } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () =>
        resolve({ status: res.statusCode, type: res.headers["content-type"], text: Buffer.concat(chunks).toString() }),
      );
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end();
  });
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

let runner, host, sim;
before(async () => {
  if (skip) return;
  runner = await makeRunnerHome();
  host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir(), cgiTimeout: 60 });
  sim = startSimulator(runner.home, { intervalMs: 100 });
});
after(async () => {
  await sim?.stop();
  await host?.stop();
  await runner?.remove();
});

test(`${CLIENTS} clients for ${SECONDS} s`, { skip, timeout: (SECONDS + 120) * 1000 }, async () => {
  const seen = new Set();
  let ids = [];
  const stats = { requests: 0, byKind: {}, malformed: [], serverErrors: [], latencies: [] };

  const check = (kind, status, type, text) => {
    if (status >= 500) stats.serverErrors.push(`${kind}: ${status}`);
    let doc;
    try {
      doc = JSON.parse(text);
    } catch {
      doc = undefined;
    }
    const ok =
      status === 200 &&
      type === "application/json; charset=utf-8" &&
      doc !== null &&
      typeof doc === "object" &&
      text.endsWith("\n");
    if (!ok) {
      stats.malformed.push(`${kind}: ${status} ${type} ${JSON.stringify(text.slice(0, 200))}`);
      return undefined;
    }
    return doc;
  };

  const deadline = Date.now() + SECONDS * 1000;
  const client = async (n) => {
    const random = rng(0x9e3779b9 + n * 7919);
    while (Date.now() < deadline) {
      const r = random();
      const id = ids.length ? ids[Math.floor(random() * ids.length)] : "none";
      let kind, query, method = "GET";
      if (r < 0.45) {
        kind = "jobs";
        query = "action=jobs";
      } else if (r < 0.8) {
        kind = "log";
        query = `action=log&view=${VIEWS[Math.floor(random() * 3)]}&id=${encodeURIComponent(id)}`;
      } else if (r < 0.9) {
        kind = "kill";
        method = "POST";
        query = `action=kill&id=${encodeURIComponent(id)}`;
      } else {
        kind = "jump";
        method = "POST";
        query = `action=jump&id=${encodeURIComponent(id)}&priority=${Math.floor(random() * 12)}`;
      }
      const t0 = performance.now();
      let res;
      try {
        res = await call(`${host.pluginUrl}?${query}`, method);
      } catch (err) {
        stats.malformed.push(`${kind}: ${err.code || ""} ${err.message}`);
        continue;
      }
      stats.latencies.push(performance.now() - t0);
      stats.requests++;
      stats.byKind[kind] = (stats.byKind[kind] || 0) + 1;
      const { text } = res;
      const doc = check(kind, res.status, res.type, text);
      if (kind === "jobs" && doc) {
        if (doc.ok !== true || !Array.isArray(doc.jobs)) {
          stats.malformed.push(`jobs: ${text.slice(0, 200)}`);
        } else {
          ids = doc.jobs.map((j) => j.id);
          for (const j of ids) seen.add(j);
        }
      }
      if (kind === "log" && doc && doc.ok !== true) stats.malformed.push(`log: ${text.slice(0, 200)}`);
    }
  };

  const t0 = performance.now();
  await Promise.all(Array.from({ length: CLIENTS }, (_, n) => client(n)));
  const elapsed = (performance.now() - t0) / 1000;
  await sim.stop();
  sim = undefined;

  const lat = stats.latencies.sort((a, b) => a - b);
  console.log(
    `load: ${stats.requests} requests in ${elapsed.toFixed(1)} s ` +
      `(${(stats.requests / elapsed).toFixed(0)}/s) ${JSON.stringify(stats.byKind)}; ` +
      `latency p50 ${percentile(lat, 0.5).toFixed(0)} ms, p99 ${percentile(lat, 0.99).toFixed(0)} ms, ` +
      `max ${lat[lat.length - 1].toFixed(0)} ms; ${seen.size} distinct jobs seen`,
  );
  if (stats.malformed.length || stats.serverErrors.length) console.log(host.log().slice(-4000));
  assert.deepEqual(stats.serverErrors, []);
  assert.deepEqual(stats.malformed.slice(0, 20), []);
  assert.ok(stats.requests > CLIENTS, "the clients got answers");

  // Every job sits in exactly one state directory; none the clients saw is gone.
  const where = new Map();
  for (const state of STATES) {
    let names = [];
    try {
      names = await readdir(join(runner.home, "jobs", state));
    } catch {
      /* a state with no jobs yet */
    }
    for (const name of names) {
      if (!name.endsWith(".json")) continue;
      const id = name.slice(0, -".json".length);
      where.set(id, [...(where.get(id) || []), state]);
    }
  }
  const doubled = [...where].filter(([, states]) => states.length !== 1);
  assert.deepEqual(doubled, [], "jobs in more than one state");
  const missing = [...seen].filter((id) => !where.has(id));
  assert.deepEqual(missing, [], "jobs lost");
});
