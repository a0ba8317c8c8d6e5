import { $ } from './core.js';

// The top bar's word on the node: how long ago the list last came in, or
// since when the node has not been answering, or that it refuses the
// password. The table and counts keep the last list through a failure, so
// this line is what tells the user whether they are looking at old news.
//
// The status element is a polite live region. Only its message part
// changes when the node's condition changes, so a screen reader hears of
// the failure and of the refusal once; the ticking age beside it is hidden
// from it (a region that changed every second would talk every second).
var statusOkAt = 0;  // when the last list came in (0: none yet)
var statusFailAt = 0;  // when the polls began to fail (0: they do not)
var statusTimer = 0;
/** @type {Array<() => void>} */
var answeredHear = [];  // who hears of every answer (main.js says who, in order)

// Local time, HH:MM:SS.
export function clockTime(t) {
  var d = new Date(t);
  return [d.getHours(), d.getMinutes(), d.getSeconds()]
    .map(function (n) {
      return (n < 10 ? '0' : '') + n;
    })
    .join(':');
}

function setStatus(age, msg, kind) {
  var a = $('stAge');
  var m = $('stMsg');
  if (a.textContent !== age) a.textContent = age;
  if (m.textContent !== msg) m.textContent = msg;
  var cls = 'status' + (kind ? ' ' + kind : '');
  if ($('status').className !== cls) $('status').className = cls;
}

// Nobody has touched the page for a while: the age then moves on only
// when it says something, as an answer comes in or once the list is
// late, not every second. A tab left open all day would otherwise draw a
// frame every second, and that frame is most of what such a tab costs.
var lookedAt = Date.now();
var LOOKED_AWAY_MS = 10000;
var LATE_S = 10;

function tickStatus() {
  statusAge(false);
}

/** @param {boolean} now */
function statusAge(now) {
  if (statusFailAt || !statusOkAt) return;
  var t = Date.now();
  var s = Math.max(0, Math.floor((t - statusOkAt) / 1000));
  if (!now && s > 0 && s < LATE_S && t - lookedAt > LOOKED_AWAY_MS) return;
  setStatus(s < 60 ? 'updated ' + s + ' s ago' : 'updated ' + Math.floor(s / 60) + ' min ago', '', '');
}

export function startTicking() {
  if (!statusTimer) statusTimer = setInterval(tickStatus, 1000);
}

// Any touch of the page: the age is brought up to date and ticks again.
export function initStatus() {
  var looked = function () {
    var away = Date.now() - lookedAt > LOOKED_AWAY_MS;
    lookedAt = Date.now();
    if (away) statusAge(true);
  };
  for (var e of ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart', 'focus']) {
    window.addEventListener(e, looked, { passive: true, capture: true });
  }
}

export function stopTicking() {
  clearInterval(statusTimer);
  statusTimer = 0;
}

// The node answered with a list (or with the runner's own error).
export function statusAnswered() {
  statusOkAt = Date.now();
  statusFailAt = 0;
  statusAge(true);
  for (var i = 0; i < answeredHear.length; i++) answeredHear[i]();
}

// `fn` runs after every answer of the node, drawn or the same as the last.
/** @param {() => void} fn */
export function onAnswered(fn) {
  answeredHear.push(fn);
}

// The node did not answer, or not with JSON, or with a server error.
export function statusFailed() {
  if (!statusFailAt) statusFailAt = Date.now();
  setStatus('', 'not answering since ' + clockTime(statusFailAt) + ', retrying', 'bad');
}

// The node refused the password (401).
export function statusRefused() {
  statusFailAt = 0;
  statusOkAt = 0;
  setStatus('', 'the node password is missing or wrong', 'bad');
}

// A list came but could not be shown: the table may be old or part-drawn.
export function statusUnshown() {
  statusFailAt = statusFailAt || Date.now();
  setStatus('', 'the list could not be shown, retrying', 'bad');
}
