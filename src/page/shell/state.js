// The selection (the job the pane shows, or null) and the view (log,
// events, trace or job). Changed only through setState.
export var selected = null;
export var view = 'log';

// The selection and the view change only through setState, so every part
// of the page (table, pane, address) hears of a change: the functions
// given to onStateChange run after it, in the order they were given.
var stateListeners = [];
export function onStateChange(fn) {
  stateListeners.push(fn);
}
export function setState(sel, v) {
  if (sel === selected && v === view) return;
  selected = sel;
  view = v;
  for (var i = 0; i < stateListeners.length; i++) stateListeners[i]();
}
