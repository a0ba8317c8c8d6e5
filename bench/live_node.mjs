// A live node for the benchmarks of a page left open: a listing (as
// bench/parts/common.py makes it) made into the stub listing tool's
// "ticking:" listing (bench/stub_tool.c). Its first `active` jobs are
// running (10), starting (2) and queued (the rest), their durations
// written as placeholders that the tool fills in from the clock at every
// listing, as the runner's move on; they go in <dir>/head. The others are
// finished, never change, and go in <dir>/tail, newest first as the
// runner lists them. Every time is moved so that the list is as of now.
import fs from 'node:fs';
import path from 'node:path';

export const RUNNING = 10;
const STARTING = 2;

export function writeAtomic(file, text) {
  fs.writeFileSync(file + '.tmp', text);
  fs.renameSync(file + '.tmp', file);
}

// The listing in `file` as a live node: its head (active jobs, durations
// and now as placeholders of the ticking listing) and tail (finished).
export function makeNode(file, active) {
  const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  const shift = Math.floor(Date.now() / 1000) - doc.now;
  const counts = { queue: 0, starting: 0, running: 0, done: 0, failed: 0, killed: 0 };
  const head = [];
  const tail = [];
  let position = 0;
  doc.jobs.forEach((j, i) => {
    j.created += shift;
    if (i < active) {
      const state = i < RUNNING ? 'running' : i < RUNNING + STARTING ? 'starting' : 'queue';
      delete j.outcome;
      delete j.reason;
      delete j.position;
      delete j.why_queued;
      j.state = state;
      // Started within the last hour; queued jobs waited up to a day.
      j.started = state === 'queue' ? null : Math.floor(Date.now() / 1000) - 60 - ((i * 337) % 3600);
      j.created = (j.started ?? Math.floor(Date.now() / 1000)) - 30 - ((i * 7919) % 86400);
      j.ended = null;
      j.duration_s = `@${state === 'queue' ? j.created : j.started}@`;
      if (state === 'queue') {
        j.position = ++position;
        j.why_queued = 'waiting for a free slot (12 of 12 busy)';
      }
      head.push(j);
    } else {
      if (!['done', 'failed', 'killed'].includes(j.state)) {
        j.state = j.outcome = 'done';
        j.reason = 'exit 0';
        delete j.position;
        delete j.why_queued;
      }
      if (j.started == null) j.started = j.created;
      else j.started += shift;
      j.ended = j.ended == null ? j.started + 60 : j.ended + shift;
      j.duration_s = j.ended - j.started;
      tail.push(j);
    }
    counts[j.state]++;
  });
  // Finished jobs newest first, as the runner lists them.
  tail.sort((a, b) => b.ended - a.ended);
  return { head, tail, counts };
}

export function headText(node) {
  const jobs = node.head.map((j) => JSON.stringify(j).replace(/"duration_s":"(@\d+@)"/, '"duration_s":$1'));
  return '{"ok":true,"now":@@,"jobs":[' + jobs.join(',') + (node.tail.length ? ',' : '');
}

export function tailText(node) {
  return node.tail.map((j) => JSON.stringify(j)).join(',') + '],"counts":' + JSON.stringify(node.counts) + '}\n';
}

// The node in `dir`, for the stub listing tool's "ticking:<dir>".
export function writeNode(dir, node) {
  writeAtomic(path.join(dir, 'tail'), tailText(node));
  writeAtomic(path.join(dir, 'head'), headText(node));
}

// The node's head as of now, its durations and time as they are at this
// moment: a list that stays the same from poll to poll.
export function frozenHead(node) {
  const now = Math.floor(Date.now() / 1000);
  return headText(node).replace(/@(\d*)@/g, (_, since) => String(since ? Math.max(0, now - Number(since)) : now));
}
