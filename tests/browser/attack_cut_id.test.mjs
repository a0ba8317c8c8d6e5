// Attack: a zero byte cuts an id, so an action hits another job. A job
// listed as "j1\u0000-decoy", marked and killed in a bulk kill whose
// confirmation names the decoy, is a kill of the running j1 to any reader
// that takes the id up to the zero byte. So the page sends no action (kill,
// jump, a bulk call, a download) for an id outside the node's id rule (1 to
// 400 bytes of ASCII letters, digits, "_", "-", "."; not "." or ".."); it
// shows such a row as one no action takes, and says why. What goes over
// the wire is read off it (a recording relay in front of the host).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPaused, until, useRig } from './lib/fixture.mjs';
import { startRecorder } from './lib/recorder.mjs';

const DECOY = 'j1\u0000-decoy';
const ZERO = 'it holds a zero byte (only letters, digits, "_", "-" and "." are taken)';
let rec;
const job = (id, state = 'queue') => ({ id, state, agent: 'claude', repo: 'acme/site', priority: 5, duration_s: 10 });
const rig = useRig({
  ready: async () => {
    rec = await startRecorder(rig.host.baseUrl);
    rig.writeHomeFile('jobs/running/j1.log', 'log of j1\n');
  },
  context: { viewport: { width: 1280, height: 800 } },
  each: async () => {
    rig.clearCalls();
    rec.seen.length = 0;
  },
  done: async () => {
    await rec?.stop();
  },
});

const pageUrl = () => rec.baseUrl + new URL(rig.pageUrl()).pathname;
const wirePosts = () => rec.seen.filter((s) => s.line.startsWith('POST ')).map((s) => new URL(s.line.split(' ')[1], 'http://n').search.slice(1));
const confirmation = (page) =>
  page.$eval('#bulkAsk', (d) => ({
    title: d.querySelector('h2').textContent,
    out: d.querySelector('#bulkAskOut').textContent,
    bad: [...d.querySelectorAll('#bulkAskBad li')].map((l) => l.textContent),
    ids: [...d.querySelectorAll('#bulkAskIds li')].map((l) => l.textContent),
  }));

describe('attack: a zero byte cuts an id', () => {
  test('the decoy marked alone: nothing to kill, nothing sent; with the others, only they are killed', async () => {
    rig.setJobs({ ok: true, counts: {}, jobs: [job('j1', 'running'), job(DECOY), job('ok-1')] });
    const { page, errors } = await openPaused(rig.ctx, pageUrl());
    await page.click('#rows tr.row:nth-child(2) td:nth-child(2)', { modifiers: ['Control'] });
    assert.deepEqual(await page.evaluate(() => [...__runnerPage.marks]), [DECOY], 'it can be marked');
    await page.click('#bulkKill');
    await page.waitForSelector('#bulkAsk[open]');
    assert.deepEqual(await confirmation(page), {
      title: 'Nothing to kill',
      out: '1 job whose id cannot be acted on is left out; nothing is sent',
      bad: [`"j1\\u0000-decoy": ${ZERO}`],
      ids: [],
    });
    await page.click('#bulkNo');

    await page.focus('#rows tr.row:nth-child(1)');
    await page.keyboard.press('Control+a');
    await page.click('#bulkKill');
    await page.waitForSelector('#bulkAsk[open]');
    assert.deepEqual(await confirmation(page), {
      title: 'Kill 2 jobs?',
      out: '1 job whose id cannot be acted on is left out',
      bad: [`"j1\\u0000-decoy": ${ZERO}`],
      ids: ['j1', 'ok-1'],
    });
    await page.click('#bulkGo');
    await page.waitForSelector('#bulkSum:not([hidden])');
    assert.equal(await page.$eval('#bulkSumHead', (p) => p.textContent), 'kill: 2 of 2 done, 1 left out');
    assert.deepEqual(wirePosts().sort(), ['action=kill&id=j1', 'action=kill&id=ok-1']);
    assert.deepEqual(rig.calls().sort(), ['kill j1 --output-json', 'kill ok-1 --output-json']);
    assert.deepEqual(errors, []);
  });

  test('the decoy selected: kill, jump and download off and saying why, the row and the pane too; nothing sent', async () => {
    rig.setJobs({ ok: true, counts: {}, jobs: [job('j1', 'running'), job(DECOY)] });
    const { page, errors } = await openPaused(rig.ctx, pageUrl() + '#job=' + encodeURIComponent(DECOY));
    await until(async () => (await page.$eval('#jobHead .jh-note', (n) => n.textContent)) !== '', 'the pane\u2019s note');
    const why = `this id cannot be acted on: ${ZERO}`;
    assert.equal(await page.$eval('#jobHead .jh-note', (n) => n.textContent), why);
    assert.deepEqual(await page.$eval('#rows tr.row:nth-child(2)', (r) => [r.classList.contains('no-act'), r.title]), [true, why]);
    assert.deepEqual(await page.$eval('#rows tr.row:nth-child(1)', (r) => [r.classList.contains('no-act'), r.title]), [false, '']);
    // The log's answer starts the pane over (and writes the link's address
    // again): the download stays off all the same.
    await until(() => rec.seen.some((s) => s.line.includes('action=log')), 'the log asked for');
    await page.waitForTimeout(200);
    for (const [b, name] of [['#kill', 'kill'], ['#jump', 'jump'], ['#lpDl', 'download']]) {
      assert.deepEqual(await page.$eval(b, (e) => [e.getAttribute('aria-disabled'), e.title, e.getAttribute('href')]), ['true', `${name}: ${why}`, null], b);
    }
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      d.dismiss();
    });
    // The link holds no address; even with one put on it, following it
    // asks for nothing.
    assert.equal(await page.$eval('#lpDl', (a) => a.getAttribute('href')), null);
    await page.$eval('#lpDl', (a) => a.setAttribute('href', a.baseURI.split('#')[0] + '?action=log&view=log&id=j1%00-decoy&download=1'));
    for (const b of ['#kill', '#jump', '#lpDl']) await page.click(b, { force: true });
    await page.waitForTimeout(300);
    assert.equal(dialogs, 0);
    assert.deepEqual(wirePosts(), []);
    assert.ok(!rec.seen.some((s) => s.line.includes('download=1')), 'no download asked for');
    assert.deepEqual(rig.calls(), []);
    assert.deepEqual(errors, []);
  });

  test('the id rule at its edges: only the ids the node takes are acted on', async () => {
    // [id, what is wrong with it ('' for nothing)]
    const ids = [
      ['a'.repeat(400), ''],
      ['a'.repeat(401), 'it is longer than 400 bytes'],
      ['a.b-c_D9', ''],
      ['...', ''],
      ['.', 'it is "."'],
      ['..', 'it is ".."'],
      ['a b', 'it holds a space (only letters, digits, "_", "-" and "." are taken)'],
      ['x/y', 'it holds "/" (only letters, digits, "_", "-" and "." are taken)'],
      ['caf\u00e9', 'it holds a character outside ASCII (only letters, digits, "_", "-" and "." are taken)'],
      ['tab\there', 'it holds a control character (only letters, digits, "_", "-" and "." are taken)'],
      [DECOY, ZERO],
    ];
    rig.setJobs({ ok: true, counts: {}, jobs: ids.map(([id]) => job(id)) });
    const { page } = await openPaused(rig.ctx, pageUrl());
    await page.keyboard.press('j');
    await page.keyboard.press('Control+a');
    await page.click('#bulkPrio');
    await page.waitForSelector('#bulkAsk[open]');
    const good = ids.filter(([, bad]) => !bad).map(([id]) => id);
    const bad = ids.filter(([, b]) => b);
    assert.deepEqual(await confirmation(page), {
      title: `Set the priority of ${good.length} jobs`,
      out: `${bad.length} jobs whose ids cannot be acted on are left out`,
      bad: bad.slice(0, 10).map(([id, b]) => `${JSON.stringify(id)}: ${b}`),
      ids: good,
    });
    await page.fill('#bulkPrioIn', '3');
    await page.press('#bulkPrioIn', 'Enter');
    await page.waitForSelector('#bulkSum:not([hidden])');
    assert.deepEqual(wirePosts().sort(), good.map((id) => `action=jump&id=${id}&priority=3`).sort());
    // The rows say which is which.
    const rows = await page.$$eval('#rows tr.row', (rs) => rs.map((r) => r.classList.contains('no-act')));
    assert.deepEqual(rows, ids.map(([, b]) => !!b));
  });
});
