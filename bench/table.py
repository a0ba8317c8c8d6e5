"""The table the suite prints: rows added by the parts, each under its
entry in bench/targets.py, which gives the row its printed target and its
ok/MISSED mark."""

import statistics

from targets import TARGETS


def compare(a, b):
    """a against b: the median of the per-round ratios (each round runs both
    within moments of each other, so a slow spell of the machine mostly
    falls into one round) and their middle half (25th to 75th percentile)."""
    rs = sorted(x / y for x, y in zip(a.round_medians, b.round_medians))
    if len(rs) < 4:
        return statistics.median(rs), (rs[0], rs[-1])
    q = statistics.quantiles(rs, n=4)
    return statistics.median(rs), (q[0], q[2])


def us(seconds):
    if seconds >= 0.01:
        return "%.2f ms" % (seconds * 1e3)
    return "%.0f us" % (seconds * 1e6)


def target_of(part, name, fields):
    """The first entry of `part` whose name, filled in with the row's
    fields, is the row's name."""
    filled = name.format(**fields)
    for t in TARGETS:
        if t.part != part:
            continue
        try:
            if t.name.format(**fields) == filled:
                return t, filled
        except (KeyError, IndexError):
            continue
    raise KeyError("bench/targets.py has no entry for %s: %r" % (part, filled))


class Table:
    def __init__(self):
        self.rows = []
        self.misses = []

    def section(self, title):
        self.rows.append({"section": title})

    def add(self, part, name, value, ref, ratio=None, spread=None, checked=None, note=None,
            **fields):
        """A row of `part` named `name` (its fields filled in from `fields`).
        `checked` is the number held against the entry's limit, in the
        entry's unit; by default the ratio."""
        target, what = target_of(part, name, fields)
        holds = target.holds(ratio if checked is None else checked)
        row = {"what": what, "value": value, "ref": ref, "ratio": ratio, "target": target.text(),
               "holds": holds, "spread": spread, "note": target.note if note is None else note}
        self.rows.append(row)
        if holds is False:
            self.misses.append(what)
        return row

    def time_ratio(self, part, name, a, b, **fields):
        """a's time against b's, measured side by side."""
        r, spread = compare(a, b)
        return self.add(part, name, us(a.median), us(b.median), r, spread, **fields)

    def text(self):
        head = ["measurement", "plugin", "reference", "ratio", "middle half", "target", ""]
        lines = []
        body = []
        for r in self.rows:
            if "section" in r:
                body.append([r["section"]])
                continue
            ratio = "" if r["ratio"] is None else "%.3f" % r["ratio"]
            spread = "" if r["spread"] is None else "%.2f-%.2f" % r["spread"]
            mark = {True: "ok", False: "MISSED", None: ""}[r["holds"]]
            body.append([r["what"], r["value"], r["ref"], ratio, spread, r["target"] or "", mark])
        widths = [len(h) for h in head]
        for b in body:
            if len(b) > 1:
                widths = [max(w, len(str(c))) for w, c in zip(widths, b)]
        fmt = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip()
        lines.append(fmt(head))
        lines.append("  ".join("-" * w for w in widths))
        for b in body:
            if len(b) == 1:
                lines.append("[%s]" % b[0])
            else:
                lines.append(fmt(b))
        notes = [r for r in self.rows if "section" not in r and r["note"]]
        for r in notes:
            lines.append("* %s: %s" % (r["what"], r["note"]))
        return "\n".join(lines)

    def markdown(self):
        out = ["| measurement | plugin | reference | ratio | middle half | target | |",
               "|---|---|---|---|---|---|---|"]
        for r in self.rows:
            if "section" in r:
                out.append("| **%s** | | | | | | |" % r["section"])
                continue
            ratio = "" if r["ratio"] is None else "%.3f" % r["ratio"]
            spread = "" if r["spread"] is None else "%.2f-%.2f" % r["spread"]
            mark = {True: "ok", False: "**missed**", None: ""}[r["holds"]]
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                r["what"], r["value"], r["ref"], ratio, spread, r["target"] or "", mark))
        notes = [r for r in self.rows if "section" not in r and r["note"]]
        if notes:
            out.append("")
            out += ["* %s: %s" % (r["what"], r["note"]) for r in notes]
        return "\n".join(out)


