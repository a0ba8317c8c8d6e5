// The README's host configurations, each started from its file in
// host/examples/ (tests/lib/example_hosts.mjs): lighttpd, nginx with
// fcgiwrap, Apache with mod_cgid and with mod_cgi. Every host gets the same
// table of checks: the page, the password in each of its three forms, kill
// and the POST rule, jobs and a job's log through the stand-in runner,
// request headers reaching the program (and a client's Proxy header not),
// the runner tools' clean environment, kill and jump from other origins,
// hung runner tools after the host's timeout, and an access log free of the
// password, and answers compressed for clients that take gzip (the JSON
// and the page; a 10,000-job listing at a fifth of its size or less, but
// under lighttpd, which compresses only what it holds whole, the listing
// streams as written). A
// second server per host, without a password, answers only the
// names it knows and ends a hung tool by its own deadline.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chmod, copyFile, mkdir, mkdtemp, readFile, realpath, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { gunzipSync } from "node:zlib";

import {
  checkInDebianTree,
  copyRunnerTools,
  grantHostUser,
  HOST_KINDS,
  missingPrograms,
  startExampleHost,
} from "../lib/example_hosts.mjs";
import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { alive, exeOf } from "../lib/procs.mjs";
import { makeRunnerHome, missingRunner, runnerJson } from "../lib/runner.mjs";
import { ALLOWED_NAME, checkFormPost, checkHostNames } from "./cross_site.mjs";
import { api, eventually, HTML_TYPE, JSON_TYPE, rawGet, rawRequest, request } from "./http.mjs";
import { holdLock, lockIsHeld, noneLeft, requestProcesses } from "./hung_tools.mjs";

const PASSWORD = "Kq7s3cretZ";
const REFUSAL = '{"ok":false,"error":"invalid node password"}\n';
// The host's CGI timeout in these tests (seconds).
const TIMEOUT = 2;
// The program's own deadline on a tool (QZ_TOOL_TIMEOUT) beside it: later
// than the host's timeout, to see what the host does; except under nginx,
// whose fcgiwrap never ends the program, where it is what ends a hung tool.
const TOOL_TIMEOUT = { lighttpd: 25, apache: 25, "apache-cgi": 25, nginx: 4 };
// How long after the host gave up no tool of the request may be left.
const TOOLS_GONE_MS = 5000;

const EXAMPLE = { "apache-cgi": "apache" };
const skipFor = (kind) => needs(missingRunner(), missingPrograms(kind));

// What the runner tools may see of the program's environment: what they
// need to find their programs, home and locale (and the shell running the
// stubs adds PWD).
const TOOL_VARIABLES = new Set([
  ...["PATH", "QZ_RUNNER_HOME", "LOCALAPPDATA", "HOME", "USER", "LANG", "TZ", "TMPDIR"],
  "PWD",
]);

// The program and its runner tools. The program is the real one behind a
// wrapper that first notes its environment when the query holds record=1.
// The tools are the stand-in runner's, except that the listing tool first
// notes its environment and prints marks/listing.json instead while that
// file is there, and the kill tool, for ids starting "hang-",
// notes its pid, ignores SIGTERM and never ends.
async function makeTools() {
  const dir = await mkdtemp(join(tmpdir(), "host-tools-"));
  await chmod(dir, 0o755);
  const marks = join(dir, "marks");
  await mkdir(marks);
  const runnerDir = join(dir, "runner");
  await mkdir(runnerDir);
  await copyRunnerTools(runnerDir);
  await symlink(join(runnerDir, "kestrune-runner-jump"), join(dir, "kestrune-runner-jump"));
  const script = async (name, body) => {
    await writeFile(join(dir, name), `#!/bin/sh\n${body}`);
    await chmod(join(dir, name), 0o755);
  };
  await script(
    "kestrune-runner-top",
    `env > '${marks}/top.env'
[ -f '${marks}/listing.json' ] && exec cat '${marks}/listing.json'
exec '${join(runnerDir, "kestrune-runner-top")}' "$@"
`
  );
  await script(
    "kestrune-runner-kill",
    `case "$1" in
  hang-*)
    echo $$ > "${marks}/$1.pid"
    trap '' TERM
    while :; do sleep 1; done ;;
esac
exec '${join(runnerDir, "kestrune-runner-kill")}' "$@"
`
  );
  const program = join(dir, "plugin_runner.real");
  await copyFile(process.env.PLUGIN_BINARY, program);
  await chmod(program, 0o755);
  await script(
    "plugin_runner",
    `case "$QUERY_STRING" in *record=1*) env > '${marks}/program.env' ;; esac
exec '${program}' "$@"
`
  );
  await grantHostUser(marks);
  const readEnv = async (name) => (await readFile(join(marks, `${name}.env`), "utf8")).split("\n").filter(Boolean);
  return {
    dir,
    marks,
    program: join(dir, "plugin_runner"),
    runnerProgram: await realpath(join(runnerDir, "kestrune-runner")),
    readEnv,
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

// The stand-in runner's tools waiting for the home's lock.
async function runnerTools(tools) {
  const out = [];
  for (const pid of await requestProcesses(tools.dir)) {
    if ((await exeOf(pid)) === tools.runnerProgram) out.push(pid);
  }
  return out;
}

// Two hung tools at once: a kill that ignores SIGTERM, and a listing that
// waits for the lock. Resolves to the answers, with the tools' pids and
// when the answers came.
async function hangTwoTools(tools, send) {
  const kill = send("action=kill&id=hang-term", { method: "POST" });
  const list = send("action=jobs");
  const stubPid = Number(
    await eventually(() => readFile(join(tools.marks, "hang-term.pid"), "utf8").catch(() => null), {
      what: "the kill tool",
    })
  );
  const [waiter] = await eventually(() => runnerTools(tools).then((p) => (p.length ? p : null)), {
    what: "the listing tool waiting for the lock",
  });
  return { kill, list, stubPid, waiter };
}

const auth = { "X-Bot-Password": PASSWORD };

// A job listing of `n` jobs as the runner prints it (one line), varied as
// real ones are: ids, agents, repositories, tasks, times.
function makeListing(n) {
  let seed = 1;
  const rand = (k) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % k;
  };
  const pick = (a) => a[rand(a.length)];
  const states = ["queue", "starting", "running", "done", "failed", "killed"];
  const agents = ["claude", "codex", "gemini", "aider", "goose"];
  const repos = ["acme/site", "acme/tools", "org/app", "org/infra", "lab/research-notes"];
  const verbs = ["fix", "add", "refactor", "document", "speed up", "test"];
  const things = ["the login flow", "flaky CI job", "cache eviction", "the release script", "JSON export"];
  const now = 1900000000;
  const counts = Object.fromEntries(states.map((s) => [s, 0]));
  const jobs = [];
  for (let i = 0; i < n; i++) {
    const state = pick(states);
    counts[state]++;
    const repo = pick(repos);
    const created = now - 1 - rand(400000);
    const started = state === "queue" ? null : created + rand(600);
    const ended = ["done", "failed", "killed"].includes(state) ? started + 5 + rand(7200) : null;
    const job = {
      id: `job-${String(i).padStart(6, "0")}-${repo.split("/")[1]}`,
      state,
      agent: pick(agents),
      repo,
      task: `${pick(verbs)} ${pick(things)} in ${pick(repos)} (ticket #${1 + rand(99999)})`,
      priority: rand(11),
      duration_s: (ended ?? now) - (started ?? created),
      created,
      started,
      ended,
    };
    if (ended) job.reason = { done: "exit 0", failed: "exit 101: tests failed", killed: "killed by user" }[state];
    jobs.push(job);
  }
  return JSON.stringify({ ok: true, now, jobs, counts }) + "\n";
}
const BIG_LISTING = makeListing(10000);
// The most of its size a compressed listing may take on the wire.
const MAX_WIRE_SHARE = 0.2;

// Asked with Accept-Encoding: gzip, the page and a 10,000-job listing come
// compressed, the listing in at most MAX_WIRE_SHARE of its size on the
// wire; the metrics (text/plain) come as written. `pages`: more paths of
// the host, each [path, type], that come compressed. With
// `listingStreamed` the listing comes as written instead: a host that
// compresses only answers it holds whole streams it, so that no listing
// sits whole in its temporary files.
async function checkCompression(t, host, tools, pages = [], { listingStreamed = false } = {}) {
  const gzip = { ...auth, "Accept-Encoding": "gzip" };
  const plain = { ...auth, "Accept-Encoding": "identity" };
  const cases = [
    { url: `${host.pluginUrl}?embed=1&pwd=${PASSWORD}`, type: HTML_TYPE, gzip: true },
    { url: `${host.pluginUrl}?action=metrics`, type: /^text\/plain; version=0\.0\.4/, gzip: false },
    ...pages.map(([path, type]) => ({ url: `${host.baseUrl}${path}`, type, gzip: true })),
  ];
  for (const c of cases) {
    const res = await rawGet(c.url, gzip);
    assert.equal(res.status, 200, c.url);
    const ctype = res.headers["content-type"];
    if (typeof c.type === "string") assert.equal(ctype, c.type, c.url);
    else assert.match(ctype, c.type, c.url);
    assert.equal(res.headers["content-encoding"], c.gzip ? "gzip" : undefined, c.url);
    if (c.gzip) assert.ok(gunzipSync(res.body).length > 0, c.url);
  }
  await writeFile(join(tools.marks, "listing.json"), BIG_LISTING);
  try {
    const whole = await rawGet(`${host.pluginUrl}?action=jobs`, plain);
    assert.equal(whole.headers["content-encoding"], undefined, "asked for identity");
    assert.equal(whole.body.toString("utf8"), BIG_LISTING);
    const wire = await rawGet(`${host.pluginUrl}?action=jobs`, gzip);
    assert.equal(wire.status, 200);
    assert.equal(wire.headers["content-type"], JSON_TYPE);
    if (listingStreamed) {
      assert.equal(wire.headers["content-encoding"], undefined, "the listing, streamed");
      assert.equal(wire.body.toString("utf8"), BIG_LISTING);
      t.diagnostic(`10,000 jobs: ${whole.body.length} bytes, streamed as written`);
      return;
    }
    assert.equal(wire.headers["content-encoding"], "gzip", "the listing");
    assert.equal(gunzipSync(wire.body).toString("utf8"), BIG_LISTING);
    const share = wire.body.length / whole.body.length;
    t.diagnostic(`10,000 jobs: ${whole.body.length} bytes, ${wire.body.length} on the wire (${(share * 100).toFixed(1)}%)`);
    assert.ok(share <= MAX_WIRE_SHARE, `${wire.body.length} of ${whole.body.length} bytes on the wire`);
  } finally {
    await rm(join(tools.marks, "listing.json"), { force: true });
  }
}

// What each host does when its CGI timeout comes first.
const HOST_GIVES_UP = {
  // The host ends the program (SIGTERM), and the program its tools.
  lighttpd: "ends the program",
  apache: "ends the program",
  "apache-cgi": "ends the program",
  // fcgiwrap does not end the program when nginx gives up on it; the
  // program's own deadline ends the tools.
  nginx: "leaves the program to its own deadline",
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
        pluginBinary: tools.program,
        password: PASSWORD,
        timeout: TIMEOUT,
        toolTimeout: TOOL_TIMEOUT[kind],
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
      assert.equal(res.headers.get("referrer-policy"), "no-referrer");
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

    test("compression: the page and a 10,000-job listing gzip-compressed for a client that takes it, the metrics not", (t) =>
      checkCompression(t, host, tools, [], { listingStreamed: kind === "lighttpd" }));

    test("request headers reach the program as HTTP_* variables, a Proxy header does not", async () => {
      // A browser's cross-site POST is refused by the program, from the
      // Sec-Fetch-Site header the host hands on.
      const cross = await api(host, "action=kill&id=any", {
        method: "POST",
        headers: { ...auth, "Sec-Fetch-Site": "cross-site" },
      });
      assert.equal(cross.status, 403);
      assert.equal(cross.text, '{"ok":false,"error":"cross-site request refused"}\n');
      const origin = `http://127.0.0.1:${host.port}`;
      const res = await rawRequest(`${host.pluginUrl}?action=jobs&record=1`, {
        headers: { ...auth, "Sec-Fetch-Site": "same-origin", Origin: origin, Proxy: "http://evil.test:3128/" },
      });
      assert.equal(res.json?.ok, true, res.text);
      const env = await tools.readEnv("program");
      const passed = ["HTTP_SEC_FETCH_SITE=same-origin", `HTTP_ORIGIN=${origin}`, `HTTP_HOST=127.0.0.1:${host.port}`];
      for (const entry of passed) {
        assert.ok(env.includes(entry), `${entry} in\n${env.join("\n")}`);
      }
      // Taken for a proxy by many programs.
      assert.deepEqual(env.filter((e) => e.startsWith("HTTP_PROXY=")), []);
      assert.ok(env.includes(`QZ_RUNNER_HOME=${runner.home}`));
    });

    test("the runner tools get a clean environment: no request, no password", async () => {
      const res = await rawRequest(`${host.pluginUrl}?action=jobs&pwd=${PASSWORD}&record=1`, {
        headers: { ...auth, Authorization: `Bearer ${PASSWORD}`, Proxy: "http://evil.test:3128/", Cookie: "a=b" },
      });
      assert.equal(res.json?.ok, true, res.text);
      const env = await tools.readEnv("top");
      const names = env.map((e) => e.slice(0, e.indexOf("=")));
      assert.deepEqual(names.filter((n) => !TOOL_VARIABLES.has(n) && !n.startsWith("LC_")), [], env.join("\n"));
      assert.ok(!env.join("\n").includes(PASSWORD), env.join("\n"));
      assert.ok(env.includes(`QZ_RUNNER_HOME=${runner.home}`), env.join("\n"));
    });

    test("kill and jump from another origin are refused; from the host's own or with none they go on", async () => {
      await checkFormPost(host.pluginUrl, runner.home, { host: `127.0.0.1:${host.port}`, headers: auth });
      // With a password set, the name a request was sent to does not matter.
      const named = await rawRequest(`${host.pluginUrl}?action=info`, {
        host: `rebind.test:${host.port}`,
        headers: auth,
      });
      assert.equal(named.json?.ok, true, named.text);
    });

    const hungTitle = `hung runner tools: the host ${HOST_GIVES_UP[kind]}, and none is left ${TOOLS_GONE_MS / 1000} s later`;
    test(hungTitle, async (t) => {
      const release = await holdLock(runner.home);
      let hung;
      try {
        const sent = Date.now();
        hung = await hangTwoTools(tools, (query, o) => api(host, query, { ...o, headers: auth }));
        // The host has other workers for other requests.
        const info = await api(host, "action=info", { headers: auth });
        assert.equal(info.json?.ok, true, info.text);
        for (const res of await Promise.all([hung.kill, hung.list])) {
          assert.equal(res.status, 504, res.text);
        }
        t.diagnostic(`504 after ${Date.now() - sent} ms`);
        if (kind === "nginx") {
          // nginx has answered; the tools still run.
          assert.ok((await alive(hung.stubPid)) && (await alive(hung.waiter)), "the tools run on after the 504");
        }
        t.diagnostic(`none left ${await noneLeft(tools.dir, TOOLS_GONE_MS)} ms after the 504`);
        // The listing tool never got the lock.
        assert.ok(lockIsHeld(runner.home));
      } finally {
        release();
        // Whatever a failure left: the tools lead their own process groups.
        for (const pid of [hung?.stubPid, hung?.waiter]) {
          if (pid > 1 && (await alive(pid))) process.kill(-pid, "SIGKILL");
        }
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

  // The same file with the password left empty: the node answers anyone
  // who reaches it, so only by the names it knows (QZ_ALLOWED_HOSTS). The
  // program's own deadline on a tool is short here, the host's long.
  describe(`${kind} without a password`, { skip, timeout: 120000 }, () => {
    let runner, tools, host;
    before(async () => {
      runner = await makeRunnerHome();
      await grantHostUser(runner.home);
      tools = await makeTools();
      host = await startExampleHost(kind, {
        runnerHome: runner.home,
        toolsDir: tools.dir,
        pluginBinary: tools.program,
        password: "",
        toolTimeout: 2,
        env: { QZ_ALLOWED_HOSTS: ALLOWED_NAME },
      });
    });
    after(async () => {
      await host?.stop();
      await tools?.remove();
      await runner?.remove();
    });

    test("a request sent to a name the node does not know is refused, page and API", async () => {
      await checkHostNames(host.pluginUrl, runner.home);
    });

    test("another site's form posted over plain HTTP kills and bumps nothing", async () => {
      await checkFormPost(host.pluginUrl, runner.home);
    });

    test("hung runner tools are ended by the program's own deadline, answered with the tool's error", async (t) => {
      const release = await holdLock(runner.home);
      let hung;
      try {
        const sent = Date.now();
        hung = await hangTwoTools(tools, (query, o) => api(host, query, o));
        const [kill, list] = await Promise.all([hung.kill, hung.list]);
        t.diagnostic(`answered after ${Date.now() - sent} ms`);
        assert.equal(kill.status, 200);
        assert.equal(kill.text, '{"ok":false,"error":"kestrune-runner-kill failed"}\n');
        assert.equal(list.status, 200);
        assert.equal(list.text, '{"ok":false,"error":"kestrune-runner-top not available on this node"}\n');
        t.diagnostic(`none left ${await noneLeft(tools.dir, 1000)} ms after the answer`);
      } finally {
        release();
        for (const pid of [hung?.stubPid, hung?.waiter]) {
          if (pid > 1 && (await alive(pid))) process.kill(-pid, "SIGKILL");
        }
      }
    });
  });
}

// Debian's own configuration takes each file where and as its comment says.
const DEBIAN_TREE = { lighttpd: "/etc/lighttpd", nginx: "/etc/nginx", apache: "/etc/apache2" };
for (const [kind, etc] of Object.entries(DEBIAN_TREE)) {
  const skip = needs(missingPrograms(kind), existsSync(etc) ? [] : [etc]);
  test(`${kind}: Debian's configuration with the file installed passes the server's test`, { skip }, async () => {
    const output = await checkInDebianTree(kind);
    assert.doesNotMatch(output, /warn|error/i, output);
  });
}

// A server where nobody enabled CGI must not hand out the program itself.
for (const kind of ["lighttpd", "apache"]) {
  describe(`${kind} without a CGI module`, { skip: needs(missingPrograms(kind)), timeout: 60000 }, () => {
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

// The demo host compresses the same way, its own page, script and style
// sheet included.
const demoSkip = needs(missingRunner());
describe("the demo host (host/lighttpd.conf.in)", { skip: demoSkip, timeout: 60000 }, () => {
  let runner, tools, host;
  before(async () => {
    runner = await makeRunnerHome();
    tools = await makeTools();
    host = await startHost({
      runnerHome: runner.home,
      toolsDir: tools.dir,
      pluginBinary: tools.program,
      password: PASSWORD,
    });
  });
  after(async () => {
    await host?.stop();
    await tools?.remove();
    await runner?.remove();
  });

  test("compression: the pages and a 10,000-job listing gzip-compressed for a client that takes it, the metrics not", (t) =>
    checkCompression(t, host, tools, [
      ["/", HTML_TYPE],
      ["/host.js", "text/javascript; charset=utf-8"],
      ["/host.css", "text/css; charset=utf-8"],
    ]));
});
