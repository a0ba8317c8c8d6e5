import { job, keys } from '../list/store.js';
import { matching, redrawFromTop, revealSelected } from '../list/table.js';
import { ovStepError } from '../log/overview.js';
import { show } from '../log/pane.js';
import { watchToggle } from '../notify/watch.js';
import { walkTo } from './address.js';
import { $, dialogClose, dialogShow, openDialog } from './core.js';
import { selected, view } from './state.js';
import { text } from './text.js';

// Keys: ↓/j and ↑/k select the next and previous job in the order shown
// (the pane follows; the walk is one history entry, shell/address.js),
// "/" goes to the filter and Esc there clears it, "?" opens the list of
// every key the page takes (KEYS below; Esc or "?" closes it), w watches
// the selected job or stops watching it (notify/watch.js).
// While the user types in a field the keys are theirs, except Esc in the
// filter; while a dialog is open they are the dialog's (shell/core.js).
function typingIn(el) {
  if (!el || !el.tagName) return false;
  var t = el.tagName;
  return t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT' || el.isContentEditable;
}

// Selects the job `step` rows away from the selected one in the order
// shown; with none selected (or the selected one filtered out), the first.
function stepSelection(step) {
  if (!matching.length) return;
  var at = -1;
  if (selected !== null) {
    for (var i = 0; i < matching.length; i++) {
      if (keys[matching[i]] === selected) {
        at = i;
        break;
      }
    }
  }
  var to = at < 0 ? 0 : Math.max(0, Math.min(matching.length - 1, at + step));
  var id = text(job(matching[to]).id);
  // A job without an id cannot be selected; skip past it.
  while (!id && to + step >= 0 && to + step < matching.length) {
    to += step;
    id = text(job(matching[to]).id);
  }
  if (!id || id === selected) return;
  var inTable = document.activeElement && document.activeElement.closest && document.activeElement.closest('#rows');
  walkTo(id, view);
  show();
  revealSelected(!!inTable || document.activeElement === document.body);
}

// The places a key works in, as the list names them.
var KEY_PAGE = 'anywhere but a field or the pane\u2019s text';
var KEY_NOT_FIELD = 'anywhere but a field';
var KEY_ROW = 'on a row';

// Every key the page takes, where it works and what it does: the list "?"
// shows. Kept beside the handlers: the table's (list/table.js), the
// marks' (list/marks.js), the pane's search box (log/search.js)
// and line links (log/links.js), and this file's.
var KEYS = [
  ['j or \u2193', KEY_PAGE, 'select the next job'],
  ['k or \u2191', KEY_PAGE, 'select the previous job'],
  ['/', KEY_NOT_FIELD, 'go to the filter'],
  ['Esc', 'in the filter', 'clear the filter'],
  ['Enter', KEY_ROW, 'select that job'],
  ['x or Space', KEY_ROW, 'mark or unmark the row'],
  ['Shift+\u2193 or Shift+\u2191', KEY_ROW, 'select the next or previous job and extend the marks to it'],
  ['Ctrl+A (\u2318A)', KEY_ROW, 'mark every job the filters pass'],
  ['Esc', KEY_ROW, 'clear the marks'],
  ['Enter or Shift+Enter', 'in the pane\u2019s search box', 'next or previous match'],
  ['Alt+Enter', 'in the pane\u2019s search box', 'only the matching lines of the whole log, or all lines again'],
  ['Esc', 'in the pane\u2019s search box, only matching lines shown', 'the whole log again, at the same line'],
  ['\u2193 or \u2191', 'on a line\u2019s link (#) in the pane', 'the link of the next or previous line'],
  ['e', KEY_NOT_FIELD, 'the next error line of the whole file'],
  ['Shift+E', KEY_NOT_FIELD, 'the previous error line of the whole file'],
  ['w', KEY_NOT_FIELD, 'watch the selected job until it ends, or stop watching it'],
  ['?', KEY_NOT_FIELD, 'show or close this list'],
  ['Esc', 'in a dialog', 'close it'],
];

var keysDialog = null;

function keysBuild() {
  var d = document.createElement('dialog');
  d.className = 'bulk-ask keys-ask';
  d.id = 'keysAsk';
  d.setAttribute('aria-labelledby', 'keysAskT');
  var h = document.createElement('h2');
  h.id = 'keysAskT';
  h.textContent = 'Keyboard shortcuts';
  var t = document.createElement('table');
  t.className = 'keys-list';
  var head = t.createTHead().insertRow();
  ['key', 'where', 'what it does'].forEach(function (x) {
    var th = document.createElement('th');
    th.scope = 'col';
    th.textContent = x;
    head.appendChild(th);
  });
  var body = t.createTBody();
  for (var i = 0; i < KEYS.length; i++) {
    var r = body.insertRow();
    var k = document.createElement('kbd');
    k.textContent = KEYS[i][0];
    r.insertCell().appendChild(k);
    r.insertCell().textContent = KEYS[i][1];
    r.insertCell().textContent = KEYS[i][2];
  }
  var b = document.createElement('div');
  b.className = 'bulk-ask-b';
  var close = document.createElement('button');
  close.type = 'button';
  close.className = 'ghost';
  close.id = 'keysClose';
  close.textContent = 'close';
  close.addEventListener('click', keysClose);
  b.appendChild(close);
  d.append(h, t, b);
  // "?" closes it as it opened it; Esc closes it as any dialog. No key in
  // it goes on to the page.
  d.addEventListener('keydown', function (e) {
    e.stopPropagation();
    if (e.key === '?' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      keysClose();
    }
  });
  d.addEventListener('close', function () {
    var back = /** @type {HTMLElement | null | undefined} */ (d.__back);
    d.__back = null;
    if (back && back.isConnected && back.focus) back.focus();
  });
  document.body.appendChild(d);
  return d;
}

function keysOpen() {
  if (openDialog()) return;
  if (!keysDialog) keysDialog = keysBuild();
  keysDialog.__back = document.activeElement;
  dialogShow(keysDialog);
  $('keysClose').focus();
}

function keysClose() {
  if (!keysDialog || !keysDialog.open) return;
  dialogClose(keysDialog);
}

export function initKeyboard() {
  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented || openDialog()) return;
    var flt = $('flt');
    if (e.target === flt && e.key === 'Escape') {
      if (flt.value) {
        flt.value = '';
        redrawFromTop();
      }
      flt.blur();
      e.preventDefault();
      return;
    }
    if (typingIn(e.target)) return;
    if (e.key === '?') {
      e.preventDefault();
      keysOpen();
      return;
    }
    if (e.key === '/') {
      e.preventDefault();
      flt.focus();
      flt.select();
      return;
    }
    if (e.key === 'e' || e.key === 'E') {
      e.preventDefault();
      ovStepError(e.key === 'e' ? 1 : -1);
      return;
    }
    if (e.key === 'w') {
      e.preventDefault();
      watchToggle(selected);
      return;
    }
    // Arrows in a scrolled text (the output pane) scroll it.
    var inText = e.target && /** @type {Element} */ (e.target).closest && /** @type {Element} */ (e.target).closest('pre');
    if (e.key === 'j' || (e.key === 'ArrowDown' && !inText)) {
      e.preventDefault();
      stepSelection(1);
    } else if (e.key === 'k' || (e.key === 'ArrowUp' && !inText)) {
      e.preventDefault();
      stepSelection(-1);
    }
  });
}
