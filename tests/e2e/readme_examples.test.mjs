// The README shows each host configuration of host/examples/, and the
// Prometheus configuration, verbatim: the fenced block after the link to
// the file must be the file, byte for byte.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { EXAMPLES_DIR } from "../lib/example_hosts.mjs";

const readme = await readFile(join(EXAMPLES_DIR, "..", "..", "README.md"), "utf8");

for (const name of ["lighttpd.conf", "nginx.conf", "apache.conf", "prometheus.yml"]) {
  test(`README shows host/examples/${name} as it is`, async () => {
    const file = await readFile(join(EXAMPLES_DIR, name), "utf8");
    const link = `[\`host/examples/${name}\`](host/examples/${name}):\n\n`;
    const at = readme.indexOf(link);
    assert.ok(at >= 0, `the README links ${name} before its block`);
    const block = readme.slice(at + link.length).match(/^```[a-z]*\n([\s\S]*?)^```$/m);
    assert.ok(block && block.index === 0, `a fenced block follows the link to ${name}`);
    assert.equal(block[1], file);
  });
}
