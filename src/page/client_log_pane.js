// The detail pane: the selected job's log, events or trace.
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

document.querySelectorAll('.tabs button[data-v]').forEach(function (b) {
  b.addEventListener('click', function () {
    setState(selected, b.getAttribute('data-v'));
    show();
  });
});

