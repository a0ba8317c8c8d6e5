// The log pane as a window on the whole file: going to the start, loading
// later text, back to the end (following again), a pane that stays the
// same size however far the reader travels, line links, the whole-log
// search on the node, and the wrap toggle.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const IDS = ['n-1', 'b-1', 'l-1', 'l-2', 'l-3', 'w-1', 'w-2', 'w-3', 'r-1'];
const rig = useRig({
  ready: async () => {
    rig.setJobs({
      ok: true,
      counts: { running: IDS.length },
      jobs: [
        ...IDS.map((id) => ({ id, state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 })),
        // An empty log, and a queued job that has none yet.
        { id: 'e-0', state: 'running', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 },
        { id: 'q-0', state: 'queue', agent: 'scout', repo: 'acme/site', priority: 5, duration_s: 10 },
      ],
    });
    rig.writeHomeFile('jobs/running/e-0.log', '');
  },
  context: { viewport: { width: 1280, height: 800 } },
});

// Lines of 64 bytes: line i starts at byte 64 * (i - 1).
const line = (tag, i) => `${tag} line ${String(i).padStart(7, '0')} `.padEnd(63, '.') + '\n';
const lines = (tag, from, to) => {
  let s = '';
  for (let i = from; i <= to; i++) s += line(tag, i);
  return s;
};
// The pane's windows (the error and warning marks, read beside them, left out).
const logQueries = (api) => api.filter((c) => c.query.startsWith('action=log') && !c.query.includes('&marks=1')).map((c) => c.query);
const bodyText = (page) => page.$eval('#out .lp-body', (b) => b.textContent);
const firstLine = async (page) => (await bodyText(page)).split('\n')[0];
const lastLine = async (page) => (await bodyText(page)).split('\n').at(-2);
const note = (page, edge) => page.$eval(`#out .lp-${edge} .lp-note`, (n) => n.textContent).catch(() => null);

async function select(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
}
async function poll(page) {
  await andWait(page, 2, () => page.clock.runFor(3000));
}
// The top of the line holding `needle`, relative to the pane's top.
const lineTop = (page, needle) =>
  page.evaluate((s) => {
    const out = document.getElementById('out');
    const w = document.createTreeWalker(out.querySelector('.lp-body'), NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      const i = n.data.indexOf(s);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + s.length);
      return r.getBoundingClientRect().top - out.getBoundingClientRect().top;
    }
    return null;
  }, needle);

test('go to start, load later up to the end, which follows again; back to the end', async () => {
  // 12000 lines: 768000 bytes, three windows less 18432 bytes.
  const id = 'n-1';
  const file = `jobs/running/${id}.log`;
  rig.writeHomeFile(file, lines(id, 1, 12000));
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  assert.equal(await note(page, 'tail'), null, 'the tail follows: nothing later');

  await andWait(page, 1, () => page.click('#lpStart'));
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&after=0`);
  assert.equal(await firstLine(page), line(id, 1).trimEnd());
  assert.equal(await lastLine(page), line(id, 4096).trimEnd());
  assert.equal(await page.$('#out .lp-head'), null, 'nothing earlier');
  assert.equal(await note(page, 'tail'), '\u2026 494.0 KB later, not following');
  assert.equal(await page.$eval('#out', (o) => o.scrollTop), 0);

  // Not at the end, the pane does not follow: a poll asks only for the
  // size, and the note says how much more there is.
  rig.appendHomeFile(file, lines(id, 12001, 12016));
  await poll(page);
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&before=0`);
  assert.equal(await lastLine(page), line(id, 4096).trimEnd());
  assert.equal(await note(page, 'tail'), '\u2026 495.0 KB later, not following');

  // Load later: the line being read stays where it is.
  await page.$eval('#out', (o) => (o.scrollTop = o.scrollHeight));
  const read = line(id, 4090).slice(0, 20);
  const top = await lineTop(page, read);
  await andWait(page, 1, () => page.click('#out .lp-tail .lp-later'));
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&after=262144`);
  assert.ok(Math.abs((await lineTop(page, read)) - top) <= 1, 'the line read stays in place');
  assert.equal(await lastLine(page), line(id, 8192).trimEnd());
  await andWait(page, 1, () => page.click('#out .lp-tail .lp-later'));
  assert.equal(await bodyText(page), lines(id, 1, 12016), 'the whole file, in order');
  assert.equal(await page.$('#out .lp-tail'), null, 'at the end');

  // At the end, it follows again.
  rig.appendHomeFile(file, 'new line\n');
  await poll(page);
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&from=${12016 * 64}`);
  assert.ok((await bodyText(page)).endsWith(line(id, 12016) + 'new line\n'));

  // Back to the end from the start: the tail, at its end, following.
  await andWait(page, 1, () => page.click('#lpStart'));
  await andWait(page, 1, () => page.click('#out .lp-tail .lp-end'));
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&from=0`);
  assert.ok((await bodyText(page)).endsWith('new line\n'));
  assert.equal(await page.$('#out .lp-tail'), null);
  assert.ok(await page.$eval('#out', (o) => o.scrollHeight - o.scrollTop - o.clientHeight <= 20), 'at its end');
  rig.appendHomeFile(file, 'one more\n');
  await poll(page);
  assert.ok((await bodyText(page)).endsWith('new line\none more\n'));
  assert.deepEqual(errors, []);
});

test('the pane stays the same size however far the reader travels a 50 MB log', async () => {
  const id = 'b-1';
  const n = 800000;  // 51,200,000 bytes
  const file = path.join(rig.home, `jobs/running/${id}.log`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const fd = fs.openSync(file, 'w');
  for (let i = 1; i <= n; i += 10000) fs.writeSync(fd, lines(id, i, Math.min(n, i + 9999)));
  fs.closeSync(fd);
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await andWait(page, 1, () => page.click('#lpStart'));
  const size = () =>
    page.evaluate(() => ({
      chars: document.querySelector('#out .lp-body').textContent.length,
      elements: document.getElementById('out').getElementsByTagName('*').length,
    }));
  const windows = Math.ceil((n * 64) / 262144);
  let early = null;
  for (let w = 1; w < windows; w++) {
    await andWait(page, 1, () => page.click('#out .lp-tail .lp-later'));
    if (w === 40) early = await size();
  }
  assert.equal(await page.$('#out .lp-tail'), null, 'the end of the file reached');
  const late = await size();
  assert.ok(late.chars <= 4194304 + 262144, `text held: ${late.chars}`);
  assert.ok(Math.abs(late.elements - early.elements) <= early.elements * 0.05, `elements: ${early.elements} after 10 MB, ${late.elements} after 50 MB`);
  assert.ok(Math.abs(late.chars - early.chars) <= 262144, `text: ${early.chars} after 10 MB, ${late.chars} after 50 MB`);
  assert.equal(await lastLine(page), line(id, n).trimEnd());
  // The text dropped at the top is one load earlier away, and loading it
  // drops text at the bottom: the pane no longer follows.
  const startLine = Number(/line (\d+)/.exec(await firstLine(page))[1]);
  assert.equal(await note(page, 'head'), `\u2026 ${((startLine - 1) * 64 / 1048576).toFixed(1)} MB earlier`);
  await page.$eval('#out', (o) => (o.scrollTop = 0));
  const read = line(id, startLine).slice(0, 20);
  const top = await lineTop(page, read);
  await andWait(page, 1, () => page.click('#out .lp-head .lp-earlier'));
  assert.ok(Math.abs((await lineTop(page, read)) - top) <= 1, 'the line read stays in place');
  assert.ok(Number(/line (\d+)/.exec(await firstLine(page))[1]) < startLine);
  assert.ok((await size()).chars <= 4194304 + 262144);
  assert.match(await note(page, 'tail'), /^\u2026 \d+\.\d KB later, not following$/);
  assert.deepEqual(errors, []);
});

test('a line link names the line by byte offset, without the password, and opens it highlighted', async () => {
  // Lines of every kind before the one linked to: several bytes per
  // character, bytes that are not UTF-8, a zero byte, colours, escapes.
  const id = 'l-1';
  const file = `jobs/running/${id}.log`;
  const head = Buffer.concat([
    Buffer.from('caf\u00e9 \u20ac \ud83d\ude00 line one\n'),
    Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0xc3, 0x28, 0x0a]),
    Buffer.from('zero \0 byte and "quotes" \\ back\tslash\n'),
    Buffer.from('\x1b[31mred\x1b[0m line\r\n'),
    Buffer.from('\n'),
  ]);
  const target = 'the line linked to\n';
  const rest = lines(id, 1, 100);
  rig.writeHomeFile(file, Buffer.concat([head, Buffer.from(target), Buffer.from(rest)]));
  const want = head.length;
  const { page, errors } = await openPaused(rig.ctx, rig.pageUrl('pwd=s3cret&theme=dark'));
  await select(page, id);

  // Each line's link, read from the control beside it as the pointer
  // moves over the line.
  const linkOf = async (needle) => {
    const box = await page.evaluate((s) => {
      const w = document.createTreeWalker(document.querySelector('#out .lp-body'), NodeFilter.SHOW_TEXT);
      for (let n = w.nextNode(); n; n = w.nextNode()) {
        const i = n.data.indexOf(s);
        if (i < 0) continue;
        const r = document.createRange();
        r.setStart(n, i);
        r.setEnd(n, i + 1);
        const out = document.getElementById('out');
        out.scrollIntoView({ block: 'nearest' });
        out.scrollTop += r.getBoundingClientRect().top - out.getBoundingClientRect().top - 40;
        const b = r.getBoundingClientRect();
        return { x: b.left + 2, y: b.top + b.height / 2 };
      }
      return null;
    }, needle);
    await page.mouse.move(box.x, box.y);
    await page.clock.runFor(20);
    return page.$eval("#lpLink", (a) => (a.classList.contains("lp-off") ? null : a.getAttribute("href")));
  };
  const base = rig.pageUrl('theme=dark') + `#job=${id}&view=log&at=`;
  const offsets = [
    ['caf\u00e9', 0],
    ['bad', Buffer.byteLength('caf\u00e9 \u20ac \ud83d\ude00 line one\n')],
    ['zero', head.indexOf('zero')],
    ['red', head.indexOf('\x1b[31m')],
    ['the line linked', want],
    [line(id, 3).slice(0, 20), want + target.length + 128],
  ];
  for (const [needle, off] of offsets) assert.equal(await linkOf(needle), base + off, needle);

  // A click highlights the line and puts its offset in the address.
  await linkOf('the line linked');
  await page.click('#lpLink');
  assert.equal(new URL(page.url()).hash, `#job=${id}&at=${want}`);
  const highlighted = () =>
    page.evaluate(() => {
      const h = CSS.highlights.get('lp-line');
      const r = h && [...h][0];
      if (!r) return null;
      const box = document.getElementById('out').getBoundingClientRect();
      const b = r.getBoundingClientRect();
      const mark = document.querySelector('#out .lp-mark').getBoundingClientRect();
      return { text: r.toString(), inView: b.top >= box.top && b.bottom <= box.bottom, marked: Math.abs(mark.top - b.top) <= 1 };
    });
  assert.deepEqual(await highlighted(), { text: 'the line linked to', inView: true, marked: true });

  // The log grows far past its tail window; the link, opened in a new
  // tab, still lands on that line.
  rig.appendHomeFile(file, lines(id, 101, 20100));
  const other = await rig.ctx.newPage();
  await other.goto(base + want);
  await until(() => other.evaluate(() => !!CSS.highlights.get('lp-line')), 'the highlighted line');
  const hl = await other.evaluate(() => {
    const r = [...CSS.highlights.get('lp-line')][0];
    const box = document.getElementById('out').getBoundingClientRect();
    const b = r.getBoundingClientRect();
    return { text: r.toString(), inView: b.top >= box.top && b.bottom <= box.bottom };
  });
  assert.deepEqual(hl, { text: 'the line linked to', inView: true });
  assert.equal(await other.$eval('#out .lp-head', (h) => h.textContent).catch(() => null), null, 'the file from its start');
  assert.match(await other.$eval('#out .lp-tail .lp-note', (n) => n.textContent), /^\u2026 1000.4 KB later, not following$/);
  assert.equal(new URL(other.url()).hash, `#job=${id}&at=${want}`);
  // A link past the file's end (the file was cut since): the tail, and why.
  await other.goto(base + 9e9);
  await other.reload();
  await until(async () => (await other.$eval('#lpSay', (s) => s.textContent)).startsWith('the link is past the end'), 'the note');
  await until(async () => (await other.$eval('#out .lp-body', (b) => b.textContent)).endsWith(line(id, 20100)), 'the tail');
  assert.equal(new URL(other.url()).hash, `#job=${id}`);
  await other.close();

  // Another job: the offset leaves the address.
  await select(page, 'l-2');
  assert.equal(new URL(page.url()).hash, '#job=l-2');
  assert.deepEqual(errors, []);
});

test("in the host's frame, a line link is to the host's page and opens the line there", async () => {
  const id = 'l-3';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(id, 1, 40));
  const { page, doc } = await rig.openPage(rig.ctx, 'framed');
  await doc.click(`#rows tr[data-id="${id}"] td:nth-child(2)`);
  await until(async () => (await doc.$eval('#out', (o) => o.textContent)).includes(line(id, 40).trimEnd()), 'the log');
  // The host keeps the frame's place in its address: #NAME/job=...
  await until(() => /^#[^/]+\/job=l-3/.test(new URL(page.url()).hash), "the host's address");
  const hostPlace = page.url().replace(/\/job=.*$/, '/');
  const at = await doc.evaluate((s) => {
    const out = document.getElementById('out');
    const w = document.createTreeWalker(out.querySelector('.lp-body'), NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      const i = n.data.indexOf(s);
      if (i < 0) continue;
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + 1);
      out.scrollTop += r.getBoundingClientRect().top - out.getBoundingClientRect().top - 40;
      const b = r.getBoundingClientRect();
      return { x: b.left + 2, y: b.top + b.height / 2 };
    }
    return null;
  }, line(id, 10).slice(0, 20));
  const frameBox = await (await page.$('iframe#frame')).boundingBox();
  await page.mouse.move(frameBox.x + at.x, frameBox.y + at.y);
  const href = await until(() => doc.$eval('#lpLink', (a) => (a.classList.contains('lp-off') ? null : a.getAttribute('href'))), 'the link');
  assert.equal(href, `${hostPlace}job=${id}&view=log&at=${9 * 64}`);
  const other = await rig.ctx.newPage();
  await other.goto(href);
  const frame = await (await other.waitForSelector('iframe#frame:not([hidden])')).contentFrame();
  await until(() => frame.evaluate(() => !!CSS.highlights.get('lp-line')), 'the highlighted line');
  assert.equal(await frame.evaluate(() => [...CSS.highlights.get('lp-line')][0].toString()), line(id, 10).trimEnd());
  await other.close();
});

test('the link control from the keyboard: the top line first, then line by line', async () => {
  const id = 'l-2';
  rig.writeHomeFile(`jobs/running/${id}.log`, lines(id, 1, 50));
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await page.focus('#out');
  await page.$eval('#out', (o) => {
    o.scrollTop = 0;
    o.scrollIntoView({ block: 'start' });
  });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lpLink');
  const at = () => page.$eval('#lpLink', (a) => Number(/at=(\d+)$/.exec(a.getAttribute('href'))[1]));
  assert.equal(await at(), 0);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await at(), 128);
  await page.keyboard.press('ArrowUp');
  assert.equal(await at(), 64);
  assert.equal(await page.$eval('#rows tr.sel', (r) => r.getAttribute('data-id')), id, 'the arrows did not move the selection');
  await page.keyboard.press('Enter');
  assert.equal(new URL(page.url()).hash, `#job=${id}&at=64`);
  assert.equal(await page.evaluate(() => [...CSS.highlights.get('lp-line')][0].toString()), line(id, 2).trimEnd());
});

test('the whole-log search finds what was never loaded and goes to each match', async () => {
  // 4 MB; the word is in the middle and near the start, never in the tail.
  const id = 'w-1';
  const all = lines(id, 1, 65536).split('\n');
  all[30000] = all[30000].slice(0, 30) + ' Needle in the middle';
  // In colour: the match starts a text node of its own.
  all[100] = all[100].slice(0, 30) + ' \x1b[1mneedle\x1b[0m near the start';
  const text = all.join('\n');
  rig.writeHomeFile(`jobs/running/${id}.log`, text);
  const { page, api, errors } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await page.fill('#lpFind', 'needle');
  assert.equal(await page.$eval('#lpCount', (c) => c.textContent), '0 / 0', 'not in the text loaded');
  await page.click('#lpFindAll');
  await until(async () => (await page.$eval('#lpAll', (s) => s.textContent)) === '2 matches in the whole log', 'the whole-log count');
  assert.ok(logQueries(api).includes(`action=log&view=log&id=${id}&find=needle&icase=1&from=0`));

  const current = () =>
    page.evaluate(() => {
      const r = [...CSS.highlights.get('lp-cur')][0];
      const box = document.getElementById('out').getBoundingClientRect();
      const b = r.getBoundingClientRect();
      const line = r.startContainer.data.slice(0, r.startOffset).split('\n').pop();
      return { match: r.toString(), line, inView: b.top >= box.top && b.bottom <= box.bottom };
    });
  const at1 = text.indexOf('needle');
  const at2 = text.indexOf('Needle');
  await andWait(page, 1, () => page.press('#lpFind', 'Enter'));
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&after=${at1 - 65536 < 0 ? 0 : at1 - 65536}`);
  assert.deepEqual(await current(), { match: 'needle', line: '', inView: true });
  assert.equal(await page.$eval('#lpAll', (s) => s.textContent), '1 / 2 matches in the whole log');
  assert.equal(await page.$eval('#lpCount', (c) => c.textContent), '1 / 1', 'the same match as the search of the text shown');
  await andWait(page, 1, () => page.press('#lpFind', 'Enter'));
  assert.equal(logQueries(api).at(-1), `action=log&view=log&id=${id}&after=${at2 - 65536}`);
  assert.deepEqual(await current(), { match: 'Needle', line: all[30000].slice(0, 31), inView: true });
  // Shift+Enter goes back; the arrows beside the box do the same.
  await andWait(page, 1, () => page.press('#lpFind', 'Shift+Enter'));
  assert.deepEqual((await current()).match, 'needle');
  await andWait(page, 1, () => page.click('#lpPrev'));
  assert.deepEqual((await current()).match, 'Needle');
  assert.equal(await page.$eval('#lpAll', (s) => s.textContent), '2 / 2 matches in the whole log');
  // A new query drops the results.
  await page.fill('#lpFind', 'needles');
  assert.equal(await page.$eval('#lpAll', (s) => s.textContent), '');
  assert.deepEqual(errors, []);
});

test('the whole-log search over many steps: progress, stop, and an incomplete count', async () => {
  // A sparse file of 200 MiB: four steps of 64 MiB; a match in the second.
  const id = 'w-2';
  const file = path.join(rig.home, `jobs/running/${id}.log`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, '');
  fs.truncateSync(file, 200 * 1048576);
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, 'marker', 100 * 1048576);
  fs.writeSync(fd, '\nthe end\n', 200 * 1048576 - 9);
  fs.closeSync(fd);
  const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  // Each step's answer waits until the test lets it go.
  const held = [];
  await page.route(/find=/, (route) => held.push(route));
  const release = async () => {
    await until(() => held.length, 'a search request');
    await held.shift().continue();
  };
  const all = () => page.$eval('#lpAll', (s) => s.textContent);
  await page.fill('#lpFind', 'MARKER');
  await page.click('#lpFindAll');
  assert.equal(await page.$eval('#lpFindStop', (b) => b.hidden), false);
  await release();
  await until(async () => (await all()) === 'searched 64.0 MB of 200.0 MB \u00b7 0 matches so far', 'progress after one step');
  await release();
  await until(async () => (await all()).startsWith('searched 128.0 MB'), 'progress after two steps');
  assert.equal(await all(), 'searched 128.0 MB of 200.0 MB \u00b7 1 match so far');
  await page.click('#lpFindStop');
  await release();
  await until(async () => (await all()).includes('incomplete'), 'the stopped search');
  assert.equal(await all(), '1+ match, incomplete: stopped after 192.0 MB of 200.0 MB');
  assert.equal(await page.$eval('#lpFindStop', (b) => b.hidden), true);
  const steps = logQueries(api).filter((q) => q.includes('find='));
  assert.equal(steps.length, 3);
  assert.equal(steps[1], `action=log&view=log&id=${id}&find=MARKER&icase=1&from=${64 * 1048576 - 5}`);
  // The match found is one Enter away.
  await andWait(page, 1, () => page.press('#lpFind', 'Enter'));
  assert.equal(await page.evaluate(() => [...CSS.highlights.get('lp-cur')][0].toString()), 'marker');
  await page.unroute(/find=/);
});

test('events: start and later as rows, links to rows, and the whole-log search', async () => {
  const id = 'r-1';
  const ev = (i) => JSON.stringify({ ts: '2030-01-01T00:00:00.000Z', type: i === 5000 ? 'error' : 'tool_use', seq: i, text: 'y'.repeat(100) });
  const rows = Array.from({ length: 6000 }, (_, i) => ev(i + 1) + '\n');
  rig.writeHomeFile(`work/${id}/.kestrune/sessions/${id}/events.jsonl`, rows.join(''));
  const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
  // Rows far from the view are made as scrolling nears them: every row
  // is made before the rows are read.
  const seqs = async () => {
    await page.evaluate(() => __runnerPage.evFillAll(__runnerPage.lp.body));
    return page.$$eval('#out .lp-ev .lp-s', (s) => s.map((x) => Number(/seq=(\d+)/.exec(x.textContent)[1])));
  };
  await andWait(page, 1, () => page.click('#lpStart'));
  const first = await seqs();
  assert.equal(first[0], 1);
  await andWait(page, 1, () => page.click('#out .lp-tail .lp-later'));
  // Scrolled into text just loaded, the reader sees rows there.
  await page.evaluate(() => {
    const out = __runnerPage.$('out');
    out.scrollTop = out.scrollHeight - out.clientHeight * 3;
  });
  const rowsSeen = () =>
    page.evaluate(() => {
      const b = __runnerPage.$('out').getBoundingClientRect();
      return [0.1, 0.5, 0.9].every((f) => !!document.elementFromPoint(b.left + 60, b.top + b.height * f)?.closest('.lp-ev'));
    });
  await until(rowsSeen, 'rows at the top, middle and bottom of the view');
  const more = await seqs();
  assert.deepEqual(more.slice(0, first.length), first);
  assert.deepEqual(more, more.map((_, i) => i + 1), 'each row once, in order');

  // The row of the one error, found in the file and shown.
  await page.fill('#lpFind', '"type":"error"');
  await page.click('#lpFindAll');
  await until(async () => (await page.$eval('#lpAll', (s) => s.textContent)) === '1 match in the whole log', 'the count');
  await andWait(page, 1, () => page.press('#lpFind', 'Enter'));
  const off = rows.slice(0, 4999).join('').length;
  const col = rows[4999].indexOf('"type":"error"');
  assert.equal(logQueries(api).at(-1), `action=log&view=events&id=${id}&after=${off + col - 65536}`);
  const hl = await page.$eval('#out .lp-ev.lp-hl', (r) => ({ open: r.open, kind: r.querySelector('.lp-k').textContent }));
  assert.deepEqual(hl, { open: true, kind: 'error' });
  assert.equal(new URL(page.url()).hash, `#job=${id}&view=events&at=${off}`);

  // A link to a row opens on that row.
  const other = await rig.ctx.newPage();
  await other.goto(rig.pageUrl() + `#job=${id}&view=events&at=${off}`);
  await until(() => other.$('#out .lp-ev.lp-hl'), 'the highlighted row');
  assert.equal(await other.$eval('#out .lp-ev.lp-hl .lp-s', (s) => s.textContent), `seq=5000 text=${'y'.repeat(79)}\u2026`);
  await other.close();

  // Rows are bounded by their number too: travelling to the end keeps the
  // last ones, in order, and the note before them says what was dropped.
  await page.evaluate(() => __runnerPage.limitPaneRows(2000));
  await andWait(page, 1, () => page.click('#lpStart'));
  while (await page.$('#out .lp-tail')) await andWait(page, 1, () => page.click('#out .lp-tail .lp-later'));
  const kept = await seqs();
  assert.ok(kept.length <= 2000, `${kept.length} rows held`);
  assert.equal(kept.at(-1), 6000);
  assert.deepEqual(kept, kept.map((_, i) => kept[0] + i), 'the last rows, in order');
  const dropped = rows.slice(0, kept[0] - 1).join('').length;
  assert.equal(await page.$eval('#out .lp-head .lp-note', (n) => n.textContent), `\u2026 ${(dropped / 1024).toFixed(1)} KB earlier`);
});

test('wrap: on by default, off scrolls sideways, and the choice is kept', async () => {
  const id = 'w-3';
  rig.writeHomeFile(`jobs/running/${id}.log`, 'short\n' + 'long '.repeat(400) + '\n');
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await select(page, id);
  const state = () =>
    page.evaluate(() => {
      const out = document.getElementById('out');
      return {
        pressed: document.getElementById('lpWrap').getAttribute('aria-pressed'),
        sideways: out.scrollWidth > out.clientWidth,
        stored: localStorage.getItem('lp_wrap'),
      };
    });
  assert.deepEqual(await state(), { pressed: 'true', sideways: false, stored: null });
  await page.click('#lpWrap');
  assert.deepEqual(await state(), { pressed: 'false', sideways: true, stored: 'off' });
  await page.reload();
  await until(() => page.$('#rows tr.row'), 'the list');
  await select(page, id);
  assert.deepEqual(await state(), { pressed: 'false', sideways: true, stored: 'off' });
  await page.click('#lpWrap');
  await page.reload();
  await until(() => page.$('#rows tr.row'), 'the list');
  await select(page, id);
  assert.deepEqual(await state(), { pressed: 'true', sideways: false, stored: null });
});

describe('a pane without lines', () => {
  const TOOLS = ['lpFind', 'lpPrev', 'lpNext', 'lpFindAll', 'lpStart', 'lpEnd'];
  const tools = (page) => page.evaluate((ids) => ids.filter((id) => document.getElementById(id).disabled), TOOLS);
  const outText = (page) => page.$eval('#out', (o) => o.innerText.trim());
  // Where Tab goes from the output, and whether the line link is drawn.
  const afterOut = async (page) => {
    await page.focus('#out');
    await page.keyboard.press('Tab');
    return page.evaluate(() => ({ next: document.activeElement.id, link: document.getElementById('lpLink').checkVisibility() }));
  };
  const NO_LOG = 'no log file on the node for this job';
  const cases = [
    // An empty file: the log controls work on it, but there is no line to link.
    { name: 'an empty log', id: 'e-0', text: '(empty)', off: [] },
    // No file: no "(empty)", and nothing to search, start or end.
    { name: 'a queued job without a log', id: 'q-0', text: NO_LOG, off: TOOLS },
    { name: 'an id not in the list', id: 'nope', address: true, text: NO_LOG, off: TOOLS },
  ];
  for (const c of cases) {
    test(`${c.name}: "${c.text}", no line link${c.off.length ? ', the log controls off' : ''}`, async () => {
      const { page, errors } = await openPaused(rig.ctx, rig.pageUrl() + (c.address ? '#job=' + c.id : ''));
      if (!c.address) await select(page, c.id);
      await until(async () => (await outText(page)) === c.text, c.text, 5000);
      // A poll changes nothing of it.
      await poll(page);
      assert.equal(await outText(page), c.text);
      assert.deepEqual(await tools(page), c.off);
      const after = await afterOut(page);
      assert.notEqual(after.next, 'lpLink', 'no line link to reach with Tab');
      assert.equal(after.link, false, 'no line link drawn');
      assert.deepEqual(errors, []);
    });
  }

  test('the log comes: its text, the controls on, the line link there', async () => {
    const { page } = await openPaused(rig.ctx, rig.pageUrl());
    await select(page, 'q-0');
    await until(async () => (await outText(page)) === NO_LOG, 'the note');
    await andWait(page, 1, () => page.click('.tabs button[data-v="events"]'));
    assert.equal(await outText(page), 'no events file on the node for this job');
    await andWait(page, 1, () => page.click('.tabs button[data-v="log"]'));
    rig.writeHomeFile('jobs/running/q-0.log', lines('q-0', 1, 3));
    await poll(page);
    assert.equal(await outText(page), lines('q-0', 1, 3).trimEnd());
    assert.deepEqual(await tools(page), []);
    assert.deepEqual(await afterOut(page), { next: 'lpLink', link: true });
    fs.rmSync(path.join(rig.home, 'jobs/running/q-0.log'));
  });
});
