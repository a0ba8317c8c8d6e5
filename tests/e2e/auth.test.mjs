// The node password as the plugin sees it through the host: lighttpd must
// hand BOT_PASSWORD to the plugin and forward X-Bot-Password and
// Authorization as HTTP_X_BOT_PASSWORD and HTTP_AUTHORIZATION.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { startHost } from "../lib/host.mjs";
import { api, HTML_TYPE, JSON_TYPE, request } from "./http.mjs";

const PASSWORD = "open sesame";
const REFUSAL = '{"ok":false,"error":"invalid node password"}\n';

describe("with BOT_PASSWORD set", { timeout: 120000 }, () => {
  let host;
  before(async () => {
    host = await startHost({ password: PASSWORD });
  });
  after(() => host?.stop());

  test("a request without credentials gets exactly the 401 answer", async () => {
    const res = await api(host, "action=info");
    assert.equal(res.status, 401);
    assert.equal(res.headers.get("content-type"), JSON_TYPE);
    assert.equal(res.headers.get("cache-control"), "no-store");
    assert.equal(res.headers.get("x-content-type-options"), "nosniff");
    assert.equal(res.text, REFUSAL);
  });

  test("the page is refused too", async () => {
    const res = await request(`${host.pluginUrl}?embed=1`);
    assert.equal(res.status, 401);
    assert.equal(res.text, REFUSAL);
  });

  const cases = [
    { name: "right X-Bot-Password", headers: { "X-Bot-Password": PASSWORD }, ok: true },
    { name: "right bearer token", headers: { Authorization: `Bearer ${PASSWORD}` }, ok: true },
    {
      name: "bearer token after several spaces",
      headers: { Authorization: `Bearer    ${PASSWORD}` },
      ok: true,
    },
    {
      name: "wrong X-Bot-Password, right bearer token",
      headers: { "X-Bot-Password": "nope", Authorization: `Bearer ${PASSWORD}` },
      ok: true,
    },
    { name: "pwd parameter, %20", query: "&pwd=open%20sesame", ok: true },
    { name: "pwd parameter, +", query: "&pwd=open+sesame", ok: true },
    { name: "wrong X-Bot-Password", headers: { "X-Bot-Password": "open" }, ok: false },
    { name: "lower-case bearer", headers: { Authorization: `bearer ${PASSWORD}` }, ok: false },
    {
      name: "basic credentials",
      headers: { Authorization: `Basic ${Buffer.from(`u:${PASSWORD}`).toString("base64")}` },
      ok: false,
    },
    { name: "wrong pwd parameter", query: "&pwd=open", ok: false },
  ];
  for (const c of cases) {
    test(`${c.name}: ${c.ok ? "200" : "401"}`, async () => {
      const res = await api(host, `action=info${c.query ?? ""}`, { headers: c.headers ?? {} });
      if (c.ok) {
        assert.equal(res.status, 200, res.text);
        assert.equal(res.json?.ok, true, res.text);
        assert.equal(res.json.plugin, "plugin_runner");
      } else {
        assert.equal(res.status, 401);
        assert.equal(res.text, REFUSAL);
      }
    });
  }

  test("a POST carries the password in a header just as well", async () => {
    const res = await api(host, "action=kill&id=..", {
      method: "POST",
      headers: { Authorization: `Bearer ${PASSWORD}` },
    });
    assert.equal(res.status, 200);
    assert.equal(res.text, '{"ok":false,"error":"bad id"}\n');
  });

  test("the page opens with the password", async () => {
    const res = await request(`${host.pluginUrl}?embed=1&pwd=open%20sesame`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), HTML_TYPE);
    assert.match(res.text, /Runner jobs/);
  });
});

describe("without a password", { timeout: 120000 }, () => {
  for (const password of [undefined, ""]) {
    test(`BOT_PASSWORD ${password === undefined ? "unset" : "empty"}: no credentials needed`, async () => {
      const host = await startHost({ password });
      try {
        const res = await api(host, "action=info");
        assert.equal(res.status, 200);
        assert.equal(res.json?.ok, true);
      } finally {
        await host.stop();
      }
    });
  }
});
