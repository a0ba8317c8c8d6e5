// What a page of another site can do with the node through the user's
// browser: frame the plugin (refused unless the host allows it) or post
// a kill to it (refused); and the plugin framed by its own host works
// under its Content-Security-Policy.
//
// 127.0.0.1 on two ports is one site (ports do not count), so the other
// site is evil.test, mapped to 127.0.0.1 inside Chromium, served by a
// small server of the test's own.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { takeCspViolations, until, useRig } from './lib/fixture.mjs';

const PASSWORD = 'node pw';
const jobs = {
  ok: true,
  jobs: [{ id: 'j1', state: 'running', agent: 'build', repo: 'r', priority: 5, duration_s: 12 }],
  counts: { running: 1 },
};

// The other site's server: `pages` maps a path to the HTML it answers.
async function startEvil() {
  const pages = new Map();
  const server = http.createServer((req, res) => {
    const html = pages.get(new URL(req.url, 'http://x').pathname);
    res.writeHead(html ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    pages,
    origin: `http://evil.test:${port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

const browserArgs = ['--host-resolver-rules=MAP evil.test 127.0.0.1'];
// The plugin's address as another site would write it: its own origin
// must not be evil.test, or the request would be same-site.
const framePage = (src) => `<!doctype html><title>evil</title><iframe id="f" src="${src}"></iframe>`;

describe('the page in its own host', () => {
  const rig = useRig({ start: { password: PASSWORD }, ready: () => rig.setJobs(jobs) });

  test('framed by the host on the same origin: jobs load and kill works', { timeout: 60000 }, async () => {
    const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
    try {
      const page = await ctx.newPage();
      await page.goto(`${rig.host.baseUrl}/`);
      await page.locator('#login input[type=password]').fill(PASSWORD);
      await page.locator('#login button, #login [type=submit]').first().click();
      const frameEl = await until(() => page.$('iframe'), 'the plugin frame');
      const frame = await until(() => frameEl.contentFrame(), 'the frame to load');
      await until(() => frame.$('#rows tr.row[data-id="j1"]'), 'the job rows');
      // The theme exchange with the host runs under the policy too.
      await until(async () => ['light', 'dark'].includes(await frame.evaluate(() => document.documentElement.dataset.theme)), 'a theme');
      await frame.click('#rows tr.row[data-id="j1"]');
      page.once('dialog', (d) => d.accept());
      await frame.click('#kill');
      await until(() => rig.calls().includes('kill j1 --output-json'), 'the kill tool call');
    } finally {
      await ctx.close();
    }
  });

  test('the violation watch of the rig catches what the policy blocks', async () => {
    const ctx = await rig.browser.newContext();
    try {
      const page = await ctx.newPage();
      await page.goto(rig.pageUrl(`pwd=${encodeURIComponent(PASSWORD)}`));
      await page.evaluate(() => {
        const s = document.createElement('script');
        s.textContent = 'window.__ran = 1';
        document.head.append(s);
      });
      const seen = await until(() => {
        const v = takeCspViolations();
        return v.length ? v : null;
      }, 'the violation report');
      assert.equal(seen[0].directive, 'script-src-elem');
      assert.equal(await page.evaluate(() => window.__ran), undefined);
    } finally {
      await ctx.close();
    }
  });
});

describe('another site', () => {
  let evil;
  before(async () => {
    evil = await startEvil();
  });
  // No password: the node a rebinding or cross-site page would aim at.
  const rig = useRig({ start: { browserArgs }, ready: () => rig.setJobs(jobs) });
  after(() => evil?.stop());

  test('cannot frame the page', { timeout: 60000 }, async () => {
    evil.pages.set('/frame', framePage(rig.pageUrl('embed=1')));
    const ctx = await rig.browser.newContext();
    try {
      const page = await ctx.newPage();
      const console = [];
      page.on('console', (m) => console.push(m.text()));
      const api = [];
      page.on('request', (r) => r.url().includes('action=') && api.push(r.url()));
      const framed = page.waitForResponse((r) => r.url().startsWith(rig.pageUrl()));
      await page.goto(`${evil.origin}/frame`);
      assert.equal((await framed).status(), 200);
      await until(() => console.some((t) => /frame-ancestors/.test(t)), 'the refusal in the console');
      const frame = await (await page.$('#f')).contentFrame();
      assert.equal(await frame.$('#rows'), null, 'nothing of the page is shown');
      assert.deepEqual(api, [], 'no script of the page ran');
    } finally {
      await ctx.close();
    }
  });

  test('cannot kill a job with a posted form', { timeout: 60000 }, async () => {
    evil.pages.set(
      '/post',
      `<!doctype html><title>evil</title>
<form id="f" method="post" action="${rig.pageUrl('action=kill&id=j1')}"></form>
<script>document.getElementById('f').submit()</script>`,
    );
    rig.clearCalls();
    const ctx = await rig.browser.newContext();
    try {
      const page = await ctx.newPage();
      const answer = page.waitForResponse((r) => r.url().startsWith(rig.pageUrl()));
      await page.goto(`${evil.origin}/post`);
      const res = await answer;
      assert.equal(res.request().method(), 'POST');
      assert.equal((await res.request().allHeaders())['sec-fetch-site'], 'cross-site');
      assert.equal(res.status(), 403);
      assert.deepEqual(await res.json(), { ok: false, error: 'cross-site request refused' });
      assert.deepEqual(rig.calls(), [], 'no tool ran');
    } finally {
      await ctx.close();
    }
  });
});

describe('a host that allows another site to frame the page', () => {
  let evil;
  before(async () => {
    evil = await startEvil();
  });
  const rig = useRig({
    start: () => ({ browserArgs, extraEnv: { QZ_FRAME_ANCESTORS: evil.origin } }),
    ready: () => rig.setJobs(jobs),
  });
  after(() => evil?.stop());

  test('has the page shown in that site', { timeout: 60000 }, async () => {
    evil.pages.set('/frame', framePage(rig.pageUrl('embed=1')));
    const ctx = await rig.browser.newContext();
    try {
      const page = await ctx.newPage();
      await page.goto(`${evil.origin}/frame`);
      const frame = await until(() => page.$('#f').then((f) => f.contentFrame()), 'the frame');
      await until(() => frame.$('#rows tr.row[data-id="j1"]'), 'the job rows');
    } finally {
      await ctx.close();
    }
  });
});
