// The theme exchange with the host: the host frames the page and owns the
// theme, so the page asks for it once and follows whatever the host posts.
(function () {
  var root = document.documentElement;
  window.qzTheme = function () {
    var t = root.getAttribute('data-theme');
    return t === 'light' || t === 'dark' ? t : 'dark';
  };
  window.qzApplyTheme = function (theme) {
    if ((theme !== 'light' && theme !== 'dark') || theme === root.getAttribute('data-theme')) return;
    root.setAttribute('data-theme', theme);
    try {
      localStorage.setItem('bot_theme', theme);
    } catch (e) {}
    try {
      window.dispatchEvent(new CustomEvent('bot-theme', { detail: theme }));
    } catch (e) {}
  };
  window.addEventListener('message', function (e) {
    var msg = e.data;
    if (msg && typeof msg === 'object' && msg.type === 'qz-theme') window.qzApplyTheme(msg.theme);
  });
  try {
    if (window.parent && window.parent !== window) {
      window.parent.postMessage({ type: 'qz-theme-request' }, '*');
    }
  } catch (e) {}
})();
