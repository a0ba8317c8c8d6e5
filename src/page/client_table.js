// The jobs table: rows drawn from the last list, a slice at a time, the
// filter, and selecting a job by clicking its row.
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

$('rows').addEventListener('click', function (e) {
  var row = e.target.closest('tr.row');
  // A row without an id cannot be asked for its log.
  if (!row || !row.getAttribute('data-id')) return;
  setState(row.getAttribute('data-id'), view);
  draw();
  show();
});

$('flt').addEventListener('input', function () {
  drawn = 0;  // a new filter starts from the top: one slice
  draw();
});

