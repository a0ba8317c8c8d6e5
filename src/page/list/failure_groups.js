// The failed and killed jobs of a list in groups: one per outcome and
// reason, the reason with its varying parts made alike (failureKey), so
// that a bad day's thousand failures read as the few causes they are.
// Nothing here reads the page, so the poll's worker imports it as the
// page does.

import { failureKey } from './failure_key.js';
import { text } from '../shell/text.js';

// The agents and repos a group names; how many there are in all is
// counted beyond them.
var GROUP_NAMES = 5;

/**
 * A group of failures: its outcome and its reason made alike (pattern),
 * the reason as the runner wrote it for the group's newest job (sample),
 * how many jobs it holds, its newest job (the first in the list, which
 * lists finished jobs newest first: its key and id), and the first
 * GROUP_NAMES agents and repos of its jobs with how many there are.
 * @typedef {object} FailureGroup
 * @property {string} outcome
 * @property {string} pattern
 * @property {string} sample
 * @property {number} count
 * @property {string} newestKey
 * @property {string} newestId
 * @property {string[]} agents
 * @property {number} agentCount
 * @property {string[]} repos
 * @property {number} repoCount
 */

/**
 * The groups of a list: per job of it, the place of its group in
 * `groups` (-1 for a job in no group), and the groups, by count (largest
 * first), then by their newest job (newest first).
 * @typedef {object} FailureGroups
 * @property {Int32Array} groupOf
 * @property {FailureGroup[]} groups
 */

/**
 * What failureGroups keeps of a reason from one list to the next: its
 * pattern when no word of it is a job's id, and its words.
 * @typedef {{ plain: string, words: string[] }} ReasonMemo
 */
var WORDS = /[A-Za-z0-9_.-]+/g;
var MEMO_MAX = 100000;

// A group's identity among the others: the outcome and the pattern.
/** @param {FailureGroup} g */
export function groupId(g) {
  return g.outcome.length + ':' + g.outcome + g.pattern;
}

/**
 * @param {ArrayLike<unknown>} jobs
 * @param {ArrayLike<string>} keys  the jobs' keys (keysOf, list/columns.js)
 * @param {Map<string, ReasonMemo>} [memo]  per reason what does not
 *   change with the list, kept between lists by the caller (a reason
 *   seen once is seen on every poll)
 * @returns {FailureGroups}
 */
export function failureGroups(jobs, keys, memo) {
  var n = jobs.length;
  var ids = new Set();
  for (var i = 0; i < n; i++) {
    var j = /** @type {any} */ (jobs[i]);
    if (j !== null && typeof j === 'object') {
      var id = text(j.id);
      if (id) ids.add(id);
    }
  }
  var isJob = function (w) {
    return ids.has(w);
  };
  // A pattern depends on the list's ids too. The memo keeps, per reason,
  // its pattern without ids and the words that could be one; a reason
  // none of whose words is an id of this list has that pattern, the
  // others are worked out again (once per list: `here`).
  var groupOf = new Int32Array(n).fill(-1);
  /** @type {Map<string, { g: FailureGroup, first: number, at: number, agents: Set<string>, repos: Set<string> }>} */
  var byId = new Map();
  var made = [];
  /** @type {Map<string, string>} */
  var here = new Map();
  for (i = 0; i < n; i++) {
    j = /** @type {any} */ (jobs[i]);
    if (j === null || typeof j !== 'object' || (j.state !== 'failed' && j.state !== 'killed')) continue;
    var outcome = text(j.outcome);
    var reason = text(j.reason);
    var pattern = here.get(reason);
    if (pattern === undefined) {
      var m = memo ? memo.get(reason) : undefined;
      if (!m) {
        m = { plain: failureKey(reason), words: reason.match(WORDS) || [] };
        if (memo) {
          if (memo.size >= MEMO_MAX) memo.clear();
          memo.set(reason, m);
        }
      }
      pattern = m.plain;
      for (var w = 0; w < m.words.length; w++) {
        if (ids.has(m.words[w])) {
          pattern = failureKey(reason, isJob);
          break;
        }
      }
      here.set(reason, pattern);
    }
    var k = outcome.length + ':' + outcome + pattern;
    var e = byId.get(k);
    if (!e) {
      e = {
        g: {
          outcome: outcome, pattern: pattern, sample: reason, count: 0,
          newestKey: keys[i], newestId: text(j.id), agents: [], agentCount: 0, repos: [], repoCount: 0,
        },
        first: i,
        at: made.length,
        agents: new Set(),
        repos: new Set(),
      };
      byId.set(k, e);
      made.push(e);
    }
    e.g.count++;
    e.agents.add(text(j.agent));
    e.repos.add(text(j.repo));
    groupOf[i] = e.at;  // the place in `made`, ordered below
  }
  // By count, then by the newest job: the first in the list.
  var order = made.map(function (_, y) {
    return y;
  });
  order.sort(function (a, b) {
    return made[b].g.count - made[a].g.count || made[a].first - made[b].first;
  });
  var place = new Int32Array(made.length);
  for (var y = 0; y < order.length; y++) place[order[y]] = y;
  for (i = 0; i < n; i++) if (groupOf[i] >= 0) groupOf[i] = place[groupOf[i]];
  var groups = order.map(function (x) {
    var e = made[x];
    var agents = Array.from(e.agents);
    var repos = Array.from(e.repos);
    e.g.agentCount = agents.length;
    e.g.repoCount = repos.length;
    e.g.agents = agents.slice(0, GROUP_NAMES);
    e.g.repos = repos.slice(0, GROUP_NAMES);
    return e.g;
  });
  return { groupOf: groupOf, groups: groups };
}
