// Starts the demo node host (lighttpd with host/lighttpd.conf.in, rendered by
// host/run-host) on a free loopback port for a test, with the plugin
// installed at /plugins/runner. No npm dependencies.
//
//   import { startHost } from "../lib/host.mjs";
//   const host = await startHost({ runnerHome, toolsDir, password });
//   const res = await fetch(`${host.pluginUrl}?action=jobs`);
//   ...
//   await host.stop();
//
// startHost(options) -> Promise<{ port, baseUrl, pluginUrl, runDir, pid, stop(), log() }>
//
// options (all optional):
//   runnerHome    QZ_RUNNER_HOME for the plugin; not set when absent.
//   toolsDir      directory put first on the plugin's PATH (the runner tools);
//                 the PATH is toolsDir + ":/usr/local/bin:/usr/bin:/bin".
//   password      BOT_PASSWORD for the plugin and the host page; not set when
//                 absent (null or undefined). An empty string is passed as
//                 empty, which turns the check off.
//   pluginBinary  the plugin program; default process.env.PLUGIN_BINARY.
//   extraEnv      { NAME: value } more variables for every CGI program
//                 (e.g. LOCALAPPDATA). PATH and LIGHTTPD cannot be set
//                 this way.
//   plugins       { name: program } more plugins, served at /plugins/<name>
//                 and listed on the host page ("runner" is taken).
//   cgiTimeout    seconds a CGI program may stay silent before lighttpd
//                 answers 504 and sends it SIGTERM (default 30).
//   title         the host's title on its page (default "Node").
//
// Result:
//   port          the TCP port on 127.0.0.1
//   baseUrl       "http://127.0.0.1:<port>" (no trailing slash); the host
//                 page is baseUrl + "/"
//   pluginUrl     baseUrl + "/plugins/runner"
//   runDir        the temporary directory holding the rendered configuration
//   pid           lighttpd's process id (run-host becomes lighttpd); the
//                 CGI programs it runs are its children
//   stop()        stops lighttpd (SIGTERM, then SIGKILL after 10 s), waits for
//                 it to exit and removes runDir; safe to call more than once
//   log()         what lighttpd and run-host wrote to standard error so far
//
// The promise rejects, with lighttpd's standard error in the message, when
// the server exits or does not answer within 20 s. A server still running
// when the test process exits is killed then.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const runHost = join(repoRoot, "host", "run-host");
const SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin";
const START_TIMEOUT_MS = 20000;
const STOP_TIMEOUT_MS = 10000;
const LOG_CAP = 64 * 1024;

const running = new Set();
process.on("exit", () => {
  for (const child of running) {
    try {
      child.kill("SIGKILL");
    } catch {
      /* already gone */
    }
  }
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

export function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

export function waitForExit(child, ms) {
  if (exited(child)) return Promise.resolve(true);
  return new Promise((done) => {
    const timer = setTimeout(() => done(false), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      done(true);
    });
  });
}

async function answers(baseUrl) {
  try {
    const res = await fetch(`${baseUrl}/host.css`, { signal: AbortSignal.timeout(2000) });
    await res.arrayBuffer();
    // Our server names itself (server.tag), so a stranger that took the
    // port in the meantime is not mistaken for it.
    return res.ok && res.headers.get("server") === "node-host";
  } catch {
    return false;
  }
}

async function launch({ port, args, env }) {
  const child = spawn(runHost, [...args, "--port", String(port)], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  running.add(child);
  let log = "";
  let spawnError = null;
  child.on("error", (e) => {
    spawnError = e;
  });
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    if (log.length < LOG_CAP) log += chunk;
  });
  child.on("exit", () => running.delete(child));

  const baseUrl = `http://127.0.0.1:${port}`;
  const result = (failed) => ({ child, baseUrl, log: () => log, failed });
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    if (spawnError) return result(`cannot start ${runHost}: ${spawnError.message}`);
    if (exited(child)) return result(`the server exited (${child.exitCode ?? child.signalCode})`);
    if (await answers(baseUrl)) return result(null);
    if (Date.now() > deadline) {
      child.kill("SIGKILL");
      await waitForExit(child, STOP_TIMEOUT_MS);
      return result("lighttpd did not answer in time");
    }
    await sleep(50);
  }
}

export async function startHost({
  runnerHome,
  toolsDir,
  password,
  pluginBinary = process.env.PLUGIN_BINARY,
  extraEnv = {},
  plugins = {},
  cgiTimeout,
  title,
} = {}) {
  if (!pluginBinary) throw new Error("startHost: no plugin binary (set PLUGIN_BINARY)");

  // lighttpd gets only what the host is meant to hand on; nothing of the
  // test's own environment leaks into the CGI programs.
  const env = { PATH: process.env.PATH || SYSTEM_PATH };
  if (process.env.LIGHTTPD) env.LIGHTTPD = process.env.LIGHTTPD;
  const args = [
    "--plugin", `runner=${pluginBinary}`,
    "--cgi-path", toolsDir ? `${toolsDir}:${SYSTEM_PATH}` : SYSTEM_PATH,
  ];
  const pass = (name, value) => {
    // PATH and LIGHTTPD also steer run-host itself.
    if (name === "PATH" || name === "LIGHTTPD") throw new Error(`startHost: cannot pass ${name}`);
    env[name] = String(value);
    args.push("--pass-env", name);
  };
  if (runnerHome != null) pass("QZ_RUNNER_HOME", runnerHome);
  if (password != null) pass("BOT_PASSWORD", password);
  for (const [name, value] of Object.entries(extraEnv)) pass(name, value);
  for (const [name, program] of Object.entries(plugins)) args.push("--plugin", `${name}=${program}`);
  if (cgiTimeout != null) args.push("--cgi-timeout", String(cgiTimeout));
  if (title != null) args.push("--title", title);

  const runDir = await mkdtemp(join(tmpdir(), "node-host-"));
  args.push("--run-dir", runDir);

  // A free port can be taken by someone else before lighttpd binds it; try
  // a few.
  let started;
  for (let attempt = 0; attempt < 5; attempt++) {
    started = await launch({ port: await freePort(), args, env });
    if (!started.failed || !/address already in use/i.test(started.log())) break;
  }
  const { child, baseUrl, log, failed } = started;
  if (failed) {
    await rm(runDir, { recursive: true, force: true });
    throw new Error(`startHost: ${failed}\n${log()}`);
  }

  let stopping = null;
  const stop = () => {
    stopping ??= (async () => {
      if (!exited(child)) {
        child.kill("SIGTERM");
        if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
          child.kill("SIGKILL");
          await waitForExit(child, STOP_TIMEOUT_MS);
        }
      }
      await rm(runDir, { recursive: true, force: true });
    })();
    return stopping;
  };

  return {
    port: Number(new URL(baseUrl).port),
    baseUrl,
    pluginUrl: `${baseUrl}/plugins/runner`,
    runDir,
    pid: child.pid,
    stop,
    log,
  };
}
