// What every part of the page uses to reach the node and the document: the
// node password passed back on every call, the API call, element lookup
// and the page's dialogs.
// The host hands the node password to the framed page in its address;
// every call passes it back. Read once, at start, by the server's own rule
// (the first parameter named exactly pwd). A value that does not decode to
// text is passed on as it came, so the server reads the same bytes again.
export var pwdParam = (function () {
  var m = /(?:^|&)pwd=([^&]*)/.exec(location.search.slice(1));
  if (!m) return '';
  try {
    return '&pwd=' + encodeURIComponent(decodeURIComponent(m[1].replace(/\+/g, ' ')));
  } catch (e) {
    return '&pwd=' + m[1];
  }
})();

// The element of the page with id `id`, of its kind (shell/elements.d.ts).
/**
 * @template {string} K
 * @param {K} id
 * @returns {K extends keyof PageElements ? PageElements[K] : HTMLElement}
 */
export function $(id) {
  return /** @type {any} */ (document.getElementById(id));
}

// Every request the page makes leaves the page's own address out of it:
// that address may hold the node password (pwd), and a Referer carrying it
// would end in whatever logs the request passes. The document's policy
// says the same (the meta element in its head); each request says it
// again so that none depends on the other.
/** @type {ReferrerPolicy} */
export var NO_REFERRER = 'no-referrer';

export function api(query, post) {
  /** @type {RequestInit} */
  var init = { method: post ? 'POST' : 'GET', credentials: 'same-origin', referrerPolicy: NO_REFERRER };
  if (post) init.body = '';
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    return r.json();
  });
}

// The open dialog of the page (the bulk confirmation, the list of keys),
// or null.
export function openDialog() {
  return document.querySelector('dialog[open]');
}

// Opens dialog `d` modal (or, without showModal, just open), and closes it.
export function dialogShow(d) {
  if (d.showModal) d.showModal();
  else d.setAttribute('open', '');
}

export function dialogClose(d) {
  if (d.close) d.close();
  else d.removeAttribute('open');
}

export function initCore() {
  // While a dialog is open, it has the keys: none reaches the page behind it.
  // A key aimed outside the dialog stops here, before any of the page's
  // handlers; one inside it goes on to the dialog's own controls, and the
  // page's handlers on the document ask openDialog() first (shell/keyboard.js).
  window.addEventListener(
    'keydown',
    function (e) {
      var d = openDialog();
      if (d && !(e.target instanceof Node && d.contains(e.target))) e.stopImmediatePropagation();
    },
    true
  );
}
