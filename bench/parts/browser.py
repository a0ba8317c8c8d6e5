"""Through the demo host with wrk, and the page and its log pane in
Chromium."""

import os
import statistics

from parts.common import BenchError, Helper, make_listing, with_failures, wrk
from table import us

def through_host(ws, args, table):
    table.section("through the demo host (lighttpd, wrk -t1 -c%d, %d s x %d rounds)"
                  % (args.connections, args.wrk_seconds, args.wrk_rounds))
    ws.use_listing(ws.listing_small)
    helper = Helper("host_up.mjs", {
        "pluginBinary": ws.plugin,
        "toolsDir": ws.tools,
        "runnerHome": ws.home_small,
        "extraEnv": {"BENCH_LISTING": ws.listing_small},
        "plugins": {"floor_info": ws.prog("floor_info"), "floor_jobs": ws.prog("floor_jobs")},
    })
    try:
        host = helper.read()
        base = host["baseUrl"]
        urls = {
            "info": base + "/plugins/runner?action=info",
            "floor_info": base + "/plugins/floor_info?action=info",
            "jobs": base + "/plugins/runner?action=jobs",
            "floor_jobs": base + "/plugins/floor_jobs?action=jobs",
            "static": base + "/host.css",
        }
        runs = {k: [] for k in urls}
        keys = ["info", "floor_info", "jobs", "floor_jobs"]
        for r in range(args.wrk_rounds):
            for k in (keys if r % 2 == 0 else keys[::-1]):
                runs[k].append(wrk(urls[k], args.wrk_seconds, args.connections))
        runs["static"].append(wrk(urls["static"], args.wrk_seconds, args.connections))
    finally:
        helper.stop()

    def med(k, m):
        return statistics.median(x[m] for x in runs[k])

    def lat(k):
        return "p50 %s p99 %s" % (us(med(k, "p50")), us(med(k, "p99")))

    for route, floor in (("info", "floor_info"), ("jobs", "floor_jobs")):
        rs = sorted(a["rps"] / b["rps"] for a, b in zip(runs[route], runs[floor]))
        ratio = statistics.median(rs)
        spread = tuple(statistics.quantiles(rs, n=4)[::2]) if len(rs) >= 4 else (rs[0], rs[-1])
        table.add("host", "action={route} req/s / static no-op CGI", "%.0f/s" % med(route, "rps"),
                  "%.0f/s" % med(floor, "rps"), ratio, spread, route=route)
        table.add("host", "action={route} latency", lat(route), lat(floor), route=route)
    table.add("host", "static file (/host.css) req/s", "%.0f/s" % med("static", "rps"),
              lat("static"))


def page_in_browser(ws, args, table):
    table.section("the page in Chromium: median ms inside the page (handler + forced layout)")
    sizes = [1000, 10000, 50000, 100000]
    listings = {}
    for n in sizes:
        listings[n] = ws.write("listing-page-%d.json" % n, make_listing(n, seed=n))
    failed = 20000
    failures = {100000: ws.write("listing-page-failures.json",
                                 with_failures(make_listing(100000, seed=7), failed))}
    ws.use_listing(os.path.join(ws.dir, "listing-page.json"))
    helper = Helper("page_bench.mjs", {
        "pluginBinary": ws.plugin,
        "toolsDir": ws.tools,
        "runnerHome": ws.home_small,
        "listingFile": os.path.join(ws.dir, "listing-page.json"),
        "listings": {str(n): listings[n] for n in sizes},
        "failures": {str(n): f for n, f in failures.items()},
        "polls": 5 if args.quick else 9,
        "loads": 3 if args.quick else 5,
    })
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("page benchmark: " + res["error"])

    for n in sizes:
        r = res[str(n)]

        def row(name, value, note):
            table.add("page", name, "%.1f ms" % value, note, checked=value, n=n)

        row("{n} jobs: one poll's draw (list changed)", r["draw"],
            "script %.1f, layout %.1f" % (r["build"], r["layout"]))
        row("{n} jobs: a poll, every duration changed (main thread)", r["changed"], "")
        row("{n} jobs: a poll, 1% of jobs changed (main thread)", r["some"], "")
        row("{n} jobs: a poll, same answer (main thread)", r["idle"],
            "reading the answer alone %.1f%s"
            % (r["read"], "; fetched in a worker" if r.get("worker") else ""))
        row("{n} jobs: one sort click", r["sort"], "slowest %.1f" % r["sort_max"])
        row("{n} jobs: one filter keystroke", r["key"], "slowest %.1f" % r["key_max"])
        row("{n} jobs: select all matching", r["select"], "")
        if r.get("part") is not None:
            row("{n} jobs: rows added while scrolling", r["part"],
                "slowest %.1f; %d rows drawn" % (r["part_max"], r["rows"]))

    for n in failures:
        r = res["failures %d" % n]
        note = "%d failed and killed jobs in %d groups, the failures view open" % (
            r["failed"], r["groups"])
        table.add("page", "{n} jobs, {f} failures: a poll, every duration changed (main thread)",
                  "%.1f ms" % r["changed"], note, checked=r["changed"], n=n, f=failed)
        table.add("page", "{n} jobs, {f} failures: a poll, the groups changed (main thread)",
                  "%.1f ms" % r["fresh"], "slowest %.1f; %s" % (r["fresh_max"], note),
                  checked=r["fresh"], n=n, f=failed)

    table.section("the page in Chromium: opened afresh, and its document")
    for n in sizes:
        r = res[str(n)]
        table.add("page", "{n} jobs: first rows, from the navigation's start",
                  "%.0f ms" % r["first_rows"], "slowest %.0f" % r["first_rows_max"],
                  checked=r["first_rows"], n=n)
    chart = res["chart"]
    table.add("page", "the queue chart: a point added", "%.3f ms" % chart["add"],
              "%d points, mean of 1000" % chart["points"], checked=chart["add"])
    doc = res["document"]
    table.add("page", "the document as served (gzip as reference)", "%.1f KiB" % (doc["raw"] / 1024),
              "%.1f KiB" % (doc["gzip"] / 1024), doc["gzip"] / doc["raw"],
              checked=doc["raw"] / 1024)


def log_pane_in_browser(ws, args, table):
    table.section("the log pane in Chromium following a log that grows 1 KiB per poll: "
                  "main-thread ms per poll")
    helper = Helper("log_pane_bench.mjs", {"pluginBinary": ws.plugin,
                                            "polls": 9 if args.quick else 21,
                                            "loads": args_loads(args)})
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("log pane benchmark: " + res["error"])
    new, old, idle = res["offset"], res["whole"], res["offset_unchanged"]
    table.add("pane", "a poll, appended (offset) / whole window set again",
              "%.1f ms" % new["task"], "%.1f ms" % old["task"], new["task"] / old["task"],
              checked=new["task"])
    table.add("pane", "of it, layout", "%.1f ms" % new["layout"], "%.1f ms" % old["layout"])
    table.add("pane", "a poll of an unchanged log (the floor)", "%.1f ms" % idle["task"],
              "slowest %.1f" % idle["task_max"])

    # Travelling a 50 MB log, and a 50 MB trace shown as rows: a window loaded
    # at either edge, once the reader has been over the whole file, against
    # the same on a fresh pane.
    travel_rows(table, args, res["travel"], "a 50 MB log")
    travel_rows(table, args, res["travel_rows"], "a 50 MB trace (rows, one per JSON line)")
    overview_rows(table, res["overview"])


def overview_rows(table, ov):
    table.section("the overview of the whole file and the job's header: ms in Chromium")
    draw, frame, reason = ov["draw"], ov["frame"], ov["reason"]
    table.add("pane", "overview bar: one draw, 10,000 error and 10,000 warning marks",
              "%.2f ms" % draw["median"], "slowest %.2f" % draw["max"], checked=draw["median"],
              note="marks read from the node: %d errors, %d warnings; with its frame %.1f ms of "
                   "main thread (slowest %.1f)" % (ov["marks"][0], ov["marks"][1],
                                                   frame["median"], frame["max"]))
    table.add("pane", "failed job, 1 GiB log: the header's last error line",
              "%.1f ms" % reason["ms"], "%d requests" % reason["requests"],
              checked=reason["ms"] if reason["requests"] <= 2 else float("inf"),
              note="the line: %s" % reason["text"][:60])


def travel_rows(table, args, tr, what):
    after, fresh = tr["travelled"], tr["fresh"]
    table.section("the log pane in Chromium on %s: main-thread ms of one 256 KiB window "
                  "loaded at an edge (median of %d), after travelling the whole file (%d windows) "
                  "/ on a fresh pane" % (what, args_loads(args), tr["windows"]))
    for edge in ("earlier", "later"):
        a, b = after[edge], fresh[edge]
        table.add("pane", "load " + edge, "%.1f ms" % a["median"], "%.1f ms" % b["median"],
                  a["median"] / b["median"], checked=a["median"],
                  note="slowest %.1f ms (fresh %.1f ms); of the median, layout %.1f ms, style "
                       "%.1f ms" % (a["max"], b["max"], a["layout"], a["style"]))
    table.add("pane", "JS heap after a garbage collection", "%.1f MB" % after["heap_mb"],
              "%.1f MB" % fresh["heap_mb"], after["heap_mb"] / fresh["heap_mb"],
              checked=after["heap_mb"])
    table.add("pane", "DOM nodes alive after a garbage collection", "%d" % after["nodes"],
              "%d" % fresh["nodes"], after["nodes"] / fresh["nodes"])
    table.add("pane", "elements in the page", "%d" % after["elements"], "%d" % fresh["elements"],
              after["elements"] / fresh["elements"],
              note="characters held: %d after travelling, %d fresh" % (after["chars"],
                                                                        fresh["chars"]))
    table.add("pane", "a window on the way through the file",
              "%.1f ms" % tr["on_the_way"]["median"], "slowest %.1f" % tr["on_the_way"]["max"])


def args_loads(args):
    return 5 if args.quick else 9




def filter_mode_in_browser(ws, args, table):
    table.section("filter mode in Chromium through the demo host, a 1 GiB log in the page cache: "
                  "ms from \"only matching lines\" to its first screen / the pane's own tail")
    helper = Helper("filter_bench.mjs", {"pluginBinary": ws.plugin, "runs": 3 if args.quick else 5},
                    timeout=300)
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("filter mode benchmark: " + res["error"])
    for case, what in (("dense", "a matching line every 7 lines"),
                       ("sparse", "one matching line every 128 MiB")):
        r = res[case]
        table.add("filter", "first screen, " + what, "%.0f ms" % r["filter_ms"],
                  "%.0f ms" % r["tail_ms"], checked=r["filter_ms"],
                  note="slowest %.0f ms; %d grep requests, %d lines"
                       % (r["filter_max"], r["requests"], r["lines"]))


def kinds_text(page, blank):
    """The CPU seconds of each kind of browser process, with the page and
    (after the slash) with the blank tab alone."""
    kinds = sorted(set(page) | set(blank), key=lambda k: -page.get(k, 0))
    return "CPU s by process, page / blank: " + ", ".join(
        "%s %.2f/%.2f" % (k, page.get(k, 0), blank.get(k, 0)) for k in kinds)


def tab_cost(ws, args, table):
    """A "Runner jobs" page left alone on a live node, beside a blank tab in
    the same browser: the browser's CPU above the blank tab and the bytes
    on the wire over a window, and how soon a change to a running and to a
    finished job shows in the page's list (bench/tab_cost_bench.mjs)."""
    sizes = [1000, 10000, 100000]
    window = 10 if args.quick else 120
    tick = os.path.join(ws.dir, "tick")
    os.makedirs(tick)
    listings = {str(n): ws.write("listing-tab-%d.json" % n, make_listing(n, seed=n))
                for n in sizes}
    ws.use_listing("ticking:" + tick)
    helper = Helper("tab_cost_bench.mjs", {
        "pluginBinary": ws.plugin,
        "toolsDir": ws.tools,
        "runnerHome": ws.home_small,
        "tickDir": tick,
        "listings": listings,
        "windowS": window,
        "settleS": 3 if args.quick else 8,
        "runningChanges": 2 if args.quick else 3,
        "finishedChanges": 1,
    })
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("tab cost benchmark: " + res["error"])

    blank = res["blank"]
    table.section("a page left open on a live node (durations of its running, starting and "
                  "queued jobs move on every poll), %d s beside a blank tab in the same browser; "
                  "KB = 1000 B" % window)
    table.add("tabcost", "a blank tab alone: the browser's CPU",
              "%.2f %%" % (100 * blank["cpu_s"] / blank["window_s"]),
              "%.2f s in %.0f s, %d processes" % (blank["cpu_s"], blank["window_s"],
                                                 blank["processes"]))
    for n in sizes:
        r = res[str(n)]
        table.add("tabcost", "{n} jobs: the browser's CPU above a blank tab",
                  "%.2f %%" % r["cpu_pct"],
                  "%.2f s in %.0f s, %d processes" % (r["cpu_s"], r["window_s"], r["processes"]),
                  checked=r["cpu_pct"], n=n, note=kinds_text(r["kinds"], blank["kinds"]))
        table.add("tabcost", "{n} jobs: bytes on the wire", "%.2f KB/s" % r["kbps"],
                  "%d B in %.0f s, %s" % (r["bytes"], r["window_s"],
                                          "gzip" if r["gzip"] else "not compressed"),
                  checked=r["kbps"], n=n)
        table.add("tabcost", "{n} jobs: polls in the window", "%d" % r["polls"],
                  "%d requests in all; %d of the jobs active" % (r["requests"], r["active"]),
                  n=n)
        for key, name in (("running_s", "{n} jobs: a running job's change, to the page's list"),
                          ("finished_s", "{n} jobs: a finished job's change, to the page's list")):
            times = r[key]
            worst = float("inf") if any(t is None for t in times) else max(times)
            table.add("tabcost", name, "%.2f s" % worst,
                      "of " + ", ".join("never" if t is None else "%.2f" % t for t in times),
                      checked=worst, n=n)


def tab_profile(ws, args, table):
    """Where the time of a page left open goes, at 1,000 jobs: Chromium's
    trace of every browser process, its list the same at every poll
    (still) and moving on with the clock (ticking); bench/tab_profile.mjs."""
    seconds = 10 if args.quick else 30
    tick = os.path.join(ws.dir, "tick-profile")
    os.makedirs(tick)
    ws.use_listing("ticking:" + tick)
    helper = Helper("tab_profile.mjs", {
        "pluginBinary": ws.plugin,
        "toolsDir": ws.tools,
        "runnerHome": ws.home_small,
        "tickDir": tick,
        "listing": ws.write("listing-profile-1000.json", make_listing(1000, seed=1000)),
        "seconds": seconds,
    })
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("tab profile: " + res["error"])
    table.section("where a page left open on 1,000 jobs spends the browser's time, beside a blank "
                  "tab: ms per second of a %d s trace of every process (tracing included); "
                  "after the value, the thread's events by self time, ms per second" % seconds)
    for case in ("still", "ticking"):
        r = res[case]
        per = lambda ms: ms / r["seconds"]
        table.add("tabprofile", "{case}: {what}", "%.1f /s" % (r["frames"] / r["seconds"]),
                  "%d in %.0f s" % (r["frames"], r["seconds"]), case=case,
                  what="frames of the page's main thread")
        for t in r["threads"][:8]:
            table.add("tabprofile", "{case}: {what}", "%.2f ms/s" % per(t["ms"]),
                      ", ".join("%s %.2f" % (n, per(ms)) for n, ms in t["top"][:5]),
                      case=case, what=t["thread"])
