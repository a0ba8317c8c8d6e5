// Attack: the password in logs. The host hands the node password to the
// page in its address (?embed=1&theme=dark&pwd=...), and by default a
// browser sends a page's whole address in the Referer of its requests to
// the same origin, where a web server's logs keep it. Every request the
// page makes, on its own and in the host's frame, is read off the wire
// here (a recording relay in front of the host): none carries a Referer,
// and no request line carries the page's own address; the password
// travels only as the pwd parameter the calls pass on purpose.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { until, useRig } from './lib/fixture.mjs';
import { startRecorder } from './lib/recorder.mjs';

const PASSWORD = 'secret';
const PAGE_QUERY = `embed=1&theme=dark&pwd=${PASSWORD}`;
const PLUGIN = '/plugins/runner';

let rec;
const rig = useRig({
  start: { password: PASSWORD },
  ready: async () => {
    rec = await startRecorder(rig.host.baseUrl);
    // Queued, so that both kill and jump take it (its files are found all the same).
    rig.setJobs({ ok: true, counts: { queue: 1 }, jobs: [{ id: 'r-1', state: 'queue', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 9 }] });
    // Longer than the first window, so that earlier text can be asked for.
    rig.writeHomeFile('jobs/running/r-1.log', Array.from({ length: 5000 }, (_, i) => `line ${i}`.padEnd(79, '.') + '\n').join(''));
    rig.writeHomeFile('jobs/running/r-1.trace.jsonl', '{"ts":1,"type":"t"}\n');
    rig.writeHomeFile('work/r-1/.kestrune/sessions/r-1/events.jsonl', '{"ts":1,"type":"e"}\n');
  },
  done: async () => {
    await rec?.stop();
  },
});

// Every kind of request the page makes: the list poll (in its worker) and
// Refresh, a selection, the three views, earlier text, the download, kill
// and jump.
async function exercise(page, doc) {
  assert.equal(await doc.evaluate(() => __runnerPage.pollWorker !== null), true, 'the list poll runs in its worker');
  page.on('dialog', (d) => d.accept(d.type() === 'prompt' ? '4' : undefined));
  const text = () => doc.$eval('#out', (o) => o.textContent);
  await doc.click('#rows tr[data-id="r-1"] td:nth-child(2)');
  await until(async () => (await text()).includes('line 4999'), 'the log');
  await doc.click('#out .lp-head button');
  await until(async () => (await text()).startsWith('line 0'), 'the earlier text');
  await doc.click('.tabs button[data-v="events"]');
  await until(async () => (await text()) === '1970-01-01T00:00:01.000Z e', 'the events');
  await doc.click('.tabs button[data-v="trace"]');
  await until(async () => (await text()) === '1970-01-01T00:00:01.000Z t', 'the trace');
  const [download] = await Promise.all([page.waitForEvent('download'), doc.click('#lpDl')]);
  await download.path();
  rig.clearCalls();
  await doc.click('#kill');
  await doc.click('#jump');
  await until(() => rig.calls().length === 2, 'kill and jump');
  await doc.click('#rf');
  // One more turn of the poll's own timer.
  const polls = () => rec.seen.filter((s) => s.line.includes('action=jobs')).length;
  const before = polls();
  await until(() => polls() > before, 'a poll', 10000);
}

// What went over the wire, checked: the page's own
// requests (all but the document itself) carry no Referer and nothing of
// the page's address but the pwd parameter at the end of an API call.
function check(seen, documentLine) {
  const problems = [];
  const kinds = new Set();
  let inPage = false;
  for (const { line, referer } of seen) {
    const [method, target] = line.split(' ');
    const url = new URL(target, 'http://node');
    if (referer !== null && (referer.includes(PASSWORD) || referer.includes('pwd'))) problems.push(`Referer with the password: ${referer} (${line})`);
    if (line === documentLine) {
      inPage = true;
      continue;
    }
    if (!inPage || url.pathname !== PLUGIN) continue;
    if (referer !== null) problems.push(`a Referer: ${referer} (${line})`);
    const query = url.search.slice(1);
    const rest = query.endsWith(`&pwd=${PASSWORD}`) ? query.slice(0, -`&pwd=${PASSWORD}`.length) : query;
    if (rest.includes(PASSWORD) || /(^|&)(pwd|embed|theme)=/.test(rest) || /embed%3D|theme%3D|pwd%3D/i.test(rest)) {
      problems.push(`the page's address in the request line: ${line}`);
    }
    const q = new URLSearchParams(query);
    kinds.add(
      method + ' ' + q.get('action') + (q.get('view') ? ':' + q.get('view') : '') +
        (q.has('from') ? ' from' : '') + (q.has('before') ? ' before' : '') + (q.has('download') ? ' download' : ''),
    );
  }
  return { problems, kinds: [...kinds].sort() };
}

const ALL_KINDS = [
  'GET jobs',
  'GET log:events from',
  'GET log:log before',
  'GET log:log from',
  'GET log:trace download',
  'GET log:trace from',
  'POST jump',
  'POST kill',
];

// The page's answer as the node sends it (Referrer-Policy: no-referrer),
// and behind a host that puts its own, lax policy on every answer: the
// page keeps the password out of its requests either way.
const HOSTS = [
  ['', {}],
  [' behind a host with a lax policy', { 'referrer-policy': 'unsafe-url' }],
];

describe('attack: the password in logs', () => {
  for (const [behind, answerHeaders] of HOSTS) {
    test(`the page on its own${behind} sends no Referer and not its own address`, { timeout: 60000 }, async () => {
      rec.answerHeaders = answerHeaders;
      const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
      try {
        const page = await ctx.newPage();
        const from = rec.seen.length;
        await page.goto(`${rec.baseUrl}${PLUGIN}?${PAGE_QUERY}`);
        await page.waitForSelector('#rows tr.row');
        await exercise(page, page.mainFrame());
        const { problems, kinds } = check(rec.seen.slice(from), `GET ${PLUGIN}?${PAGE_QUERY} HTTP/1.1`);
        assert.deepEqual(problems, []);
        assert.deepEqual(kinds, ALL_KINDS, 'every kind of request was made and read');
      } finally {
        await ctx.close();
      }
    });

    test(`the back link${behind} does not hand the page's address to the host page`, async () => {
      rec.answerHeaders = answerHeaders;
      const ctx = await rig.browser.newContext();
      try {
        const page = await ctx.newPage();
        await page.goto(`${rec.baseUrl}${PLUGIN}?theme=dark&pwd=${PASSWORD}`);
        const from = rec.seen.length;
        await Promise.all([page.waitForURL(`${rec.baseUrl}/`), page.click('a.back')]);
        const home = rec.seen.slice(from).find((s) => s.line === 'GET / HTTP/1.1');
        assert.deepEqual(home, { line: 'GET / HTTP/1.1', referer: null });
      } finally {
        await ctx.close();
      }
    });

    test(`the page in the host frame${behind} sends no Referer and not its own address`, { timeout: 60000 }, async () => {
      rec.answerHeaders = answerHeaders;
      const ctx = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: 'dark' });
      try {
        const page = await ctx.newPage();
        const from = rec.seen.length;
        await page.goto(`${rec.baseUrl}/`);
        await page.locator('#login input[type=password]').fill(PASSWORD);
        await page.locator('#login button, #login [type=submit]').first().click();
        const frame = await (await page.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
        await until(() => frame.url().includes(PLUGIN), 'the plugin frame');
        assert.equal(new URL(frame.url()).search, `?${PAGE_QUERY}`, 'the frame has the password in its address');
        await frame.waitForSelector('#rows tr.row');
        await exercise(page, frame);
        const { problems, kinds } = check(rec.seen.slice(from), `GET ${PLUGIN}?${PAGE_QUERY} HTTP/1.1`);
        assert.deepEqual(problems, []);
        assert.deepEqual(kinds, ALL_KINDS, 'every kind of request was made and read');
      } finally {
        await ctx.close();
      }
    });
  }
});
