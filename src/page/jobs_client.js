// The jobs view: polls this program's own API and renders the list, the
// counts per state and the selected job's text.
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

function detail(j) {
  if (j.state === 'queue') {
    return j.why_queued ? '<span class="why">why: ' + esc(j.why_queued) + '</span>' : '';
  }
  var outcome = esc(j.outcome);
  if (!outcome) return '';
  var reason = esc(j.reason);
  return reason ? outcome + '/' + reason : outcome;
}

function rowHtml(j) {
  var known = STATES.indexOf(j.state) >= 0;
  return (
    '<tr class="row' + (selected !== null && String(j.id || '') === selected ? ' sel' : '') +
    '" data-id="' + esc(j.id) + '"><td><span class="st' + (known ? ' ' + j.state : '') + '">' +
    raw(j.state) + '</span></td><td>' + esc(j.agent) + '<div class="why">' + esc(j.repo) +
    '</div></td><td>' + raw(j.priority) + '</td><td>' + dur(j.duration_s) + '</td><td>' +
    detail(j) + '</td></tr>'
  );
}

// Rows go into the table a slice at a time. The browser's work on a table
// grows with its rows, so a list of thousands of jobs drawn whole would
// hold the page up on every poll and keystroke; a node's usual list (up to
// a slice) is drawn whole at once. A redraw puts back as many
// rows as were there (the first slice after a new filter); further slices
// follow, one per frame, while the end of the drawn rows is less than a
// window's height below the visible part, so rows are in place before they
// are scrolled to.
var SLICE = 100;
var matching = [];  // the jobs that pass the filter, in list order
var drawn = 0;  // how many of them are in the table
var endWatch =
  typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(
        function (entries) {
          if (entries.some(function (e) { return e.isIntersecting; })) more();
        },
        { rootMargin: '0px 0px 100% 0px' }
      )
    : null;

function watchEnd() {
  if (!endWatch) return;
  endWatch.disconnect();
  if (drawn < matching.length) endWatch.observe($('rows').lastElementChild);
}

// The rows of matching jobs from `from` up to `to`, as one string.
function rowsHtml(from, to) {
  var html = '';
  for (var i = from; i < to; i++) html += rowHtml(matching[i]);
  return html;
}

function more() {
  var stop = Math.min(drawn + SLICE, matching.length);
  if (stop <= drawn) return;
  $('rows').insertAdjacentHTML('beforeend', rowsHtml(drawn, stop));
  drawn = stop;
  watchEnd();
}

function draw() {
  var filter = $('flt').value.toLowerCase();
  matching = [];
  for (var i = 0; i < jobs.length; i++) {
    var j = jobs[i];
    if (!j || typeof j !== 'object') continue;
    if (filter && hay[i].indexOf(filter) < 0) continue;
    matching.push(j);
  }
  var stop = endWatch ? Math.min(Math.max(drawn, SLICE), matching.length) : matching.length;
  $('rows').innerHTML = rowsHtml(0, stop) || '<tr><td colspan="5" class="muted">no jobs</td></tr>';
  drawn = stop;
  watchEnd();
}

function load() {
  return api('action=jobs').then(
    function (d) {
      if (!d || d.ok !== true) {
        $('rows').innerHTML = '<tr><td colspan="5">' + esc(d && d.error) + '</td></tr>';
        matching = [];
        drawn = 0;
        watchEnd();
        return;
      }
      jobs = Array.isArray(d.jobs) ? d.jobs : [];
      hay = jobs.map(function (j) {
        return j && typeof j === 'object'
          ? (text(j.agent) + ' ' + text(j.repo) + ' ' + text(j.id)).toLowerCase()
          : '';
      });
      var counts = d.counts && typeof d.counts === 'object' ? d.counts : {};
      var html = '';
      for (var i = 0; i < STATES.length; i++) {
        var c = counts[STATES[i]];
        html += '<div class="kpi"><div class="k">' + STATES[i] + '</div><div class="v">' +
                raw(c === undefined || c === null ? 0 : c) + '</div></div>';
      }
      $('kpis').innerHTML = html;
      draw();
      if (selected) show();
    },
    function () {}  // unreachable or not JSON: keep the page as it is
  );
}

function show() {
  if (!selected) return;
  var id = selected;
  var v = view;
  $('selid').textContent = id;
  api('action=log&view=' + v + '&id=' + encodeURIComponent(id)).then(
    function (d) {
      // An answer for a job or view the user has left since is dropped.
      if (id !== selected || v !== view || !d || typeof d !== 'object') return;
      var out = $('out');
      var atEnd = out.scrollHeight - out.scrollTop - out.clientHeight <= 20;
      out.textContent = (d.truncated === true ? '\u2026 (truncated)\n' : '') + (d.text || '(empty)');
      if (atEnd) out.scrollTop = out.scrollHeight;
    },
    function () {}
  );
}

$('rows').addEventListener('click', function (e) {
  var row = e.target.closest('tr.row');
  // A row without an id cannot be asked for its log.
  if (!row || !row.getAttribute('data-id')) return;
  selected = row.getAttribute('data-id');
  draw();
  show();
});

document.querySelectorAll('.tabs button[data-v]').forEach(function (b) {
  b.addEventListener('click', function () {
    view = b.getAttribute('data-v');
    show();
  });
});

$('kill').addEventListener('click', function () {
  if (!selected || !confirm('Kill ' + selected + '?')) return;
  api('action=kill&id=' + encodeURIComponent(selected), true).then(load, function () {});
});

$('jump').addEventListener('click', function () {
  if (!selected) return;
  var p = prompt('New priority (0-10)', '10');
  if (p === null) return;
  api('action=jump&id=' + encodeURIComponent(selected) + '&priority=' + encodeURIComponent(p), true)
    .then(load, function () {});
});

$('rf').addEventListener('click', load);
$('flt').addEventListener('input', function () {
  drawn = 0;  // a new filter starts from the top: one slice
  draw();
});

load();
setInterval(load, 3000);
