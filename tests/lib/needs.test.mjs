// needs() (needs.mjs) in a file of its own, run with and without
// PLUGIN_ALLOW_SKIPS: what is missing fails the file once per item, unless
// skips are allowed; with nothing missing the tests run.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";

const run = promisify(execFile);
const NEEDS = new URL("./needs.mjs", import.meta.url).href;

// A test file whose one test needs `first`, then `second`.
const file = (first, second) => `
import { test } from "node:test";
import { needs } from ${JSON.stringify(NEEDS)};
test("uses it", { skip: needs(${JSON.stringify(first)}) }, () => {});
test("uses it again", { skip: needs(${JSON.stringify(second)}) }, () => {});
`;

async function runFile(source, allow) {
  const env = { PATH: process.env.PATH };
  if (allow !== undefined) env.PLUGIN_ALLOW_SKIPS = allow;
  try {
    const { stdout } = await run(
      process.execPath,
      ["--test-reporter=tap", "--input-type=module", "-e", source],
      { env, timeout: 30000 },
    );
    return { code: 0, out: stdout };
  } catch (e) {
    return { code: e.code, out: `${e.stdout}${e.stderr}` };
  }
}

const CASES = [
  {
    what: "nothing missing: the tests run",
    first: [],
    second: [],
    allow: undefined,
    code: 0,
    lines: [/^ok 1 - uses it$/m, /^ok 2 - uses it again$/m],
  },
  {
    what: "missing, skips not allowed: one failure per item, the tests skipped",
    first: ["nginx", "fcgiwrap"],
    second: ["nginx"],
    allow: undefined,
    code: 1,
    lines: [
      /^not ok 1 - missing dependency: nginx$/m,
      /^not ok 2 - missing dependency: fcgiwrap$/m,
      /^ok 3 - uses it # SKIP missing: nginx, fcgiwrap$/m,
      /^ok 4 - uses it again # SKIP missing: nginx$/m,
      /nginx is missing, so the tests that need it did not run/,
      /^# fail 2$/m,
    ],
  },
  {
    what: "only 1 allows skips",
    first: ["prometheus"],
    second: [],
    allow: "0",
    code: 1,
    lines: [/^not ok 1 - missing dependency: prometheus$/m, /^ok 3 - uses it again$/m],
  },
  {
    what: "missing, skips allowed: skipped, and marked",
    first: ["nginx", "fcgiwrap"],
    second: ["nginx"],
    allow: "1",
    code: 0,
    lines: [
      /^ok 1 - missing dependency: nginx # SKIP PLUGIN_ALLOW_SKIPS=1$/m,
      /^ok 2 - missing dependency: fcgiwrap # SKIP PLUGIN_ALLOW_SKIPS=1$/m,
      /^ok 3 - uses it # SKIP missing: nginx, fcgiwrap$/m,
      /^ok 4 - uses it again # SKIP missing: nginx$/m,
      /^# fail 0$/m,
    ],
  },
];

test("needs: what is missing fails the file unless skips are allowed", async () => {
  for (const c of CASES) {
    const { code, out } = await runFile(file(c.first, c.second), c.allow);
    assert.equal(code, c.code, `${c.what}\n${out}`);
    for (const line of c.lines) assert.match(out, line, `${c.what}\n${out}`);
  }
});
