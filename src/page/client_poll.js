// The list poll: the job list and counts every three seconds, and the
// selected job's text with it.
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

load();
setInterval(load, 3000);
