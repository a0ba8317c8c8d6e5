// The page's elements by id, of the kinds they are, for the type check:
// $('flt') is an input, $('out') the pane's pre, and so on (shell/core.js).
// An id not named here is some HTMLElement. Those of jobs_view.html first,
// then those the page's parts make (the part that makes each named).
interface PageElements {
  status: HTMLSpanElement;
  stAge: HTMLSpanElement;
  stMsg: HTMLSpanElement;
  flt: HTMLInputElement;
  rf: HTMLButtonElement;
  themeToggle: HTMLButtonElement;
  kpis: HTMLDivElement;
  kpiMore: HTMLDivElement;
  'kpi-slow': HTMLButtonElement;
  kpiSlowN: HTMLSpanElement;
  failOpen: HTMLButtonElement;
  failView: HTMLElement;
  hideNote: HTMLDivElement;
  jobs: HTMLTableElement;
  rows: HTMLTableSectionElement;
  pane: HTMLElement;
  backList: HTMLButtonElement;
  selid: HTMLElement;
  jump: HTMLButtonElement;
  kill: HTMLButtonElement;
  jobHead: HTMLDivElement;
  actOk: HTMLParagraphElement;
  actErr: HTMLParagraphElement;
  lpFind: HTMLInputElement;
  lpCount: HTMLSpanElement;
  lpPrev: HTMLButtonElement;
  lpNext: HTMLButtonElement;
  lpDl: HTMLAnchorElement;
  out: HTMLPreElement;
  jobv: HTMLDivElement;

  // notify/watch.js
  watchAll: HTMLInputElement;
  watchList: HTMLUListElement;
  watchMsg: HTMLParagraphElement;
  jhWatch: HTMLButtonElement;

  // log/nav.js, log/wrap.js, log/whole_search.js, log/links.js
  lpStart: HTMLButtonElement;
  lpEnd: HTMLButtonElement;
  lpWrap: HTMLButtonElement;
  lpFindAll: HTMLButtonElement;
  lpFindStop: HTMLButtonElement;
  lpAll: HTMLSpanElement;
  lpLink: HTMLAnchorElement;
  lpSay: HTMLSpanElement;
  // job/header.js
  jhCopy: HTMLButtonElement;
  // list/table.js
  hideClear: HTMLButtonElement;
  // list/failures.js
  failClose: HTMLButtonElement;
  // shell/keyboard.js
  keysAsk: HTMLDialogElement;
  keysClose: HTMLButtonElement;
  // list/bulk.js
  bulkBar: HTMLDivElement;
  bulkMode: HTMLButtonElement;
  bulkCount: HTMLSpanElement;
  bulkAll: HTMLButtonElement;
  bulkKill: HTMLButtonElement;
  bulkPrio: HTMLButtonElement;
  bulkClear: HTMLButtonElement;
  bulkRun: HTMLSpanElement;
  bulkProg: HTMLSpanElement;
  bulkStop: HTMLButtonElement;
  bulkSum: HTMLDivElement;
  bulkSumHead: HTMLParagraphElement;
  bulkSumList: HTMLUListElement;
  bulkSumClose: HTMLButtonElement;
  bulkAsk: HTMLDialogElement;
  bulkAskF: HTMLFormElement;
  bulkAskT: HTMLHeadingElement;
  bulkAskOut: HTMLParagraphElement;
  bulkAskBad: HTMLUListElement;
  bulkAskIds: HTMLUListElement;
  bulkAskMore: HTMLParagraphElement;
  bulkAskP: HTMLParagraphElement;
  bulkPrioIn: HTMLInputElement;
  bulkAskType: HTMLParagraphElement;
  bulkTypeL: HTMLLabelElement;
  bulkTypeIn: HTMLInputElement;
  bulkAskErr: HTMLParagraphElement;
  bulkNo: HTMLButtonElement;
  bulkGo: HTMLButtonElement;
}

// What the page's parts keep on elements of their own making, by the part
// that keeps it.
interface Element {
  // list/table.js: a job row's key in the list, its job's id, its cells'
  // markup as last written; the "no jobs" row.
  __key?: string;
  __id?: string;
  __cells?: string[];
  __none?: boolean;
  // list/marks.js: the row is marked; its id refuses every action.
  __marked?: boolean;
  __noAct?: boolean;
  // list/counts.js: the markup a count was last written as.
  __html?: string;

  // log/nav.js, log/pane.js, log/events.js: a block of log text or a group
  // of event rows, or one of the rows: the file offset it starts at, its
  // length in characters, the offsets of its lines, the lengths of its
  // lines until it is drawn once (then null); for a block that keeps its
  // raw first line, that line as it came and the offset of the LF that
  // ends it; for a gap, the offset of the first byte it stands for.
  _off?: number;
  _n?: number;
  _lines?: number[];
  _rows?: number[] | null;
  __raw?: string;
  _lfs?: number[];
  _from?: number;
  // log/events.js: a group's row count, its lines that are not objects
  // (their lengths), its event rows, its lines, whether its rows are made,
  // the job it is of; a row's line, for its object.
  _count?: number;
  _raws?: number[];
  _evs?: number;
  _items?: import('../log/events.js').EvItem[];
  _made?: boolean;
  _job?: string | null;
  _src?: string;
}

interface HTMLDialogElement {
  // shell/keyboard.js: what had the focus before the dialog opened.
  __back?: Element | null;
}

