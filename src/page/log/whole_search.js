import { lpHlSet, lpLineRange, lpLinkDrop, lpLinkShow } from './links.js';
import { lpGoTo, lpTools } from './nav.js';
import { humanBytes, lpEl, lpQuery } from './pane.js';
import { findMakeCurrent, findSetText } from './search.js';
import { $, api } from '../shell/core.js';
import { selected, view } from '../shell/state.js';

// Search of the whole file on the node. The search box searches the text
// the pane holds at once (log/search.js); "search the whole log"
// asks the node to scan every byte of the file (action=log&find=...),
// one step of the file per request, following `next` until the file's end
// or until the reader stops it, with the progress shown as it goes. Its
// matches are byte offsets: Enter and Shift+Enter (and the arrows beside
// the box) then go from match to match through the whole file, loading
// the window around each one the pane does not hold. The count says
// whether the scan covered the whole file.
var WF_MAX = 100000;  // offsets kept; a scan that finds more stops there
export var wf = {
  gen: 0,  // bumped whenever a scan starts or is dropped
  q: '',  // the text searched for ('' when there are no results)
  key: null,  // job id + LF + view the results are for
  matches: [],  // byte offsets, ascending
  next: 0,  // where the scan goes on
  bytes: 0,  // the file's size at the last answer
  state: 'idle',  // running, done, stopped, full, failed
  error: '',
  cur: -1,  // the match shown
  stop: false,  // the reader asked to stop
  at: /** @type {number | null} */ (null),  // the match the pane was opened at, before a step
};

function wfBytes(q) {
  try {
    return new TextEncoder().encode(q).length;
  } catch (e) {
    return -1;
  }
}

function wfText() {
  if (wf.state === 'idle') return '';
  var n = wf.matches.length;
  var of = humanBytes(Math.min(wf.next === null ? wf.bytes : wf.next, wf.bytes)) + ' of ' + humanBytes(wf.bytes);
  var cur = wf.cur >= 0 ? wf.cur + 1 + ' / ' : '';
  switch (wf.state) {
    case 'running':
      return 'searched ' + of + ' \u00b7 ' + cur + n + (n === 1 ? ' match' : ' matches') + ' so far';
    case 'done':
      return n ? cur + n + (n === 1 ? ' match' : ' matches') + ' in the whole log' : 'no match in the whole log';
    case 'stopped':
      return cur + n + '+ ' + (n === 1 ? 'match' : 'matches') + ', incomplete: stopped after ' + of;
    case 'full':
      return cur + n + '+ matches, incomplete: ' + WF_MAX + ' is the most kept (after ' + of + ')';
    default:
      return wf.error;
  }
}

function wfDraw() {
  findSetText('lpAll', wfText());
  var running = wf.state === 'running';
  var stop = $('lpFindStop');
  if (stop.hidden === running) stop.hidden = !running;
  lpTools();  // the whole-log search is off while it runs
}

// Drops the results (a new query, job or view): nothing of them is shown.
function wfDrop() {
  wf.gen++;
  wf.at = null;
  wf.q = '';
  wf.key = null;
  wf.matches = [];
  wf.cur = -1;
  wf.state = 'idle';
  wfDraw();
}

function wfStart() {
  var q = $('lpFind').value;
  if (!selected) return;
  if (!q) {
    $('lpFind').focus();
    return;
  }
  var n = wfBytes(q);
  wfDrop();
  if (n < 1 || n > 256) {
    wf.state = 'failed';
    wf.error = n > 256 ? 'too long for the whole-log search (256 bytes at most)' : 'cannot search for this text';
    wfDraw();
    return;
  }
  wf.q = q;
  wf.key = selected + '\n' + view;
  wf.next = 0;
  wf.bytes = 0;
  wf.state = 'running';
  wf.stop = false;
  wf.last = 0;
  wfDraw();
  wfAsk(wf.gen, selected, view);
}

function wfAsk(gen, id, v) {
  api(lpQuery(v, id) + '&find=' + encodeURIComponent(wf.q) + '&icase=1&from=' + wf.next).then(
    function (d) {
      if (gen !== wf.gen) return;
      if (!d || typeof d !== 'object' || d.ok !== true) {
        wf.state = 'failed';
        wf.error = 'search failed: ' + (d && typeof d.error === 'string' ? d.error : 'no answer');
      } else if (!Array.isArray(d.matches)) {
        // No file: nothing to search.
        wf.bytes = 0;
        wf.next = null;
        wf.state = 'done';
      } else {
        wf.bytes = typeof d.bytes === 'number' ? d.bytes : wf.bytes;
        for (var i = 0; i < d.matches.length && wf.matches.length < WF_MAX; i++) {
          if (typeof d.matches[i] === 'number') wf.matches.push(d.matches[i]);
        }
        wf.next = typeof d.next === 'number' ? d.next : null;
        if (wf.next === null) wf.state = 'done';
        else if (wf.matches.length >= WF_MAX) wf.state = 'full';
        else if (wf.stop) wf.state = 'stopped';
      }
      wfDraw();
      if (wf.state === 'running') wfAsk(gen, id, v);
    },
    function () {
      if (gen !== wf.gen) return;
      wf.state = 'failed';
      wf.error = 'search failed: the node is not answering';
      wfDraw();
    }
  );
}

// Enter and Shift+Enter in the search box, and the arrows beside it: with
// whole-log results for the text in the box, to the next or previous match
// in the whole file. True when it did.
export function findAllStep(by) {
  if (!wf.q || wf.q !== $('lpFind').value || wf.key !== selected + '\n' + view || !wf.matches.length) return false;
  var n = wf.matches.length;
  // Opened at a match (search all logs): the step goes on from there.
  if (wf.cur < 0 && wf.at !== null) wf.cur = wf.matches.indexOf(wf.at);
  wf.at = null;
  wf.cur = wf.cur < 0 ? (by > 0 ? 0 : n - 1) : (wf.cur + by + n) % n;
  wfDraw();
  wfShow(wf.cur);
  return true;
}

// Shows match i: its window loaded when the pane does not hold it, the
// match made the current one of the box's search.
function wfShow(i) {
  var at = wf.matches[i];
  var gen = wf.gen;
  lpLinkDrop();
  lpGoTo(at, function (place) {
    if (gen !== wf.gen || wf.cur !== i || !place) return;
    var range = wfRange(place, at);
    if (!range) {
      // The match is not in the text as shown (inside a row's JSON, or
      // hidden in a terminal sequence): its line, highlighted.
      lpHlSet(place.off);
      lpLinkShow(place, true);
      if (!place.el._lines && place.el.tagName === 'DETAILS') place.el.open = true;
      return;
    }
    findMakeCurrent(range);
  });
}

// The range of the query in a line that matches at byte `at`: of its
// places in the line's text, the one whose offset is nearest.
function wfRange(place, at) {
  var line = lpLineRange(place);
  if (!line) return null;
  var text = line.toString();
  var re = new RegExp(wf.q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
  var want = at - place.off;
  var best = -1;
  var bestLen = 0;
  var bestDist = Infinity;
  var enc = new TextEncoder();
  for (var m = re.exec(text); m; m = re.exec(text)) {
    var dist = Math.abs(enc.encode(text.slice(0, m.index)).length - want);
    if (dist < bestDist) {
      best = m.index;
      bestLen = m[0].length;
      bestDist = dist;
    }
    if (m[0].length === 0) re.lastIndex++;
  }
  if (best < 0) return null;
  return wfSubRange(line, best, best + bestLen);
}

// The part [from, to) of a range's text as a range of its own.
function wfSubRange(line, from, to) {
  var r = document.createRange();
  var w = document.createTreeWalker(line.commonAncestorContainer, NodeFilter.SHOW_TEXT);
  var pos = 0;
  var started = false;
  for (var n = w.nextNode(); n; n = w.nextNode()) {
    if (!line.intersectsNode(n)) continue;
    var s = n === line.startContainer ? line.startOffset : 0;
    var e = n === line.endContainer ? line.endOffset : /** @type {Text} */ (n).data.length;
    var len = e - s;
    // A start on a boundary between two nodes is put in the later one,
    // where the search's own ranges start too.
    if (!started && from < pos + len) {
      r.setStart(n, s + from - pos);
      started = true;
    }
    if (started && to <= pos + len) {
      r.setEnd(n, s + to - pos);
      return r;
    }
    pos += len;
  }
  return null;
}

export function initWholeSearch() {
  (function () {
    var next = $('lpNext');
    var bar = next.parentNode;
    var go = document.createElement('button');
    go.type = 'button';
    go.className = 'ghost';
    go.id = 'lpFindAll';
    go.textContent = 'search the whole log';
    go.title = 'Search every byte of the file on the node';
    go.addEventListener('click', wfStart);
    var stop = document.createElement('button');
    stop.type = 'button';
    stop.className = 'ghost';
    stop.id = 'lpFindStop';
    stop.textContent = 'stop';
    stop.hidden = true;
    stop.addEventListener('click', function () {
      wf.stop = true;
    });
    var all = lpEl('span', 'lp-all muted');
    all.id = 'lpAll';
    all.setAttribute('role', 'status');
    bar.insertBefore(go, next.nextSibling);
    bar.insertBefore(all, go.nextSibling);
    bar.insertBefore(stop, all.nextSibling);
  })();
  $('lpFind').addEventListener('input', function () {
    if (wf.state !== 'idle' && $('lpFind').value !== wf.q) wfDrop();
  });
  // No job is selected yet: nothing to search.
  lpTools();
}

// The pane was opened at byte `at`, a match of `q` (search all logs): the
// box holds `q` and the whole log is searched for it, `at` taken as the
// current match, so Enter goes on to the next one.
export function wholeSearchPrime(q, at) {
  var box = /** @type {HTMLInputElement} */ ($('lpFind'));
  if (box.value !== q) {
    box.value = q;
    box.dispatchEvent(new Event('input'));
  }
  wfStart();
  if (wf.state === 'running') wf.at = at;
}

export function wholeSearchFollowState() {
  if (wf.state !== 'idle') wfDrop();
}
