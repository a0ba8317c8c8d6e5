// What the page's address fragment says ("#job=a&view=log&q=x"): the
// pairs, the page's place (selection, view, filter, sort) and a line link.
// Read here and nowhere else, so every reader takes the same values.

import { SORT_KEYS } from '../list/columns.js';
import { TOGGLES } from './text.js';

// The key=value pairs of an address fragment ("#job=a&view=log"), values
// decoded; a pair without "=" or with a value that does not decode is
// left out. Every reader of the page's address goes through it.
function fragmentPairs(hash) {
  var pairs = [];
  var parts = String(hash).replace(/^#/, '').split('&');
  for (var i = 0; i < parts.length; i++) {
    var eq = parts[i].indexOf('=');
    if (eq < 0) continue;
    try {
      pairs.push([parts[i].slice(0, eq), decodeURIComponent(parts[i].slice(eq + 1))]);
    } catch (e) {
      // a broken escape: that pair says nothing
    }
  }
  return pairs;
}

var VIEWS = ['log', 'events', 'trace', 'job'];

// The page's place as the fragment gives it; what it does not give (or
// gives in no form the page knows) is the default.
export function parseFragment(hash) {
  var out = { job: null, view: 'log', q: '', states: [], sortKey: '', sortDir: 1 };
  var pairs = fragmentPairs(hash);
  for (var i = 0; i < pairs.length; i++) {
    var k = pairs[i][0];
    var v = pairs[i][1];
    if (k === 'job' && v) out.job = v;
    else if (k === 'view' && VIEWS.indexOf(v) >= 0) out.view = v;
    else if (k === 'q') out.q = v;
    else if (k === 'state') {
      var named = v.split(',');
      out.states = TOGGLES.filter(function (s) {
        return named.indexOf(s) >= 0;
      });
    }
    else if (k === 'sort') {
      var m = /^([a-z]+)-(asc|desc)$/.exec(v);
      if (m && SORT_KEYS.indexOf(m[1]) >= 0) {
        out.sortKey = m[1];
        out.sortDir = m[2] === 'asc' ? 1 : -1;
      }
    }
  }
  return out;
}

// The offset of a link in an address fragment: { job, view, at } or null.
export function lpLinkParse(hash) {
  var a = { job: null, view: 'log', at: null };
  var pairs = fragmentPairs(hash);
  for (var i = 0; i < pairs.length; i++) {
    var k = pairs[i][0];
    var v = pairs[i][1];
    if (k === 'job' && v) a.job = v;
    else if (k === 'view' && /^(log|events|trace)$/.test(v)) a.view = v;
    else if (k === 'at' && /^[0-9]{1,16}$/.test(v)) a.at = Number(v);
  }
  return a.job !== null && a.at !== null ? a : null;
}
