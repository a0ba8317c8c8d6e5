// Word to the host, when the page runs in the host's frame, through the
// window messages the theme already travels by (theme/bridge.js):
//   {type: "qz-place", hash}  the page's fragment, after every change, so
//                             the host can keep it in its own address (a
//                             framed place survives a reload and can be
//                             shared as a link);
//   {type: "qz-auth"}         the node refused the password (401), so the
//                             host can ask for it again.
// Neither carries anything secret (the fragment never holds the
// password), and only pages the node lets frame it (its frame-ancestors
// policy) can be the parent; like the theme request they go to any origin.
export var framed = (function () {
  try {
    return !!window.parent && window.parent !== window;
  } catch (e) {
    return false;
  }
})();

export function tellHost(msg) {
  if (!framed) return;
  try {
    window.parent.postMessage(msg, '*');
  } catch (e) {}
}

var toldPlace = null;
export function tellHostPlace() {
  if (location.hash === toldPlace) return;
  toldPlace = location.hash;
  tellHost({ type: 'qz-place', hash: location.hash });
}
