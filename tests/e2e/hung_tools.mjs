// Helpers for the tests of runner tools that hang: the processes a request
// left behind, and the runner home's lock held as a busy runner holds it.
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";

import { environOf, processes } from "../lib/procs.mjs";
import { eventually } from "./http.mjs";

// Live processes started for a request: the program and whatever it
// started, all of which carry the PATH the host gives the program, whose
// first directory (`toolsDir`) belongs to one test.
export async function requestProcesses(toolsDir) {
  const out = [];
  for (const p of await processes()) {
    if (p.state === "Z") continue;
    const env = await environOf(p.pid);
    if (env?.some((e) => e.startsWith(`PATH=${toolsDir}:`))) out.push(p.pid);
  }
  return out;
}

// Waits up to `ms` until none is left; resolves to how long that took.
export async function noneLeft(toolsDir, ms, what = "the program and its tools to end") {
  const start = Date.now();
  await eventually(async () => (await requestProcesses(toolsDir)).length === 0, { ms, every: 50, what });
  return Date.now() - start;
}

export const lockIsHeld = (home) =>
  spawnSync("flock", ["--nonblock", "--shared", join(home, ".lock"), "true"]).status === 1;

// Holds the runner home's lock (flock on <home>/.lock, exclusive), as the
// runner does while it changes the home. Resolves to a function that lets
// it go.
export async function holdLock(home) {
  const holder = spawn("flock", ["--exclusive", "--close", join(home, ".lock"), "sleep", "300"], {
    stdio: "ignore",
    detached: true,
  });
  await eventually(() => lockIsHeld(home), { what: "the lock to be held" });
  return () => {
    try {
      process.kill(-holder.pid, "SIGKILL");
    } catch {
      /* gone */
    }
  };
}
