// What the page's script finds around it that no module of it declares,
// for the type check (tsconfig.json): the worker's bundle the build hands
// in, the members the theme scripts and the tests' hook put on window, and
// the parts of the browser the checker's own declarations (TypeScript
// 4.8, Debian's) do not know yet. Read by the checker only; the build
// leaves *.d.ts out of the page.

// poll/worker.js and what it imports, bundled on its own, as text
// (cmake/embed_page.cmake sets the name).
declare module 'poll-worker-source' {
  const source: string;
  export default source;
}

// The theme bridge (theme/bridge.js) sets these before the page's script
// runs; theme/toggle.js calls them. The host frames the page and may call
// them as window members.
declare var qzTheme: () => 'light' | 'dark';
declare var qzApplyTheme: (theme: unknown) => void;

interface Window {
  // Set by a test or benchmark before the page's script runs: main.js
  // gives it every module's exports, read live.
  __runnerPage?: unknown;
}

// The CSS Custom Highlight API (log/search.js, log/links.js), as the page
// uses it; the page checks that it is there before using it.
declare class Highlight {
  constructor(...ranges: AbstractRange[]);
}
interface HighlightRegistry {
  set(name: string, highlight: Highlight): this;
  delete(name: string): boolean;
}
declare namespace CSS {
  var highlights: HighlightRegistry | undefined;
}

// The event of an element with content-visibility: auto when the browser
// starts or stops drawing its content (log/events.js).
interface ContentVisibilityAutoStateChangeEvent extends Event {
  readonly skipped: boolean;
}
interface HTMLElementEventMap {
  contentvisibilityautostatechange: ContentVisibilityAutoStateChangeEvent;
}
