// A download whose client reads slowly and then leaves, through the demo
// host and each of the README's host configurations: the server passes the
// file on as the client takes it instead of keeping what the client has not
// taken yet on disk, and the program ends as soon as the client has gone.
// The job logs are sparse files of 4 GiB and 1 GiB, so a copy on disk would
// show. The 1 GiB one is asked for by a client that accepts gzip: no host
// compresses a download (text/plain), so it streams the same way.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readdir, rm, stat, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { grantHostUser, HOST_KINDS, missingPrograms, startExampleHost } from "../lib/example_hosts.mjs";
import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { alive, descendants, exeOf, openFiles, pluginPids } from "../lib/procs.mjs";
import { slowGet } from "./http.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const PASSWORD = "Dl9slowX";
// The logs downloaded, each by a client of its own.
const DOWNLOADS = [
  { name: "a 4 GiB log", id: "j0001-big-log", size: 4 * 1024 ** 3, headers: {} },
  {
    name: "a 1 GiB log, gzip accepted",
    id: "j0002-gzip-log",
    size: 1024 ** 3,
    headers: { "Accept-Encoding": "gzip, deflate, br" },
  },
];
// How long the client reads, how much it takes each time and how often.
const READ_FOR_MS = 3000;
const READ_EVERY_MS = 100;
// More than any temporary file may hold: a few MB of buffers is fine, a
// copy of the download is not.
const TEMP_LIMIT = 8 * 1024 * 1024;
// How soon after the client closes the program must be gone.
const GONE_WITHIN_MS = 1000;

// Where the servers would keep what a client has not taken yet, besides
// each test server's own run directory (nginx's fastcgi_temp_path is
// there): lighttpd's default server.upload-dirs.
const SHARED_TEMP_DIRS = ["/var/tmp"];

async function makeHome() {
  const home = await mkdtemp(join(tmpdir(), "big-log-home-"));
  const done = join(home, "jobs", "done");
  await mkdir(done, { recursive: true });
  for (const { id, size } of DOWNLOADS) {
    const log = join(done, `${id}.log`);
    await writeFile(log, "");
    await truncate(log, size);
  }
  await grantHostUser(home);
  return {
    home,
    log: (id) => join(done, `${id}.log`),
    remove: () => rm(home, { recursive: true, force: true }),
  };
}

// Bytes on disk of the files below `dir` (not following links) changed
// since `since` (ms); files that vanish meanwhile count as nothing.
async function allocatedBelow(dir, since, depth = 3) {
  let total = 0;
  let entries;
  try {
    entries = await readdir(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const e of entries) {
    const path = join(dir, e.name);
    if (e.isDirectory() && depth > 0) total += await allocatedBelow(path, since, depth - 1);
    else if (e.isFile()) {
      const st = await stat(path).catch(() => null);
      if (st && st.mtimeMs >= since) total += st.blocks * 512;
    }
  }
  return total;
}

// The largest temporary file the server holds open, named or not, and
// what the temporary directories gained; the job log itself is left out.
async function tempUse({ serverPids, runDir, since, log }) {
  let largest = { allocated: 0 };
  for (const pid of [...serverPids, ...(await descendants(serverPids))]) {
    for (const f of await openFiles(pid)) {
      if (f.dev === log.dev && f.ino === log.ino) continue;
      if (f.allocated > largest.allocated) largest = f;
    }
  }
  let dirs = await allocatedBelow(runDir, since);
  for (const dir of SHARED_TEMP_DIRS) dirs += await allocatedBelow(dir, since, 0);
  return { largest, dirs };
}

async function checkSlowDownload({ port, pluginUrl, serverPids, runDir, headers, home, download }) {
  const { id, size } = download;
  const since = Date.now();
  const log = await stat(home.log(id));
  const worst = { largest: { allocated: 0 }, dirs: 0 };
  const plugins = new Set();
  const watch = async () => {
    for (const pid of await pluginPids(serverPids)) plugins.add(pid);
    const use = await tempUse({ serverPids, runDir, since, log });
    if (use.largest.allocated > worst.largest.allocated) worst.largest = use.largest;
    worst.dirs = Math.max(worst.dirs, use.dirs);
    // Stop early rather than fill the disk.
    assert.ok(use.largest.allocated <= TEMP_LIMIT, `the server keeps ${JSON.stringify(use.largest)}`);
    assert.ok(use.dirs <= TEMP_LIMIT, `temporary directories grew by ${use.dirs} bytes`);
  };
  const path = `${new URL(pluginUrl).pathname}?action=log&download=1&id=${id}`;
  const { head, received } = await slowGet({ port, path, headers: { ...headers, ...download.headers }, watch, everyMs: READ_EVERY_MS, forMs: READ_FOR_MS });
  const closed = Date.now();
  assert.match(head, /^HTTP\/1\.1 200 /);
  assert.match(head, new RegExp(`Content-Disposition: attachment; filename="${id}.log"`, "i"));
  assert.match(head, /Content-Type: text\/plain; charset=utf-8\r\n/i);
  // Sent as the program writes it, never compressed.
  assert.doesNotMatch(head.slice(0, head.indexOf("\r\n\r\n")), /Content-Encoding/i);
  assert.ok(received > 0 && received < size / 16, `${received} bytes taken`);
  assert.ok(plugins.size > 0, "the program was seen running during the download");

  let waited;
  for (;;) {
    const left = [];
    for (const pid of plugins) if (await alive(pid)) left.push(pid);
    waited = Date.now() - closed;
    if (!left.length) break;
    assert.ok(waited <= GONE_WITHIN_MS, `the program (${left}) still runs ${waited} ms after the client closed`);
    await sleep(20);
  }
  await watch();
  return { received, worst, waited };
}

const SERVERS = [
  {
    name: "the demo host (lighttpd, host/lighttpd.conf.in)",
    skip: false,
    start: async (home) => {
      const tools = await mkdtemp(join(tmpdir(), "no-tools-"));
      const host = await startHost({ runnerHome: home.home, toolsDir: tools });
      return {
        ...host,
        serverPids: [host.pid],
        headers: {},
        stop: async () => {
          await host.stop();
          await rm(tools, { recursive: true, force: true });
        },
      };
    },
  },
  ...HOST_KINDS.map((kind) => ({
    name: `${kind}, configured from host/examples`,
    skip: needs(missingPrograms(kind)),
    start: async (home) => {
      const host = await startExampleHost(kind, {
        runnerHome: home.home,
        toolsDir: home.home,
        password: PASSWORD,
      });
      return { ...host, serverPids: host.pids, headers: { "X-Bot-Password": PASSWORD } };
    },
  })),
];

for (const server of SERVERS) {
  describe(server.name, { skip: server.skip, timeout: 120000 }, () => {
    let home, host;
    before(async () => {
      home = await makeHome();
      host = await server.start(home);
    });
    after(async () => {
      await host?.stop();
      await home?.remove();
    });

    for (const download of DOWNLOADS) {
      test(`a slow client's download of ${download.name} is streamed, and the program ends when the client goes`, async (t) => {
        const { received, worst, waited } = await checkSlowDownload({ ...host, home, download });
        t.diagnostic(`taken ${received} bytes; the program gone ${waited} ms after the client closed`);
        t.diagnostic(`largest open file ${worst.largest.allocated} bytes (${worst.largest.path})`);
        t.diagnostic(`temporary directories grew by ${worst.dirs} bytes`);
      });
    }
  });
}
