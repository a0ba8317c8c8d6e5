// The list poll: the job list and counts three seconds after the last
// answer (or failure), and the selected job's text with it.
//
// One list request at a time: a reload asked for while one is on its way
// (Refresh, after a kill or jump) runs when it is back, and answers are
// numbered so that an older one never replaces a newer one. While the page
// is hidden nothing is asked; when it shows again the list is asked for at
// once. An answer the same as the last one, byte for byte, is not parsed
// or drawn again: on a long list that is most of a poll's work. The
// request itself and that comparison run in the poll's worker
// (client_poll_worker.js) where one can run, so such an answer costs the
// page next to nothing; without one the page does both itself.
var POLL_MS = 3000;
var pollSeq = 0;  // the number of the last list request started
var pollShown = 0;  // the number of the answer the page shows
var pollBusy = null;  // the request on its way
var pollAgain = null;  // the reload asked for meanwhile
var pollTimer = 0;
var listText = null;  // the answer the table shows, as it came
var listN = 0;  // the number of the request that brought it (0: none)
var pollWorker = startPollWorker();
var pollWaits = {};  // request number -> its promise's settle functions

if (pollWorker) {
  pollWorker.onmessage = function (e) {
    var m = e.data;
    var w = pollWaits[m.n];
    if (!w) return;
    delete pollWaits[m.n];
    if (m.failed) w.reject(new Error('no list'));
    else w.resolve(m);
  };
  // The worker did not start or broke: the page asks for the list itself
  // from now on, the request on its way included.
  pollWorker.onerror = function (e) {
    if (e && e.preventDefault) e.preventDefault();
    if (!pollWorker) return;
    pollWorker.terminate();
    pollWorker = null;
    var waits = pollWaits;
    pollWaits = {};
    for (var n in waits) fetchListHere().then(waits[n].resolve, waits[n].reject);
  };
}

function fetchListHere() {
  var init = { credentials: 'same-origin', referrerPolicy: NO_REFERRER };
  return fetch(location.pathname + '?action=jobs' + pwdParam, init).then(function (r) {
    if (r.status >= 500) throw new Error('HTTP ' + r.status);
    return r.text().then(function (t) {
      return { status: r.status, text: t };
    });
  });
}

// The list answer of request n: {status, text} or {status, unchanged}.
function fetchList(n) {
  if (!pollWorker) return fetchListHere();
  return new Promise(function (resolve, reject) {
    pollWaits[n] = { resolve: resolve, reject: reject };
    pollWorker.postMessage({
      n: n,
      url: location.origin + location.pathname + '?action=jobs' + pwdParam,
      shown: listN,
    });
  });
}

function load() {
  if (pollBusy) {
    if (!pollAgain) {
      pollAgain = pollBusy.then(function () {
        pollAgain = null;
        return load();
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
  pollBusy = fetchList(n)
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

function applyList(a, n) {
  if (a.status !== 401 && (a.unchanged || a.text === listText)) {
    statusAnswered();
    jhDraw();  // the header's "ago" times move on
    if (selected && !document.hidden) show();
    return;
  }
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
  var ok = !!d && d.ok === true;
  if (ok) drawList(d);
  else drawMessage(esc(d && d.error));
  // Only once the answer is drawn is it the one the page shows: kept for
  // the comparison with the next answer, and the status line calls it fresh.
  listText = a.text;
  listN = n;
  statusAnswered();
  if (!ok) return;
  if (revealPending) {
    // The selection the address brought: its row drawn (and, on a wide
    // screen, scrolled to); on a narrow one the pane is what comes into view.
    revealPending = false;
    revealSelected(false, narrowNow());
  }
  if (selected && !document.hidden) show();
}

// The counts and the table of a list answer.
function drawList(d) {
  jobs = Array.isArray(d.jobs) ? d.jobs : [];
  hay = jobs.map(function (j) {
    return j && typeof j === 'object'
      ? (text(j.agent) + ' ' + text(j.repo) + ' ' + text(j.id)).toLowerCase()
      : '';
  });
  indexJobs();
  drawCounts(d.counts && typeof d.counts === 'object' ? d.counts : {});
  draw();
  paneListDrawn(d);
}

function schedulePoll() {
  if (!document.hidden && !pollTimer) pollTimer = setTimeout(load, POLL_MS);
}

document.addEventListener('visibilitychange', function () {
  if (document.hidden) {
    clearTimeout(pollTimer);
    pollTimer = 0;
    stopTicking();
  } else {
    startTicking();
    load();
  }
});

if (!document.hidden) {
  startTicking();
  load();
}
