// What kill and jump did, said in the page: the runner's own error when it
// refuses, that nothing was sent when the node is down, a confirmation
// with the priority the list then shows. The dialogs' texts and the
// values sent are checked too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { andWait, openPaused, until, useRig } from './lib/fixture.mjs';

const job = (id, state, priority = 5) => ({ id, state, agent: 'claude', repo: 'acme/site', priority, duration_s: 10 });
const LIST = { ok: true, counts: { running: 1, done: 1 }, jobs: [job('run-1', 'running'), job('done-1', 'done')] };

const rig = useRig({
  context: { viewport: { width: 1280, height: 800 } },
  each: async () => {
    rig.setJobs(LIST);
  },
});

// A runner tool of the test's own: `body` is its shell script.
function tool(name, body) {
  const file = path.join(rig.toolsDir, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`);
  fs.chmodSync(file, 0o755);
}

const said = (page) =>
  page.evaluate(() => ({
    status: document.getElementById('actOk').textContent,
    alert: document.getElementById('actErr').textContent,
    roles: [document.getElementById('actOk').getAttribute('role'), document.getElementById('actErr').getAttribute('role')],
  }));

async function kill(page, id) {
  await andWait(page, 1, () => page.click(`#rows tr[data-id="${id}"] td:nth-child(2)`));
  const seen = [];
  page.once('dialog', (d) => {
    seen.push(d.message());
    d.accept();
  });
  await page.click('#kill');
  await until(async () => {
    const s = await said(page);
    return s.status || s.alert;
  }, 'a word on the kill');
  assert.deepEqual(seen, [`Kill ${id}?`]);
  return said(page);
}

// Kill is for a job that has not ended: the running one.
const kills = [
  {
    name: 'the runner refuses: its error',
    tool: `echo '{"ok":false,"error":"job run-1 exited while being killed"}'`,
    want: { status: '', alert: 'kill run-1 refused: job run-1 exited while being killed' },
  },
  {
    name: 'the runner refuses without a word',
    tool: `echo '{"ok":false}'`,
    want: { status: '', alert: 'kill run-1 refused: the runner did not say why' },
  },
  {
    name: 'the tool prints nothing: the node says so',
    tool: 'exit 0',
    want: { status: '', alert: 'kill run-1 refused: kestrune-runner-kill failed' },
  },
  { name: 'the runner kills it', tool: `echo '{"ok":true}'`, want: { status: 'killed run-1', alert: '' } },
];
for (const k of kills) {
  test(`kill: ${k.name}`, async () => {
    tool('kestrune-runner-kill', k.tool);
    const { page, errors } = await openPaused(rig.ctx, rig.pageUrl());
    assert.deepEqual(await kill(page, 'run-1'), { ...k.want, roles: ['status', 'alert'] });
    assert.deepEqual(errors, []);
  });
}

test('kill while the node is down: not sent; another job clears the word', async () => {
  const { page } = await openPaused(rig.ctx, rig.pageUrl());
  await page.route(/action=kill/, (route) => route.abort('connectionrefused'));
  const s = await kill(page, 'run-1');
  assert.deepEqual([s.status, s.alert], ['', 'kill run-1 not sent: the node is not answering']);
  await page.unroute(/action=kill/);
  await andWait(page, 1, () => page.click('#rows tr[data-id="done-1"] td:nth-child(2)'));
  assert.deepEqual(await said(page), { status: '', alert: '', roles: ['status', 'alert'] });
});

test('jump: the priority the list then shows, not the one typed', async () => {
  // The runner clamps 15 to 10; the list it prints after says so. Jump is
  // for a queued job.
  rig.setJobs({ ...LIST, jobs: [...LIST.jobs, job('q-1', 'queue')] });
  fs.writeFileSync(path.join(rig.stateDir, 'after-jump.json'), JSON.stringify({ ...LIST, jobs: [...LIST.jobs, job('q-1', 'queue', 10)] }));
  tool('kestrune-runner-jump', `cp '${rig.stateDir}/after-jump.json' '${rig.stateDir}/jobs.json'\necho '{"ok":true}'`);
  const { page, api } = await openPaused(rig.ctx, rig.pageUrl());
  await andWait(page, 1, () => page.click('#rows tr[data-id="q-1"] td:nth-child(2)'));
  const seen = [];
  page.once('dialog', (d) => {
    seen.push([d.type(), d.message(), d.defaultValue()]);
    d.accept('15');
  });
  await page.click('#jump');
  await until(async () => (await said(page)).status, 'the confirmation');
  assert.deepEqual(seen, [['prompt', 'New priority (0-10)', '10']]);
  assert.deepEqual(api.filter((c) => c.method === 'POST').map((c) => c.query), ['action=jump&id=q-1&priority=15']);
  assert.equal((await said(page)).status, 'priority of q-1 set to 10');
  assert.equal(await page.$eval('#rows tr[data-id="q-1"] td:nth-child(3)', (td) => td.textContent), '10');
});
