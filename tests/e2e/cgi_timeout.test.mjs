// Runner tools that hang, under the demo host (lighttpd): the host's CGI
// timeout answers the request and stops the plugin (SIGTERM), and the plugin
// ends its tool: asked first (SIGTERM), killed a second later when it does
// not go (a tool that ignores SIGTERM, the runner waiting for its lock). A
// plugin killed outright (SIGKILL) takes its tool along.
import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { alive, processes } from "../lib/procs.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner } from "../lib/runner.mjs";
import { api, eventually } from "./http.mjs";
import { holdLock, lockIsHeld, noneLeft, requestProcesses } from "./hung_tools.mjs";

const TIMEOUT = 2;
// How long after the host gave up no tool of the request may be left.
const TOOLS_GONE_MS = 5000;
const skip = needs(missingRunner());

let dir, runner, host;
before(async () => {
  dir = await mkdtemp(join(tmpdir(), "hanging-tool-"));
  runner = await makeRunnerHome({ seed: false });
  // The kill tool prints nothing and never ends on its own: for the id
  // "trap" it notes its pid and the termination request and then exits,
  // for "ignore" it notes its pid and ignores SIGTERM. The listing tool is
  // the stand-in runner's, which waits for the home's lock.
  const tool = join(dir, "kestrune-runner-kill");
  await writeFile(
    tool,
    `#!/bin/sh
echo $$ > '${dir}/'"$1.pid"
case "$1" in
  trap) trap 'echo term > "${dir}/term"; exit 143' TERM ;;
  ignore) trap '' TERM ;;
esac
while :; do sleep 1; done
`
  );
  await chmod(tool, 0o755);
  if (process.env.RUNNER_BIN_DIR) {
    await symlink(join(process.env.RUNNER_BIN_DIR, "kestrune-runner-top"), join(dir, "kestrune-runner-top"));
  }
  host = await startHost({ runnerHome: runner.home, toolsDir: dir, cgiTimeout: TIMEOUT });
});
after(async () => {
  await host?.stop();
  await runner?.remove();
  await rm(dir, { recursive: true, force: true });
});

// Sends a kill for `id` to the stub, which notes its pid afresh; resolves
// once sent, to { answer } (a promise of the answer).
async function hungKill(id) {
  await rm(join(dir, `${id}.pid`), { force: true });
  return { answer: api(host, `action=kill&id=${id}`, { method: "POST" }) };
}

const toolPid = async (id) =>
  Number(
    await eventually(() => readFile(join(dir, `${id}.pid`), "utf8").catch(() => null), { what: `the tool (${id})` })
  );

// The stand-in runner's listing tools of a request, waiting for the lock.
async function waitingListings() {
  const out = [];
  for (const pid of await requestProcesses(dir)) {
    const cmdline = await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "");
    if (cmdline.includes("kestrune-runner-top")) out.push(pid);
  }
  return out.length ? out : null;
}

// Whatever a failure left: the tools lead their own process groups.
async function cleanUp(pids) {
  for (const pid of pids) if (pid > 1 && (await alive(pid))) process.kill(-pid, "SIGKILL");
}

test("a silent tool gets 504 and SIGTERM, and does not outlive the request", { timeout: 90000 }, async () => {
  const res = await (await hungKill("trap")).answer;
  assert.equal(res.status, 504);
  const pid = await toolPid("trap");
  assert.ok(pid > 0);
  await eventually(() => readFile(join(dir, "term"), "utf8").catch(() => null), {
    what: "the tool's SIGTERM",
  });
  await eventually(async () => !(await alive(pid)), { what: "the tool to exit" });
});

const BOTH = "a tool that ignores SIGTERM and one waiting for the runner's lock are killed after the timeout";
test(BOTH, { skip, timeout: 90000 }, async (t) => {
  const release = await holdLock(runner.home);
  const pids = [];
  try {
    const sent = Date.now();
    const requests = [(await hungKill("ignore")).answer, api(host, "action=jobs")];
    pids.push(await toolPid("ignore"));
    pids.push(...(await eventually(waitingListings, { what: "the listing tool waiting for the lock" })));
    for (const res of await Promise.all(requests)) assert.equal(res.status, 504);
    t.diagnostic(`504 after ${Date.now() - sent} ms`);
    t.diagnostic(`none left ${await noneLeft(dir, TOOLS_GONE_MS)} ms after the 504`);
    assert.ok(lockIsHeld(runner.home));
  } finally {
    release();
    await cleanUp(pids);
  }
});

test("a plugin killed outright takes its tool along", { timeout: 90000 }, async () => {
  const { answer } = await hungKill("ignore");
  const pid = await toolPid("ignore");
  try {
    const plugin = (await processes()).find((p) => p.pid === pid)?.ppid;
    assert.ok(plugin > 1, "the plugin that started the tool");
    process.kill(plugin, "SIGKILL");
    await eventually(async () => !(await alive(pid)), { ms: 2000, every: 20, what: "the tool to die with the plugin" });
    await answer;
  } finally {
    await cleanUp([pid]);
  }
});
