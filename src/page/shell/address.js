import { setStatesShown, statesShown, statesShownList } from '../list/counts.js';
import { redrawFromTop, revealAfterList, revealSelected, setSort, sortDir, sortKey } from '../list/table.js';
import { lpLinkFragment } from '../log/links.js';
import { show } from '../log/pane.js';
import { $ } from './core.js';
import { parseFragment } from './fragment.js';
import { tellHostPlace } from './frame.js';
import { paneReveal } from './layout.js';
import { selected, setState, view } from './state.js';

// The user's place in the address fragment: the selected job, the view,
// the filter, the states shown and the sort, e.g.
// #job=ID&view=events&q=abc&state=failed,killed&sort=prio-desc (values
// URL-encoded, defaults left out). Opening such an address restores them.
// A selection by click or Enter is a new history entry, so back and
// forward move between selections; a walk with j/k or the arrows is one
// entry, rewritten at each step, so back returns to the job selected
// before the walk. Typing in the filter, toggling states or sorting only
// rewrites the current entry. Only these go into the fragment: the
// password the host puts in the query string stays where it is.
var restoring = false;  // applying an address: no new history entry
var addressSel = null;  // the selection the current entry holds
var walkStep = false;  // the selection changing now is a step of a walk
var walking = false;  // the current entry is a walk's

function addressFragment() {
  var parts = [];
  if (selected !== null) parts.push('job=' + encodeURIComponent(selected));
  if (view !== 'log') parts.push('view=' + encodeURIComponent(view));
  var at = lpLinkFragment();  // the highlighted line of a line link
  if (at) parts.push(at);
  var q = $('flt').value;
  if (q) parts.push('q=' + encodeURIComponent(q));
  if (statesShown.size) parts.push('state=' + statesShownList().join(','));
  if (sortKey) parts.push('sort=' + sortKey + (sortDir === 1 ? '-asc' : '-desc'));
  return parts.join('&');
}

export function writeAddress(push) {
  if (restoring) return;
  var frag = addressFragment();
  var url = location.pathname + location.search + (frag ? '#' + frag : '');
  if (url === location.pathname + location.search + location.hash) return;
  try {
    if (push) history.pushState(null, '', url);
    else history.replaceState(null, '', url);
  } catch (e) {}  // a sandboxed frame may refuse; the page works on
  tellHostPlace();
}

// Applies the address; true when the list or the selection changed.
function restoreAddress() {
  var a = parseFragment(location.hash);
  var listChanged = false;
  restoring = true;
  try {
    if ($('flt').value !== a.q) {
      $('flt').value = a.q;
      listChanged = true;
    }
    if (statesShownList().join() !== a.states.join()) {
      setStatesShown(a.states);
      listChanged = true;
    }
    if (sortKey !== a.sortKey || (a.sortKey && sortDir !== a.sortDir)) {
      setSort(a.sortKey, a.sortDir);
      listChanged = true;
    }
    var selChanged = a.job !== selected || a.view !== view;
    setState(a.job, a.view);
    addressSel = selected;
  } finally {
    restoring = false;
  }
  return { list: listChanged, sel: selChanged };
}
// Typing in the filter rewrites the entry once the typing pauses: the
// browser takes milliseconds to rewrite an address, more than a keystroke
// on a long list may cost. A sort or a state toggle rewrites it as soon as
// the new order is on screen, so those milliseconds come after the frame
// that shows it, not before. Anything that changes the selection writes
// the whole place at once, the filter as typed with it.
var TYPING_MS = 300;
var addressSeq = 0;  // moves on with each rewrite asked for, and when the entry is left
function writeAddressLater(ms) {
  var n = ++addressSeq;
  var run = function () {
    if (n === addressSeq) writeAddress(false);  // else asked for again since, or left with its entry
  };
  if (ms || document.hidden || typeof requestAnimationFrame !== 'function') setTimeout(run, ms);
  else {
    requestAnimationFrame(function () {
      setTimeout(run, 0);
    });
  }
}

function onAddressMove() {
  addressSeq++;  // a rewrite waiting belongs to the entry left
  walking = false;
  var r = restoreAddress();
  tellHostPlace();
  // The address's own change: nobody is told, or it would be written again.
  if (r.list) redrawFromTop(true);
  if (r.sel && selected) {
    revealSelected(false);
    show();
  }
}

export function initAddress() {
  window.addEventListener('popstate', onAddressMove);
  window.addEventListener('hashchange', onAddressMove);
  // At start, before the first list: the list and the pane open where the
  // address says; the selected row is shown once the list is in.
  restoreAddress();
  tellHostPlace();
  if (selected) {
    revealAfterList();
    paneReveal();
  }
}

// Selects `id` in `v` as one step of a walk through the list: one history
// entry for all of the walk.
export function walkTo(id, v) {
  walkStep = true;
  try {
    setState(id, v);
  } finally {
    walkStep = false;
  }
}

export function addressFollowState() {
  var push = selected !== addressSel;
  if (push && walkStep) {
    push = !walking;  // the walk's first step makes its entry
    walking = true;
  } else if (!restoring) walking = false;
  walkStep = false;
  writeAddress(push);
  addressSel = selected;
}

export function addressFollowList(typing) {
  writeAddressLater(typing ? TYPING_MS : 0);
}
