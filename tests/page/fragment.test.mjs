// The page's address fragment (src/page/shell/fragment.js): the place it
// gives the page (selection, view, filter, states, sort) and a line link
// (a job, a view and a byte offset). Both read the fragment's pairs the
// same way: split at "&", each at its first "=", the value decoded; a
// pair without "=" or with a broken escape says nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { lpLinkParse, parseFragment } from '../../src/page/shell/fragment.js';

const PLACE = { job: null, view: 'log', q: '', states: [], sortKey: '', sortDir: 1 };

test('parseFragment: the page\'s place, and the default for what it does not give', () => {
  // [fragment, what differs from the default place]
  const cases = [
    ['', {}],
    ['#', {}],
    ['#&&&', {}],
    ['#job=a', { job: 'a' }],
    ['job=a', { job: 'a' }],
    ['##job=a', {}],
    // The pairs: decoding, "+", "=" in a value, a missing "=", case.
    ['#job=odd%20id%26%3D%23%25', { job: 'odd id&=#%' }],
    ['#job=a+b', { job: 'a+b' }],
    ['#job=a=b', { job: 'a=b' }],
    ['#job=%C3%A9%F0%9F%98%80', { job: 'é😀' }],
    ['#job', {}],
    ['#=a', {}],
    ['#JOB=a', {}],
    ['#job%3Da', {}],
    // A broken escape: that pair alone is left out.
    ['#job=%', {}],
    ['#job=%zz', {}],
    ['#job=%C3', {}],
    ['#job=%ED%A0%80', {}],
    ['#job=a&job=%zz&q=x', { job: 'a', q: 'x' }],
    ['#q=%&job=a', { job: 'a' }],
    // Repeated keys: the last one that says something.
    ['#job=a&job=b', { job: 'b' }],
    ['#job=a&job=', { job: 'a' }],
    ['#q=x&q=', {}],
    ['#q=x&q', { q: 'x' }],
    // Views.
    ['#view=events', { view: 'events' }],
    ['#view=trace', { view: 'trace' }],
    ['#view=job', { view: 'job' }],
    ['#view=log', {}],
    ['#view=bogus', {}],
    ['#view=Events', {}],
    ['#view=events&view=bogus', { view: 'events' }],
    ['#view=events&view=trace', { view: 'trace' }],
    // The filter's text, as it was written.
    ['#q=claude', { q: 'claude' }],
    ['#q=a%26b%3Dc', { q: 'a&b=c' }],
    ['#q=+a+', { q: '+a+' }],
    ['#q=%20', { q: ' ' }],
    // States: those the page knows, in the page's order, each once.
    ['#state=queue', { states: ['queue'] }],
    ['#state=done,queue', { states: ['queue', 'done'] }],
    ['#state=killed,failed,done,running,starting,queue', { states: ['queue', 'starting', 'running', 'done', 'failed', 'killed'] }],
    ['#state=queue,queue', { states: ['queue'] }],
    ['#state=queue%2Cdone', { states: ['queue', 'done'] }],
    ['#state=queue,bogus', { states: ['queue'] }],
    // "slow" is a toggle too, after the states.
    ['#state=slow,failed', { states: ['failed', 'slow'] }],
    ['#state=SLOW', { states: [] }],
    ['#state=Queue, done', {}],
    ['#state=', {}],
    ['#state=,', {}],
    ['#state=queue&state=done', { states: ['done'] }],
    ['#state=queue&state=', {}],
    // Sorts: column-direction, nothing else.
    ['#sort=age-asc', { sortKey: 'age', sortDir: 1 }],
    ['#sort=age-desc', { sortKey: 'age', sortDir: -1 }],
    ['#sort=state-desc', { sortKey: 'state', sortDir: -1 }],
    ['#sort=prio-asc', { sortKey: 'prio', sortDir: 1 }],
    ['#sort=agent-desc', { sortKey: 'agent', sortDir: -1 }],
    ['#sort=age', {}],
    ['#sort=age-up', {}],
    ['#sort=AGE-asc', {}],
    ['#sort=age-asc-x', {}],
    ['#sort=xage-asc', {}],
    ['#sort=repo-asc', {}],
    ['#sort=age%2Dasc', { sortKey: 'age', sortDir: 1 }],
    ['#sort=age-asc&sort=nope', { sortKey: 'age', sortDir: 1 }],
    ['#sort=age-asc&sort=prio-desc', { sortKey: 'prio', sortDir: -1 }],
    // Everything at once; what the page does not read is passed over.
    ['#job=job-2&view=trace&q=claude&state=running&sort=age-asc&pwd=leak&x', { job: 'job-2', view: 'trace', q: 'claude', states: ['running'], sortKey: 'age', sortDir: 1 }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(parseFragment(hash), { ...PLACE, ...want }, hash);
});

test('lpLinkParse: a job, a view and an offset, or nothing', () => {
  const link = (job, at, view = 'log') => ({ job, view, at });
  // [fragment, link or null]
  const cases = [
    ['#job=a&at=0', link('a', 0)],
    ['job=a&at=7', link('a', 7)],
    ['#at=7&job=a', link('a', 7)],
    ['#job=a%20b&at=7', link('a b', 7)],
    // The offset: 1 to 16 decimal digits.
    ['#job=a&at=1234567890123456', link('a', 1234567890123456)],
    ['#job=a&at=9007199254740991', link('a', 9007199254740991)],
    ['#job=a&at=12345678901234567', null],
    ['#job=a&at=0000000000000001', link('a', 1)],
    ['#job=a&at=00000000000000001', null],
    ['#job=a&at=007', link('a', 7)],
    ['#job=a&at=%31%32', link('a', 12)],
    ['#job=a&at=', null],
    ['#job=a&at', null],
    ['#job=a&at=-1', null],
    ['#job=a&at=+1', null],
    ['#job=a&at=1e3', null],
    ['#job=a&at=1.0', null],
    ['#job=a&at=0x1f', null],
    ['#job=a&at=%201', null],
    ['#job=a&at=1%20', null],
    ['#job=a&at=\uff11', null],
    ['#job=a&at=%', null],
    ['#job=a&at=5&at=x', link('a', 5)],
    ['#job=a&at=5&at=6', link('a', 6)],
    // The job: given and not empty.
    ['#at=5', null],
    ['#job=&at=5', null],
    ['#job=%zz&at=5', null],
    ['#job=a&job=&at=5', link('a', 5)],
    // The view: one with lines to link to; any other is the log.
    ['#job=a&at=5&view=events', link('a', 5, 'events')],
    ['#job=a&at=5&view=trace', link('a', 5, 'trace')],
    ['#job=a&at=5&view=job', link('a', 5)],
    ['#job=a&at=5&view=bogus', link('a', 5)],
    ['#job=a&at=5&view=events&view=bogus', link('a', 5, 'events')],
    ['#job=a&at=5&view=traces', link('a', 5)],
  ];
  for (const [hash, want] of cases) assert.deepEqual(lpLinkParse(hash), want, hash);
});
