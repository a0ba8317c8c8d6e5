// The stand-in job runner for tests: its tools live in RUNNER_BIN_DIR
// (<build>/runner/bin: kestrune-runner and the -top/-kill/-jump links).
//
//   runnerBinDir()                      the directory, from RUNNER_BIN_DIR
//   missingRunner()                     what is missing of the runner, for
//                                       needs() (needs.mjs): nothing, or
//                                       RUNNER_BIN_DIR when it is not set
//   await makeRunnerHome({ seed })      a temporary runner home, seeded with
//                                       the demo jobs unless seed is false;
//                                       -> { home, remove() }
//   await runnerJson(home, [args])      runs kestrune-runner with args in
//                                       that home, parses its JSON answer
//   startSimulator(home, { intervalMs })
//                                       runs `kestrune-runner simulate`;
//                                       -> { stop() } (SIGTERM, waits)
import { execFile, spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const STOP_TIMEOUT_MS = 10000;

const simulators = new Set();
process.on("exit", () => {
  for (const child of simulators) {
    try {
      child.kill("SIGKILL");
    } catch {
      /* already gone */
    }
  }
});

export function runnerBinDir() {
  const dir = process.env.RUNNER_BIN_DIR;
  if (!dir) throw new Error("RUNNER_BIN_DIR is not set (the runner tools' directory)");
  return dir;
}

export function missingRunner() {
  return process.env.RUNNER_BIN_DIR ? [] : ["RUNNER_BIN_DIR (the stand-in runner's tools)"];
}

function runnerEnv(home) {
  return { PATH: `${runnerBinDir()}:/usr/local/bin:/usr/bin:/bin`, QZ_RUNNER_HOME: home };
}

export async function runnerJson(home, args) {
  const { stdout } = await run(join(runnerBinDir(), "kestrune-runner"), args, {
    env: runnerEnv(home),
    timeout: 30000,
  });
  return JSON.parse(stdout);
}

export async function makeRunnerHome({ seed = true } = {}) {
  const home = await mkdtemp(join(tmpdir(), "runner-home-"));
  if (seed) {
    await run(join(runnerBinDir(), "kestrune-runner"), ["seed"], {
      env: runnerEnv(home),
      timeout: 30000,
    });
  }
  return { home, remove: () => rm(home, { recursive: true, force: true }) };
}

export function startSimulator(home, { intervalMs = 200 } = {}) {
  const child = spawn(
    join(runnerBinDir(), "kestrune-runner"),
    ["simulate", "--interval-ms", String(intervalMs), "--quiet"],
    { env: runnerEnv(home), stdio: ["ignore", "ignore", "inherit"] }
  );
  simulators.add(child);
  child.on("exit", () => simulators.delete(child));
  let stopping = null;
  const stop = () => {
    stopping ??= new Promise((done) => {
      if (child.exitCode !== null || child.signalCode !== null) return done();
      const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
      child.once("exit", () => {
        clearTimeout(timer);
        done();
      });
      child.kill("SIGTERM");
    });
    return stopping;
  };
  return { stop };
}
