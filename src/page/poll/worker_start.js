// The worker's own bundle (poll/worker.js and what it imports), as text:
// the build hands it in under this name.

import workerSource from 'poll-worker-source';

// The poll's worker, or null where none can run (no Worker, or the
// browser refuses it): the page then asks for the list itself.
export function startPollWorker() {
  try {
    if (typeof Worker !== 'function' || typeof Blob !== 'function' || !window.URL || !URL.createObjectURL) return null;
    return new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })));
  } catch (e) {
    return null;
  }
}
