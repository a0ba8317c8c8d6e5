import { keysOf, oldestQueued, rankOf, sortValue } from '../list/columns.js';
import { addChange, deltaOfText, fieldsChanged, grown, jobLike, plainOf, sameValue, scanJobs, scanList, scanSpace, scanString, scanValue, textEq } from './scan.js';
import { pollWorkerMain } from './worker.js';
import { STATES, asNumber, asText, text } from '../shell/text.js';

// The poll's worker, or null where none can run (no Worker, or the
// browser refuses it): the page then asks for the list itself.
export function startPollWorker() {
  try {
    if (typeof Worker !== 'function' || typeof Blob !== 'function' || !window.URL || !URL.createObjectURL) return null;
    var shared = [asText, text, asNumber, sortValue, rankOf, keysOf, oldestQueued, jobLike, sameValue, addChange, fieldsChanged,
      scanSpace, scanString, scanValue, grown, scanJobs, scanList, plainOf, textEq, deltaOfText].join('\n');
    var src = shared + '\nvar STATES = ' + JSON.stringify(STATES) + ';\n(' + pollWorkerMain.toString() + ')()';
    return new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
  } catch (e) {
    return null;
  }
}
