// Checks, shared by the demo host's and the example hosts' tests, that a
// page of another site cannot act on a node through a visitor's browser:
// neither by posting a form to it over plain HTTP (where browsers send an
// Origin header but no Sec-Fetch-Site) nor by pointing a name of its own at
// the node (DNS rebinding: the request then names that site in Host). The
// requests are made as such a browser makes them, with rawRequest, which
// sets any Host header.
import assert from "node:assert/strict";

import { runnerJson } from "../lib/runner.mjs";
import { rawRequest } from "./http.mjs";

export const FOREIGN_ORIGIN = "http://evil.test:9901";
// The name a password-less node under test lists in QZ_ALLOWED_HOSTS.
export const ALLOWED_NAME = "node.test";

export const CROSS_SITE = '{"ok":false,"error":"cross-site request refused"}\n';
const HOST_REFUSED_JSON = '{"ok":false,"error":"host not allowed"}\n';
const HOST_REFUSED_PAGE = "host not allowed\n";

const runningJobs = async (home) =>
  (await runnerJson(home, ["top", "--once", "--output-json"])).jobs.filter((j) => j.state === "running");
const stateOf = async (home, id) =>
  (await runnerJson(home, ["top", "--once", "--output-json"])).jobs.find((j) => j.id === id)?.state;

// A password-less node (QZ_ALLOWED_HOSTS = ALLOWED_NAME) answers a request
// by the name it was sent to: page, API and kill alike.
export async function checkHostNames(pluginUrl, home) {
  const port = new URL(pluginUrl).port;
  const [target] = await runningJobs(home);
  assert.ok(target, "a running job");
  const cases = [
    { host: `rebind.test:${port}`, ok: false },
    { host: "rebind.test", ok: false },
    { host: `localhost.rebind.test:${port}`, ok: false },
    { host: `${ALLOWED_NAME}.evil.test:${port}`, ok: false },
    { host: `127.0.0.1:${port}`, ok: true },
    { host: `localhost:${port}`, ok: true },
    { host: `runner.localhost:${port}`, ok: true },
    { host: `[::1]:${port}`, ok: true },
    { host: `${ALLOWED_NAME}:${port}`, ok: true },
    // HTTP/1.0 without a Host header is no browser's.
    { host: null, ok: true },
  ];
  for (const c of cases) {
    const what = `Host: ${c.host ?? "(none)"}`;
    const page = await rawRequest(`${pluginUrl}?embed=1`, { host: c.host });
    const jobs = await rawRequest(`${pluginUrl}?action=jobs`, { host: c.host });
    const log = await rawRequest(`${pluginUrl}?action=log&view=log&id=${target.id}`, { host: c.host });
    if (c.ok) {
      assert.equal(page.status, 200, what);
      assert.match(page.text, /Runner jobs/, what);
      assert.equal(jobs.json?.ok, true, `${what}: ${jobs.text}`);
      assert.equal(log.json?.ok, true, `${what}: ${log.text}`);
    } else {
      assert.equal(page.status, 403, what);
      assert.match(page.headers["content-type"], /^text\/plain/, what);
      assert.equal(page.text, HOST_REFUSED_PAGE, what);
      for (const res of [jobs, log]) {
        assert.equal(res.status, 403, what);
        assert.equal(res.text, HOST_REFUSED_JSON, what);
      }
      // A kill sent under a foreign name never reaches the runner.
      const kill = await rawRequest(`${pluginUrl}?action=kill&id=${target.id}`, {
        method: "POST",
        host: c.host,
        headers: { Origin: `http://${c.host}` },
      });
      assert.equal(kill.status, 403, what);
      assert.equal(kill.text, HOST_REFUSED_JSON, what);
    }
  }
  assert.equal(await stateOf(home, target.id), "running");
}

// A form of another site posted to the node by the visitor's browser, over
// plain HTTP to the name the node is reached by: refused for kill and jump
// (the job stays as it was); the node's own pages and scripts go on. The
// form has no named fields, so its body is empty: the program never reads
// a body, and Apache's mod_cgid sometimes loses the answer of a program
// that left one unread.
export async function checkFormPost(pluginUrl, home, { host, headers = {} } = {}) {
  host ??= `${ALLOWED_NAME}:${new URL(pluginUrl).port}`;
  const [target, spare] = await runningJobs(home);
  assert.ok(spare, "two running jobs");
  const form = (action, origin) =>
    rawRequest(`${pluginUrl}?action=${action}&id=${target.id}&priority=1`, {
      method: "POST",
      host,
      headers: {
        ...headers,
        "Content-Type": "application/x-www-form-urlencoded",
        ...(origin ? { Origin: origin } : {}),
      },
    });
  const [name, port = "80"] = host.split(/:(?=\d+$)/);
  // Another site, an opaque origin, a name that only starts like the
  // node's, the node's name on another port.
  const foreign = [FOREIGN_ORIGIN, "null", `http://${name}.evil.test:${port}`, `http://${name}:${Number(port) + 1}`];
  for (const action of ["kill", "jump"]) {
    for (const origin of foreign) {
      const res = await form(action, origin);
      assert.equal(res.status, 403, `${action} from ${origin}: ${res.text}`);
      assert.equal(res.text, CROSS_SITE, `${action} from ${origin}`);
    }
  }
  assert.equal(await stateOf(home, target.id), "running");
  // The node's own page, and a script that sends no Origin.
  const own = await form("kill", `http://${host}`);
  assert.equal(own.status, 200, own.text);
  assert.equal(own.json?.ok, true, own.text);
  assert.equal(await stateOf(home, target.id), "killed");
  const script = await rawRequest(`${pluginUrl}?action=kill&id=${spare.id}`, { method: "POST", host, headers });
  assert.equal(script.json?.ok, true, script.text);
  assert.equal(await stateOf(home, spare.id), "killed");
}
