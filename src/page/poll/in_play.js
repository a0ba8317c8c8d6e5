import { jobLike } from './scan.js';

// Between whole lists, the poll asks only for the jobs still in play:
// on a node of a hundred thousand jobs nearly all have ended and none of
// those changes from one poll to the next, yet the whole list is
// megabytes to fetch and read every three seconds. The node answers
// `states=` with the jobs of those states, every other member as in the
// whole list, and one more member last, "left_out": how many jobs it left
// out and a digest of them (each with its place in the whole list). While
// the digest is the one it was when the whole list came, the jobs left out
// are the same bytes in the same places, so the whole list is the last
// one with the jobs in play put back in the places that were not left
// out, in their order. Anything else (another digest, a job in play that
// is new, gone or moved) and the poll fetches the whole list again.
export var IN_PLAY_STATES = 'queue,starting,running';

// The node keeps a job whatever its state once its text is longer than
// this many bytes (it holds back no more to find the state): the page
// counts a job whose text is a third of that long (a character of its
// text is at most three bytes) as one that may be in play.
var NODE_KEEPS_BYTES = 65536;
var MAY_KEEP_CHARS = Math.floor(NODE_KEEPS_BYTES / 3);

function inPlay(state) {
  return state === 'queue' || state === 'starting' || state === 'running';
}

/**
 * What an answer of the jobs in play is read against: where each job of
 * the whole list is, by id, and per place whether the node may keep its
 * job in such an answer (its state in play or not a string, or its text
 * long). Null when the whole list cannot be matched so: a job that is not
 * an object, without a string id, or with the id of another.
 * @typedef {{ at: Map<string, number>, may: Uint8Array }} PlayIndex
 * @param {any[]} jobs
 * @param {(i: number) => number} chars  the length of job i's text
 * @returns {PlayIndex | null}
 */
export function playIndexOf(jobs, chars) {
  var at = new Map();
  var may = new Uint8Array(jobs.length);
  for (var i = 0; i < jobs.length; i++) {
    var j = jobs[i];
    if (!jobLike(j) || typeof j.id !== 'string' || at.has(j.id)) return null;
    at.set(j.id, i);
    if (typeof j.state !== 'string' || inPlay(j.state) || chars(i) > MAY_KEEP_CHARS) may[i] = 1;
  }
  return { at: at, may: may };
}

/**
 * The "left_out" member of an answer of the jobs in play, or null.
 * @typedef {{ jobs: number, digest: string }} LeftOut
 * @returns {LeftOut | null}
 */
export function leftOutOf(d) {
  var l = jobLike(d) ? d.left_out : null;
  if (!jobLike(l) || typeof l.digest !== 'string' || !Number.isInteger(l.jobs) || l.jobs < 0) return null;
  return { jobs: l.jobs, digest: l.digest };
}

/**
 * The places in the whole list (of n jobs, indexed by `play`) of the jobs
 * in play `jobs`, when `left` is the same as `since` (the jobs left out
 * when the whole list came); null when the answer is not the whole list's
 * jobs in play: the jobs left out changed, or a job in play is new, not
 * one the node could keep, or out of order.
 * @param {PlayIndex} play
 * @param {number} n
 * @param {any[]} jobs
 * @param {LeftOut} left
 * @param {LeftOut} since
 * @returns {Int32Array | null}
 */
export function placesInWhole(play, n, jobs, left, since) {
  if (left.digest !== since.digest || left.jobs !== since.jobs || jobs.length + left.jobs !== n) return null;
  var places = new Int32Array(jobs.length);
  var prev = -1;
  for (var k = 0; k < jobs.length; k++) {
    var j = jobs[k];
    if (!jobLike(j) || typeof j.id !== 'string') return null;
    var p = play.at.get(j.id);
    if (p === undefined || p <= prev || !play.may[p]) return null;
    places[k] = prev = p;
  }
  return places;
}
