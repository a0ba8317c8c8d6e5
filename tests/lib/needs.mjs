// What a test needs from the machine that the test cannot provide itself
// (a web server, Prometheus, the stand-in runner's tools), and what becomes
// of the test when it is not there. No npm dependencies.
//
//   import { needs } from "../lib/needs.mjs";
//   const skip = needs(missingPrograms("nginx"), missingRunner());
//   describe("nginx", { skip }, () => { ... });
//
// needs(...lists) takes lists of what is missing, each item named as a
// user would install or set it ("nginx", "/etc/nginx", "RUNNER_BIN_DIR"),
// and gives the value for the tests' `skip` option:
//   - nothing missing: false, and the tests run;
//   - something missing: "missing: a, b", and the tests are skipped. Unless
//     PLUGIN_ALLOW_SKIPS=1 says such skips are expected, the file also gets
//     one failing test per missing item, "missing dependency: a", so that a
//     run on a machine that lacks a part fails and says which.
// Call it at a file's top level or in a suite that itself runs: the failing
// test is added where the call is.
import { test } from "node:test";

export const ALLOW_SKIPS = "PLUGIN_ALLOW_SKIPS";

export function skipsAllowed(env = process.env) {
  return env[ALLOW_SKIPS] === "1";
}

// What this file has already reported missing, so that each item fails once.
const reported = new Set();

export function needs(...lists) {
  const missing = [...new Set(lists.flat())];
  if (!missing.length) return false;
  const reason = `missing: ${missing.join(", ")}`;
  const allowed = skipsAllowed();
  for (const item of missing) {
    if (reported.has(item)) continue;
    reported.add(item);
    const name = `missing dependency: ${item}`;
    if (allowed) {
      test(name, { skip: `${ALLOW_SKIPS}=1` }, () => {});
    } else {
      test(name, () => {
        throw new Error(
          `${item} is missing, so the tests that need it did not run. Provide it ` +
            `(script/bootstrap installs the packages; ctest sets the variables), ` +
            `or set ${ALLOW_SKIPS}=1 where skipping them is expected.`,
        );
      });
    }
  }
  return reason;
}
