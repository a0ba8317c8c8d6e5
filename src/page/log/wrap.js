import { lpLinkMarkPut } from './links.js';
import { $ } from '../shell/core.js';

// Long lines wrapped (the default) or unwrapped with the pane scrolling
// sideways; the reader's choice is kept in the browser's local storage
// (lp_wrap: "off" when unwrapped) for every page of this origin.
var LP_WRAP_KEY = 'lp_wrap';

function lpWrapStored() {
  try {
    return localStorage.getItem(LP_WRAP_KEY) !== 'off';
  } catch (e) {
    return true;
  }
}

function lpWrapSet(on, keep) {
  var b = $('lpWrap');
  $('out').classList.toggle('lp-nowrap', !on);
  b.setAttribute('aria-pressed', on ? 'true' : 'false');
  if (keep) {
    try {
      if (on) localStorage.removeItem(LP_WRAP_KEY);
      else localStorage.setItem(LP_WRAP_KEY, 'off');
    } catch (e) {}
  }
  lpLinkMarkPut();
}

export function initWrap() {
  (function () {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'ghost';
    b.id = 'lpWrap';
    b.textContent = 'wrap';
    b.title = 'Wrap long lines';
    b.addEventListener('click', function () {
      lpWrapSet(b.getAttribute('aria-pressed') !== 'true', true);
    });
    var dl = $('lpDl');
    dl.parentNode.insertBefore(b, dl);
    lpWrapSet(lpWrapStored(), false);
  })();
}
