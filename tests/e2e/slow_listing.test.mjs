// A listing far larger than a real one (a runner tool printing 200 MB as
// fast as it can), asked for by a client that takes at most 10 KiB a second,
// through each of the README's host configurations: no server keeps more
// than 64 MiB of it in a temporary file, and the program and its tool are
// gone by the program's deadline (QZ_TOOL_TIMEOUT) and the tool's grace,
// however slowly the client reads. Then the lighttpd rule of what is held
// whole (to be compressed) and what streams, in the example and in the
// demo host: a download is an answer to download=1, not any query that
// names a download.
import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { gunzipSync } from "node:zlib";

import { grantHostUser, HOST_KINDS, missingPrograms, startExampleHost } from "../lib/example_hosts.mjs";
import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { alive, descendants, exeOf, openFiles, pluginPids } from "../lib/procs.mjs";
import { rawGet, slowGet } from "./http.mjs";

const PASSWORD = "Sl0wList";
const auth = { "X-Bot-Password": PASSWORD };
const LISTING_BYTES = 200 * 1024 * 1024;
// The most of one answer a server may keep in a temporary file.
const TEMP_LIMIT = 64 * 1024 * 1024;
// The program's deadline on its tool (seconds), and how long after it the
// program and the tool may still be seen: the tool's grace (1 s; this one
// ends on SIGTERM at once) and room for a loaded machine.
const TOOL_TIMEOUT = 2;
const GONE_BY_MS = TOOL_TIMEOUT * 1000 + 3000;
// How the client reads: what it takes each time, and how often.
const READ_BYTES = 1024;
const READ_EVERY_MS = 100;
// How long the client keeps reading: well past GONE_BY_MS.
const READ_FOR_MS = GONE_BY_MS + 2000;

// A listing tool that notes its pid and prints LISTING_BYTES at once.
async function makeTools() {
  const dir = await mkdtemp(join(tmpdir(), "slow-listing-"));
  await chmod(dir, 0o755);
  const marks = join(dir, "marks");
  await mkdir(marks);
  const home = join(dir, "home");
  await mkdir(join(home, "jobs", "done"), { recursive: true });
  // Larger than the server reads at once: a download that streams cannot
  // have been read whole (and its length known) before its head is sent.
  await writeFile(join(home, "jobs", "done", "j1.log"), "line one\n".repeat(1 << 20));
  const top = join(dir, "kestrune-runner-top");
  await writeFile(top, `#!/bin/sh\necho $$ > '${marks}/top.pid'\nexec head -c ${LISTING_BYTES} /dev/zero\n`);
  await chmod(top, 0o755);
  await grantHostUser(dir);
  return {
    dir,
    home,
    toolPid: async () => Number(await readFile(join(marks, "top.pid"), "utf8").catch(() => "0")),
    clear: () => rm(join(marks, "top.pid"), { force: true }),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

// Bytes on disk of the files below `dir` (not following links).
async function allocatedBelow(dir, depth = 3) {
  let total = 0;
  let entries;
  try {
    entries = await readdir(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  for (const e of entries) {
    const path = join(dir, e.name);
    if (e.isDirectory() && depth > 0) total += await allocatedBelow(path, depth - 1);
    else if (e.isFile()) total += ((await stat(path).catch(() => null))?.blocks ?? 0) * 512;
  }
  return total;
}

// The largest file a server process holds open (named or not), and what
// its run directory holds beyond `base` bytes (nginx's fastcgi_temp_path,
// lighttpd's server.upload-dirs are there); the server's resident memory
// besides.
async function serverUse(host, skip, base) {
  let largest = 0;
  let rss = 0;
  for (const pid of [...host.pids, ...(await descendants(host.pids))]) {
    if (skip.has(pid)) continue;
    for (const f of await openFiles(pid)) largest = Math.max(largest, f.allocated);
    const status = await readFile(`/proc/${pid}/status`, "utf8").catch(() => "");
    rss += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0) * 1024;
  }
  return { largest, dirs: (await allocatedBelow(host.runDir)) - base, rss };
}

for (const kind of HOST_KINDS) {
  describe(`${kind}, configured from host/examples`, { skip: needs(missingPrograms(kind)), timeout: 120000 }, () => {
    let tools, host;
    before(async () => {
      tools = await makeTools();
      host = await startExampleHost(kind, {
        runnerHome: tools.home,
        toolsDir: tools.dir,
        password: PASSWORD,
        toolTimeout: TOOL_TIMEOUT,
      });
    });
    after(async () => {
      await host?.stop();
      await tools?.remove();
    });

    test("a slow client of a 200 MB listing: at most 64 MiB of it in a temporary file, and the program and its tool gone by the deadline", async (t) => {
      await tools.clear();
      const plugins = new Set();
      let tool = 0;
      const worst = { largest: 0, dirs: 0, rss: 0 };
      const lastSeen = { plugin: 0, tool: 0 };
      const base = await allocatedBelow(host.runDir);
      const watch = async (elapsed) => {
        for (const pid of await pluginPids(host.pids)) plugins.add(pid);
        tool ||= await tools.toolPid();
        for (const pid of plugins) if (await alive(pid)) lastSeen.plugin = elapsed;
        if (tool && (await alive(tool))) lastSeen.tool = elapsed;
        const use = await serverUse(host, new Set([...plugins, tool]), base);
        for (const k of Object.keys(worst)) worst[k] = Math.max(worst[k], use[k]);
        // Stop early rather than fill the disk.
        assert.ok(use.largest <= TEMP_LIMIT, `the server holds a file of ${use.largest} bytes`);
        assert.ok(use.dirs <= TEMP_LIMIT, `its temporary directories hold ${use.dirs} bytes`);
      };
      const { head, received } = await slowGet({ port: host.port, path: "/plugins/runner?action=jobs", headers: auth, watch, readBytes: READ_BYTES, everyMs: READ_EVERY_MS, forMs: READ_FOR_MS });
      assert.match(head, /^HTTP\/1\.1 200 /);
      assert.ok(plugins.size > 0, "the program was seen running");
      assert.ok(tool > 0, "the tool ran");
      t.diagnostic(`taken ${received} bytes in ${READ_FOR_MS} ms`);
      t.diagnostic(`program last seen at ${lastSeen.plugin} ms, tool at ${lastSeen.tool} ms (deadline ${TOOL_TIMEOUT * 1000} ms)`);
      t.diagnostic(`largest open file ${worst.largest} bytes, run directory grown by ${worst.dirs} bytes, server memory up to ${worst.rss} bytes`);
      assert.ok(lastSeen.plugin <= GONE_BY_MS, `the program still ran ${lastSeen.plugin} ms after the request`);
      assert.ok(lastSeen.tool <= GONE_BY_MS, `the tool still ran ${lastSeen.tool} ms after the request`);
      for (const pid of plugins) assert.equal(await alive(pid), false, `program ${pid}`);
      assert.equal(await alive(tool), false, `tool ${tool}`);
    });
  });
}

// What lighttpd holds whole before sending (its length known, compressed
// for a client that takes gzip where the type is compressed at all) and
// what it streams (chunked, as written). `listings`: how a listing goes.
function lighttpdRule(listings) {
  return [
    { query: "embed=1", held: true },
    { query: "action=log&id=j1", held: true },
    { query: "action=log&id=j1&x=download", held: true },
    { query: "action=log&id=j1&download=0&download=1", held: true },
    { query: "action=log&id=j1&download=1", held: false },
    { query: "action=log&id=j1&download=%31", held: false },
    { query: "action=log&download=1&id=j1", held: false },
    { query: "action=jobs", held: listings === "held" },
    { query: "action=jobs&x=download", held: listings === "held" },
  ];
}

const SMALL_LISTING = JSON.stringify({ ok: true, jobs: [{ id: "j1", state: "done", repo: "x".repeat(2000) }] }) + "\n";

async function checkRule(host, tools, cases) {
  const top = join(tools.dir, "kestrune-runner-top");
  // The listing comes in two parts with a pause between: a listing that
  // streams has its head sent before the tool is done, so no length is
  // known; one held whole has it.
  const half = SMALL_LISTING.length >> 1;
  await writeFile(
    top,
    `#!/bin/sh\nprintf '%s' '${SMALL_LISTING.slice(0, half)}'\nsleep 0.5\nprintf '%s' '${SMALL_LISTING.slice(half)}'\n`,
  );
  for (const c of cases) {
    const res = await rawGet(`${host.pluginUrl}?${c.query}`, { ...auth, "Accept-Encoding": "gzip" });
    assert.equal(res.status, 200, c.query);
    const held = res.headers["transfer-encoding"] !== "chunked" && res.headers["content-length"] !== undefined;
    assert.equal(held, c.held, `${c.query}: ${JSON.stringify(res.headers)}`);
    const type = res.headers["content-type"];
    const compressible = /^(application\/json|text\/html)/.test(type);
    assert.equal(res.headers["content-encoding"], c.held && compressible ? "gzip" : undefined, c.query);
    const body = res.headers["content-encoding"] ? gunzipSync(res.body) : res.body;
    if (c.query.startsWith("action=jobs")) assert.equal(body.toString("utf8"), SMALL_LISTING, c.query);
    if (/download=(1|%31)(&|$)/.test(c.query) && !c.query.includes("download=0")) {
      assert.match(type, /^text\/plain/, c.query);
    }
  }
}

describe("lighttpd: what is held whole and compressed, and what streams", () => {
  const servers = [
    {
      name: "host/examples/lighttpd.conf: a download, a listing and a tool's result stream",
      skip: needs(missingPrograms("lighttpd")),
      start: (tools) => startExampleHost("lighttpd", { runnerHome: tools.home, toolsDir: tools.dir, password: PASSWORD }),
      listings: "streamed",
    },
    {
      name: "the demo host (host/lighttpd.conf.in): only a download streams",
      skip: false,
      start: (tools) => startHost({ runnerHome: tools.home, toolsDir: tools.dir, password: PASSWORD }),
      listings: "held",
    },
  ];
  for (const server of servers) {
    describe(server.name, { skip: server.skip, timeout: 60000 }, () => {
      let tools, host;
      before(async () => {
        tools = await makeTools();
        host = await server.start(tools);
      });
      after(async () => {
        await host?.stop();
        await tools?.remove();
      });
      test("download=1 (the first download parameter) streams; a query that only names a download does not", () =>
        checkRule(host, tools, lighttpdRule(server.listings)));
    });
  }
});
