// Runs before any style applies, so the first paint is already in the
// right theme. Sources, first one wins: the address (the host passes its
// theme when it frames the page), the theme remembered from the last
// visit, the browser's colour-scheme preference.
(function () {
  var root = document.documentElement;
  var query = location.search;
  var theme = null;
  var m = /[?&]theme=(light|dark)/.exec(query);
  if (m) theme = m[1];
  if (!theme) {
    try {
      var stored = localStorage.getItem('bot_theme');
      if (stored === 'light' || stored === 'dark') theme = stored;
    } catch (e) {}
  }
  if (!theme) {
    try {
      theme = matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    } catch (e) {
      theme = 'dark';
    }
  }
  root.setAttribute('data-theme', theme);
  if (/[?&]embed=(1|true)(&|$)/.test(query)) root.classList.add('embedded');
  try {
    localStorage.setItem('bot_theme', theme);
  } catch (e) {}
})();
