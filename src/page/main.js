// The page's script: every part of the page set up, in this order, once
// the document above it is in place. What must happen in order is written
// here and nowhere else: the modules only declare, and do nothing when
// they are loaded.

import * as jobActions from './job/actions.js';
import * as jobHeader from './job/header.js';
import * as jobReason from './job/reason.js';
import * as listBulk from './list/bulk.js';
import * as listColumns from './list/columns.js';
import * as listCounts from './list/counts.js';
import * as listFailureGroups from './list/failure_groups.js';
import * as listFailureKey from './list/failure_key.js';
import * as listFailures from './list/failures.js';
import * as listMarks from './list/marks.js';
import * as listQueueChart from './list/queue_chart.js';
import * as listQueueHistory from './list/queue_history.js';
import * as listSlowJobs from './list/slow_jobs.js';
import * as listStore from './list/store.js';
import * as listTable from './list/table.js';
import * as logAnsi from './log/ansi.js';
import * as logEvents from './log/events.js';
import * as logFilter from './log/filter.js';
import * as logGrepLines from './log/grep_lines.js';
import * as logLinks from './log/links.js';
import * as logMarks from './log/marks.js';
import * as logMarksMath from './log/marks_math.js';
import * as logNav from './log/nav.js';
import * as logOffsets from './log/offsets.js';
import * as logOverview from './log/overview.js';
import * as logPane from './log/pane.js';
import * as logSearch from './log/search.js';
import * as logSearchAll from './log/search_all.js';
import * as logSearchAllPages from './log/search_all_pages.js';
import * as logWholeSearch from './log/whole_search.js';
import * as logWrap from './log/wrap.js';
import * as notifyAway from './notify/away.js';
import * as notifyDesktop from './notify/desktop.js';
import * as notifyRules from './notify/rules.js';
import * as notifyTabMark from './notify/tab_mark.js';
import * as notifyWatch from './notify/watch.js';
import * as pollPoll from './poll/poll.js';
import * as pollScan from './poll/scan.js';
import * as pollWorkerStart from './poll/worker_start.js';
import * as shellAddress from './shell/address.js';
import * as shellCore from './shell/core.js';
import * as shellFragment from './shell/fragment.js';
import * as shellFrame from './shell/frame.js';
import * as shellKeyboard from './shell/keyboard.js';
import * as shellLayout from './shell/layout.js';
import * as shellState from './shell/state.js';
import * as shellStatus from './shell/status.js';
import * as shellText from './shell/text.js';
import { initActions } from './job/actions.js';
import { headerFollowState, initHeader, onListDrawn } from './job/header.js';
import { initBulk } from './list/bulk.js';
import { initFailures } from './list/failures.js';
import { initMarks } from './list/marks.js';
import { initQueueChart, qcAnswered } from './list/queue_chart.js';
import { hideNoteSync, initTable, markSelected, onListChange, onRowsDrawn } from './list/table.js';
import { initEvents } from './log/events.js';
import { initFilter } from './log/filter.js';
import { initLinks } from './log/links.js';
import { marksFollowState, onMarksChange } from './log/marks.js';
import { initNav } from './log/nav.js';
import { initOverview, ovDraw } from './log/overview.js';
import { initPane, paneFollowState } from './log/pane.js';
import { initSearch } from './log/search.js';
import { initSearchAll, searchAllFollowList } from './log/search_all.js';
import { initWholeSearch, wholeSearchFollowState } from './log/whole_search.js';
import { initWrap } from './log/wrap.js';
import { awayListDrawn, paintNewFails } from './notify/away.js';
import { initWatch, watchFollowState, watchListDrawn } from './notify/watch.js';
import { initPoll } from './poll/poll.js';
import { addressFollowList, addressFollowState, initAddress } from './shell/address.js';
import { initCore } from './shell/core.js';
import { initKeyboard } from './shell/keyboard.js';
import { initLayout } from './shell/layout.js';
import { onStateChange } from './shell/state.js';
import { initStatus, onAnswered } from './shell/status.js';

// When the selection or the view changes (setState), the parts follow in
// this order: the table marks the row and says whether the filters hide
// it, the pane starts over on the new text, a whole-file search of the
// old one stops, the error and warning marks of the old file go and the
// new file's are read, the pane's header follows, and last the address is
// written, from what all of them now show.
onStateChange(markSelected);
onStateChange(hideNoteSync);
onStateChange(paneFollowState);
onStateChange(wholeSearchFollowState);
onStateChange(marksFollowState);
onStateChange(headerFollowState);
onStateChange(addressFollowState);
// The watch toggle in the header follows the selection; so do the
// watched jobs and the failures counted while the user is away, each new
// list; rows drawn get the marks of those failures.
onStateChange(watchFollowState);
onListDrawn(watchListDrawn);
onListDrawn(awayListDrawn);
onRowsDrawn(paintNewFails);
// The overview bar is drawn again whenever the error and warning marks
// of the file shown change.
onMarksChange(ovDraw);
// A new filter or order goes into the address.
onListChange(addressFollowList);
// The results of search all logs follow the state toggles.
onListChange(searchAllFollowList);
// Every answer of the node is a point of the queue's chart.
onAnswered(qcAnswered);

// Each part then takes its place in the document and hears its events,
// in this order: the dialogs' key guard first (it must run before every
// other key handler), the table and its marks, bulk actions and failure
// groups, the queue's chart (put in the counts strip with its first
// counts), the log pane and its navigation, links, searches, filter mode,
// the overview bar (after the search bar's controls it sits beside) and
// wrap, the job's header and
// actions, the layout, the watches (their line under the counts, kept
// from the last visit), the address (which selects what it names, so
// everything that follows a selection is in place by then), the keys, and
// last the poll, whose first request starts the page.
initCore();
initStatus();
initTable();
initMarks();
initBulk();
initFailures();
initQueueChart();
initEvents();
initPane();
initSearch();
initNav();
initLinks();
initWholeSearch();
initSearchAll();
initFilter();
initOverview();
initWrap();
initHeader();
initActions();
initLayout();
initWatch();
initAddress();
initKeyboard();
initPoll();

// Tests and benchmarks look into the running page: a script that runs
// before the page's own and sets window.__runnerPage to an object finds in
// it every module's exports by name, read live. Nothing is exposed to a
// page that does not ask.
var hook = /** @type {any} */ (window).__runnerPage;
if (hook && typeof hook === 'object') {
  var modules = [
    jobActions, jobHeader, jobReason, listBulk, listColumns, listCounts,
    listFailureGroups, listFailureKey, listFailures, listMarks, listQueueChart,
    listQueueHistory, listSlowJobs,
    listStore, listTable, logAnsi, logEvents, logFilter, logGrepLines, logLinks,
    logMarks, logMarksMath, logNav, logOffsets, logOverview, logPane, logSearch,
    logSearchAll, logSearchAllPages, logWholeSearch, logWrap, notifyAway,
    notifyDesktop, notifyRules, notifyTabMark, notifyWatch, pollPoll,
    pollScan, pollWorkerStart, shellAddress, shellCore, shellFragment,
    shellFrame, shellKeyboard, shellLayout, shellState, shellStatus, shellText
  ];
  modules.forEach(function (m) {
    Object.keys(m).forEach(function (k) {
      Object.defineProperty(hook, k, { get: function () { return m[k]; }, enumerable: true, configurable: true });
    });
  });
}
