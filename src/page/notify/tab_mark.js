import { tabTitle } from './rules.js';

// The tab's title and icon while the page has news for a user who may not
// be looking at it: the failures counted while away ("(3) Runner jobs",
// a red mark) and what a watched job did (a red mark for a failure or a
// job gone, green for one done). The page has no icon of its own: the
// mark's icon is a data: address the page's policy allows for images, put
// in a link element while there is a mark and taken out after.
var base = '';
var count = 0;
var note = '';
var noteBad = false;
var link = null;

function iconOf(color) {
  return 'data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="3" width="12" height="12" rx="3" fill="#8e8e93"/>' +
    '<circle cx="12" cy="4" r="4" fill="' + color + '"/></svg>'
  );
}

function tabDraw() {
  if (!base) base = document.title;
  var t = tabTitle(count, note, base);
  if (document.title !== t) document.title = t;
  var on = count > 0 || note !== '';
  if (!on) {
    if (link) link.remove();
    link = null;
    return;
  }
  if (!link) {
    link = document.createElement('link');
    link.rel = 'icon';
    document.head.appendChild(link);
  }
  var href = iconOf(count > 0 || noteBad ? '#ff3b30' : '#34c759');
  if (link.getAttribute('href') !== href) link.setAttribute('href', href);
}

// The failures counted while away (0: none).
export function tabCount(n) {
  count = n;
  tabDraw();
}

// What a watched job did ('' for nothing), and whether it is bad news.
export function tabNote(t, bad) {
  note = t;
  noteBad = bad;
  tabDraw();
}
