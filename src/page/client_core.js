// The page client's shared pieces: the state names, the selection and
// view, the password pass-along, the API call and the text formatters.
var STATES = ['queue', 'starting', 'running', 'done', 'failed', 'killed'];
var ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
var selected = null;
var view = 'log';
var jobs = [];
// Per job: its agent, repo and id in lower case, what the filter searches.
var hay = [];
// The host hands the node password to the framed page in its address;
// every call passes it back. Read once, at start, by the server's own rule
// (the first parameter named exactly pwd). A value that does not decode to
// text is passed on as it came, so the server reads the same bytes again.
var pwdParam = (function () {
  var m = /(?:^|&)pwd=([^&]*)/.exec(location.search.slice(1));
  if (!m) return '';
  try {
    return '&pwd=' + encodeURIComponent(decodeURIComponent(m[1].replace(/\+/g, ' ')));
  } catch (e) {
    return '&pwd=' + m[1];
  }
})();

// The selection and the view change only through setState, so every part
// of the page (table, pane, address) hears of a change: the functions
// given to onStateChange run after it, in the order they were given.
var stateListeners = [];
function onStateChange(fn) {
  stateListeners.push(fn);
}
function setState(sel, v) {
  if (sel === selected && v === view) return;
  selected = sel;
  view = v;
  for (var i = 0; i < stateListeners.length; i++) stateListeners[i]();
}

function $(id) {
  return document.getElementById(id);
}

function api(query, post) {
  var init = { method: post ? 'POST' : 'GET', credentials: 'same-origin' };
  if (post) init.body = '';
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    return r.json();
  });
}

function dur(s) {
  var n = Math.floor(Number(s));
  if (!isFinite(n) || n < 0) n = 0;
  var two = function (x) {
    return (x < 10 ? '0' : '') + x;
  };
  if (n < 3600) return Math.floor(n / 60) + 'm' + two(n % 60) + 's';
  return Math.floor(n / 3600) + 'h' + two(Math.floor((n % 3600) / 60)) + 'm';
}

function esc(v) {
  return String(v || '').replace(/[&<>"]/g, function (c) {
    return ESC[c];
  });
}

// For values written as the runner gave them (state, priority, counts):
// escaped like any text, but 0 stays 0; only a missing value is empty.
function raw(v) {
  return v === undefined || v === null ? '' : esc(String(v));
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

