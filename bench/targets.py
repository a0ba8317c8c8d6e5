"""Every row of the benchmark table, written once: the part that measures
it, the row's name, what is measured, how it is compared and the limit.
The printed target ("<= 1.15", ">= 1.5 GB/s", "context") and the
ok/MISSED mark both come from the entry (bench/table.py), so a limit
cannot say one thing in the table and another in the check.

A name may hold fields ("{bytes}"), filled in by the part when it adds the
row. A row takes the first entry of its part whose name, filled in with
the row's fields, is the row's name: so "10000 jobs: one sort click",
written before "{n} jobs: one sort click", gives that one size a limit
while the other sizes are context.
"""

from dataclasses import dataclass

AT_MOST = "<="
AT_LEAST = ">="
CONTEXT = "context"


@dataclass(frozen=True)
class Target:
    part: str
    name: str
    measured: str
    how: str = CONTEXT  # AT_MOST, AT_LEAST or CONTEXT
    limit: float = None
    unit: str = ""  # printed after the limit: " KiB", " ms", ...
    form: str = "%g"  # how the limit is printed
    note: str = ""

    def text(self):
        if self.how == CONTEXT:
            return CONTEXT
        return "%s %s%s" % (self.how, self.form % self.limit, self.unit)

    def holds(self, value):
        if self.how == CONTEXT:
            return None
        return value <= self.limit if self.how == AT_MOST else value >= self.limit


def time_ratio(part, name, most=None, what="time, plugin / reference (median of per-round ratios)"):
    return Target(part, name, what, AT_MOST if most is not None else CONTEXT, most, form="%.2f")


def throughput(part, name, least, what):
    return Target(part, name, what, AT_LEAST, least, form="%.2f",
                  note="the ratio is cat's time over the plugin's (a throughput ratio)")


def peak_kib(part, name, most=None, what="peak resident memory, most of 5 runs", note=""):
    return Target(part, name, what, AT_MOST if most is not None else CONTEXT, most, " KiB",
                  "%d", note)


def ms(part, name, most=None, what="main-thread ms in Chromium", note=""):
    return Target(part, name, what, AT_MOST if most is not None else CONTEXT, most, " ms",
                  note=note)


def context(part, name, what):
    return Target(part, name, what)


HOSTILE_NOTE = "reference: the time of one answer, the tool's printing included"

TARGETS = [
    # fixed: each answer against a program that writes the same bytes at once.
    time_ratio("fixed", "--meta ({bytes} B)", 1.15),
    time_ratio("fixed", "action=info ({bytes} B)", 1.15),
    time_ratio("fixed", "page (no query) ({bytes} B)", 1.15),
    time_ratio("fixed", "401 refusal ({bytes} B)", 1.15),
    # jobs
    time_ratio("jobs", "plugin / floor (posix_spawnp + copy)", 1.15),
    time_ratio("jobs", "floor via sh -c (popen) / floor"),
    # log
    time_ratio("log", "10 GiB sparse log / 256 KiB log", 1.10),
    time_ratio("log", "10 GiB sparse log / tail -c 262144", 1.00),
    # search
    time_ratio("search", "10 GiB log: after=N / before=N (the same window)", 1.10),
    Target("search", "1 GiB log, find / grep -c -F (throughput)",
           "grep's time over find's, 1 GiB from the page cache", AT_LEAST, 0.80, form="%.2f"),
    Target("search", "1 GiB log, find icase / grep -c -F -i (throughput)",
           "grep's time over find's, 1 GiB from the page cache", AT_LEAST, 0.80, form="%.2f"),
    peak_kib("search", "peak RSS, one find request (64 MiB scanned)", 2048,
             "peak resident memory, most of 3 runs"),
    # grep: the matching lines, over the same 1 GiB log.
    Target("grep", "1 GiB log, grep=TEXT / grep -c -F (throughput)",
           "grep's time over the plugin's, every answer to the end, 1 GiB from the page cache",
           AT_LEAST, 0.80, form="%.2f"),
    Target("grep", "1 GiB log, grep=TEXT&icase=1 / grep -c -F -i (throughput)",
           "grep's time over the plugin's, every answer to the end, 1 GiB from the page cache",
           AT_LEAST, 0.80, form="%.2f"),
    context("grep", "1 GiB log, grep=error (1 line in 14) / grep -c -F (throughput)",
            "grep's time over the plugin's: a thousand answers of a thousand lines"),
    peak_kib("grep", "peak RSS, one grep request (64 MiB scanned, context=10)", 2048,
             "peak resident memory, most of 3 runs"),
    # marks
    Target("marks", "1 GiB log, marks / grep -c -E (throughput)",
           "grep's time over the marks', 1 GiB from the page cache", AT_LEAST, 0.80, form="%.2f",
           note="grep -c -E with the rule's words and texts and the red and yellow colours"),
    peak_kib("marks", "peak RSS, one marks request (64 MiB scanned)", 2048,
             "peak resident memory, most of 3 runs"),
    # worst: one limit for every text of bench/parts/logs.py's worst_cases.
    time_ratio("worst", "find{icase} {case} / grep -c -F{grep_i}", 1.50,
               "time of one 64 MiB find request / grep -c -F"),
    # findall: action=find over every log of the home.
    Target("findall", "10,000 logs (2 GiB), find / grep -r -c -F (throughput)",
           "grep's time over find's (every answer, the cursor followed), from the page cache",
           AT_LEAST, 0.70, form="%.2f"),
    peak_kib("findall", "peak RSS, one find request (64 MiB of 10,000 logs)", 2048,
             "peak resident memory, most of 3 runs"),
    context("findall", "10,000 empty logs in one directory: every answer",
            "ms of every answer, the cursor followed; one answer as reference"),
    # follow
    Target("follow", "bytes per poll, from=end / whole window",
           "response bytes per poll, asking from the last end", AT_MOST, 1.50, " KiB", "%.2f",
           "response bytes of the real binary, header block included"),
    context("follow", "a poll of a quiet log (from=end, nothing new)", "response bytes"),
    # download
    throughput("download", "1 GiB download, plugin / cat", 0.90,
               "cat's time over the plugin's, both to /dev/null"),
    peak_kib("download", "peak RSS, 1 GiB download", 2048),
    # memory: every route, most of 5 runs under the maxrss launcher.
    peak_kib("memory", "floor_meta (launcher floor)"),
    peak_kib("memory", "--meta", 1024),
    peak_kib("memory", "action=info", 1024),
    peak_kib("memory", "page", 1024),
    peak_kib("memory", "401 refusal", 1024),
    peak_kib("memory", "action=jobs, 10 jobs", 1024),
    peak_kib("memory", "action=jobs, 100,000 jobs", 1024),
    peak_kib("memory", "action=kill", 1024),
    peak_kib("memory", "action=jump", 1024),
    peak_kib("memory", "action=log, 256 KiB log", 2048),
    peak_kib("memory", "action=log, 10 GiB log", 2048),
    # listing
    throughput("listing", "{mb:.1f} MB listing, plugin / cat", 0.90,
               "cat's time over the plugin's, through a pipe"),
    Target("listing", "peak RSS, 100,000 jobs / 10 jobs",
           "peak resident memory, 100,000 jobs over 10 jobs (needs the memory part)",
           AT_MOST, 1.10, form="%.2f"),
    # metrics
    time_ratio("metrics", "10 jobs: metrics / jobs", 1.15),
    Target("metrics", "{mb:.1f} MB listing: metrics (jobs as reference)",
           "ms of one metrics answer; the ratio to action=jobs is context", AT_MOST, 250, " ms",
           note="the target is the time of one metrics answer; the ratio to action=jobs, "
                "which only relays the bytes, is context"),
    peak_kib("metrics", "peak RSS, metrics on 100,000 jobs (most of 5)", 2048),
    # states
    Target("states", "{mb:.1f} MB listing: states= (jobs as reference)",
           "ms of one filtered answer; the ratio to action=jobs is context", AT_MOST, 250, " ms",
           note="the target is the time of one filtered answer; the ratio to action=jobs, "
                "which only relays the bytes, is context"),
    peak_kib("states", "peak RSS, states= on 100,000 jobs (most of 5)", 2048),
    # hostile
    peak_kib("hostile", "a 300 MB string in a field the metrics do not read", 2048,
             note=HOSTILE_NOTE),
    peak_kib("hostile", "200 MB of [", 2048, note=HOSTILE_NOTE),
    peak_kib("hostile", "100,000 agents with 2,000-byte names (200 MB)", 2048, note=HOSTILE_NOTE),
    peak_kib("hostile", "1,000 pairs of 256 done jobs, 16,384 running (slow-job store full)", 4096,
             note=HOSTILE_NOTE + "; the slow-job store at its fullest, 2.4 MiB of it"),
    # escape
    Target("escape", "log-like text ({per_kib:.0f} escapes/KiB)", "GB/s, median of 5",
           AT_LEAST, 1.5, " GB/s", "%.1f"),
    context("escape", "{kind} text ({per_kib:.0f} escapes/KiB)", "GB/s, median of 5"),
    # host
    Target("host", "action=info req/s / static no-op CGI", "req/s, median of per-round ratios",
           AT_LEAST, 0.95, form="%.2f"),
    Target("host", "action=jobs req/s / static no-op CGI", "req/s, median of per-round ratios",
           AT_LEAST, 0.95, form="%.2f"),
    context("host", "action={route} latency", "p50 and p99 under wrk"),
    context("host", "static file (/host.css) req/s", "req/s of the host alone"),
    # page: main-thread ms inside the page for 1,000 to 100,000 jobs.
    ms("page", "10000 jobs: one poll's draw (list changed)", 16),
    ms("page", "{n} jobs: one poll's draw (list changed)"),
    ms("page", "10000 jobs: a poll, every duration changed (main thread)", 8),
    ms("page", "50000 jobs: a poll, every duration changed (main thread)", 16),
    ms("page", "{n} jobs: a poll, every duration changed (main thread)"),
    ms("page", "100000 jobs: a poll, 1% of jobs changed (main thread)", 16),
    ms("page", "{n} jobs: a poll, 1% of jobs changed (main thread)"),
    ms("page", "10000 jobs: a poll, same answer (main thread)", 5),
    ms("page", "{n} jobs: a poll, same answer (main thread)"),
    ms("page", "50000 jobs: one sort click", 16),
    ms("page", "{n} jobs: one sort click"),
    ms("page", "10000 jobs: one filter keystroke", 16),
    ms("page", "100000 jobs: one filter keystroke", 16),
    ms("page", "{n} jobs: one filter keystroke"),
    ms("page", "100000 jobs: select all matching", 50),
    ms("page", "{n} jobs: select all matching"),
    ms("page", "{n} jobs: rows added while scrolling", 8),
    # page: failure groups, worked out in the poll's worker and kept up to
    # date on every poll, the failures view open.
    ms("page", "100000 jobs, 20000 failures: a poll, every duration changed (main thread)", 16),
    ms("page", "100000 jobs, 20000 failures: a poll, the groups changed (main thread)", 16),
    ms("page", "{n} jobs, {f} failures: a poll, every duration changed (main thread)"),
    ms("page", "{n} jobs, {f} failures: a poll, the groups changed (main thread)"),
    # page, opened afresh: from the navigation's start to the first frame
    # showing the counts and a row, median of 5 loads in fresh contexts.
    ms("page", "10000 jobs: first rows, from the navigation's start", 400,
       "ms to the first frame with the counts and a row, median of 5 fresh loads"),
    ms("page", "{n} jobs: first rows, from the navigation's start", None,
       "ms to the first frame with the counts and a row, median of 5 fresh loads"),
    # page: the queue chart holding an hour of three-second polls.
    ms("page", "the queue chart: a point added", 0.5,
       "script ms of one point kept, trimmed and drawn again (mean of 1000)"),
    Target("page", "the document as served (gzip as reference)",
           "KiB of the document as the host sends it; gzipped (zlib's default level) as context",
           AT_MOST, 256, " KiB", "%d"),
    # pane
    ms("pane", "a poll, appended (offset) / whole window set again", 16,
       "main-thread ms of a poll asking from the last end; the ratio is context"),
    ms("pane", "of it, layout"),
    ms("pane", "a poll of an unchanged log (the floor)"),
    ms("pane", "load earlier", 50, "main-thread ms of one window at the edge, after travelling"),
    ms("pane", "load later", 50, "main-thread ms of one window at the edge, after travelling"),
    Target("pane", "JS heap after a garbage collection", "MB after travelling", AT_MOST, 40,
           " MB"),
    context("pane", "DOM nodes alive after a garbage collection", "nodes, travelled / fresh"),
    context("pane", "elements in the page", "elements, travelled / fresh"),
    context("pane", "a window on the way through the file", "main-thread ms"),
    # filter: "only matching lines" on a 1 GiB log, to its first screen
    ms("filter", "first screen, a matching line every 7 lines", 300,
       "ms from the toggle to the first screen (two frames after), median of 5 fresh pages"),
    ms("filter", "first screen, one matching line every 128 MiB", None,
       "ms from the toggle to the first screen: every 64 MiB step read, one request at a time"),
    ms("pane", "overview bar: one draw, 10,000 error and 10,000 warning marks", 16,
       "ms of script in the page, median of the draws; the frame's main-thread ms as note"),
    ms("pane", "failed job, 1 GiB log: the header's last error line", 100,
       "ms from the selection to the line in the header, through the host (at most 2 requests)"),
    # tabcost: a page left open on a live node, beside a blank tab; each
    # size's own limits, the blank tab and the polls as context.
    context("tabcost", "a blank tab alone: the browser's CPU", "% of one core over the window"),
    Target("tabcost", "1000 jobs: the browser's CPU above a blank tab",
           "% of one core, every browser process, over the window", AT_MOST, 0.5, " %"),
    Target("tabcost", "10000 jobs: the browser's CPU above a blank tab",
           "% of one core, every browser process, over the window", AT_MOST, 1, " %"),
    Target("tabcost", "100000 jobs: the browser's CPU above a blank tab",
           "% of one core, every browser process, over the window", AT_MOST, 3, " %"),
    Target("tabcost", "1000 jobs: bytes on the wire", "KB/s (1 KB = 1000 B) the host sent",
           AT_MOST, 5, " KB/s"),
    Target("tabcost", "10000 jobs: bytes on the wire", "KB/s (1 KB = 1000 B) the host sent",
           AT_MOST, 15, " KB/s"),
    Target("tabcost", "100000 jobs: bytes on the wire", "KB/s (1 KB = 1000 B) the host sent",
           AT_MOST, 50, " KB/s"),
    context("tabcost", "{n} jobs: polls in the window", "list requests (action=jobs)"),
    Target("tabcost", "{n} jobs: a running job's change, to the page's list",
           "s from the change in the node to the page's list, the slowest of the changes",
           AT_MOST, 3.5, " s"),
    Target("tabcost", "{n} jobs: a finished job's change, to the page's list",
           "s from the change in the node to the page's list, the slowest of the changes",
           AT_MOST, 31, " s"),
    # tabprofile (only with --only tabprofile): where the time goes
    context("tabprofile", "{case}: {what}", "ms per second of the window, traced"),
    # profile (only with --only profile)
    context("profile", "{case}", "user-space instructions, plugin / floor"),
    context("profile", "  log route: {function}", "share of the log route's instructions"),
]
