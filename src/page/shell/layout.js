import { listSeen, paneWait } from '../job/header.js';
import { narrow, selRow, tabRow } from '../list/table.js';
import { lpAtEnd } from '../log/pane.js';
import { $ } from './core.js';

// Where the pane sits. On a wide screen it sticks to the window's top while
// the table scrolls past (list/jobs.css), and its card is sized here so that it
// ends just above the window's bottom wherever the page is scrolled: the
// newest line of a followed log is always in view. On a narrow screen the
// pane sits below the list, sized to fill the window once scrolled to; a
// selection brings it into view when the job's first text has come (before
// that the pane is too short to scroll to its top), and "back to list"
// returns to the row.
var PANE_TOP = 12;  // the pane's sticky top (list/jobs.css)
var PANE_BOTTOM = 16;  // room left below it: the body's padding
var PANE_MIN = 420;  // the cards' least height

/** @returns {HTMLElement | null} */
function paneCard() {
  return $('pane').querySelector('.card');
}

export function narrowNow() {
  return !!(narrow && narrow.matches);
}

function fitPane() {
  var pane = $('pane');
  var card = paneCard();
  var out = $('out');
  var top;
  if (narrowNow()) {
    // Scrolled to (scroll-margin-top), the pane's top is PANE_TOP below
    // the window's; "back to list" comes before the card.
    top = PANE_TOP + (card.getBoundingClientRect().top - pane.getBoundingClientRect().top);
  } else {
    // Where the card is now, or where it sticks once the page scrolls;
    // the split's top does not move with the sticking, so the sum does
    // not feed back into the page's own height.
    top = Math.max(PANE_TOP, /** @type {Element} */ (pane.parentNode).getBoundingClientRect().top);
  }
  var h = Math.max(PANE_MIN, Math.floor(window.innerHeight - top - PANE_BOTTOM));
  var want = h + 'px';
  if (card.style.height === want) return;
  var atEnd = lpAtEnd(out);
  card.style.height = want;
  if (atEnd) out.scrollTop = out.scrollHeight;
}

// The output box changes size under its text (the header comes with the
// list, a note comes and goes): a reader at its end stays at its end.
var outAtEnd = true;

// A selection on a narrow screen wants the pane in view; it is brought
// there once the list is in and the job's first text (or the word that it
// could not be had) is in the pane.
var paneWanted = false;

export function paneReveal() {
  if (!narrowNow()) return;
  paneWanted = true;
  paneSettled();
}

export function paneSettled() {
  if (!paneWanted || !listSeen || (paneWait && paneWait.isConnected && !paneWait.classList.contains('lp-bad-note'))) return;
  paneWanted = false;
  if (!narrowNow()) return;
  fitPane();
  $('pane').scrollIntoView({ block: 'start' });
}

export function initLayout() {
  // Scroll events come at most once a frame; the measuring is two boxes.
  window.addEventListener('scroll', fitPane, { passive: true });
  window.addEventListener('resize', fitPane);
  if (narrow && narrow.addEventListener) narrow.addEventListener('change', fitPane);
  // The bars above the split may grow (the status line, the counts wrap).
  if (typeof ResizeObserver === 'function') {
    var fitWatch = new ResizeObserver(fitPane);
    fitWatch.observe(document.querySelector('.jobs > .top'));
    fitWatch.observe($('kpis'));
  }
  fitPane();
  $('out').addEventListener(
    'scroll',
    function () {
      outAtEnd = lpAtEnd($('out'));
    },
    { passive: true }
  );
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(function () {
      var out = $('out');
      if (outAtEnd && !lpAtEnd(out)) out.scrollTop = out.scrollHeight;
    }).observe($('out'));
  }
  // The way back from the pane to the list on a narrow screen.
  $('backList').addEventListener('click', function () {
    paneWanted = false;
    var row = selRow || tabRow;
    if (row) {
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: 'center' });
    } else {
      $('jobs').scrollIntoView({ block: 'start' });
    }
  });
}
