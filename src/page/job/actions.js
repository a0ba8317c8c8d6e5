import { actionBlocked, setText } from './header.js';
import { job, keys } from '../list/store.js';
import { load } from '../poll/poll.js';
import { $, NO_REFERRER, pwdParam } from '../shell/core.js';
import { selected } from '../shell/state.js';
import { ID_NOT_SENT, actionQuery, asText } from '../shell/text.js';

// Kill and jump on the selected job, what came of them, and the Refresh
// button.
//
// After either, a line in the pane says what happened: the runner's own
// error when it refused, that the request never got an answer when the
// node is down, a short confirmation when it worked. Success is told
// politely (role status), a failure at once (role alert); the line stays
// until the next action or another job is selected.
export function actSay(ok, msg) {
  setText($('actOk'), ok === true ? msg : '');
  setText($('actErr'), ok === false ? msg : '');
}

// POSTs an action. Resolves to { json: true, d: the answer } or, when
// the answer is not JSON, { json: false, status }; rejects when no answer
// came at all.
/** @returns {Promise<{ json: boolean, d?: any, status?: number }>} */
function actPost(query) {
  // No query: an id the node must not be sent (actionQuery, shell/core.js).
  if (query === null) return Promise.resolve({ json: true, d: { ok: false, error: ID_NOT_SENT } });
  /** @type {RequestInit} */
  var init = { method: 'POST', credentials: 'same-origin', referrerPolicy: NO_REFERRER, body: '' };
  return fetch(location.pathname + '?' + query + pwdParam, init).then(function (r) {
    return r.json().then(
      function (d) {
        return { json: true, d: d };
      },
      function () {
        return { json: false, status: r.status };
      }
    );
  });
}

// Sends the action `name` on `id`; once the runner accepted it and the
// list has been reloaded, `done()` says what it did.
function actRun(name, query, id, done) {
  actSay('', '');
  actPost(query).then(
    function (a) {
      if (!a.json) {
        actSay(false, name + ' ' + id + ': the node\u2019s answer could not be read (HTTP ' + a.status + ')');
        return;
      }
      var d = a.d;
      var ok = !!d && typeof d === 'object' && d.ok === true;
      if (!ok) {
        var why = d && typeof d === 'object' ? asText(d.error) : '';
        actSay(false, name + ' ' + id + ' refused: ' + (why || 'the runner did not say why'));
      }
      var after = function () {
        if (ok) actSay(true, done());
      };
      return load().then(after, after);
    },
    function () {
      actSay(false, name + ' ' + id + ' not sent: the node is not answering');
    }
  );
}

export function initActions() {
  // Kill and jump are off (and their clicks do nothing) for a job they
  // cannot change, before any question is asked (actionBlocked,
  // job/header.js).
  $('kill').addEventListener('click', function () {
    if (actionBlocked('kill') || !confirm('Kill ' + selected + '?')) return;
    var id = selected;
    actRun('kill', actionQuery('kill', id), id, function () {
      return 'killed ' + id;
    });
  });
  $('jump').addEventListener('click', function () {
    if (actionBlocked('jump')) return;
    var id = selected;
    var p = prompt('New priority (0-10)', '10');
    if (p === null) return;
    actRun('jump', actionQuery('jump', id, p), id, function () {
      // The priority the runner now reports, not the one typed (it clamps).
      var i = keys.indexOf(id);
      var j = i < 0 ? null : job(i);
      var now = j && typeof j === 'object' ? asText(j.priority) : '';
      return now ? 'priority of ' + id + ' set to ' + now : 'priority of ' + id + ' set; it is no longer in the list';
    });
  });
  $('rf').addEventListener('click', load);
}
