// Random job-list answers for the table's property test, and what the page
// must show for each. Seeded: the seed and a document's number make that
// document again.
//
// A document is written as JSON text by hand (deep nesting would overflow
// JSON.stringify) and read back with JSON.parse, as the page reads it.

// mulberry32: small, fast, and the same sequence on every machine.
export function makeRng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (xs) => xs[int(xs.length)], chance: (p) => next() < p };
}

const STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
const WORDS = ['claude', 'codex', 'gemini', 'acme/site', 'org/app', 'exit 0', 'timeout', 'no free slot', 'user'];
const FIELDS = ['id', 'state', 'agent', 'repo', 'task', 'priority', 'duration_s', 'why_queued', 'outcome', 'reason', 'created', 'started', 'ended'];
// Names an object already answers to: as field names they must be only
// the runner's fields.
export const OBJECT_NAMES = ['constructor', 'toString', 'valueOf', '__proto__', 'hasOwnProperty', 'isPrototypeOf', '__defineGetter__'];
// Numbers at and past what a date holds (8.64e15 ms either way), and
// numbers JSON writes that no double holds exactly.
const EDGE_NUMBERS = [1e16, -1e16, 8.64e15, 8.64e15 + 1, -8.64e15 - 1, 8.64e12, 1e11, 1e11 - 1];
const EDGE_NUMBER_TEXTS = ['123456789012345678901234567890', '-123456789012345678901234567890', '1e16', '-0', '1E400', '-1E400', '5e-324'];

// Sets field k of j, as an own field whatever k is (JSON.parse makes
// "__proto__" an own field; a plain assignment would not).
function setField(j, k, v) {
  Object.defineProperty(j, k, { value: v, enumerable: true, writable: true, configurable: true });
}

// JSON text of a value; `raw` holds text already written as JSON.
const raw = (text) => ({ raw: text });
function toJson(v) {
  if (v && typeof v === 'object' && typeof v.raw === 'string') return v.raw;
  if (Array.isArray(v)) return '[' + v.map((x) => (x === undefined ? 'null' : toJson(x))).join(',') + ']';
  if (v && typeof v === 'object') {
    return '{' + Object.entries(v).filter(([, x]) => x !== undefined).map(([k, x]) => JSON.stringify(k) + ':' + toJson(x)).join(',') + '}';
  }
  return JSON.stringify(v);
}

// A value of any kind JSON can carry, the odd ones first among equals.
function oddValue(r, depth = 0) {
  switch (r.int(depth > 2 ? 9 : 16)) {
    case 0: return undefined;
    case 1: return null;
    case 2: return r.chance(0.5);
    case 3: return r.chance(0.5) ? r.pick(EDGE_NUMBERS) : r.pick([0, -0, 1, -1, 59, 3600, 1.5, -3.7, 1e21, -1e308, 1e308, 2 ** 53 + 1]);
    case 4: return r.pick(['', '0', ' ', 'null', 'undefined', '[object Object]', '<b>x</b>', '"&<>', '\u00e9\u{1f600}', 'NaN', 'Infinity', '-Infinity', '99999999999999999999', ...OBJECT_NAMES]);
    case 5: return r.pick(WORDS);
    case 6: return raw(r.pick(['"\\ud800"', '"a\\u0000b"', '"\\u2028\\u2029"', '"\\t\\n\\r"', ...EDGE_NUMBER_TEXTS]));
    // Very long text and very deep nesting; the largest sizes are rare, so
    // that thousands of documents stay quick to send.
    case 7: return 'x'.repeat(r.chance(0.03) ? 100000 : r.pick([300, 5000]));
    case 8: return r.pick(STATES);
    // Objects that cannot be turned into text the usual way.
    case 9: return { toString: oddValue(r, depth + 1) };
    case 10: return { toString: r.pick([1, 'x', null, {}, []]), valueOf: r.pick([1, 'x', null, {}, []]) };
    case 11: return r.pick([{}, [], [1], ['a', 'b'], [[]], { a: 1 }]);
    case 12: {
      const n = r.chance(0.03) ? 100000 : r.pick([64, 2000]);
      return raw(r.chance(0.5) ? '['.repeat(n) + ']'.repeat(n) : '{"a":'.repeat(n) + '1' + '}'.repeat(n));
    }
    case 13: return { __proto__: null, ['__proto__']: { state: 'running', id: 'inherited', toString: 1 } };
    case 14: return Array.from({ length: r.int(4) }, () => oddValue(r, depth + 1));
    default: return Object.fromEntries(Array.from({ length: r.int(4) }, () => [r.pick(FIELDS.concat(OBJECT_NAMES)), oddValue(r, depth + 1)]));
  }
}

// A job as the runner writes one: every field a string or number.
export function wellFormedJob(r, i) {
  const state = r.pick(STATES);
  const j = { id: `job-${i}-${r.int(1000)}`, state, agent: r.pick(WORDS), repo: r.pick(WORDS), priority: r.int(11), duration_s: r.int(100000) };
  if (r.chance(0.5)) j.task = r.pick(WORDS);
  if (state === 'queue' && r.chance(0.5)) j.why_queued = r.pick(WORDS);
  if (state !== 'queue' && r.chance(0.7)) {
    j.outcome = state;
    if (r.chance(0.6)) j.reason = r.pick(WORDS);
  }
  // Times, now and then beyond what a date holds.
  for (const k of ['created', 'started', 'ended']) if (r.chance(0.3)) j[k] = r.chance(0.5) ? r.pick(EDGE_NUMBERS) : 1.89e9 + r.int(1e6);
  // Number fields named as an object's own members, which change as a
  // live node's numbers do (see ticked below).
  if (r.chance(0.3)) for (const k of OBJECT_NAMES) if (r.chance(0.4)) setField(j, k, r.int(1000));
  return j;
}

// A job as the next poll would list it: the same fields, its numbers on.
function tick(j) {
  const t = {};
  for (const [k, v] of Object.entries(j)) setField(t, k, typeof v === 'number' && k !== 'id' ? v + 1 : v);
  return t;
}

// A job with some fields of odd kinds, or something that is not a job.
function oddJob(r, i) {
  if (r.chance(0.15)) return r.pick([null, 0, 7, '', 'job', true, [], [wellFormedJob(r, i)], raw('[[[[[]]]]]')]);
  const j = wellFormedJob(r, i);
  for (const f of FIELDS) if (r.chance(0.35)) j[f] = oddValue(r);
  if (r.chance(0.2)) setField(j, r.pick(OBJECT_NAMES), oddValue(r));
  return j;
}

// One list answer: { text, value, ticked }, the JSON text and what it
// reads as, and the same list a poll later (its well-formed jobs' numbers
// on, so that the page gets only those changes), as { text, value }.
// About half its jobs are well-formed, the others odd; now and then one is
// the job with id `sel` (the property test's selected job).
export const SELECTED = 'sel';
export function oddDocument(r) {
  const jobs = [];
  const well = new Set();
  const n = r.int(r.chance(0.1) ? 40 : 8);
  for (let i = 0; i < n; i++) {
    const j = r.chance(0.5) ? wellFormedJob(r, i) : oddJob(r, i);
    if (isJob(j) && !Array.isArray(j) && r.chance(0.1)) j.id = SELECTED;
    if (r.chance(0.5) && isJob(j) && !Array.isArray(j)) well.add(j);
    jobs.push(j);
  }
  const counts = r.chance(0.7)
    ? Object.fromEntries(STATES.filter(() => r.chance(0.5)).map((s) => [s, r.chance(0.7) ? r.int(50) : oddValue(r)]))
    : oddValue(r);
  let doc = { ok: true, jobs, counts };
  const shape = r.int(20);
  if (shape === 0) doc = { ok: true, jobs: oddValue(r), counts };  // jobs that is not a list
  else if (shape === 1) doc = { ok: r.pick([false, 'true', 1, null, undefined, {}]), error: oddValue(r), jobs };
  else if (shape === 2) doc = oddValue(r);  // not an object at all
  else if (shape === 3) doc = { ok: true, jobs, counts, error: oddValue(r), extra: oddValue(r) };
  const text = toJson(doc === undefined ? null : doc);
  const next = { ...doc, jobs: jobs.map((j) => (well.has(j) ? tick(j) : j)) };
  const tickedText = doc && doc.jobs === jobs ? toJson(next) : null;
  return { text, value: JSON.parse(text), ticked: tickedText && { text: tickedText, value: JSON.parse(tickedText) } };
}

// --- What the page shows for a value: its rules, written out again. ---

const asText = (v) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
const escText = (v) => asText(v || '');
const rawText = (v) => (v === undefined || v === null ? '' : asText(v));
const isJob = (j) => j !== null && typeof j === 'object';

function durText(s) {
  const t = typeof s;
  let n = Math.floor(t === 'number' || t === 'string' || t === 'boolean' ? Number(s) : NaN);
  if (!isFinite(n) || n < 0) n = 0;
  const two = (x) => (x < 10 ? '0' : '') + x;
  if (n < 3600) return Math.floor(n / 60) + 'm' + two(n % 60) + 's';
  return Math.floor(n / 3600) + 'h' + two(Math.floor((n % 3600) / 60)) + 'm';
}

function detailText(j) {
  if (j.state === 'queue') {
    const why = escText(j.why_queued);
    return why ? 'why: ' + why : '';
  }
  const outcome = escText(j.outcome);
  if (!outcome) return '';
  const reason = escText(j.reason);
  return reason ? outcome + '/' + reason : outcome;
}

// The rows are markup, so their text is what the HTML parser makes of it:
// line breaks CR LF and CR become LF; a zero byte is dropped from text and
// becomes U+FFFD in an attribute.
const parsedText = (t) => t.replace(/\r\n?/g, '\n').replace(/\0/g, '');
const parsedAttr = (t) => t.replace(/\r\n?/g, '\n').replace(/\0/g, '\ufffd');

// Under the agent: the repo, then the task, or the id when it has none.
export function rowOf(j) {
  const who = escText(j.agent) + escText(j.repo) + (escText(j.task) || escText(j.id));
  const cells = [rawText(j.state), who, rawText(j.priority), durText(j.duration_s), detailText(j)];
  return {
    id: parsedAttr(escText(j.id)),
    pill: 'st' + (STATES.includes(j.state) ? ' ' + j.state : ''),
    cells: cells.map(parsedText),
  };
}

// A priority's place in the sort: numbers (and what reads as one) by
// value, anything else below them all.
function prioValue(j) {
  const t = typeof j.priority;
  const n = t === 'number' || t === 'string' || t === 'boolean' ? Number(j.priority) : NaN;
  return j.priority === undefined || j.priority === null || !isFinite(n) ? -Infinity : n;
}

// The table body and counts the page shows for the answer `d` with the
// filter `filter`, sorted by priority when `byPrio` (equal ones in list
// order). kpis null: the counts stay as they were.
export function expectedView(d, filter, byPrio = false) {
  if (!isJob(d) || d.ok !== true) {
    return { rows: [{ other: parsedText(escText(isJob(d) ? d.error : undefined)), cells: 1, span: 5, cls: '' }], kpis: null };
  }
  const jobs = Array.isArray(d.jobs) ? d.jobs : [];
  let shown = [];
  for (const j of jobs) {
    if (!isJob(j)) continue;
    const hay = (asText(j.agent) + ' ' + asText(j.repo) + ' ' + asText(j.id)).toLowerCase();
    if (filter && !hay.includes(filter)) continue;
    shown.push(j);
  }
  if (byPrio) shown = shown.map((j, i) => [prioValue(j), i, j]).sort((a, b) => a[0] - b[0] || a[1] - b[1]).map((x) => x[2]);
  const rows = shown.map(rowOf);
  if (!rows.length) rows.push({ other: 'no jobs', cells: 1, span: 5, cls: 'muted' });
  const counts = d.counts && typeof d.counts === 'object' ? d.counts : {};
  const kpis = STATES.map((s) => (counts[s] === undefined || counts[s] === null ? '0' : parsedText(rawText(counts[s]))));
  return { rows, kpis };
}

// In the page: the table body, the counts and the status line.
export function pageView() {
  return {
    rows: [...document.querySelectorAll('#rows tr')].map((tr) => {
      const td = [...tr.children];
      if (!tr.classList.contains('row')) return { other: tr.textContent, cells: td.length, span: td[0].colSpan, cls: td[0].className };
      return { id: tr.getAttribute('data-id'), pill: td[0].querySelector('span').className, cells: td.map((c) => c.textContent) };
    }),
    kpis: [...document.querySelectorAll('#kpis .v')].map((v) => v.textContent),
    status: document.getElementById('status').textContent,
    // The job the address names, the pane's title and its header's id
    // (null while the header shows no job of the list).
    hash: decodeURIComponent(location.hash),
    selid: document.getElementById('selid').textContent,
    headId: (() => {
      const h = document.getElementById('jobHead');
      const id = h.querySelector('.jh-id');
      return h.hidden || h.classList.contains('jh-missing') || !id ? null : id.textContent;
    })(),
  };
}
