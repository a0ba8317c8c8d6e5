// Following, paging back through and downloading a job's log through the
// host, over the stand-in runner's sample home (its big log is 5 MiB).
import assert from "node:assert/strict";
import { appendFile, readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner, runnerBinDir, runnerJson } from "../lib/runner.mjs";
import { api, JSON_TYPE } from "./http.mjs";

const skip = needs(missingRunner());
const WINDOW = 262144;

describe("log windows by offset, and downloads", { skip, timeout: 180000 }, () => {
  let runner, host, big, file;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({ runnerHome: runner.home, toolsDir: runnerBinDir() });
    // The biggest log of the sample.
    const { jobs } = await runnerJson(runner.home, ["top", "--once", "--output-json"]);
    let size = -1;
    for (const job of jobs.filter((j) => j.state !== "queue")) {
      const res = await api(host, `action=log&id=${job.id}`);
      if (res.json.state && res.json.bytes > size) [big, size] = [res.json, res.json.bytes];
    }
    assert.ok(size > 1024 * 1024, `the sample's biggest log has ${size} bytes`);
    file = join(runner.home, "jobs", big.state, `${big.id}.log`);
  });
  after(async () => {
    await host?.stop();
    await runner?.remove();
  });

  test("paging back with before= from the tail gives the whole log, in order", async () => {
    const whole = await readFile(file);
    let res = await api(host, `action=log&id=${big.id}&from=${whole.length + 1}`);
    assert.equal(res.json.end, whole.length);
    assert.ok(res.json.start >= whole.length - WINDOW);
    const parts = [res.json.text];
    while (res.json.start > 0) {
      res = await api(host, `action=log&id=${big.id}&before=${res.json.start}`);
      assert.equal(res.status, 200);
      assert.ok(Buffer.byteLength(res.json.text) <= WINDOW);
      parts.unshift(res.json.text);
    }
    assert.equal(res.json.truncated, false);
    // Every window starts and ends on whole characters, so the pieces join
    // back into the file byte for byte.
    assert.ok(Buffer.from(parts.join("")).equals(whole));
  });

  test("following with from= gets each appended byte once", async () => {
    let res = await api(host, `action=log&id=${big.id}&from=0`);
    let end = res.json.end;
    const got = [];
    // A 3-byte character written in two steps arrives whole with the second.
    for (const chunk of ["step \xe2\x82", "\xac done\n", "", "\x1b[32mok\x1b[0m\n"]) {
      if (chunk) await appendFile(file, Buffer.from(chunk, "latin1"));
      res = await api(host, `action=log&id=${big.id}&from=${end}`);
      assert.equal(res.json.start, end);
      got.push(res.json.text);
      end = res.json.end;
    }
    assert.deepEqual(got, ["step ", "\u20ac done\n", "", "\x1b[32mok\x1b[0m\n"]);
    assert.equal(end, (await readFile(file)).length);
  });

  test("download=1 is the file as it is, as an attachment", async () => {
    const res = await fetch(`${host.pluginUrl}?action=log&id=${big.id}&download=1`, {
      signal: AbortSignal.timeout(60000),
    });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), "text/plain; charset=utf-8");
    assert.equal(res.headers.get("content-disposition"), `attachment; filename="${big.id}.log"`);
    assert.equal(res.headers.get("cache-control"), "no-store");
    assert.equal(res.headers.get("x-content-type-options"), "nosniff");
    const body = Buffer.from(await res.arrayBuffer());
    assert.ok(body.equals(await readFile(file)));
  });

  test("download of a job without a log is a 404 with the no-file answer", async () => {
    const res = await api(host, "action=log&id=no-such-job&download=1");
    assert.equal(res.status, 404);
    assert.equal(res.headers.get("content-type"), JSON_TYPE);
    assert.equal(res.text, '{"ok":true,"id":"no-such-job","state":null,"text":""}\n');
  });
});
