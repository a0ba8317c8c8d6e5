// A fleet of three demo nodes watched by a real Prometheus, configured from
// host/examples/prometheus.yml and loading host/examples/runner-alerts.yml:
// every node is scraped through its host with its own password, the series
// in Prometheus are the nodes' own job counts, a wrong password and a
// missing listing tool show where an operator looks for them. Plus
// promtool's checks and unit tests of the shipped files.
//
// Each node is a demo host with a seeded runner home and no simulator, so
// its counts stay as seeded.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, symlink, unlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { exited, freePort, startHost, waitForExit } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner, runnerBinDir, runnerJson } from "../lib/runner.mjs";
import { api } from "./http.mjs";

const run = promisify(execFile);
const EXAMPLES_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "host", "examples");
const STATES = ["queue", "starting", "running", "done", "failed", "killed"];
const TOOLS = ["kestrune-runner-top", "kestrune-runner-kill", "kestrune-runner-jump"];
const PROMETHEUS_CONFIG = join(EXAMPLES_DIR, "prometheus.yml");
const ALERT_RULES = join(EXAMPLES_DIR, "runner-alerts.yml");
const ALERT_TESTS = join(EXAMPLES_DIR, "runner-alerts.test.yml");
// Seeds of different sizes, so that every node's counts differ.
const NODES = [
  { name: "node1", jobs: 12, seed: 1 },
  { name: "node2", jobs: 40, seed: 2 },
  { name: "node3", jobs: 75, seed: 3 },
];
const WAIT_MS = 30000;

function which(program) {
  const dirs = (process.env.PATH || "").split(delimiter).concat(["/usr/bin", "/usr/sbin"]);
  return dirs.map((d) => join(d, program)).find((p) => existsSync(p)) ?? null;
}
const PROMETHEUS = which("prometheus");
const PROMTOOL = which("promtool");
const missingPromtool = PROMTOOL ? [] : ["promtool (Debian package prometheus)"];
const noPromtool = needs(missingPromtool);
const skip = needs(PROMETHEUS ? [] : ["prometheus (Debian package prometheus)"], missingPromtool, missingRunner());

// promtool's verdict on some files: its exit status and what it printed.
async function promtool(args) {
  try {
    const { stdout, stderr } = await run(PROMTOOL, args, { timeout: 60000 });
    return { code: 0, output: stdout + stderr };
  } catch (e) {
    return { code: e.code, output: `${e.stdout ?? ""}${e.stderr ?? ""}${e.message}` };
  }
}

const PROMTOOL_TEST = "promtool accepts the example configuration and rules, and their unit tests pass";
test(PROMTOOL_TEST, { skip: noPromtool }, async () => {
  // The example names a credentials file of a real Prometheus host; the
  // full check, files included, runs on the fleet's copy below.
  const config = await promtool(["check", "config", "--syntax-only", PROMETHEUS_CONFIG]);
  assert.equal(config.code, 0, config.output);
  const rules = await promtool(["check", "rules", ALERT_RULES]);
  assert.equal(rules.code, 0, rules.output);
  assert.match(rules.output, /SUCCESS: 6 rules found/);
  const unit = await promtool(["test", "rules", ALERT_TESTS]);
  assert.equal(unit.code, 0, unit.output);
  assert.match(unit.output, /SUCCESS/);
});

// Replaces the one occurrence of `from` in `text`; a change of the example
// that this rewriting no longer fits fails here, not in a puzzling way later.
function replaceOnce(text, from, to) {
  const count = text.split(from).length - 1;
  assert.equal(count, 1, `host/examples/prometheus.yml holds ${JSON.stringify(from)} once`);
  return text.replace(from, () => to);
}

// The example with only targets, paths, credentials and intervals changed:
// its job once for each password, as its comment says, named runner-<name>.
function fleetConfig(example, jobs) {
  const jobStart = example.indexOf("  - job_name: runner\n");
  assert.ok(jobStart > 0, "the example's job starts with its job_name");
  let head = example.slice(0, jobStart);
  head = replaceOnce(head, "evaluation_interval: 30s", "evaluation_interval: 1s");
  head = replaceOnce(head, "  - runner-alerts.yml\n", `  - ${JSON.stringify(ALERT_RULES)}\n`);
  const job = example.slice(jobStart);
  const copies = jobs.map(({ name, target, credentialsFile }) => {
    let copy = replaceOnce(job, "job_name: runner\n", `job_name: runner-${name}\n`);
    copy = replaceOnce(copy, "scrape_interval: 30s", "scrape_interval: 1s");
    copy = replaceOnce(copy, "scrape_timeout: 10s", "scrape_timeout: 1s");
    copy = replaceOnce(
      copy,
      "credentials_file: /etc/prometheus/runner-nodes.password",
      `credentials_file: ${JSON.stringify(credentialsFile)}`
    );
    const targets = copy.match(/^( *)- targets:\n(?:\1 +- .*\n)+/m);
    assert.ok(targets, "the example's job ends with its targets");
    return copy.replace(targets[0], () => `${targets[1]}- targets:\n${targets[1]}    - ${target}\n`);
  });
  return head + copies.join("");
}

// Prometheus on a free loopback port, its storage in `dir`.
async function startPrometheus(configFile, dir) {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const child = spawn(
      PROMETHEUS,
      [
        `--config.file=${configFile}`,
        `--storage.tsdb.path=${join(dir, "data")}`,
        `--web.listen-address=127.0.0.1:${port}`,
        "--log.level=warn",
      ],
      { stdio: ["ignore", "ignore", "pipe"], cwd: dir }
    );
    const kill = () => child.kill("SIGKILL");
    process.on("exit", kill);
    child.on("exit", () => process.off("exit", kill));
    let log = "";
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk) => {
      if (log.length < 64 * 1024) log += chunk;
    });
    const url = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      if (exited(child)) break;
      try {
        const res = await fetch(`${url}/-/ready`, { signal: AbortSignal.timeout(2000) });
        await res.arrayBuffer();
        // Ours, not a stranger on the port: ours would have exited.
        if (res.ok && !exited(child)) {
          const stop = async () => {
            child.kill("SIGTERM");
            if (!(await waitForExit(child, 10000))) child.kill("SIGKILL");
          };
          return { url, stop, log: () => log };
        }
      } catch {
        /* not listening yet */
      }
      if (Date.now() > deadline) {
        child.kill("SIGKILL");
        throw new Error(`prometheus did not get ready:\n${log}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    if (attempt < 4 && /address already in use/i.test(log)) continue;
    throw new Error(`prometheus exited (${child.exitCode ?? child.signalCode}):\n${log}`);
  }
}

describe("three nodes scraped by Prometheus", { skip, timeout: 180000 }, () => {
  let dir, prom, wrongInstance;
  const nodes = [];

  // Asks Prometheus's HTTP API; `data` of a successful answer.
  const promApi = async (path) => {
    const res = await fetch(`${prom.url}/api/v1/${path}`, { signal: AbortSignal.timeout(10000) });
    const body = await res.json();
    assert.equal(body.status, "success", JSON.stringify(body));
    return body.data;
  };
  const query = async (expr) =>
    (await promApi(`query?query=${encodeURIComponent(expr)}`)).result.map((r) => ({
      labels: r.metric,
      value: Number(r.value[1]),
    }));
  // Polls `probe` until it returns { ok: true }; the last `detail` goes
  // into the failure. Prometheus scrapes every second: the first scrapes,
  // and the ones after a change, come within a few.
  const until = async (what, probe) => {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const { ok, detail } = await probe();
      if (ok) return;
      if (Date.now() > deadline) assert.fail(`${what}; last seen: ${JSON.stringify(detail, null, 1)}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  const byInstance = (series) => {
    const out = {};
    for (const { labels, value } of series) (out[labels.instance] ??= {})[labels.state] = value;
    return out;
  };
  const listing = async (node) => {
    const res = await api(node.host, "action=jobs", { headers: { "X-Bot-Password": node.password } });
    assert.equal(res.json?.ok, true, res.text);
    return res.json;
  };
  const totals = (list) => Object.fromEntries(STATES.map((s) => [s, list.reduce((n, c) => n + c[s], 0)]));

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "prometheus-fleet-"));
    for (const plan of NODES) {
      const runner = await makeRunnerHome({ seed: false });
      const seeded = await runnerJson(runner.home, [
        "seed", "--jobs", String(plan.jobs), "--seed", String(plan.seed), "--output-json",
      ]);
      assert.equal(seeded.ok, true);
      // The node's own tool directory: its listing tool can be taken away
      // without touching the other nodes.
      const toolsDir = join(dir, `${plan.name}-tools`);
      await mkdir(toolsDir);
      for (const tool of TOOLS) await symlink(join(runnerBinDir(), tool), join(toolsDir, tool));
      const password = `${plan.name}-${randomBytes(9).toString("base64url")}`;
      const node = { ...plan, runner, toolsDir, password };
      nodes.push(node);
      node.host = await startHost({ runnerHome: runner.home, toolsDir, password });
      node.instance = `127.0.0.1:${node.host.port}`;
      // With a line end, as an editor saves it: Prometheus reads the
      // password without it.
      node.credentialsFile = join(dir, `${plan.name}.password`);
      await writeFile(node.credentialsFile, `${password}\n`, { mode: 0o600 });
      node.counts = (await listing(node)).counts;
    }
    const wrongFile = join(dir, "wrong.password");
    await writeFile(wrongFile, `${nodes[0].password}-not\n`, { mode: 0o600 });
    wrongInstance = nodes[0].instance;

    const example = await readFile(PROMETHEUS_CONFIG, "utf8");
    const config = fleetConfig(example, [
      ...nodes.map((n) => ({ name: n.name, target: n.instance, credentialsFile: n.credentialsFile })),
      // The first node once more, with a password that is not its own.
      { name: "wrong-password", target: wrongInstance, credentialsFile: wrongFile },
    ]);
    const configFile = join(dir, "prometheus.yml");
    await writeFile(configFile, config);
    // The full check: rule files and credentials files included.
    const check = await promtool(["check", "config", configFile]);
    assert.equal(check.code, 0, `${check.output}\n${config}`);
    prom = await startPrometheus(configFile, dir);
  });

  after(async () => {
    await prom?.stop();
    for (const node of nodes) {
      await node.host?.stop();
      await node.runner.remove();
    }
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test("every node's target is up; the wrong password is down with a 401", async () => {
    const want = [
      ...nodes.map((n) => ({ job: `runner-${n.name}`, instance: n.instance, health: "up" })),
      { job: "runner-wrong-password", instance: wrongInstance, health: "down" },
    ];
    await until("the three nodes up and the wrong password down", async () => {
      const { activeTargets } = await promApi("targets?state=active");
      const seen = activeTargets.map((t) => ({
        job: t.labels.job,
        instance: t.labels.instance,
        health: t.health,
        lastError: t.lastError,
        scrapeUrl: t.scrapeUrl,
      }));
      const fits = (w, t) =>
        t.job === w.job &&
        t.instance === w.instance &&
        t.health === w.health &&
        // The plugin's path and action, as the example asks for them.
        t.scrapeUrl === `http://${w.instance}/plugins/runner?action=metrics` &&
        (w.health === "up" ? t.lastError === "" : /\b401\b/.test(t.lastError));
      const ok = seen.length === want.length && want.every((w) => seen.some((t) => fits(w, t)));
      return { ok, detail: seen };
    });
  });

  test("runner_jobs of each node are its counts, and their sum by state the fleet's", async () => {
    const want = Object.fromEntries(nodes.map((n) => [n.instance, n.counts]));
    await until("each node's runner_jobs equal to its counts", async () => {
      const seen = byInstance(await query('runner_jobs{job=~"runner-node.*"}'));
      return { ok: deepEqual(seen, want), detail: { seen, want } };
    });
    const fleet = totals(nodes.map((n) => n.counts));
    await until("sum by (state) (runner_jobs) equal to the fleet's totals", async () => {
      const seen = Object.fromEntries(
        (await query("sum by (state) (runner_jobs)")).map(({ labels, value }) => [labels.state, value])
      );
      return { ok: deepEqual(seen, fleet), detail: { seen, fleet } };
    });
    // Counted per agent from the list, the same jobs: the first hundred
    // agents' series and the rest's family together.
    const perAgent = '{__name__=~"runner_jobs_by_agent|runner_jobs_other_agents"}';
    await until("the agents' series summed per node equal to its counts", async () => {
      const seen = byInstance(await query(`sum by (instance, state) (${perAgent})`));
      for (const counts of Object.values(seen)) for (const s of STATES) counts[s] ??= 0;
      return { ok: deepEqual(seen, want), detail: { seen, want } };
    });
    // runner_info names the version action=info names.
    const info = await api(nodes[0].host, "action=info", {
      headers: { "X-Bot-Password": nodes[0].password },
    });
    const versions = await query("runner_info");
    assert.equal(versions.length, nodes.length);
    for (const v of versions) assert.equal(v.labels.version, info.json.version);
  });

  test("queue latency and the longest run are the list's own durations", async () => {
    for (const node of nodes) {
      const asked = Date.now();
      const list = await listing(node);
      const longest = (state) =>
        Math.max(0, ...list.jobs.filter((j) => j.state === state).map((j) => j.duration_s));
      for (const [metric, state] of [
        ["runner_queue_oldest_seconds", "queue"],
        ["runner_running_longest_seconds", "running"],
      ]) {
        const expected = longest(state);
        assert.ok(expected > 0, `${node.name} has a ${state} job`);
        // Scraped a second or two before or after the listing was read;
        // durations are whole seconds.
        await until(`${metric} of ${node.name} near ${expected}`, async () => {
          const [s] = await query(`${metric}{instance="${node.instance}"}`);
          const slack = (Date.now() - asked) / 1000 + 2;
          return { ok: s && Math.abs(s.value - expected) <= slack, detail: s };
        });
      }
    }
  });

  test("the scraped answer passes promtool's lint", async () => {
    const node = nodes[1];
    const res = await fetch(`${node.host.pluginUrl}?action=metrics`, {
      headers: { Authorization: `Bearer ${node.password}` },
      signal: AbortSignal.timeout(30000),
    });
    assert.equal(res.status, 200);
    const text = await res.text();
    const lint = await new Promise((resolve) => {
      const child = execFile(PROMTOOL, ["check", "metrics"], { timeout: 60000 }, (e, stdout, stderr) =>
        resolve({ code: e ? e.code : 0, output: stdout + stderr })
      );
      child.stdin.end(text);
    });
    assert.equal(lint.code, 0, lint.output);
    assert.equal(lint.output, "");
  });

  test("a node whose listing tool is gone shows runner_up 0, and RunnerDown pending", async () => {
    const gone = nodes[2];
    await unlink(join(gone.toolsDir, "kestrune-runner-top"));
    await until("runner_up 0 on the node without its tool, 1 on the others", async () => {
      const seen = Object.fromEntries(
        (await query('runner_up{job=~"runner-node.*"}')).map(({ labels, value }) => [labels.instance, value])
      );
      const want = Object.fromEntries(nodes.map((n) => [n.instance, n === gone ? 0 : 1]));
      return { ok: deepEqual(seen, want), detail: { seen, want } };
    });
    // The node still answers (runner_up is its answer), and its counts
    // leave the fleet's sums at once: the plugin no longer writes them.
    const rest = totals(nodes.filter((n) => n !== gone).map((n) => n.counts));
    await until("the fleet's sums without the node", async () => {
      const seen = Object.fromEntries(
        (await query("sum by (state) (runner_jobs)")).map(({ labels, value }) => [labels.state, value])
      );
      return { ok: deepEqual(seen, rest), detail: { seen, rest } };
    });
    // The shipped rules see both failures on these very series; they wait
    // five minutes before firing.
    await until("RunnerDown, RunnerNodeUnreachable and RunnerJobSlow pending for the right targets", async () => {
      const { alerts } = await promApi("alerts");
      const seen = alerts.map((a) => ({
        alert: a.labels.alertname,
        job: a.labels.job,
        instance: a.labels.instance,
        state: a.state,
      }));
      const pending = (alert, job, instance) =>
        seen.some(
          (a) => a.alert === alert && a.job === job && a.instance === instance && a.state === "pending"
        );
      // The seed gives every home of 40 jobs or more one slow running job
      // (node2's; node1 has too few done jobs, node3's listing is gone).
      const slow = nodes[1];
      const ok =
        seen.length === 3 &&
        pending("RunnerDown", `runner-${gone.name}`, gone.instance) &&
        pending("RunnerNodeUnreachable", "runner-wrong-password", wrongInstance) &&
        pending("RunnerJobSlow", `runner-${slow.name}`, slow.instance);
      return { ok, detail: seen };
    });
  });
});

function deepEqual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}
