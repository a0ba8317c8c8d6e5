// The list poll's worker (src/page/poll/worker.js) run here as the page
// runs it: its own module, answering messages through `self`; what it
// posts is copied (its buffers handed over) as a message between threads
// is. Each test file runs in a process of its own, so the worker's state
// is that file's alone.
let waiting = null;
globalThis.self = {
  postMessage(m, transfer) {
    const w = waiting;
    waiting = null;
    w(structuredClone(m, { transfer }));
  },
};
await import('../../../src/page/poll/worker.js');

// The worker's answer to request `q`.
export function askWorker(q) {
  return new Promise((resolve) => {
    waiting = resolve;
    self.onmessage({ data: q });
  });
}
