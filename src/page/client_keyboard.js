// Keys: ↓/j and ↑/k select the next and previous job in the order shown
// (the pane follows; the walk is one history entry, client_address.js),
// "/" goes to the filter and Esc there clears it.
// While the user types in a field the keys are theirs, except Esc in the
// filter.
function typingIn(el) {
  if (!el || !el.tagName) return false;
  var t = el.tagName;
  return t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT' || el.isContentEditable;
}

// Selects the job `step` rows away from the selected one in the order
// shown; with none selected (or the selected one filtered out), the first.
function stepSelection(step) {
  if (!matching.length) return;
  var at = -1;
  if (selected !== null) {
    for (var i = 0; i < matching.length; i++) {
      if (keys[matching[i]] === selected) {
        at = i;
        break;
      }
    }
  }
  var to = at < 0 ? 0 : Math.max(0, Math.min(matching.length - 1, at + step));
  var id = text(job(matching[to]).id);
  // A job without an id cannot be selected; skip past it.
  while (!id && to + step >= 0 && to + step < matching.length) {
    to += step;
    id = text(job(matching[to]).id);
  }
  if (!id || id === selected) return;
  var inTable = document.activeElement && document.activeElement.closest && document.activeElement.closest('#rows');
  walkStep = true;  // a step of a walk: one history entry for all of it
  setState(id, view);
  walkStep = false;
  show();
  revealSelected(!!inTable || document.activeElement === document.body);
}

document.addEventListener('keydown', function (e) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
  var flt = $('flt');
  if (e.target === flt && e.key === 'Escape') {
    if (flt.value) {
      flt.value = '';
      drawn = 0;
      draw();
      listChanged();
    }
    flt.blur();
    e.preventDefault();
    return;
  }
  if (typingIn(e.target)) return;
  if (e.key === '/') {
    e.preventDefault();
    flt.focus();
    flt.select();
    return;
  }
  // Arrows in a scrolled text (the output pane) scroll it.
  var inText = e.target && e.target.closest && e.target.closest('pre');
  if (e.key === 'j' || (e.key === 'ArrowDown' && !inText)) {
    e.preventDefault();
    stepSelection(1);
  } else if (e.key === 'k' || (e.key === 'ArrowUp' && !inText)) {
    e.preventDefault();
    stepSelection(-1);
  }
});
