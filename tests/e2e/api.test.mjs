// The plugin's API through the host, driving the stand-in runner in a
// seeded temporary home: listing, kill, jump and the log viewer.
import assert from "node:assert/strict";
import { appendFile, readFile, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner, runnerBinDir, runnerJson, startSimulator } from "../lib/runner.mjs";
import { api, eventually, JSON_TYPE } from "./http.mjs";

const skip = needs(missingRunner());
const JOB_STATES = ["queue", "starting", "running", "done", "failed", "killed"];

const jobs = async (host) => {
  const res = await api(host, "action=jobs");
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("content-type"), JSON_TYPE);
  assert.equal(res.json?.ok, true, res.text);
  return res.json;
};
const byId = (list, id) => list.jobs.find((j) => j.id === id);
const queued = (list) => list.jobs.filter((j) => j.state === "queue");

describe("job list and job control", { skip, timeout: 180000 }, () => {
  let runner, host;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir() });
  });
  after(async () => {
    await host?.stop();
    await runner?.remove();
  });

  test("the list is the runner's own, for every spelling of the jobs action", async () => {
    const direct = await runnerJson(runner.home, ["top", "--once", "--output-json"]);
    const shape = (doc) => ({
      counts: doc.counts,
      jobs: doc.jobs.map((j) => [j.id, j.state, j.priority]),
    });
    for (const query of ["action=jobs", "action=", "format=json"]) {
      const res = await api(host, query);
      assert.equal(res.status, 200, query);
      assert.deepEqual(shape(res.json), shape(direct), query);
    }
    assert.ok(direct.jobs.length > 0);
    for (const state of JOB_STATES) assert.ok(direct.counts[state] > 0, `no ${state} job seeded`);
  });

  test("a GET kill is refused and changes nothing", async () => {
    const before = await jobs(host);
    const target = queued(before)[0];
    const res = await api(host, `action=kill&id=${target.id}`);
    assert.equal(res.status, 200);
    assert.equal(res.text, '{"ok":false,"error":"POST required"}\n');
    const jump = await api(host, `action=jump&id=${target.id}&priority=0`);
    assert.equal(jump.text, '{"ok":false,"error":"POST required"}\n');
    const now = await jobs(host);
    assert.equal(byId(now, target.id).state, "queue");
    assert.equal(byId(now, target.id).priority, target.priority);
  });

  test("a POST kill shows as killed in the next listing", async () => {
    const before = await jobs(host);
    const target = before.jobs.find((j) => j.state === "running");
    assert.ok(target, "a running job to kill");
    const res = await api(host, `action=kill&id=${encodeURIComponent(target.id)}`, { method: "POST" });
    assert.equal(res.status, 200);
    assert.equal(res.json?.ok, true, res.text);
    const after = await jobs(host);
    assert.equal(byId(after, target.id).state, "killed");
    assert.equal(after.counts.killed, before.counts.killed + 1);
    assert.equal(after.counts.running, before.counts.running - 1);
    // Its log followed it: the viewer now finds it under killed.
    const log = await api(host, `action=log&id=${target.id}`);
    assert.equal(log.json.state, "killed");
  });

  test("a jump reorders the queue", async () => {
    const before = queued(await jobs(host));
    const last = before[before.length - 1];
    assert.ok(last.priority < 10, "the last queued job can move up");
    assert.ok(before.slice(0, -1).some((j) => j.priority < 10), "someone to overtake");

    const res = await api(host, `action=jump&id=${last.id}&priority=10`, { method: "POST" });
    assert.equal(res.status, 200);
    assert.equal(res.json?.ok, true, res.text);

    const upped = queued(await jobs(host));
    const pos = upped.findIndex((j) => j.id === last.id);
    assert.equal(upped[pos].priority, 10);
    assert.ok(pos < before.length - 1, "moved ahead");
    assert.ok(
      upped.slice(0, pos).every((j) => j.priority === 10),
      "only jobs of priority 10 stay ahead"
    );

    // Out of range: the plugin asks for 10; no value at all: 0, the back.
    await api(host, `action=jump&id=${last.id}&priority=`, { method: "POST" });
    const down = queued(await jobs(host));
    assert.equal(down[down.length - 1].id, last.id);
    assert.equal(down[down.length - 1].priority, 0);
    await api(host, `action=jump&id=${last.id}&priority=15`, { method: "POST" });
    assert.equal(byId(await jobs(host), last.id).priority, 10);
  });

  test("control requests the plugin refuses never reach the runner", async () => {
    for (const action of ["kill", "jump"]) {
      for (const id of ["..", "a/b", "", "x%20y"]) {
        const res = await api(host, `action=${action}&id=${id}`, { method: "POST" });
        assert.equal(res.text, '{"ok":false,"error":"bad id"}\n', `${action} ${id}`);
      }
    }
  });

  test("the runner's refusal is passed through", async () => {
    const res = await api(host, "action=kill&id=no-such-job", { method: "POST" });
    assert.equal(res.status, 200);
    assert.equal(res.json?.ok, false, res.text);
  });
});

describe("job log viewer", { skip, timeout: 180000 }, () => {
  let runner, host;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir() });
  });
  after(async () => {
    await host?.stop();
    await runner?.remove();
  });

  test("a running job's log grows between two reads", async () => {
    const list = await jobs(host);
    // A running job whose whole log fits one answer (the seed's big log is
    // a running job's too).
    const running = list.jobs.filter((j) => j.state === "running");
    const sizes = await Promise.all(
      running.map((j) => stat(join(runner.home, "jobs", "running", `${j.id}.log`)).then((s) => s.size))
    );
    const job = running[sizes.findIndex((n) => n < 262144)];
    const first = await api(host, `action=log&view=log&id=${job.id}`);
    assert.equal(first.json.state, "running");
    assert.equal(first.json.truncated, false);
    const file = join(runner.home, "jobs", "running", `${job.id}.log`);
    assert.equal(first.json.text, await readFile(file, "utf8"));

    const line = 'step 99: "quoted"\ttab\n';
    await appendFile(file, line);
    const second = await api(host, `action=log&id=${job.id}`);
    assert.equal(second.json.bytes, first.json.bytes + Buffer.byteLength(line));
    assert.equal(second.json.text, first.json.text + line);
  });

  test("trace and session events are found where the runner keeps them", async () => {
    const list = await jobs(host);
    // The longest running id gets a hashed session directory.
    const running = list.jobs.filter((j) => j.state === "running");
    const job = running.reduce((a, b) => (b.id.length > a.id.length ? b : a));
    const trace = await api(host, `action=log&view=trace&id=${job.id}`);
    assert.equal(trace.json.state, "running");
    assert.ok(trace.json.text.length > 0);
    const events = await api(host, `action=log&view=events&id=${job.id}`);
    assert.equal(events.json.state, "work", `session of a ${job.id.length}-byte id`);
    assert.ok(events.json.text.length > 0);
  });

  test("a big log is cut to its last 256 KiB", async () => {
    const list = await jobs(host);
    for (const job of list.jobs) {
      const res = await api(host, `action=log&id=${job.id}`);
      if (!res.json.truncated) continue;
      assert.ok(res.json.bytes > 262144);
      assert.equal(Buffer.byteLength(res.json.text) <= 262144, true);
      return;
    }
    assert.fail("the seeded home has a log longer than 256 KiB");
  });

  test("a queued job has no log yet", async () => {
    const job = queued(await jobs(host))[0];
    const res = await api(host, `action=log&id=${job.id}`);
    assert.equal(res.text, `{"ok":true,"id":"${job.id}","state":null,"text":""}\n`);
  });
});

describe("with the simulator running", { skip, timeout: 180000 }, () => {
  let runner, host, simulator;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir() });
    simulator = startSimulator(runner.home, { intervalMs: 100 });
  });
  after(async () => {
    await simulator?.stop();
    await host?.stop();
    await runner?.remove();
  });

  test("a running job's log grows while it runs", async () => {
    const job = (await jobs(host)).jobs.find((j) => j.state === "running");
    const first = await api(host, `action=log&id=${job.id}`);
    assert.equal(first.json.ok, true);
    await eventually(
      async () => {
        const next = await api(host, `action=log&id=${job.id}`);
        return next.json.bytes > first.json.bytes;
      },
      { what: `the log of ${job.id} to grow` }
    );
  });

  test("the list follows the queue", async () => {
    const first = await jobs(host);
    const key = (doc) => JSON.stringify(doc.jobs.map((j) => [j.id, j.state]));
    await eventually(async () => key(await jobs(host)) !== key(first), {
      what: "the job list to change",
    });
  });
});
