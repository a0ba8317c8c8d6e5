import { groupId } from './failure_groups.js';
import { marksUpdate } from './marks.js';
import { jobs, listFails } from './store.js';
import { redrawFromTop } from './table.js';
import { lpEl } from '../log/pane.js';
import { $ } from '../shell/core.js';
import { text } from '../shell/text.js';

// The failures view: the failed and killed jobs of the list as groups of
// one outcome and reason, the reason's varying parts made alike
// (list/failure_groups.js, worked out by the poll's worker), opened from
// the counts strip ("failures"). Each group shows its count, the reason
// made alike and as the runner wrote it for its newest job, that job, and
// the agents and repos it involves. A click on a group shows only its
// jobs in the table (again: every job); "select group" marks its jobs for
// the bulk actions (list/bulk.js) and shows them.
//
// The group chosen is kept by its outcome and pattern, so it stays chosen
// as its jobs come and go with the polls; while no job of the list is in
// it the table shows none.
/** @type {string | null} */
export var groupShown = null;  // the chosen group's groupId, or null
var shownFor = null;  // the groups the view was last drawn from
var viewOpen = false;
// Drawn at most this many groups; the view says how many more there are.
var GROUPS_DRAWN = 100;

// Where the chosen group is in the list's groups: -1 when none is chosen,
// -2 when the list has no such group now.
export function groupPlace() {
  if (groupShown === null) return -1;
  var gs = listFails ? listFails.groups : [];
  for (var i = 0; i < gs.length; i++) if (groupId(gs[i]) === groupShown) return i;
  return -2;
}

// Chooses group `id` (a groupId; null: none). The table is drawn again
// by whoever calls.
/** @param {string | null} id */
export function setGroupShown(id) {
  groupShown = id;
  if (viewOpen) drawView();
}

// The ids of group g's jobs, in list order, each once.
/** @param {number} g */
function groupIds(g) {
  var out = [];
  var seen = new Set();
  var of = listFails.groupOf;
  for (var i = 0; i < of.length && i < jobs.length; i++) {
    if (of[i] !== g) continue;
    var id = text(jobs[i] && jobs[i].id);
    if (id && !seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

/** @param {string[]} names @param {number} all */
function namesText(names, all) {
  var t = names.map(function (x) { return x || '(none)'; }).join(', ');
  return all > names.length ? t + ' and ' + (all - names.length) + ' more' : t;
}

function drawOpener() {
  var b = $('failOpen');
  var n = listFails ? listFails.groups.length : 0;
  var t = n ? 'failures: ' + n + (n === 1 ? ' group' : ' groups') : 'failures';
  if (b.textContent !== t) b.textContent = t;
  b.setAttribute('aria-expanded', viewOpen ? 'true' : 'false');
}

function drawView() {
  var box = $('failView');
  // The focus stays on the same control of the same group.
  var f = /** @type {Element | null} */ (document.activeElement);
  var refocus = null;
  if (f && box.contains(f)) {
    var at = f.closest('li.fail-g');
    refocus = at ? '[data-group="' + at.getAttribute('data-group') + '"] .' + (f.classList.contains('fail-sel') ? 'fail-sel' : 'fail-pick') : '#failClose';
  }
  shownFor = listFails;
  var gs = listFails ? listFails.groups : [];
  var all = 0;
  for (var i = 0; i < gs.length; i++) all += gs[i].count;
  var head = lpEl('div', 'fail-head');
  head.append(
    lpEl('h2', 'fail-title', gs.length ? all + ' failed and killed jobs in ' + gs.length + (gs.length === 1 ? ' group' : ' groups') : 'No failed or killed jobs in the list')
  );
  var close = lpEl('button', 'ghost', 'close');
  close.type = 'button';
  close.id = 'failClose';
  close.addEventListener('click', function () {
    toggleView(false);
  });
  head.append(close);
  var list = lpEl('ol', 'fail-list');
  var chosen = groupPlace();
  for (i = 0; i < gs.length && i < GROUPS_DRAWN; i++) {
    var g = gs[i];
    var li = lpEl('li', 'fail-g' + (i === chosen ? ' on' : ''));
    li.setAttribute('data-group', String(i));
    var pick = lpEl('button', 'ghost fail-pick');
    pick.type = 'button';
    pick.setAttribute('aria-pressed', i === chosen ? 'true' : 'false');
    pick.title = i === chosen ? 'Show every job again' : 'Show only the jobs of this group';
    pick.append(
      lpEl('span', 'fail-n', String(g.count)),
      lpEl('span', 'fail-out', g.outcome || '(no outcome)'),
      lpEl('code', 'fail-pat', g.pattern || '(no reason)')
    );
    var sel = lpEl('button', 'ghost fail-sel', 'select group');
    sel.type = 'button';
    sel.title = 'Select the ' + g.count + (g.count === 1 ? ' job' : ' jobs') + ' of this group for an action on several at once';
    var about = lpEl('div', 'fail-about');
    about.append(
      lpEl('div', 'fail-sample', 'e.g. ' + (g.sample || '(no reason)')),
      lpEl('div', 'muted', 'newest ' + g.newestId + ' \u00b7 ' + namesText(g.agents, g.agentCount) + ' \u00b7 ' + namesText(g.repos, g.repoCount))
    );
    li.append(pick, sel, about);
    list.append(li);
  }
  var parts = [head, list];
  if (gs.length > GROUPS_DRAWN) parts.push(lpEl('p', 'muted', (gs.length - GROUPS_DRAWN) + ' smaller groups not shown'));
  if (chosen === -2) parts.push(lpEl('p', 'muted fail-gone', 'The group chosen has no jobs in the list now.'));
  box.replaceChildren.apply(box, parts);
  var again = refocus ? /** @type {HTMLElement | null} */ (box.querySelector(refocus)) : null;
  if (again) again.focus({ preventScroll: true });
}

/** @param {boolean} open */
function toggleView(open) {
  viewOpen = open;
  $('failView').hidden = !open;
  if (open) drawView();
  drawOpener();
}

// A group clicked: chosen, or, when it was, no group; the table follows.
/** @param {number} g */
function pickGroup(g) {
  var id = groupId(listFails.groups[g]);
  setGroupShown(groupShown === id ? null : id);
  redrawFromTop();
}

// "select group": its jobs marked (on top of the marks there are), and
// the table shows the group.
/** @param {number} g */
function selectGroup(g) {
  marksUpdate([], groupIds(g));
  var id = groupId(listFails.groups[g]);
  if (groupShown !== id) {
    setGroupShown(id);
    redrawFromTop();
  }
}

// The list was drawn; `moved`: its groups are new.
/** @param {boolean} moved */
export function failuresListDrawn(moved) {
  drawOpener();
  if (viewOpen && (moved || shownFor !== listFails)) drawView();
}

export function initFailures() {
  $('failOpen').addEventListener('click', function () {
    toggleView(!viewOpen);
  });
  $('failView').addEventListener('click', function (e) {
    var t = /** @type {Element} */ (e.target);
    var li = t.closest('li.fail-g');
    if (!li || !listFails) return;
    var g = Number(li.getAttribute('data-group'));
    if (!(g < listFails.groups.length)) return;
    if (t.closest('.fail-pick')) pickGroup(g);
    else if (t.closest('.fail-sel')) selectGroup(g);
  });
}
