// Shared rig of the browser tests: the real host serving the plugin, stub
// runner tools whose output each test controls, and headless Chromium.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { startHost } from '../../lib/host.mjs';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../lib/chromium.mjs';

export const pluginBinary = process.env.PLUGIN_BINARY;
if (!pluginBinary) throw new Error('PLUGIN_BINARY must name the built plugin_runner');


// Content-Security-Policy violations seen by any page or frame opened
// through launchBrowser. Every test fails when one happened during it
// (the page must live with its own policy); a test that provokes them on
// purpose takes them with takeCspViolations().
const cspViolations = [];

export function takeCspViolations() {
  return cspViolations.splice(0);
}

if (process.env.NODE_TEST_CONTEXT) {
  afterEach(() => {
    const seen = takeCspViolations();
    if (seen.length) throw new Error(`Content-Security-Policy violations: ${JSON.stringify(seen, null, 1)}`);
  });
}

function reportCspViolations() {
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolation?.({
      page: e.documentURI,
      directive: e.effectiveDirective,
      blocked: e.blockedURI,
      sample: e.sample,
    });
  });
}

// The page hands its modules' exports to a script that asks before it
// starts (window.__runnerPage, read live): tests read the page's state
// and call its parts as `__runnerPage.name`.
function askForPageParts() {
  window.__runnerPage = {};
}

async function watchCsp(context) {
  await context.exposeBinding('__cspViolation', (_source, v) => {
    cspViolations.push(v);
  });
  await context.addInitScript(reportCspViolations);
  await context.addInitScript(askForPageParts);
  return context;
}

// `extraArgs`: more Chromium switches for a test that needs them.
export async function launchBrowser({ extraArgs = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    timeout: 60000,
  });
  const newContext = browser.newContext.bind(browser);
  const newPage = browser.newPage.bind(browser);
  browser.newContext = async (options) => watchCsp(await newContext(options));
  browser.newPage = async (options) => {
    const page = await newPage(options);
    await watchCsp(page.context());
    return page;
  };
  return browser;
}

// Stub tools. The listing tool prints the file the test last wrote (or
// nothing, when the file is empty); kill and jump append their arguments to
// calls.log so a test can check the exact command the plugin ran.
function writeTools(toolsDir, stateDir) {
  const tool = (name, body) => {
    const file = path.join(toolsDir, name);
    fs.writeFileSync(file, `#!/bin/sh\n${body}\n`);
    fs.chmodSync(file, 0o755);
  };
  tool('kestrune-runner-top', `cat '${stateDir}/jobs.json'`);
  tool('kestrune-runner-kill', `echo "kill $*" >> '${stateDir}/calls.log'\necho '{"ok":true}'`);
  tool('kestrune-runner-jump', `echo "jump $*" >> '${stateDir}/calls.log'\necho '{"ok":true}'`);
}

export class Rig {
  // extraEnv: more variables for the plugin (startHost); browserArgs: more
  // Chromium switches.
  static async start(options) {
    const rig = new Rig();
    await rig.start(options);
    return rig;
  }

  async start({ password, extraEnv, browserArgs } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-page-'));
    this.toolsDir = path.join(this.dir, 'tools');
    this.stateDir = path.join(this.dir, 'state');
    this.home = path.join(this.dir, 'home');
    for (const d of [this.toolsDir, this.stateDir, this.home]) fs.mkdirSync(d);
    writeTools(this.toolsDir, this.stateDir);
    this.setJobs({ ok: true, jobs: [], counts: {} });
    try {
      this.host = await startHost({ runnerHome: this.home, toolsDir: this.toolsDir, password, pluginBinary, extraEnv });
      this.browser = await launchBrowser({ extraArgs: browserArgs });
    } catch (e) {
      await this.stop();
      throw e;
    }
  }

  // An object is written as JSON; a string is written as it stands.
  setJobs(doc) {
    const text = typeof doc === 'string' ? doc : JSON.stringify(doc);
    fs.writeFileSync(path.join(this.stateDir, 'jobs.json'), text);
  }

  calls() {
    const file = path.join(this.stateDir, 'calls.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  }

  clearCalls() {
    fs.rmSync(path.join(this.stateDir, 'calls.log'), { force: true });
  }

  // A file of the runner home, e.g. jobs/running/ID.log.
  writeHomeFile(rel, text) {
    const file = path.join(this.home, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }

  appendHomeFile(rel, text) {
    fs.appendFileSync(path.join(this.home, rel), text);
  }

  pageUrl(query = '') {
    return this.host.pluginUrl + (query ? '?' + query : '');
  }

  // Opens the page on its own ('standalone') or framed by the host page
  // ('framed') in a new tab of `ctx`, and waits for its first rows.
  // Returns the tab and the document the page is in (the tab's or the
  // frame's).
  async openPage(ctx, where) {
    const page = await ctx.newPage();
    let doc = page.mainFrame();
    if (where === 'standalone') {
      await page.goto(this.pageUrl());
    } else {
      await page.goto(this.host.baseUrl + '/');
      doc = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
      await until(() => doc.url().includes('/plugins/runner'), 'the plugin frame');
    }
    await doc.waitForSelector('#rows tr.row');
    return { page, doc };
  }

  // Safe on a rig whose start failed or never ran.
  async stop() {
    await this.browser?.close().catch(() => {});
    await this.host?.stop();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The rig of a test file (or of a describe block, when called inside one):
// started before its first test and stopped after its last.
//
//   start    options of Rig.start (password, extraEnv, browserArgs), or
//            a function that returns them when the rig starts (options
//            that name what an earlier `before` made)
//   ready    (rig) => ...: runs once the rig is up, e.g. to write the list
//            or the runner home's files all the tests read
//   context  options of browser.newContext: each test then gets a fresh
//            context of its own in rig.ctx (the one before it closed), so
//            no cookie, storage or open page carries over between tests
//   shared   with `context`: one context, made before `ready`, serves
//            every test of the file instead (what the tests build up in
//            it is meant to carry over)
//   each     (rig) => ...: runs before every test, after the new context,
//            e.g. to reset the list or the calls the stub tools noted
//   done     (rig) => ...: runs after the last test, before the rig stops
//            (what `ready` started beside the rig)
//
// Returns the rig at once; its host and browser are there from the first
// test on.
export function useRig({ start, ready, context, shared = false, each, done } = {}) {
  const rig = new Rig();
  before(async () => {
    await rig.start(typeof start === 'function' ? start() : start);
    if (context && shared) rig.ctx = await rig.browser.newContext(context);
    await ready?.(rig);
  });
  after(async () => {
    await rig.ctx?.close();
    await done?.(rig);
    await rig.stop();
  });
  if ((context && !shared) || each) {
    beforeEach(async () => {
      if (context && !shared) {
        await rig.ctx?.close();
        rig.ctx = await rig.browser.newContext(context);
      }
      await each?.(rig);
    });
  }
  return rig;
}

// Polls `fn` (which may be async) until it returns a truthy value; the
// value is returned. Fails with `what` after `timeout` ms.
export async function until(fn, what = 'condition', timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Records the plugin's API calls made by a page: method and URL.
// The API calls of a page, in order. Between whole lists the list poll
// asks only for the jobs in play (action=jobs&states=...), and when it
// needs the whole list it asks for the jobs in play just before it: each
// list poll is one call here, its query without the states (so
// "action=jobs", the password after it), with `inPlay` set when it asked
// for the jobs in play and `whole` when it fetched the whole list. Every
// request as it went is in `calls.raw`.
export function trackApi(page) {
  const calls = [];
  calls.raw = [];
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (!(u.pathname.startsWith('/plugins/') && u.search.includes('action='))) return;
    const query = u.search.slice(1);
    const call = { method: req.method(), path: u.pathname, query, body: req.postData() };
    calls.raw.push(call);
    const states = /&states=[^&]*/.exec(query);
    const last = calls[calls.length - 1];
    if (states) {
      calls.push({ ...call, query: query.replace(states[0], ''), inPlay: true, whole: false });
    } else if (query.startsWith('action=jobs') && last && last.inPlay && !last.whole && last.raw === calls.raw.length - 2) {
      last.whole = true;
    } else {
      calls.push({ ...call, whole: query.startsWith('action=jobs') });
    }
    calls[calls.length - 1].raw = calls.raw.length - 1;
  });
  return calls;
}

export const count = (calls, prefix) => calls.filter((c) => c.query.startsWith(prefix)).length;

// Counts, in the page, every answer the page has finished reading (as
// JSON, as text or as bytes, parsed or failed): once the count moves on, the handler
// that waits for that answer has run.
function countJsonReads() {
  window.__jsonReads = 0;
  for (const name of ['json', 'text', 'arrayBuffer']) {
    const read = Response.prototype[name];
    Response.prototype[name] = function () {
      const p = read.call(this);
      const done = () => {
        window.__jsonReads++;
      };
      p.then(done, done);
      return p;
    };
  }
  // The list poll reads its answers in a worker and hands each one over
  // as a message: each message counts as an answer read.
  const PageWorker = window.Worker;
  if (PageWorker) {
    window.Worker = function (...args) {
      const w = new PageWorker(...args);
      w.addEventListener('message', () => {
        window.__jsonReads++;
      });
      return w;
    };
    window.Worker.prototype = PageWorker.prototype;
  }
}

// The answers read that an action brought: those the page reads in the
// background on its own (the error and warning marks of the whole file,
// the header's last error line, which it counts) are left out.
export const jsonReads = (page) =>
  page.evaluate(() => {
    const p = window.__runnerPage || {};
    return window.__jsonReads - (p.mkReads || 0) - (p.rsReads || 0);
  });

// Runs `action` and waits until the page has read `n` more JSON answers.
export async function andWait(page, n, action) {
  const before = await jsonReads(page);
  await action();
  await until(async () => (await jsonReads(page)) >= before + n, `${n} answer(s) read`);
}

// Opens the plugin page with the page clock installed and paused, so the
// three-second poll only runs when a test moves the clock, and waits for
// the first list to be read.
export async function openPaused(context, url) {
  const page = await context.newPage();
  const api = trackApi(page);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(countJsonReads);
  await page.clock.install({ time: new Date('2030-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2030-01-01T00:00:10Z'));
  await page.goto(url);
  await until(() => jsonReads(page), 'the first list');
  return { page, api, errors };
}
