// The README's host configurations, each started from its file in
// host/examples/ (tests/lib/example_hosts.mjs): lighttpd, nginx with
// fcgiwrap, Apache with mod_cgid. Every host gets the same table of checks:
// the page, the password in each of its three forms, kill and the POST rule,
// jobs and a job's log through the stand-in runner, request headers reaching
// the program, a hung runner tool after the host's timeout, and an access
// log free of the password.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chmod, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  checkInDebianTree,
  copyRunnerTools,
  grantHostUser,
  HOST_KINDS,
  missingPrograms,
  startExampleHost,
} from "../lib/example_hosts.mjs";
import { makeRunnerHome, runnerJson } from "../lib/runner.mjs";
import { api, eventually, HTML_TYPE, JSON_TYPE, request } from "./http.mjs";

const PASSWORD = "Kq7s3cretZ";
const REFUSAL = '{"ok":false,"error":"invalid node password"}\n';
const TIMEOUT = 2;

const EXAMPLE = { "apache-cgi": "apache" };
function skipFor(kind) {
  if (!process.env.RUNNER_BIN_DIR) return "RUNNER_BIN_DIR is not set";
  const missing = missingPrograms(kind);
  return missing.length ? `not installed: ${missing.join(", ")}` : false;
}

// Runner tools: kill and jump are the stand-in runner's; the listing tool
// is the runner's too, but first notes its environment (record=1 in the
// query string, which the program hands on as QUERY_STRING), or hangs
// without a word until it is stopped (hang=1).
async function makeTools() {
  const dir = await mkdtemp(join(tmpdir(), "host-tools-"));
  await chmod(dir, 0o755);
  const marks = join(dir, "marks");
  await mkdir(marks);
  const runnerDir = join(dir, "runner");
  await mkdir(runnerDir);
  await copyRunnerTools(runnerDir);
  for (const name of ["kestrune-runner-kill", "kestrune-runner-jump"]) {
    await symlink(join(runnerDir, name), join(dir, name));
  }
  const top = join(dir, "kestrune-runner-top");
  await writeFile(
    top,
    `#!/bin/sh
case "$QUERY_STRING" in
  *record=1*) env > '${marks}/env' ;;
  *hang=1*)
    echo $$ > '${marks}/hang.pid'
    while :; do sleep 1; done ;;
esac
exec '${join(runnerDir, "kestrune-runner-top")}' "$@"
`
  );
  await chmod(top, 0o755);
  await grantHostUser(marks);
  return { dir, marks, remove: () => rm(dir, { recursive: true, force: true }) };
}

// Running, as opposed to gone or a zombie waiting for whoever adopted it.
async function alive(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

const auth = { "X-Bot-Password": PASSWORD };

// What each host does with a runner tool that hangs past its timeout.
const HUNG_TOOL = {
  // The host ends the program (SIGTERM), and the program its tool.
  lighttpd: "stopped",
  apache: "stopped",
  "apache-cgi": "stopped",
  // fcgiwrap does not end the program when nginx gives up on it.
  nginx: "left running",
};

for (const kind of HOST_KINDS) {
  const skip = skipFor(kind);
  describe(`${kind}, configured from host/examples/${EXAMPLE[kind] ?? kind}.conf`, { skip, timeout: 240000 }, () => {
    let runner, tools, host;
    before(async () => {
      runner = await makeRunnerHome();
      // The host's user reads the job files and takes the runner's lock.
      await grantHostUser(runner.home);
      tools = await makeTools();
      host = await startExampleHost(kind, {
        runnerHome: runner.home,
        toolsDir: tools.dir,
        password: PASSWORD,
        timeout: TIMEOUT,
      });
    });
    after(async () => {
      await host?.stop();
      await tools?.remove();
      await runner?.remove();
    });

    test("the page", async () => {
      const res = await request(`${host.pluginUrl}?embed=1&pwd=${PASSWORD}`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get("content-type"), HTML_TYPE);
      // The program's own header, not doubled by the host.
      assert.equal(res.headers.get("referrer-policy"), "same-origin");
      assert.match(res.text, /Runner jobs/);
    });

    test("info, and the password in each of its forms", async () => {
      const refused = await api(host, "action=info");
      assert.equal(refused.status, 401);
      assert.equal(refused.headers.get("content-type"), JSON_TYPE);
      assert.equal(refused.text, REFUSAL);
      const cases = [
        { name: "X-Bot-Password", headers: auth, ok: true },
        { name: "Bearer", headers: { Authorization: `Bearer ${PASSWORD}` }, ok: true },
        { name: "pwd", query: `&pwd=${PASSWORD}`, ok: true },
        { name: "wrong X-Bot-Password", headers: { "X-Bot-Password": "nope" }, ok: false },
        { name: "wrong Bearer", headers: { Authorization: "Bearer nope" }, ok: false },
        { name: "wrong pwd", query: "&pwd=nope", ok: false },
      ];
      for (const c of cases) {
        const res = await api(host, `action=info${c.query ?? ""}`, { headers: c.headers ?? {} });
        if (c.ok) {
          assert.equal(res.status, 200, `${c.name}: ${res.text}`);
          assert.equal(res.headers.get("content-type"), JSON_TYPE, c.name);
          assert.equal(res.json?.plugin, "plugin_runner", c.name);
        } else {
          assert.equal(res.status, 401, c.name);
          assert.equal(res.text, REFUSAL, c.name);
        }
      }
    });

    test("jobs, and a job's log", async () => {
      const res = await api(host, "action=jobs", { headers: auth });
      assert.equal(res.status, 200);
      assert.equal(res.json?.ok, true, res.text);
      const job = res.json.jobs.find((j) => j.state === "running");
      assert.ok(job, "a running job");
      const log = await api(host, `action=log&view=log&id=${job.id}`, { headers: auth });
      assert.equal(log.json?.ok, true, log.text);
      assert.equal(log.json.state, "running");
      assert.ok(log.json.text.length > 0);
    });

    test("kill: GET is refused, POST reaches the runner", async () => {
      const list = await runnerJson(runner.home, ["top", "--once", "--output-json"]);
      const target = list.jobs.find((j) => j.state === "running");
      const get = await api(host, `action=kill&id=${target.id}`, { headers: auth });
      assert.equal(get.text, '{"ok":false,"error":"POST required"}\n');
      const post = await api(host, `action=kill&id=${target.id}`, { method: "POST", headers: auth });
      assert.equal(post.status, 200);
      assert.equal(post.json?.ok, true, post.text);
      const now = await runnerJson(runner.home, ["top", "--once", "--output-json"]);
      assert.equal(now.jobs.find((j) => j.id === target.id).state, "killed");
    });

    test("request headers reach the program as HTTP_* variables", async () => {
      // A browser's cross-site POST is refused by the program, from the
      // Sec-Fetch-Site header the host hands on.
      const cross = await api(host, "action=kill&id=any", {
        method: "POST",
        headers: { ...auth, "Sec-Fetch-Site": "cross-site" },
      });
      assert.equal(cross.status, 403);
      assert.equal(cross.text, '{"ok":false,"error":"cross-site request refused"}\n');
      const res = await api(host, "action=jobs&record=1", {
        headers: { ...auth, "Sec-Fetch-Site": "same-origin" },
      });
      assert.equal(res.json?.ok, true, res.text);
      const env = (await readFile(join(tools.marks, "env"), "utf8")).split("\n");
      assert.ok(env.includes("HTTP_SEC_FETCH_SITE=same-origin"), env.join("\n"));
      assert.ok(env.includes(`QZ_RUNNER_HOME=${runner.home}`));
    });

    test(`a hung runner tool is ${HUNG_TOOL[kind]} after the timeout, and other requests go on`, async () => {
      const hung = api(host, "action=jobs&hang=1", { headers: auth });
      const pid = Number(
        await eventually(() => readFile(join(tools.marks, "hang.pid"), "utf8").catch(() => null), {
          what: "the hung tool",
        })
      );
      try {
        // The host has other workers for other requests.
        const info = await api(host, "action=info", { headers: auth });
        assert.equal(info.json?.ok, true, info.text);
        const res = await hung;
        assert.equal(res.status, 504);
        if (HUNG_TOOL[kind] === "stopped") {
          await eventually(async () => !(await alive(pid)), { what: "the tool to end" });
        } else {
          // Well past the timeout the tool is still there.
          await new Promise((r) => setTimeout(r, 1000));
          assert.ok(await alive(pid), "the tool still runs");
        }
      } finally {
        // The tool leads its own process group (the program starts it so).
        if (pid > 1 && (await alive(pid))) process.kill(-pid, "SIGKILL");
      }
    });

    test("the access log keeps the password out", async () => {
      const agent = `pwd-check-${kind}`;
      const page = `${host.pluginUrl}?embed=1&pwd=${PASSWORD}`;
      await request(page, { headers: { "User-Agent": agent } });
      // The page's own calls carry it in the query string and the Referer.
      await request(`${host.pluginUrl}?action=jobs&pwd=${PASSWORD}`, {
        headers: { "User-Agent": agent, Referer: page },
      });
      const log = await eventually(
        async () => {
          const text = await host.accessLog();
          return text.split(agent).length > 2 ? text : null;
        },
        { what: "the requests in the access log" }
      );
      assert.match(log, /\/plugins\/runner/);
      assert.ok(!log.includes(PASSWORD), log);
    });

    if (kind !== "nginx") {
      test("the program at /cgi-bin/plugin_runner never runs without the password", async () => {
        const res = await request(`${host.baseUrl}/cgi-bin/plugin_runner?action=info`);
        assert.ok([401, 403].includes(res.status), `${res.status}: ${res.text}`);
      });
    }
  });
}

// Debian's own configuration takes each file where and as its comment says.
const DEBIAN_TREE = { lighttpd: "/etc/lighttpd", nginx: "/etc/nginx", apache: "/etc/apache2" };
for (const [kind, etc] of Object.entries(DEBIAN_TREE)) {
  const skip = missingPrograms(kind).length || !existsSync(etc) ? `no ${etc}` : false;
  test(`${kind}: Debian's configuration with the file installed passes the server's test`, { skip }, async () => {
    const output = await checkInDebianTree(kind);
    assert.doesNotMatch(output, /warn|error/i, output);
  });
}

// A server where nobody enabled CGI must not hand out the program itself.
for (const kind of ["lighttpd", "apache"]) {
  describe(`${kind} without a CGI module`, { skip: skipFor(kind), timeout: 60000 }, () => {
    let dir, host;
    before(async () => {
      dir = await mkdtemp(join(tmpdir(), "no-cgi-"));
      host = await startExampleHost(kind, {
        runnerHome: dir,
        toolsDir: dir,
        password: PASSWORD,
        withoutCgi: true,
      });
    });
    after(async () => {
      await host?.stop();
      await rm(dir, { recursive: true, force: true });
    });

    test("refuses the plugin's path instead of sending the program file", async () => {
      const res = await fetch(`${host.pluginUrl}?action=info`, { signal: AbortSignal.timeout(10000) });
      const body = Buffer.from(await res.arrayBuffer());
      assert.equal(res.status, 403);
      assert.ok(!body.subarray(0, 4).equals(Buffer.from("\x7fELF", "latin1")));
    });
  });
}
