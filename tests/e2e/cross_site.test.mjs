// The demo host (host/run-host, lighttpd) against other sites' pages acting
// through a visitor's browser: a form posted over plain HTTP, and a name of
// theirs pointed at the node (DNS rebinding). The example hosts get the same
// checks in example_hosts.test.mjs.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { needs } from "../lib/needs.mjs";
import { makeRunnerHome, missingRunner } from "../lib/runner.mjs";
import { ALLOWED_NAME, checkFormPost, checkHostNames, CROSS_SITE, FOREIGN_ORIGIN } from "./cross_site.mjs";
import { rawRequest } from "./http.mjs";

const skip = needs(missingRunner());
const PASSWORD = "Xs7passwd";

describe("the demo host without a password", { skip, timeout: 120000 }, () => {
  let runner, host;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({
      runnerHome: runner.home,
      toolsDir: process.env.RUNNER_BIN_DIR,
      extraEnv: { QZ_ALLOWED_HOSTS: ALLOWED_NAME },
    });
  });
  after(async () => {
    await host?.stop();
    await runner?.remove();
  });

  test("a request sent to a name the node does not know is refused, page and API", async () => {
    await checkHostNames(host.pluginUrl, runner.home);
  });

  test("another site's form posted over plain HTTP kills and bumps nothing", async () => {
    await checkFormPost(host.pluginUrl, runner.home);
  });

  test("the page keeps its address out of Referer headers", async () => {
    const res = await rawRequest(`${host.pluginUrl}?embed=1&theme=dark`);
    assert.equal(res.status, 200);
    assert.equal(res.headers["referrer-policy"], "no-referrer");
  });
});

describe("the demo host with a password", { skip, timeout: 120000 }, () => {
  let runner, host;
  before(async () => {
    runner = await makeRunnerHome();
    host = await startHost({ runnerHome: runner.home, toolsDir: process.env.RUNNER_BIN_DIR, password: PASSWORD });
  });
  after(async () => {
    await host?.stop();
    await runner?.remove();
  });

  test("the password guards, whatever name the request was sent to", async () => {
    const headers = { "X-Bot-Password": PASSWORD };
    const named = await rawRequest(`${host.pluginUrl}?action=jobs`, { host: `rebind.test:${host.port}`, headers });
    assert.equal(named.json?.ok, true, named.text);
    const without = await rawRequest(`${host.pluginUrl}?action=jobs`, { host: `rebind.test:${host.port}` });
    assert.equal(without.status, 401);
  });

  test("a kill from another origin is refused even with the password", async () => {
    await checkFormPost(host.pluginUrl, runner.home, {
      host: `127.0.0.1:${host.port}`,
      headers: { "X-Bot-Password": PASSWORD },
    });
    const res = await rawRequest(`${host.pluginUrl}?action=kill&id=any&pwd=${PASSWORD}`, {
      method: "POST",
      headers: { Origin: FOREIGN_ORIGIN },
    });
    assert.equal(res.status, 403);
    assert.equal(res.text, CROSS_SITE);
  });
});
