// The list poll's request, in a worker of its own. At ten thousand jobs
// the list answer is megabytes, and receiving it and reading it as text
// is most of a poll's work; a worker does that beside the page, compares
// the text with the one it last handed over, and hands over only a change.
// An answer that changed nothing costs the page one small message.
//
// The worker is this function's source, run from a blob: address (the
// page has no other script to load). A message from the page: the list's
// absolute address, the number of the request, and the number of the
// answer whose text the page shows (0: none). The answer back, with the
// same number: {failed: true} (no answer, or a server error), or the
// status with either {unchanged: true} (the text the page shows, byte for
// byte; never for a 401, whose message the page draws) or the text.
function pollWorkerMain() {
  var lastText = null;  // the text last handed over
  var lastN = 0;  // and the request it answered
  self.onmessage = function (e) {
    var q = e.data;
    // No Referer, like every request of the page (the worker sees none of
    // the page's names, so the policy is written out here).
    fetch(q.url, { credentials: 'same-origin', referrerPolicy: 'no-referrer' })
      .then(function (r) {
        if (r.status >= 500) throw new Error('HTTP ' + r.status);
        return r.text().then(function (t) {
          if (r.status !== 401 && q.shown !== 0 && q.shown === lastN && t === lastText) {
            self.postMessage({ n: q.n, status: r.status, unchanged: true });
            return;
          }
          lastText = t;
          lastN = q.n;
          self.postMessage({ n: q.n, status: r.status, text: t });
        });
      })
      .catch(function () {
        self.postMessage({ n: q.n, failed: true });
      });
  };
}

// The poll's worker, or null where none can run (no Worker, or the
// browser refuses it): the page then asks for the list itself.
function startPollWorker() {
  try {
    if (typeof Worker !== 'function' || typeof Blob !== 'function' || !window.URL || !URL.createObjectURL) return null;
    var src = '(' + pollWorkerMain.toString() + ')()';
    return new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
  } catch (e) {
    return null;
  }
}
