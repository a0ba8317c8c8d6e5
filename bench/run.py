#!/usr/bin/env python3
"""The benchmark suite of plugin_runner: prints one table of ratios.

Every comparison runs its programs side by side in the same run: rounds of
hyperfine invocations, one per program, alternating their order from round
to round; the ratio is the median of the per-round ratios. The machine may
be shared and noisy; absolute times are context, the ratios are the result.
Started by script/bench, which builds what it needs:

  bench/run.py --plugin build-bench/plugin_runner --bench-dir build-bench/bench

Standard library only.

This file is the harness: its arguments, the parts in the order they run,
and the report. What each part measures is in bench/parts/; every row's
target is one entry of bench/targets.py.
"""

import argparse
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from parts import browser, inprocess, logs, requests  # noqa: E402
from parts.common import BenchError, Workspace, say  # noqa: E402
from table import Table  # noqa: E402

# (name for --only, the part), in the order they run; "listing" is also
# given the peak memory that "memory" measured, when it ran.
PARTS = [
    ("fixed", requests.fixed_routes),
    ("jobs", requests.jobs_route),
    ("log", requests.log_route),
    ("search", logs.search),
    ("grep", logs.grep_lines),
    ("marks", logs.marks),
    ("worst", logs.search_worst),
    ("findall", logs.find_node),
    ("follow", logs.follow_log),
    ("download", logs.download),
    ("memory", requests.peak_memory),
    ("listing", requests.listing_throughput),
    ("metrics", requests.metrics_route),
    ("states", requests.states_route),
    ("hostile", requests.hostile_metrics),
    ("escape", inprocess.escaping),
    ("host", browser.through_host),
    ("page", browser.page_in_browser),
    ("pane", browser.log_pane_in_browser),
    ("filter", browser.filter_mode_in_browser),
    ("tabcost", browser.tab_cost),
    ("tabprofile", browser.tab_profile),
    ("profile", inprocess.profile),
]
# Not part of the default run.
ON_REQUEST = {"profile", "tabprofile"}


def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return "%d cpus, %s, Linux %s" % (os.cpu_count(), cpu, os.uname().release)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--plugin", required=True, help="the plugin_runner program (release build)")
    ap.add_argument("--bench-dir", required=True, help="the build directory of bench/")
    ap.add_argument("--rounds", type=int, default=30, help="rounds per comparison")
    ap.add_argument("--runs", type=int, default=20, help="runs per program and round")
    ap.add_argument("--wrk-seconds", type=int, default=3)
    ap.add_argument("--wrk-rounds", type=int, default=8)
    ap.add_argument("--connections", type=int, default=4)
    ap.add_argument("--quick", action="store_true", help="fewer runs: a smoke test of the suite")
    ap.add_argument("--only", action="append", default=[],
                    help="run only these parts (%s; and %s, which %s not run otherwise); "
                         "repeatable" % (", ".join(n for n, _ in PARTS if n not in ON_REQUEST),
                                         ", ".join(sorted(ON_REQUEST)),
                                         "is" if len(ON_REQUEST) == 1 else "are"))
    ap.add_argument("--markdown", help="also write the table as Markdown to this file")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.runs = 4, 10
        args.wrk_seconds, args.wrk_rounds = 2, 1
    wanted = set(args.only or [name for name, _ in PARTS if name not in ON_REQUEST])
    for tool in ["hyperfine", "wrk", "node", "tail", "cat"]:
        if not shutil.which(tool):
            raise BenchError("%s is not installed (run script/bootstrap)" % tool)

    started = time.monotonic()
    table = Table()
    ws = Workspace(args)
    # A termination of the suite still removes the 10 GiB file and the rest.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        done = {}
        for name, part in PARTS:
            if name not in wanted:
                continue
            say("%s (%.0f s so far)" % (name, time.monotonic() - started))
            if name == "listing":
                done[name] = part(ws, args, table, done.get("memory"))
            else:
                done[name] = part(ws, args, table)
    finally:
        ws.remove()

    text = table.text()
    print()
    print("plugin_runner benchmarks: %s" % machine())
    print("programs measured side by side in %d rounds of %d runs each (order alternating); "
          "ratio = median of the per-round ratios,\nmiddle half = their 25th-75th percentile; "
          "times are medians of all runs" % (args.rounds, args.runs))
    print()
    print(text)
    print()
    if table.misses:
        print("targets missed: " + "; ".join(table.misses))
    else:
        print("every target held")
    print("total %.0f s" % (time.monotonic() - started))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write("Machine: %s\n\n%s\n" % (machine(), table.markdown()))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as e:
        print("bench: " + str(e), file=sys.stderr)
        sys.exit(1)
