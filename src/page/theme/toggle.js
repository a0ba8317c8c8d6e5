(function () {
  var button = document.getElementById('themeToggle');
  if (!button) return;
  button.addEventListener('click', function () {
    qzApplyTheme(qzTheme() === 'dark' ? 'light' : 'dark');
  });
})();
