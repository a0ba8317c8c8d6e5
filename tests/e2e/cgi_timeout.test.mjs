// A runner tool that hangs: the host's CGI timeout answers the request and
// stops the plugin, and the plugin takes the tool down with it.
import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { api, eventually } from "./http.mjs";

let dir, host;
before(async () => {
  dir = await mkdtemp(join(tmpdir(), "hanging-tool-"));
  const tool = join(dir, "kestrune-runner-top");
  // Prints nothing and never ends on its own; notes its pid and the
  // termination request.
  await writeFile(
    tool,
    `#!/bin/sh
echo $$ > "$MARK_DIR/pid"
trap 'echo term > "$MARK_DIR/term"; exit 143' TERM
while :; do sleep 1; done
`
  );
  await chmod(tool, 0o755);
  host = await startHost({ toolsDir: dir, cgiTimeout: 2, extraEnv: { MARK_DIR: dir } });
});
after(async () => {
  await host?.stop();
  await rm(dir, { recursive: true, force: true });
});

// Running, as opposed to gone or a zombie waiting for whoever adopted it.
async function alive(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

test("a silent tool gets 504 and SIGTERM, and does not outlive the request", { timeout: 90000 }, async () => {
  const res = await api(host, "action=jobs");
  assert.equal(res.status, 504);
  const pid = Number(await eventually(() => readFile(join(dir, "pid"), "utf8").catch(() => null), { what: "the tool's pid" }));
  assert.ok(pid > 0);
  await eventually(() => readFile(join(dir, "term"), "utf8").catch(() => null), {
    what: "the tool's SIGTERM",
  });
  await eventually(async () => !(await alive(pid)), { what: "the tool to exit" });
});
