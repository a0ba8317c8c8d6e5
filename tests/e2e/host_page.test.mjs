// The host page at "/": the navigation built from the plugins' --meta
// answers, the frame address it gives the plugin, and the password prompt.
import assert from "node:assert/strict";
import { chmod, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import vm from "node:vm";

import { startHost } from "../lib/host.mjs";
import { HTML_TYPE, request } from "./http.mjs";

const PASSWORD = "a b&c+d%/é";

// The navigation entries as written by the page: route, title (the
// plugin's name), frame base and text (its description), all as markup.
function navEntries(html) {
  const re =
    /<a class="nav-item" href="\/plugins\/([^"]*)" data-plugin="([^"]*)" data-frame="([^"]*)" title="([^"]*)">([^<]*)<\/a>/g;
  return [...html.matchAll(re)].map((m) => ({
    route: m[1],
    plugin: m[2],
    frame: m[3],
    title: m[4],
    text: m[5],
  }));
}

// The page script's address rules, run outside a browser.
async function hostScript(host) {
  const res = await request(`${host.baseUrl}/host.js`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get("content-type"), /^text\/javascript/);
  const context = vm.createContext({ encodeURIComponent });
  vm.runInContext(res.text, context);
  return context;
}

async function writeScript(dir, name, body) {
  const path = join(dir, name);
  await writeFile(path, `#!/bin/sh\n${body}\n`);
  await chmod(path, 0o755);
  return path;
}

describe("host page without a password", { timeout: 120000 }, () => {
  let host, dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), "host-plugins-"));
    // Plugins with awkward answers: markup and quotes in the description, a
    // \u escape, an answer that is not JSON, and one without a name.
    const plugins = {
      odd: await writeScript(
        dir,
        "odd",
        `printf '%s\\n' '{"desc":"<b>\\"Q\\" & '"'"'s'"'"'</b> caf\\u00e9","name":"od<d>"}'`
      ),
      broken: await writeScript(dir, "broken", "echo 'this is not JSON'"),
      nameless: await writeScript(dir, "nameless", `echo '{"desc":"no name"}'`),
    };
    host = await startHost({ plugins });
  });
  after(async () => {
    await host?.stop();
    await rm(dir, { recursive: true, force: true });
  });

  test("is an HTML page with the host's title", async () => {
    const res = await request(`${host.baseUrl}/`);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), HTML_TYPE);
    assert.equal(res.headers.get("cache-control"), "no-store");
    assert.match(res.text, /<title>Node<\/title>/);
    assert.match(res.text, /<body data-need-password="0">/);
  });

  test("lists the plugins that answer --meta, escaped, in name order", async () => {
    const { text } = await request(`${host.baseUrl}/`);
    assert.deepEqual(navEntries(text), [
      {
        route: "odd",
        plugin: "odd",
        frame: "/plugins/odd?embed=1",
        title: "od&lt;d&gt;",
        text: "&lt;b&gt;&quot;Q&quot; &amp; &#39;s&#39;&lt;/b&gt; café",
      },
      {
        route: "runner",
        plugin: "runner",
        frame: "/plugins/runner?embed=1",
        title: "runner",
        text: "Runner jobs",
      },
    ]);
    assert.doesNotMatch(text, /not JSON|no name/);
  });

  test("the frame address carries embed and theme, and no password", async () => {
    const script = await hostScript(host);
    assert.equal(
      script.frameUrl("/plugins/runner?embed=1", "light", null),
      "/plugins/runner?embed=1&theme=light"
    );
    assert.equal(
      script.frameUrl("/plugins/runner?embed=1", "dark", null),
      "/plugins/runner?embed=1&theme=dark"
    );
    const { text } = await request(`${host.baseUrl}/`);
    const runner = navEntries(text).find((e) => e.route === "runner");
    const page = await request(host.baseUrl + script.frameUrl(runner.frame, "dark", null));
    assert.equal(page.status, 200);
    assert.equal(page.headers.get("content-type"), HTML_TYPE);
    // Embedded: the plugin leaves out its own way back to the host.
    assert.doesNotMatch(page.text, /Back to Bot/);
  });

  test("a plugin's address serves the program's answer, never the program", async () => {
    const runner = await request(host.pluginUrl);
    assert.equal(runner.headers.get("content-type"), HTML_TYPE);
    assert.match(runner.text, /Back to Bot/);
  });

  test("the host's own program is run, not handed out", async () => {
    const res = await request(`${host.baseUrl}/index.cgi`);
    assert.equal(res.headers.get("content-type"), HTML_TYPE);
    assert.doesNotMatch(res.text, /^#!/);
  });
});

describe("host page with a password", { timeout: 120000 }, () => {
  let host;
  before(async () => {
    host = await startHost({ password: PASSWORD, title: 'Node <7> "x"' });
  });
  after(() => host?.stop());

  test("asks for the password and does not reveal it", async () => {
    const res = await request(`${host.baseUrl}/`);
    assert.equal(res.status, 200);
    assert.match(res.text, /<body data-need-password="1">/);
    assert.match(res.text, /<form id="login"/);
    assert.match(res.text, /<title>Node &lt;7&gt; &quot;x&quot;<\/title>/);
    assert.ok(!res.text.includes(PASSWORD));
    assert.ok(!res.text.includes(encodeURIComponent(PASSWORD)));
  });

  test("the frame address adds the password, and the plugin accepts it", async () => {
    const script = await hostScript(host);
    const { text } = await request(`${host.baseUrl}/`);
    const [runner] = navEntries(text);
    const url = script.frameUrl(runner.frame, "light", PASSWORD);
    assert.equal(
      url,
      "/plugins/runner?embed=1&theme=light&pwd=a%20b%26c%2Bd%25%2F%C3%A9"
    );
    const page = await request(host.baseUrl + url);
    assert.equal(page.status, 200);
    assert.match(page.text, /Runner jobs/);
    // Without the password the same frame would be refused.
    const refused = await request(host.baseUrl + script.frameUrl(runner.frame, "light", null));
    assert.equal(refused.status, 401);
  });

  test("the password check the prompt uses tells right from wrong", async () => {
    const script = await hostScript(host);
    const base = "/plugins/runner?embed=1";
    assert.equal((await request(host.baseUrl + script.checkUrl(base, PASSWORD))).status, 200);
    assert.equal((await request(host.baseUrl + script.checkUrl(base, "a b"))).status, 401);
  });
});
