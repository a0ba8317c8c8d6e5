// The list poll: the job list and counts three seconds after the last
// answer (or failure), and the selected job's text with it.
//
// One list request at a time: a reload asked for while one is on its way
// (Refresh, after a kill or jump) runs when it is back, and answers are
// numbered so that an older one never replaces a newer one. While the page
// is hidden nothing is asked; when it shows again the list is asked for at
// once. An answer the same as the last one, byte for byte, is not parsed
// or drawn again: on a long list that is most of a poll's work.
var POLL_MS = 3000;
var pollSeq = 0;  // the number of the last list request started
var pollShown = 0;  // the number of the answer the page shows
var pollBusy = null;  // the request on its way
var pollAgain = null;  // the reload asked for meanwhile
var pollTimer = 0;
var listText = null;  // the answer the table shows, as it came
var kpisHtml = '';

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
  pollBusy = fetch(location.pathname + '?action=jobs' + pwdParam, { credentials: 'same-origin' })
    .then(function (r) {
      if (r.status >= 500) throw new Error('HTTP ' + r.status);
      return r.text().then(function (t) {
        return { status: r.status, text: t };
      });
    })
    .then(
      function (a) {
        if (n < pollShown) return;
        pollShown = n;
        applyList(a);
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

function applyList(a) {
  var d;
  try {
    d = JSON.parse(a.text);
  } catch (e) {
    d = undefined;
  }
  if (a.status === 401) {
    listText = null;
    drawMessage(esc(d && d.error));
    statusRefused();
    return;
  }
  if (a.text === listText) {
    statusAnswered();
    if (selected && !document.hidden) show();
    return;
  }
  if (d === undefined) {
    statusFailed();  // not JSON: the page stays as it is
    return;
  }
  listText = a.text;
  statusAnswered();
  if (!d || d.ok !== true) {
    drawMessage(esc(d && d.error));
    return;
  }
  jobs = Array.isArray(d.jobs) ? d.jobs : [];
  hay = jobs.map(function (j) {
    return j && typeof j === 'object'
      ? (text(j.agent) + ' ' + text(j.repo) + ' ' + text(j.id)).toLowerCase()
      : '';
  });
  indexJobs();
  var counts = d.counts && typeof d.counts === 'object' ? d.counts : {};
  var html = '';
  for (var i = 0; i < STATES.length; i++) {
    var c = counts[STATES[i]];
    html += '<div class="kpi"><div class="k">' + STATES[i] + '</div><div class="v">' +
            raw(c === undefined || c === null ? 0 : c) + '</div></div>';
  }
  if (html !== kpisHtml) {
    $('kpis').innerHTML = html;
    kpisHtml = html;
  }
  draw();
  if (revealPending) {
    revealPending = false;
    revealSelected(false);
  }
  if (selected && !document.hidden) show();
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
