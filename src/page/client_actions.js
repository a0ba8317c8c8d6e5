// Kill and jump on the selected job, and the Refresh button.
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
