// Desktop notifications, where the browser gives them: why not (in words,
// '' when they can be shown), asking for them (only from a click or key:
// a browser refuses to ask otherwise), and showing one.

// The page in a frame of another origin: browsers refuse such frames.
function foreignFrame() {
  try {
    return window.top !== window && window.top.location.origin !== location.origin;
  } catch (e) {
    return true;
  }
}

export function desktopWhyNot() {
  var N = window.Notification;
  if (typeof N !== 'function') return 'this browser has no desktop notifications';
  if (!window.isSecureContext) return 'the page is not on a secure address (https, or this machine)';
  if (foreignFrame()) return 'the page is in a frame of another site';
  if (N.permission === 'denied') return 'notifications are blocked for this page in the browser';
  return '';
}

// Asks, once the user acted, when the browser has not been told yet.
// Resolves when the answer is in (at once when nothing is asked).
export function desktopAsk() {
  if (desktopWhyNot() || Notification.permission !== 'default') return Promise.resolve();
  return new Promise(function (done) {
    try {
      var p = Notification.requestPermission(done);
      if (p && p.then) p.then(done, done);
    } catch (e) {
      done();
    }
  });
}

// Shows `title` (one notification per `tag`: another tab of the same node
// telling the same replaces it); a click on it runs `click`. False when
// none could be shown.
export function desktopShow(title, body, tag, click) {
  if (desktopWhyNot() || Notification.permission !== 'granted') return false;
  try {
    var n = new Notification(title, { body: body, tag: tag });
  } catch (e) {
    return false;  // a browser that shows them only through a service worker
  }
  n.onclick = function () {
    // The tab forward: framed by the host, its window first.
    try {
      window.top.focus();
    } catch (e) {}
    window.focus();
    n.close();
    click();
  };
  return true;
}
