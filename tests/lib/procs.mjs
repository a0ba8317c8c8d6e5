// What the tests see of other processes, through Linux's /proc: which
// processes run, which group and parent they have, their environment and
// program, and the files they hold open. No npm dependencies.
//
//   processes()            -> [{ pid, ppid, pgid, state }] of every process
//   alive(pid)             running, as opposed to gone or a zombie
//   descendants(pids)      every process below the given ones (not them)
//   environOf(pid)         its environment as "NAME=value" strings, or null
//   exeOf(pid)             the program it runs, or null
//   openFiles(pid)         the regular files it holds open:
//                          [{ pid, fd, path, dev, ino, size, allocated }]
//                          (allocated: bytes on disk, which a sparse file
//                          lacks; path ends in " (deleted)" for an unlinked
//                          or never named file)
//   withEnv(entry)         pids of live processes whose environment holds
//                          `entry` exactly
//
// Reading another user's environment or descriptors needs root or the same
// user; whatever cannot be read counts as absent.
import { readdir, readFile, readlink, stat } from "node:fs/promises";

// The fields of /proc/PID/stat after the command name, which may itself
// hold spaces and parentheses.
function statFields(text) {
  return text.slice(text.lastIndexOf(")") + 2).split(" ");
}

export async function processes() {
  const out = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const f = statFields(await readFile(`/proc/${name}/stat`, "utf8"));
      out.push({ pid: Number(name), state: f[0], ppid: Number(f[1]), pgid: Number(f[2]) });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

export async function alive(pid) {
  try {
    return statFields(await readFile(`/proc/${pid}/stat`, "utf8"))[0] !== "Z";
  } catch {
    return false;
  }
}

export async function descendants(pids) {
  const all = await processes();
  const found = new Set();
  let frontier = new Set(pids);
  while (frontier.size) {
    const next = new Set();
    for (const p of all) {
      if (frontier.has(p.ppid) && !found.has(p.pid)) {
        found.add(p.pid);
        next.add(p.pid);
      }
    }
    frontier = next;
  }
  return [...found];
}

export async function environOf(pid) {
  try {
    return (await readFile(`/proc/${pid}/environ`, "utf8")).split("\0").filter(Boolean);
  } catch {
    return null;
  }
}

export async function exeOf(pid) {
  try {
    return await readlink(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

export async function openFiles(pid) {
  const out = [];
  let fds;
  try {
    fds = await readdir(`/proc/${pid}/fd`);
  } catch {
    return out;
  }
  for (const fd of fds) {
    try {
      const path = await readlink(`/proc/${pid}/fd/${fd}`);
      if (!path.startsWith("/")) continue; // pipes, sockets, anon inodes
      // stat through the descriptor's link reaches the open file itself,
      // also when it has no name any more.
      const st = await stat(`/proc/${pid}/fd/${fd}`);
      if (!st.isFile()) continue;
      out.push({ pid, fd: Number(fd), path, dev: st.dev, ino: st.ino, size: st.size, allocated: st.blocks * 512 });
    } catch {
      /* closed meanwhile */
    }
  }
  return out;
}

export async function withEnv(entry) {
  const out = [];
  for (const p of await processes()) {
    if (p.state === "Z") continue;
    const env = await environOf(p.pid);
    if (env?.includes(entry)) out.push(p.pid);
  }
  return out;
}

// The plugin processes alive below the server processes `serverPids`.
export async function pluginPids(serverPids) {
  const out = [];
  for (const pid of await descendants(serverPids)) {
    if ((await exeOf(pid))?.endsWith("/plugin_runner") && (await alive(pid))) out.push(pid);
  }
  return out;
}
