// Running jobs set against the usual time of their agent and repo, by the
// rule the metrics answer follows (runner_running_slow_jobs,
// docs/monitoring.md): a running job is slow when its duration is more
// than 3 times the median duration of the done jobs of the same agent and
// repo in the list, and at least 5 of those are listed. Nothing here reads
// the page, so the poll's worker imports it as the page does.
//
// The same rule, to the letter, where the list gives it something to read:
// - a pair is an agent and a repo, each the field's text when it is a
//   string and the empty text otherwise (a job without one has the empty
//   one);
// - only state "done" makes the usual time, over the pair's first
//   USUAL_JOBS done jobs in list order (the runner lists finished jobs
//   newest first), and only state "running" is judged;
// - a duration counts only when it is a JSON number of 0 or more: stricter
//   than the table, which shows a text such as "90" as 1m30s (asNumber),
//   since the metrics do not count it either;
// - the median of an even count is the mean of the two middle durations;
//   slow is strictly more than 3 times it.
// The metrics keep their pairs in bounded memory (1,000 pairs, 256 KiB of
// names, 16,384 running jobs, names cut to 1024 bytes); the page holds the
// whole list anyway and keeps none of those limits, only the 256 done jobs
// per pair, so that the page and the metrics judge every pair the metrics
// judge alike.

var SLOW_FACTOR = 3;
var USUAL_MIN = 5;
export var USUAL_JOBS = 256;

/**
 * The slow jobs of a list, in list order: per slow job its place in the
 * list, its duration over its pair's median (Infinity against a median of
 * 0), the median and how many done jobs it was taken over.
 * @typedef {object} SlowList
 * @property {Int32Array} at
 * @property {Float64Array} ratio
 * @property {Float64Array} median
 * @property {Int32Array} of
 */

/** @param {unknown} v */
export function name(v) {
  return typeof v === 'string' ? v : '';
}

/** @param {unknown} v */
function seconds(v) {
  return typeof v === 'number' && v >= 0 ? v : -1;
}

/**
 * The median of `v` (at least one value), as the metrics take it.
 * @param {number[]} v
 */
export function median(v) {
  var s = Float64Array.from(v).sort();
  var n = s.length;
  var mid = n >> 1;
  // Halves added, so that two durations near the largest double do not
  // add up to Infinity.
  return n % 2 === 1 ? s[mid] : s[mid - 1] / 2 + s[mid] / 2;
}

/**
 * @param {ArrayLike<unknown>} jobs
 * @returns {SlowList}
 */
export function slowJobs(jobs) {
  return slowAmong(jobs, null);
}

// The same, where only the jobs at `places` (in list order) can have
// changed since `jobs` last gave `pairs` (usualTimes): the list's done
// jobs are the ones they were, so only those places are read again.
/**
 * @param {ArrayLike<unknown>} jobs
 * @param {UsualTimes} usual
 * @param {ArrayLike<number>} places
 * @returns {SlowList}
 */
export function slowJobsAt(jobs, usual, places) {
  var pairs = new Map();
  usual.forEach(function (done, k) {
    pairs.set(k, { done: done, running: [] });
  });
  return slowAmong(jobs, pairs, places);
}

/**
 * Per pair, the durations of its done jobs that make its usual time.
 * @typedef {Map<string, number[]>} UsualTimes
 * @param {ArrayLike<unknown>} jobs
 * @returns {UsualTimes}
 */
export function usualTimes(jobs) {
  var usual = new Map();
  var pairs = readPairs(jobs, null, null, true);
  pairs.forEach(function (p, k) {
    usual.set(k, p.done);
  });
  return usual;
}

/**
 * @param {ArrayLike<unknown>} jobs
 * @param {Map<string, { done: number[], running: number[] }> | null} known
 * @param {ArrayLike<number> | null} [places]
 */
function slowAmong(jobs, known, places) {
  var pairs = readPairs(jobs, known, places || null, false);
  return slowOf(jobs, pairs);
}

/**
 * The pairs of the jobs (at `places`, or all), added to `known`: their
 * done jobs (unless `known` has them) and their running ones.
 * @param {ArrayLike<unknown>} jobs
 * @param {Map<string, { done: number[], running: number[] }> | null} known
 * @param {ArrayLike<number> | null} places
 * @param {boolean} doneOnly
 */
function readPairs(jobs, known, places, doneOnly) {
  /** @type {Map<string, { done: number[], running: number[] }>} */
  var pairs = known || new Map();
  var n = places ? places.length : jobs.length;
  for (var y = 0; y < n; y++) {
    var i = places ? places[y] : y;
    var j = /** @type {any} */ (jobs[i]);
    if (j === null || typeof j !== 'object') continue;
    var st = j.state;
    if (st !== 'done' && st !== 'running') continue;
    if (st === 'running' ? doneOnly : known) continue;
    var d = seconds(j.duration_s);
    if (d < 0) continue;
    var a = name(j.agent);
    // The agent's length first: ("ab", "c") and ("a", "bc") are two pairs.
    var k = a.length + ':' + a + name(j.repo);
    var p = pairs.get(k);
    if (!p) pairs.set(k, (p = { done: [], running: [] }));
    if (st === 'done') {
      if (p.done.length < USUAL_JOBS) p.done.push(d);
    } else p.running.push(i);
  }
  return pairs;
}

/**
 * @param {ArrayLike<unknown>} jobs
 * @param {Map<string, { done: number[], running: number[] }>} pairs
 * @returns {SlowList}
 */
function slowOf(jobs, pairs) {
  var at = [];
  var ratio = [];
  var med = [];
  var of = [];
  pairs.forEach(function (p) {
    if (!p.running.length || p.done.length < USUAL_MIN) return;
    var m = median(p.done);
    for (var r = 0; r < p.running.length; r++) {
      var x = p.running[r];
      var dx = /** @type {number} */ (/** @type {any} */ (jobs[x]).duration_s);
      if (!(dx > SLOW_FACTOR * m)) continue;
      at.push(x);
      ratio.push(m > 0 ? dx / m : Infinity);
      med.push(m);
      of.push(p.done.length);
    }
  });
  // In list order.
  var order = at.map(function (_, y) {
    return y;
  });
  order.sort(function (u, w) {
    return at[u] - at[w];
  });
  return {
    at: Int32Array.from(order, function (y) { return at[y]; }),
    ratio: Float64Array.from(order, function (y) { return ratio[y]; }),
    median: Float64Array.from(order, function (y) { return med[y]; }),
    of: Int32Array.from(order, function (y) { return of[y]; }),
  };
}

/**
 * Whether two slow lists mark the same jobs (their ratios aside).
 * @param {SlowList | null} a
 * @param {SlowList | null} b
 */
export function sameSlowJobs(a, b) {
  if (!a || !b || a.at.length !== b.at.length) return false;
  for (var i = 0; i < a.at.length; i++) if (a.at[i] !== b.at[i]) return false;
  return true;
}

// A ratio as the page writes it: 3.4, 12, or "\u221e" against a usual time of 0.
/** @param {number} r */
export function slowRatio(r) {
  if (!isFinite(r)) return '\u221e';
  return r < 10 ? r.toFixed(1) : String(Math.round(r));
}

