import { jhDraw, paneListDrawn } from '../job/header.js';
import { SORT_COLUMNS } from '../list/columns.js';
import { drawCounts, statesShown } from '../list/counts.js';
import { failuresListDrawn, groupShown } from '../list/failures.js';
import { listApplyDelta, listCols, listReplace, listTakeCols, listTakeInsights } from '../list/store.js';
import { draw, drawMessage, revealIfPending, sortKey } from '../list/table.js';
import { show } from '../log/pane.js';
import { IN_PLAY_STATES } from './in_play.js';
import { startPollWorker } from './worker_start.js';
import { $, NO_REFERRER, pwdParam } from '../shell/core.js';
import { tellHost } from '../shell/frame.js';
import { narrowNow } from '../shell/layout.js';
import { selected } from '../shell/state.js';
import { startTicking, statusAnswered, statusFailed, statusRefused, statusUnshown, stopTicking } from '../shell/status.js';
import { esc } from '../shell/text.js';

// The list poll: the job list and counts three seconds after the last
// answer (or failure), and the selected job's text with it.
//
// One list request at a time: a reload asked for while one is on its way
// (Refresh, after a kill or jump) runs when it is back, and answers are
// numbered so that an older one never replaces a newer one. While the page
// is hidden the poll goes on, without the selected job's text; when it
// shows again the list is asked for at once. Between whole lists the
// worker asks only for the jobs in play (poll/in_play.js). An answer the same as the last one, byte for byte, is not parsed
// or drawn again: on a long list that is most of a poll's work. The
// request itself and that comparison run in the poll's worker
// (poll/worker.js) where one can run, so such an answer costs the
// page next to nothing; without one the page does both itself.
var POLL_MS = 3000;
var pollSeq = 0;  // the number of the last list request started
var pollShown = 0;  // the number of the answer the page shows
export var pollBusy = null;  // the request on its way
var pollAgain = null;  // the reload asked for meanwhile
var pollTimer = 0;
var listText = null;  // the answer the table shows, as it came
var listN = 0;  // the number of the request that brought it (0: none)
export var pollWorker = null;
/** @type {Object<string, { resolve: (a: import('./scan.js').PollAnswer) => void, reject: (e: unknown) => void }>} */
var pollWaits = {};  // request number -> its promise's settle functions

/** @returns {Promise<import('./scan.js').PollAnswer>} */
function fetchListHere() {
  /** @type {RequestInit} */
  var init = { credentials: 'same-origin', referrerPolicy: NO_REFERRER };
  return fetch(location.pathname + '?action=jobs' + pwdParam, init).then(function (r) {
    if (r.status >= 500) throw new Error('HTTP ' + r.status);
    return r.text().then(function (t) {
      return { status: r.status, text: t };
    });
  });
}

// The list answer of request n: {status, text} or {status, unchanged}.
/**
 * @param {number} n
 * @param {boolean} whole
 * @returns {Promise<import('./scan.js').PollAnswer>}
 */
function fetchList(n, whole) {
  if (!pollWorker) return fetchListHere();
  return new Promise(function (resolve, reject) {
    pollWaits[n] = { resolve: resolve, reject: reject };
    pollWorker.postMessage({
      n: n,
      url: location.origin + location.pathname + '?action=jobs' + pwdParam,
      inPlayUrl: location.origin + location.pathname + '?action=jobs&states=' + IN_PLAY_STATES + pwdParam,
      shown: listN,
      whole: whole,
    });
  });
}

// The list now: whole, as after Refresh or an action (a poll of the
// timer may ask only for the jobs in play, see poll/in_play.js).
export function load() {
  return loadList(true);
}

/** @param {boolean} whole */
function loadList(whole) {
  if (pollBusy) {
    if (!pollAgain) {
      pollAgain = pollBusy.then(function () {
        pollAgain = null;
        return loadList(true);
      });
    }
    return pollAgain;
  }
  clearTimeout(pollTimer);
  pollTimer = 0;
  var n = ++pollSeq;
  var done = function () {
    pollBusy = null;
    schedulePoll();
  };
  pollBusy = fetchList(n, whole)
    .then(
      function (a) {
        if (n < pollShown) return;
        pollShown = n;
        try {
          applyList(a, n);
        } catch (e) {
          // A fault of the page's own: whatever the table holds now, the
          // status line must not call it the fresh list, and the next
          // answer is drawn whole, even one the same as an earlier list.
          listText = null;
          listN = 0;
          statusUnshown();
          throw e;
        }
      },
      function () {
        // Unreachable, cut off, or a server error: the page keeps what it
        // shows and says since when the node has not been answering.
        if (n < pollShown) return;
        pollShown = n;
        statusFailed();
      }
    )
    .then(done, function (e) {
      done();
      throw e;
    });
  return pollBusy;
}

/**
 * @param {import('./scan.js').PollAnswer} a
 * @param {number} n
 */
function applyList(a, n) {
  if (a.status !== 401 && (a.unchanged || a.text === listText)) {
    statusAnswered();
    jhDraw();  // the header's "ago" times move on
    if (selected && !document.hidden) show();
    return;
  }
  var ok;
  if (a.delta) {
    applyDelta(a.delta, a.head, a.cols, a);
    // The page holds no text of this list: the next answer comes as a
    // change too, or whole.
    listText = null;
    ok = true;
  } else {
    var d;
    try {
      d = JSON.parse(a.text);
    } catch (e) {
      d = undefined;
    }
    if (a.status === 401) {
      listText = null;
      listN = 0;
      drawMessage(esc(d && d.error));
      statusRefused();
      tellHost({ type: 'qz-auth' });
      return;
    }
    if (d === undefined) {
      statusFailed();  // not JSON: the page stays as it is
      return;
    }
    ok = !!d && d.ok === true;
    if (ok) drawList(d, a.cols, a);
    else drawMessage(esc(d && d.error));
    listText = a.text;
  }
  // Only once the answer is drawn is it the one the page shows: kept for
  // the comparison with the next answer, and the status line calls it fresh.
  listN = n;
  statusAnswered();
  if (!ok) return;
  // The selection the address brought: its row drawn (and, on a wide
  // screen, scrolled to); on a narrow one the pane is what comes into view.
  revealIfPending(narrowNow());
  if (selected && !document.hidden) show();
}

// The counts and the table of a list answer (with its columns, when the
// poll's worker worked them out).
/**
 * @param {import('../list/store.js').ListAnswer} d
 * @param {import('../list/columns.js').RankCols | null | undefined} cols
 * @param {import('./scan.js').PollAnswer} a
 */
function drawList(d, cols, a) {
  listReplace(d);
  drawListHead(d, false, cols, a, true);
}

// `touched`: see reconcile (list/table.js). The slow jobs and groups of
// `a` (from the worker, or worked out by the store) come in first: the
// table's "slow" toggle and group filter read them.
/**
 * @param {import('../list/store.js').ListAnswer} d
 * @param {boolean} same
 * @param {import('../list/columns.js').RankCols | null | undefined} cols
 * @param {import('./scan.js').PollAnswer} a
 * @param {boolean} whole
 * @param {Uint8Array | null} [touched]
 */
function drawListHead(d, same, cols, a, whole, touched) {
  var moved = listTakeInsights(a.slow, a.fails, whole, touched);
  if ((moved.slow && statesShown.has('slow')) || (moved.fails && groupShown !== null)) same = false;
  listTakeCols(cols);
  drawCounts(d.counts && typeof d.counts === 'object' ? d.counts : {}, listCols ? listCols.oldest : undefined);
  draw(same, undefined, touched);
  paneListDrawn(d);
  failuresListDrawn(moved.fails);
}

// Whether a change of field k can change which jobs match or their order:
// the text filter reads agent, repo and id, the state toggles the state,
// and the sort its column's field (list/table.js).
function matchReads(k) {
  if ((k === 'agent' || k === 'repo' || k === 'id') && $('flt').value) return true;
  if (k === 'state' && statesShown.size) return true;
  return !!sortKey && SORT_COLUMNS[sortKey].field === k;
}

// The list the page shows, changed as the poll's worker says.
/**
 * @param {import('../list/store.js').Delta} dl
 * @param {import('../list/store.js').ListAnswer} head
 * @param {import('../list/columns.js').RankCols | null | undefined} cols
 * @param {import('./scan.js').PollAnswer} a
 */
function applyDelta(dl, head, cols, a) {
  var r = listApplyDelta(dl, !!($('flt').value || statesShown.size || sortKey || groupShown !== null), matchReads);
  drawListHead(head, r.same, cols, a, false, r.touched);
}

// While the page is hidden the poll goes on (a watched job's end and
// new failures are told from another tab), without the selected job's
// text, which nobody sees.
function schedulePoll() {
  if (!pollTimer) pollTimer = setTimeout(pollTick, POLL_MS);
}

function pollTick() {
  pollTimer = 0;
  loadList(false);
}

export function initPoll() {
  pollWorker = startPollWorker();
  if (pollWorker) {
    pollWorker.onmessage = function (e) {
      /** @type {import('./scan.js').PollAnswer} */
      var m = e.data;
      var w = pollWaits[m.n];
      if (!w) return;
      delete pollWaits[m.n];
      if (m.failed) w.reject(new Error('no list'));
      else w.resolve(m);
    };
    // The worker did not start or broke, or an answer of it could not be
    // read here: the page asks for the list itself from now on, the request
    // on its way included.
    pollWorker.onmessageerror = pollWorker.onerror = /** @param {Event} e */ function (e) {
      if (e && e.preventDefault) e.preventDefault();
      if (!pollWorker) return;
      pollWorker.terminate();
      pollWorker = null;
      var waits = pollWaits;
      pollWaits = {};
      for (var n in waits) fetchListHere().then(waits[n].resolve, waits[n].reject);
    };
  }
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) {
      stopTicking();
    } else {
      startTicking();
      loadList(false);
    }
  });
  if (!document.hidden) startTicking();
  load();
}
