#!/usr/bin/env python3
"""The benchmark suite of plugin_runner: prints one table of ratios.

Every comparison runs its programs side by side in the same run: rounds of
hyperfine invocations, one per program, alternating their order from round
to round; the ratio is the median of the per-round ratios. The machine may
be shared and noisy; absolute times are context, the ratios are the result. Started by script/bench, which builds what it needs:

  bench/run.py --plugin build-bench/plugin_runner --bench-dir build-bench/bench

Standard library only.
"""

import argparse
import json
import os
import random
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
WINDOW = 262144
BIG_LOG = 10 * 1024**3
PASSWORD = "bench-secret"
JSON_HEADER = (
    b"Content-Type: application/json; charset=utf-8\r\n"
    b"Cache-Control: no-store\r\n"
    b"X-Content-Type-Options: nosniff\r\n"
    b"\r\n"
)
STATES = ["queue", "starting", "running", "done", "failed", "killed"]


def say(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


class BenchError(Exception):
    pass


# --------------------------------------------------------------------------
# Fixtures


def make_listing(n, seed=1):
    """A job list document of n jobs, one line, as the runner prints it
    (about 300 bytes a job)."""
    rng = random.Random(seed)
    agents = ["claude", "codex", "gemini", "aider", "goose"]
    repos = ["acme/site", "acme/tools", "org/app", "org/infra", "lab/research-notes"]
    verbs = ["fix", "add", "refactor", "document", "speed up", "test"]
    things = ["the login flow", "flaky CI job", "cache eviction", "the release script",
              "JSON export", "the settings page", "retry logic", "error messages"]
    now = 1_900_000_000
    jobs = []
    counts = {s: 0 for s in STATES}
    queue_pos = 0
    for i in range(n):
        state = rng.choices(STATES, weights=[20, 2, 8, 50, 12, 8])[0]
        counts[state] += 1
        created = now - rng.randrange(1, 400_000)
        started = None if state == "queue" else created + rng.randrange(0, 600)
        ended = started + rng.randrange(5, 7200) if state in ("done", "failed", "killed") else None
        j = {
            "id": "job-%06d-%s" % (i, rng.choice(repos).split("/")[1]),
            "state": state,
            "agent": rng.choice(agents),
            "repo": rng.choice(repos),
            "task": "%s %s in %s (ticket #%d)" % (rng.choice(verbs), rng.choice(things),
                                                 rng.choice(repos), rng.randrange(1, 99999)),
            "priority": rng.randrange(0, 11),
            "duration_s": (ended or now) - (started or created),
            "created": created,
            "started": started,
            "ended": ended,
        }
        if state == "queue":
            queue_pos += 1
            j["position"] = queue_pos
            j["why_queued"] = rng.choice(["no free slot", "waiting for repo lock",
                                          "agent limit reached (3 of 3)"])
        if state in ("done", "failed", "killed"):
            j["outcome"] = state
            j["reason"] = {"done": "exit 0", "failed": "exit 101: tests failed",
                           "killed": "killed by user"}[state]
        jobs.append(j)
    doc = {"ok": True, "now": now, "jobs": jobs, "counts": counts}
    return (json.dumps(doc, separators=(",", ":")) + "\n").encode()


@dataclass
class Cmd:
    name: str
    argv: list
    env: dict = field(default_factory=dict)

    def run(self, timeout=60):
        return subprocess.run(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, timeout=timeout, check=False).stdout


class Workspace:
    """The programs and the data every measurement uses."""

    def __init__(self, args):
        self.plugin = os.path.abspath(args.plugin)
        self.bench = os.path.abspath(args.bench_dir)
        self.tools = os.path.join(self.bench, "tools")
        self.dir = tempfile.mkdtemp(prefix="plugin-bench-")
        for prog in ["maxrss", "pipe_run", "floor_jobs", "floor_jobs_sh", "escape_bench",
                     "floor_meta", "floor_info", "floor_page", "floor_refusal"]:
            if not os.access(self.prog(prog), os.X_OK):
                raise BenchError("missing %s: build bench/ first" % self.prog(prog))
        self.path = "%s:%s" % (self.tools, SYSTEM_PATH)
        self.listing_small = self.write("listing-10.json", make_listing(10))
        self.listing_big = self.write("listing-100000.json", make_listing(100_000))
        text = subprocess.run([self.prog("escape_bench"), "--log-like-text", str(WINDOW)],
                              stdout=subprocess.PIPE, check=True).stdout
        self.log_text = text
        self.home_small = os.path.join(self.dir, "home-small")
        self.home_big = os.path.join(self.dir, "home-big")
        small = self.job_file(self.home_small)
        with open(small, "wb") as f:
            f.write(text)
        big = self.job_file(self.home_big)
        with open(big, "wb") as f:
            # A hole, then the same window as the small log at the end.
            f.truncate(BIG_LOG - len(text))
            f.seek(BIG_LOG - len(text))
            f.write(text)
        self.big_log = big

    def prog(self, name):
        return os.path.join(self.bench, name)

    def write(self, name, data):
        p = os.path.join(self.dir, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    @staticmethod
    def job_file(home):
        d = os.path.join(home, "jobs", "running")
        os.makedirs(d)
        return os.path.join(d, "job-1.log")

    def env(self, **extra):
        e = {"PATH": self.path}
        e.update({k: v for k, v in extra.items() if v is not None})
        if "BENCH_LISTING" in e:
            self.use_listing(e["BENCH_LISTING"])
        return e

    def use_listing(self, path):
        """Names the listing the stub listing tool prints. The plugin passes
        its tools no BENCH_LISTING, so the name goes in a file beside them."""
        with open(os.path.join(self.bench, "bench-listing"), "w") as f:
            f.write(path + "\n")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --------------------------------------------------------------------------
# Side-by-side timing with hyperfine


@dataclass
class Timing:
    name: str
    times: list = field(default_factory=list)  # seconds, all rounds pooled
    round_medians: list = field(default_factory=list)

    @property
    def median(self):
        return statistics.median(self.times)


def hyperfine_times(cmd, runs, warmup, out, output="pipe"):
    """The times of `runs` runs of `cmd`, started without a shell, in its
    environment only, its output read through a pipe (or sent to /dev/null
    with output="null")."""
    argv = [shutil.which("hyperfine"), "-N", "--style", "none", "--warmup", str(warmup),
            "--runs", str(runs), "--output", output, "--export-json", out, shlex.join(cmd.argv)]
    p = subprocess.run(argv, env=cmd.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       timeout=600)
    if p.returncode != 0:
        raise BenchError("hyperfine failed on %s: %s" % (cmd.name, p.stderr.decode()[-500:]))
    with open(out) as f:
        return json.load(f)["results"][0]["times"]


def side_by_side(ws, cmds, rounds, runs, warmup=3, output="pipe"):
    """Times every command in `rounds` rounds of `runs` runs; the order of
    the commands alternates from one round to the next."""
    out = os.path.join(ws.dir, "hyperfine.json")
    timings = [Timing(c.name) for c in cmds]
    for r in range(rounds):
        order = list(range(len(cmds)))
        if r % 2:
            order.reverse()
        for i in order:
            t = hyperfine_times(cmds[i], runs, warmup, out, output)
            timings[i].times += t
            timings[i].round_medians.append(statistics.median(t))
    return timings


def compare(a, b):
    """a against b: the median of the per-round ratios (each round runs both
    within moments of each other, so a slow spell of the machine mostly
    falls into one round) and their middle half (25th to 75th percentile)."""
    rs = sorted(x / y for x, y in zip(a.round_medians, b.round_medians))
    if len(rs) < 4:
        return statistics.median(rs), (rs[0], rs[-1])
    q = statistics.quantiles(rs, n=4)
    return statistics.median(rs), (q[0], q[2])


# --------------------------------------------------------------------------
# The table


class Table:
    def __init__(self):
        self.rows = []
        self.misses = []

    def section(self, title):
        self.rows.append({"section": title})

    def add(self, what, value, ref, ratio=None, target=None, holds=None, spread=None, note=""):
        row = {"what": what, "value": value, "ref": ref, "ratio": ratio, "target": target,
               "holds": holds, "spread": spread, "note": note}
        self.rows.append(row)
        if holds is False:
            self.misses.append(what)
        return row

    def time_ratio(self, what, a, b, most=None):
        """a's time against b's, measured side by side; `most` is the
        highest ratio the target allows (None: the row is context)."""
        r, spread = compare(a, b)
        target = "context" if most is None else "<= %.2f" % most
        return self.add(what, us(a.median), us(b.median), r, target,
                        None if most is None else r <= most, spread)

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


def us(seconds):
    if seconds >= 0.01:
        return "%.2f ms" % (seconds * 1e3)
    return "%.0f us" % (seconds * 1e6)


# --------------------------------------------------------------------------
# Measurements


def expect_same(a, b, what):
    x, y = a.run(), b.run()
    if x != y:
        raise BenchError("%s: %s and %s answer differently (%d vs %d bytes); rebuild bench/"
                         % (what, a.name, b.name, len(x), len(y)))
    return x


def fixed_routes(ws, args, table):
    table.section("per request, fixed answers: plugin / one-write static floor")
    routes = [
        ("--meta", ["--meta"], {}, "floor_meta"),
        ("action=info", [], {"QUERY_STRING": "action=info"}, "floor_info"),
        ("page (no query)", [], {}, "floor_page"),
        ("401 refusal", [], {"QUERY_STRING": "action=info", "BOT_PASSWORD": PASSWORD},
         "floor_refusal"),
    ]
    for label, argv, env, floor in routes:
        e = ws.env(**env)
        plugin = Cmd("plugin", [ws.plugin] + argv, e)
        ref = Cmd(floor, [ws.prog(floor)] + argv, e)
        body = expect_same(plugin, ref, label)
        p, f = side_by_side(ws, [plugin, ref], args.rounds, args.runs)
        table.time_ratio("%s (%d B)" % (label, len(body)), p, f, 1.15)


def jobs_route(ws, args, table):
    table.section("action=jobs, 10 jobs (stub listing tool)")
    e = ws.env(QUERY_STRING="action=jobs", BENCH_LISTING=ws.listing_small)
    plugin = Cmd("plugin", [ws.plugin], e)
    floor = Cmd("floor_jobs", [ws.prog("floor_jobs")], e)
    shell = Cmd("floor_jobs_sh", [ws.prog("floor_jobs_sh")], e)
    body = expect_same(plugin, floor, "action=jobs")
    expect_same(plugin, shell, "action=jobs")
    with open(ws.listing_small, "rb") as f:
        if body != JSON_HEADER + f.read():
            raise BenchError("action=jobs: the answer is not the header block and the listing")
    p, f, s = side_by_side(ws, [plugin, floor, shell], args.rounds, args.runs)
    table.time_ratio("plugin / floor (posix_spawnp + copy)", p, f, 1.15)
    table.time_ratio("floor via sh -c (popen) / floor", s, f)


def log_route(ws, args, table):
    table.section("action=log, 256 KiB window of log-like text")
    q = "action=log&id=job-1&view=log"
    small = Cmd("plugin 256 KiB log", [ws.plugin], ws.env(QUERY_STRING=q, QZ_RUNNER_HOME=ws.home_small))
    big = Cmd("plugin 10 GiB log", [ws.plugin], ws.env(QUERY_STRING=q, QZ_RUNNER_HOME=ws.home_big))
    tail = Cmd("tail -c", [shutil.which("tail"), "-c", str(WINDOW), ws.big_log], ws.env())
    for cmd, size, truncated in ((small, WINDOW, False), (big, BIG_LOG, True)):
        out = cmd.run()
        if not out.startswith(JSON_HEADER):
            raise BenchError("action=log: no JSON header block")
        doc = json.loads(out[len(JSON_HEADER):])
        if (doc.get("bytes") != size or doc.get("truncated") is not truncated
                or doc.get("text", "").encode("utf-8", "surrogateescape") != ws.log_text):
            raise BenchError("action=log: unexpected answer for the %d-byte log" % size)
    if tail.run() != ws.log_text:
        raise BenchError("tail -c gives another window")
    s, b, t = side_by_side(ws, [small, big, tail], args.rounds, args.runs)
    table.time_ratio("10 GiB sparse log / 256 KiB log", b, s, 1.10)
    table.time_ratio("10 GiB sparse log / tail -c 262144", b, t, 1.00)


SEARCH_LOG = 1024**3
NEEDLE = "segfault at 0x7f3a"


def search(ws, args, table):
    """after=N against before=N on the 10 GiB log, and find over a 1 GiB
    log against grep on the same file."""
    table.section("action=log: reading forward, and searching a whole 1 GiB log")
    before = Cmd("before=N", [ws.plugin], ws.env(
        QUERY_STRING="action=log&id=job-1&before=%d" % BIG_LOG, QZ_RUNNER_HOME=ws.home_big))
    after = Cmd("after=N", [ws.plugin], ws.env(
        QUERY_STRING="action=log&id=job-1&after=%d" % (BIG_LOG - WINDOW),
        QZ_RUNNER_HOME=ws.home_big))
    a_doc = json.loads(after.run()[len(JSON_HEADER):])
    b_doc = json.loads(before.run()[len(JSON_HEADER):])
    if a_doc["text"] != b_doc["text"] or a_doc["start"] != b_doc["start"]:
        raise BenchError("after=N and before=N give different windows of the same bytes")
    a, b = side_by_side(ws, [after, before], args.rounds, args.runs)
    table.time_ratio("10 GiB log: after=N / before=N (the same window)", a, b, 1.10)

    # 1 GiB of log-like text with the needle in five places, from the page
    # cache.
    home = os.path.join(ws.dir, "home-search")
    path = ws.job_file(home)
    block = ws.log_text
    with open(path, "wb") as f:
        for i in range(SEARCH_LOG // len(block)):
            f.write(block)
            if i % 1000 == 500:
                f.write(("\nkernel: %s ip 0000 error 4\n" % NEEDLE).encode())
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass
    size = os.path.getsize(path)
    finder = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           "find_all.py"), ws.plugin, home, "job-1", NEEDLE]
    grep = shutil.which("grep")
    for icase in (False, True):
        mine = Cmd("find" + (" icase" if icase else ""), finder + (["icase"] if icase else []),
                   ws.env())
        theirs = Cmd("grep -c -F" + (" -i" if icase else ""),
                     [grep, "-c", "-F"] + (["-i"] if icase else []) + [NEEDLE, path], ws.env())
        if mine.run().strip() != theirs.run().strip():
            raise BenchError("find and grep count differently")
        m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                            warmup=1)
        r, spread = compare(g, m)
        mbs = size / m.median / 1e6
        table.add("1 GiB log, find%s / grep -c -F%s (throughput)" % (" icase" if icase else "",
                                                                  " -i" if icase else ""),
                  "%.0f MB/s" % mbs, "%.0f MB/s" % (size / g.median / 1e6), r, ">= 0.80",
                  r >= 0.80, spread)
    peaks = []
    for _ in range(3):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=log&id=job-1&find=" + NEEDLE.replace(" ", "+"),
            QZ_RUNNER_HOME=home), stdout=subprocess.PIPE, check=True, timeout=120)
        peaks.append(int(p.stdout.split()[0]))
    table.add("peak RSS, one find request (64 MiB scanned)", "%d KiB" % max(peaks), "", None,
              "<= 2048 KiB", max(peaks) <= 2048)
    os.remove(path)


WORST_LOG = 64 * 1024**2


def worst_cases(log_text):
    """Texts that look likely almost everywhere in their file: (what, the
    file's repeated unit, the text, icase). The file ends with the text,
    its one place, so grep -c and the plugin both count 1."""
    ab = "ab" * 128
    a254ba = "a" * 254 + "ba"
    return [
        ("'a'*254+'ba' over a", b"a", a254ba, False),
        ("'a'*254+'ba' over a", b"a", a254ba, True),
        ("'a'*254+'ba' over ('a'*254+'bb')", b"a" * 254 + b"bb", a254ba, False),
        ("'A'*254+'BA' over ('a'*254+'bb')", b"a" * 254 + b"bb", a254ba.upper(), True),
        ("'ab'*128 over ('ab'*127+'bb')", ("ab" * 127 + "bb").encode(), ab, False),
        ("'ab'*128 over ('ab'*127+'bb')", ("ab" * 127 + "bb").encode(), ab, True),
        ("'aB'*128 over ('Ab'*127+'bb')", ("Ab" * 127 + "bb").encode(), "aB" * 128, True),
        ("'a'*256 over ('a'*255+'b')", b"a" * 255 + b"b", "a" * 256, False),
        ("'A'*256 over ('a'*255+'b')", b"a" * 255 + b"b", "A" * 256, True),
        # Spaces 255 bytes apart are everywhere in log text; the byte after
        # the first one rules each place out.
        ("' '+'q'*254+' ' over log text", log_text, " " + "q" * 254 + " ", False),
        ("' '+'Q'*254+' ' over log text", log_text, " " + "Q" * 254 + " ", True),
    ]


def search_worst(ws, args, table):
    """find over 64 MiB files made so that the text looks likely at nearly
    every byte, one request (the whole file is one step), against grep on
    the same file: the search's time must not depend on the text."""
    table.section("action=log: find where every place looks likely (64 MiB, one request)")
    grep = shutil.which("grep")
    finder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "find_all.py")
    home = os.path.join(ws.dir, "home-worst")
    path = ws.job_file(home)
    for what, unit, needle, icase in worst_cases(ws.log_text):
        with open(path, "wb") as f:
            f.write(unit * ((WORST_LOG - len(needle)) // len(unit)))
            f.write(needle.encode())
        query = "action=log&id=job-1&find=%s%s" % (urllib.parse.quote(needle, safe=""),
                                                   "&icase=1" if icase else "")
        mine = Cmd("find", [ws.plugin], ws.env(QUERY_STRING=query, QZ_RUNNER_HOME=home))
        theirs = Cmd("grep", [grep, "-c", "-F"] + (["-i"] if icase else []) + ["--", needle, path],
                     ws.env())
        doc = json.loads(mine.run()[len(JSON_HEADER):])
        if doc["next"] is not None:
            raise BenchError("find %s: one request did not reach the end" % what)
        counted = subprocess.run([sys.executable, finder, ws.plugin, home, "job-1", needle]
                                 + (["icase"] if icase else []), env=ws.env(),
                                 stdout=subprocess.PIPE, check=True).stdout.strip()
        if counted != theirs.run().strip():
            raise BenchError("find %s: find and grep count differently" % what)
        m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                            warmup=1)
        table.time_ratio("find%s %s / grep -c -F%s" % (" icase" if icase else "", what,
                                                        " -i" if icase else ""), m, g, 1.50)
    os.remove(path)


def follow_log(ws, args, table):
    """Response bytes per poll while a log grows by 1 KiB between polls:
    the whole window every time against asking from the last answer's end."""
    grow = 1024
    polls = 20 if args.quick else 100
    table.section("following a log that grows %d B per poll: response bytes per poll, %d polls"
                  % (grow, polls))
    home = os.path.join(ws.dir, "home-follow")
    path = ws.job_file(home)
    with open(path, "wb") as f:
        f.write(ws.log_text)

    def ask(params):
        out = Cmd("plugin", [ws.plugin], ws.env(QUERY_STRING="action=log&id=job-1&" + params,
                                                  QZ_RUNNER_HOME=home)).run()
        if not out.startswith(JSON_HEADER):
            raise BenchError("follow: no JSON header block")
        return out, json.loads(out[len(JSON_HEADER):])

    _, doc = ask("from=0")
    first = end = doc["end"]
    whole = since = quiet = 0
    followed = []
    for i in range(polls):
        at = (i * grow) % (len(ws.log_text) - grow)
        with open(path, "ab") as f:
            f.write(ws.log_text[at:at + grow])
        out, _ = ask("view=log")
        whole += len(out)
        out, doc = ask("from=%d" % end)
        if doc["start"] != end:
            raise BenchError("follow: a poll from %d started at %d" % (end, doc["start"]))
        since += len(out)
        followed.append(doc["text"].encode("utf-8", "surrogateescape"))
        end = doc["end"]
    with open(path, "rb") as f:
        if b"".join(followed) != f.read()[first:end]:
            raise BenchError("follow: the polls from the last end do not add up to the log")
    out, _ = ask("from=%d" % end)
    quiet = len(out)
    per_whole, per_since = whole / polls, since / polls
    table.add("bytes per poll, from=end / whole window", "%.2f KiB" % (per_since / 1024),
              "%.1f KiB" % (per_whole / 1024), per_since / per_whole, "<= 1.50 KiB",
              per_since <= 1.5 * 1024,
              note="response bytes of the real binary, header block included")
    table.add("a poll of a quiet log (from=end, nothing new)", "%d B" % quiet, "", None,
              "context")


def download(ws, args, table, rss_limit_kib=2048):
    """download=1 of a 1 GiB log against cat of the same file, both to
    /dev/null, and the plugin's peak memory while it copies."""
    table.section("download=1 of a 1 GiB log: throughput / cat, both to /dev/null")
    size = 1024**3
    home = os.path.join(ws.dir, "home-download")
    path = ws.job_file(home)
    try:
        with open(path, "wb") as f:
            for _ in range(size // len(ws.log_text)):
                f.write(ws.log_text)
            f.truncate(size)
        env = ws.env(QUERY_STRING="action=log&id=job-1&download=1", QZ_RUNNER_HOME=home)
        plugin = Cmd("plugin", [ws.plugin], env)
        # The answer: the download headers, then the file, checked without
        # holding a gigabyte in memory.
        p = subprocess.Popen(plugin.argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        head = p.stdout.read(4096)
        split = head.find(b"\r\n\r\n") + 4
        if split < 4 or b"Content-Disposition: attachment; filename=\"job-1.log\"" not in head:
            p.kill()
            raise BenchError("download: no download header block")
        body, n = head[split:], len(head) - split
        with open(path, "rb") as f:
            same = f.read(len(body)) == body
            while same:
                chunk = p.stdout.read(1 << 20)
                if not chunk:
                    break
                n += len(chunk)
                same = f.read(len(chunk)) == chunk
        p.stdout.close()
        p.wait()
        if not same or n != size:
            raise BenchError("download: the body is not the file (%d of %d bytes)" % (n, size))
        cat = Cmd("cat", [shutil.which("cat"), path], ws.env())
        # About 0.1 to 0.2 s a run: fewer rounds and runs than the short routes.
        pt, ct = side_by_side(ws, [plugin, cat], max(4, args.rounds // 3), 3, 1, output="null")
        gbs = lambda t: "%.2f GB/s" % (size / t.median / 1e9)
        r, spread = compare(ct, pt)
        table.add("1 GiB download, plugin / cat", gbs(pt), gbs(ct), r, ">= 0.90", r >= 0.90,
                  spread, note="the ratio is cat's time over the plugin's (a throughput ratio)")
        peaks = []
        for _ in range(5):
            out = subprocess.run([ws.prog("maxrss"), ws.plugin], env=env, stdout=subprocess.PIPE,
                                 check=True, timeout=120).stdout
            kib, status = out.split()
            if int(status) != 0:
                raise BenchError("download ended with wait status %s" % status)
            peaks.append(int(kib))
        table.add("peak RSS, 1 GiB download", "%d KiB" % max(peaks), "", None,
                  "<= %d KiB" % rss_limit_kib, max(peaks) <= rss_limit_kib)
    finally:
        os.remove(path)


METRICS_HEADER = (
    b"Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
    b"Cache-Control: no-store\r\n"
    b"X-Content-Type-Options: nosniff\r\n"
    b"\r\n"
)


def check_metrics(out, listing_path, what):
    """The answer of action=metrics says what the listing says."""
    if not out.startswith(METRICS_HEADER):
        raise BenchError("%s: no metrics header block" % what)
    values = {}
    for line in out[len(METRICS_HEADER):].decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    with open(listing_path, "rb") as f:
        raw = f.read()
    doc = json.loads(raw)
    oldest = max([j["duration_s"] for j in doc["jobs"] if j["state"] == "queue"], default=0)
    want = {"runner_up": 1, "runner_listing_bytes": len(raw), "runner_queue_oldest_seconds": oldest}
    want.update({'runner_jobs{state="%s"}' % s: doc["counts"][s] for s in STATES})
    for name, value in want.items():
        if values.get(name) != value:
            raise BenchError("%s: %s is %s, the listing says %s" % (what, name, values.get(name), value))


def metrics_route(ws, args, table):
    """action=metrics: the job list read as a stream and summed up, against
    relaying the same list (action=jobs)."""
    table.section("action=metrics (stub listing tool): 10 jobs / action=jobs; 100,000 jobs")
    m_small = Cmd("metrics", [ws.plugin], ws.env(QUERY_STRING="action=metrics",
                                                 BENCH_LISTING=ws.listing_small))
    j_small = Cmd("jobs", [ws.plugin], ws.env(QUERY_STRING="action=jobs",
                                              BENCH_LISTING=ws.listing_small))
    check_metrics(m_small.run(), ws.listing_small, "metrics, 10 jobs")
    m, j = side_by_side(ws, [m_small, j_small], args.rounds, args.runs)
    table.time_ratio("10 jobs: metrics / jobs", m, j, 1.15)

    e_big = ws.env(QUERY_STRING="action=metrics", BENCH_LISTING=ws.listing_big)
    m_big = Cmd("metrics", [ws.plugin], e_big)
    j_big = Cmd("jobs", [ws.plugin], ws.env(QUERY_STRING="action=jobs",
                                            BENCH_LISTING=ws.listing_big))
    check_metrics(m_big.run(), ws.listing_big, "metrics, 100,000 jobs")
    size = os.path.getsize(ws.listing_big)
    mb, jb = side_by_side(ws, [m_big, j_big], args.rounds, max(3, args.runs // 8), 1)
    table.add("%.1f MB listing: metrics (jobs as reference)" % (size / 1e6), us(mb.median),
              us(jb.median), mb.median / jb.median, "<= 250 ms", mb.median <= 0.250,
              note="the target is the time of one metrics answer; the ratio to action=jobs, "
                   "which only relays the bytes, is context")
    peaks = []
    for _ in range(5):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=metrics", BENCH_LISTING=ws.listing_big),
            stdout=subprocess.PIPE, check=True, timeout=60)
        kib, status = p.stdout.split()
        if int(status) != 0:
            raise BenchError("metrics, 100,000 jobs: wait status %s" % status)
        peaks.append(int(kib))
    table.add("peak RSS, metrics on 100,000 jobs (most of 5)", "%d KiB" % max(peaks), "", None,
              "<= 2048 KiB", max(peaks) <= 2048)


# Documents no runner writes, made by the stub listing tool as it prints
# them: (row, listing name, bytes printed, what the answer must hold).
HOSTILE = [
    ("a 300 MB string in a field the metrics do not read", "hostile:string 300000000",
     len(b'{"ok":true,"jobs":[{"state":"done","agent":"a","log":""}],"counts":{"done":1}}')
     + 300_000_000,
     [b"\nrunner_up 1\n", b'\nrunner_jobs_by_agent{agent="a",state="done"} 1\n']),
    ("200 MB of [", "hostile:nesting 200000000", None, [b"\nrunner_up 0\n"]),
    ("100,000 agents with 2,000-byte names (200 MB)", "hostile:agents 100000 2000", None,
     [b"\nrunner_up 1\n", b'\nrunner_jobs_other_agents{state="done"} 99900\n']),
]


def hostile_metrics(ws, args, table):
    """action=metrics on documents made to cost memory: a huge string, deep
    nesting, many agents with long names. The reader keeps at most 1024
    bytes of a string and a bit per level up to 512 levels, so its peak
    stays what it is for any listing."""
    table.section("action=metrics on hostile listings (stub tool prints them as it goes): "
                  "peak RSS, most of 5")
    for label, name, size, must in HOSTILE:
        env = ws.env(QUERY_STRING="action=metrics")
        ws.use_listing(name)
        started = time.monotonic()
        out = Cmd("metrics", [ws.plugin], env).run(timeout=300)
        seconds = time.monotonic() - started
        if not out.startswith(METRICS_HEADER):
            raise BenchError("%s: no metrics header block" % label)
        for m in must + ([b"\nrunner_listing_bytes %d\n" % size] if size else []):
            if m not in out:
                raise BenchError("%s: the answer lacks %r" % (label, m))
        peaks = []
        for _ in range(5):
            p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=env, stdout=subprocess.PIPE,
                               check=True, timeout=300)
            kib, status = p.stdout.split()
            if int(status) != 0:
                raise BenchError("%s: wait status %s" % (label, status))
            peaks.append(int(kib))
        table.add(label, "%d KiB" % max(peaks), "%.2f s" % seconds, None, "<= 2048 KiB",
                  max(peaks) <= 2048,
                  note="reference: the time of one answer, the tool's printing included")


def listing_throughput(ws, args, table, rss):
    table.section("action=jobs, 100,000 jobs: throughput / cat through a pipe")
    e = ws.env(QUERY_STRING="action=jobs", BENCH_LISTING=ws.listing_big)
    plugin = Cmd("plugin", [ws.prog("pipe_run"), "--", ws.plugin], e)
    cat = Cmd("cat", [ws.prog("pipe_run"), os.path.join(ws.tools, "kestrune-runner-top"), "--",
                      shutil.which("cat")], e)
    size = os.path.getsize(ws.listing_big)
    out = plugin.run()
    with open(ws.listing_big, "rb") as f:
        if out != JSON_HEADER + f.read():
            raise BenchError("100,000 jobs: the answer is not the header block and the listing")
    p, c = side_by_side(ws, [plugin, cat], args.rounds, max(3, args.runs // 8), 1)
    mbs = lambda t: "%.0f MB/s" % (size / t.median / 1e6)
    r, spread = compare(c, p)
    table.add("%.1f MB listing, plugin / cat" % (size / 1e6), mbs(p), mbs(c), r, ">= 0.90",
              r >= 0.90, spread,
              note="the ratio is cat's time over the plugin's (a throughput ratio)")
    if rss:
        small, big = rss["action=jobs, 10 jobs"], rss["action=jobs, 100,000 jobs"]
        table.add("peak RSS, 100,000 jobs / 10 jobs", "%d KiB" % big, "%d KiB" % small,
                  big / small, "<= 1.10", big / small <= 1.10)


def peak_memory(ws, args, table):
    """Peak resident memory of every route (the most of several runs)."""
    table.section("peak resident memory (maxrss launcher, most of 5 runs)")
    q_log = "action=log&id=job-1&view=log"
    cases = [
        ("floor_meta (launcher floor)", ws.prog("floor_meta"), [], {}, None),
        ("--meta", ws.plugin, ["--meta"], {}, 1024),
        ("action=info", ws.plugin, [], {"QUERY_STRING": "action=info"}, 1024),
        ("page", ws.plugin, [], {}, 1024),
        ("401 refusal", ws.plugin, [], {"QUERY_STRING": "action=info", "BOT_PASSWORD": PASSWORD},
         1024),
        ("action=jobs, 10 jobs", ws.plugin, [],
         {"QUERY_STRING": "action=jobs", "BENCH_LISTING": ws.listing_small}, 1024),
        ("action=jobs, 100,000 jobs", ws.plugin, [],
         {"QUERY_STRING": "action=jobs", "BENCH_LISTING": ws.listing_big}, 1024),
        ("action=kill", ws.plugin, [],
         {"QUERY_STRING": "action=kill&id=job-1", "REQUEST_METHOD": "POST"}, 1024),
        ("action=jump", ws.plugin, [],
         {"QUERY_STRING": "action=jump&id=job-1&priority=3", "REQUEST_METHOD": "POST"}, 1024),
        ("action=log, 256 KiB log", ws.plugin, [],
         {"QUERY_STRING": q_log, "QZ_RUNNER_HOME": ws.home_small}, 2048),
        ("action=log, 10 GiB log", ws.plugin, [],
         {"QUERY_STRING": q_log, "QZ_RUNNER_HOME": ws.home_big}, 2048),
    ]
    rss = {}
    for label, prog, argv, env, limit in cases:
        peaks = []
        for _ in range(5):
            p = subprocess.run([ws.prog("maxrss"), prog] + argv, env=ws.env(**env),
                               stdout=subprocess.PIPE, check=True, timeout=60)
            kib, status = p.stdout.split()
            if int(status) != 0:
                raise BenchError("%s ended with wait status %s" % (label, status))
            peaks.append(int(kib))
        rss[label] = max(peaks)
        table.add(label, "%d KiB" % rss[label], "", None,
                  "<= %d KiB" % limit if limit else "context",
                  None if limit is None else rss[label] <= limit)
    return rss


def escaping(ws, args, table):
    table.section("escaping in process (Google Benchmark, 256 KiB text, median of 5)")
    p = subprocess.run([ws.prog("escape_bench"), "--benchmark_format=json",
                        "--benchmark_min_time=%s" % ("0.1" if args.quick else "0.5"),
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=300)
    doc = json.loads(p.stdout)
    for b in doc["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].replace("BM_escape_", "")
        gbs = b["bytes_per_second"] / 1e9
        target = {"log_like": 1.5}.get(name)
        table.add("%s text (%.0f escapes/KiB)" % (name.replace("_", "-"), b["escapes_per_KiB"]),
                  "%.2f GB/s" % gbs, "", None,
                  ">= %.1f GB/s" % target if target else "context",
                  None if target is None else gbs >= target)


# --------------------------------------------------------------------------
# Through the demo host


class Helper:
    """A node program of ours that prints one JSON line when ready and
    stops when its standard input closes."""

    def __init__(self, script, config, timeout=120):
        self.p = subprocess.Popen(["node", os.path.join(REPO, "bench", script)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=dict(os.environ, BENCH_CONFIG=json.dumps(config)))
        self.timeout = timeout

    def read(self):
        line = self.p.stdout.readline()
        if not line:
            self.stop()
            raise BenchError("node helper ended without an answer")
        return json.loads(line)

    def stop(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def wrk(url, seconds, connections):
    p = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "--latency", url],
                       stdout=subprocess.PIPE, text=True, timeout=seconds + 60, check=True)
    out = p.stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

    def pct(name):
        m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)\s*$" % name, out, re.M)
        v, unit = float(m.group(1)), m.group(2)
        return v * {"us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]

    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    sock = re.search(r"Socket errors: (.*)", out)
    if errors or sock:
        raise BenchError("wrk %s: %s" % (url, (errors or sock).group(0)))
    return {"rps": rps, "p50": pct("50"), "p99": pct("99")}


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
        table.add("action=%s req/s / static no-op CGI" % route, "%.0f/s" % med(route, "rps"),
                  "%.0f/s" % med(floor, "rps"), ratio, ">= 0.95", ratio >= 0.95, spread)
        table.add("action=%s latency" % route, lat(route), lat(floor), None, "context")
    table.add("static file (/host.css) req/s", "%.0f/s" % med("static", "rps"), lat("static"),
              None, "context")


def page_in_browser(ws, args, table):
    table.section("the page in Chromium: median ms inside the page (handler + forced layout)")
    sizes = [1000, 10000, 50000, 100000]
    listings = {}
    for n in sizes:
        listings[n] = ws.write("listing-page-%d.json" % n, make_listing(n, seed=n))
    ws.use_listing(os.path.join(ws.dir, "listing-page.json"))
    helper = Helper("page_bench.mjs", {
        "pluginBinary": ws.plugin,
        "toolsDir": ws.tools,
        "runnerHome": ws.home_small,
        "listingFile": os.path.join(ws.dir, "listing-page.json"),
        "listings": {str(n): listings[n] for n in sizes},
        "polls": 5 if args.quick else 9,
    })
    try:
        res = helper.read()
    finally:
        helper.stop()
    if "error" in res:
        raise BenchError("page benchmark: " + res["error"])

    def at_most(n, limits):
        """The target of this size (limits: {size: ms}), or context."""
        ms = limits.get(n)
        return ("<= %g ms" % ms, ms) if ms is not None else ("context", None)

    def row(name, value, note, limits):
        target, ms = at_most(n, limits)
        table.add(name, "%.1f ms" % value, note, None, target, value <= ms if ms else None)

    every = {size: 8.0 for size in sizes}
    for n in sizes:
        r = res[str(n)]
        row("%d jobs: one poll's draw (list changed)" % n, r["draw"],
            "script %.1f, layout %.1f" % (r["build"], r["layout"]), {10000: 16.0})
        row("%d jobs: a poll, every duration changed (main thread)" % n, r["changed"],
            "", {10000: 8.0, 50000: 16.0})
        row("%d jobs: a poll, 1%% of jobs changed (main thread)" % n, r["some"], "",
            {100000: 16.0})
        row("%d jobs: a poll, same answer (main thread)" % n, r["idle"],
            "reading the answer alone %.1f%s"
            % (r["read"], "; fetched in a worker" if r.get("worker") else ""), {10000: 5.0})
        row("%d jobs: one sort click" % n, r["sort"], "slowest %.1f" % r["sort_max"],
            {50000: 16.0})
        row("%d jobs: one filter keystroke" % n, r["key"], "slowest %.1f" % r["key_max"],
            {10000: 16.0, 100000: 16.0})
        row("%d jobs: select all matching" % n, r["select"], "", {100000: 50.0})
        if r.get("part") is not None:
            row("%d jobs: rows added while scrolling" % n, r["part"],
                "slowest %.1f; %d rows drawn" % (r["part_max"], r["rows"]), every)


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
    table.add("a poll, appended (offset) / whole window set again", "%.1f ms" % new["task"],
              "%.1f ms" % old["task"], new["task"] / old["task"], "<= 16 ms",
              new["task"] <= 16.0)
    table.add("of it, layout", "%.1f ms" % new["layout"], "%.1f ms" % old["layout"], None,
              "context")
    table.add("a poll of an unchanged log (the floor)", "%.1f ms" % idle["task"],
              "slowest %.1f" % idle["task_max"], None, "context")

    # Travelling a 50 MB log, and a 50 MB trace shown as rows: a window loaded
    # at either edge, once the reader has been over the whole file, against
    # the same on a fresh pane.
    travel_rows(table, args, res["travel"], "a 50 MB log")
    travel_rows(table, args, res["travel_rows"], "a 50 MB trace (rows, one per JSON line)")


def travel_rows(table, args, tr, what):
    after, fresh = tr["travelled"], tr["fresh"]
    table.section("the log pane in Chromium on %s: main-thread ms of one 256 KiB window "
                  "loaded at an edge (median of %d), after travelling the whole file (%d windows) "
                  "/ on a fresh pane" % (what, args_loads(args), tr["windows"]))
    for edge in ("earlier", "later"):
        a, b = after[edge], fresh[edge]
        table.add("load %s" % edge, "%.1f ms" % a["median"], "%.1f ms" % b["median"],
                  a["median"] / b["median"], "<= 50 ms", a["median"] <= 50.0,
                  note="slowest %.1f ms (fresh %.1f ms); of the median, layout %.1f ms, style "
                       "%.1f ms" % (a["max"], b["max"], a["layout"], a["style"]))
    table.add("JS heap after a garbage collection", "%.1f MB" % after["heap_mb"],
              "%.1f MB" % fresh["heap_mb"], after["heap_mb"] / fresh["heap_mb"], "<= 40 MB",
              after["heap_mb"] <= 40.0)
    table.add("DOM nodes alive after a garbage collection", "%d" % after["nodes"],
              "%d" % fresh["nodes"], after["nodes"] / fresh["nodes"], "context")
    table.add("elements in the page", "%d" % after["elements"], "%d" % fresh["elements"],
              after["elements"] / fresh["elements"], "context",
              note="characters held: %d after travelling, %d fresh" % (after["chars"],
                                                                        fresh["chars"]))
    table.add("a window on the way through the file", "%.1f ms" % tr["on_the_way"]["median"],
              "slowest %.1f" % tr["on_the_way"]["max"], None, "context")


def args_loads(args):
    return 5 if args.quick else 9


# --------------------------------------------------------------------------
# Where the time goes (not part of the default run: --only profile)


def perf_counts_work():
    try:
        p = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return p.returncode == 0 and "not supported" not in p.stderr and "<not" not in p.stderr


def instructions(cmd, tool, out):
    """User-space instructions of one run of `cmd` (and what it starts)."""
    if tool == "perf":
        p = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "--"] + cmd.argv,
                           env=cmd.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, timeout=120, check=True)
        return int(p.stderr.strip().splitlines()[-1].split(",")[0])
    subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                    "--callgrind-out-file=" + out + ".%p"] + cmd.argv, env=cmd.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)
    # One file per process (the plugin and the tool it starts).
    total = 0
    d, prefix = os.path.dirname(out), os.path.basename(out) + "."
    for name in [x for x in os.listdir(d) if x.startswith(prefix)]:
        with open(os.path.join(d, name), errors="replace") as f:
            for line in f:
                if line.startswith("summary:"):
                    total += int(line.split()[1])
        os.remove(os.path.join(d, name))
    return total


def top_functions(cmd, out, n=6):
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd.argv,
                   env=cmd.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300, check=True)
    p = subprocess.run(["callgrind_annotate", "--threshold=99", out], stdout=subprocess.PIPE,
                       text=True, check=True)
    os.remove(out)
    rows = []
    for line in p.stdout.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*([\d.]+)%\)\s+(\S.*?)\s*(\[.*\])?$", line)
        if m and "PROGRAM TOTALS" not in line:
            name = m.group(3).split(":", 1)[-1]
            rows.append((m.group(2), name[:70]))
    return rows[:n]


def profile(ws, args, table):
    tool = "perf" if perf_counts_work() else "callgrind"
    if tool == "callgrind" and not shutil.which("valgrind"):
        raise BenchError("profile: neither perf counters nor valgrind are available")
    table.section("user-space instructions per request (%s), plugin / floor" % tool)
    out = os.path.join(ws.dir, "callgrind.out")
    q_log = "action=log&id=job-1&view=log"
    cases = [
        ("--meta", ["--meta"], {}, ws.prog("floor_meta")),
        ("action=info", [], {"QUERY_STRING": "action=info"}, ws.prog("floor_info")),
        ("page", [], {}, ws.prog("floor_page")),
        ("401 refusal", [], {"QUERY_STRING": "action=info", "BOT_PASSWORD": PASSWORD},
         ws.prog("floor_refusal")),
        ("action=jobs, 10 jobs", [],
         {"QUERY_STRING": "action=jobs", "BENCH_LISTING": ws.listing_small},
         ws.prog("floor_jobs")),
        ("action=log, 256 KiB / tail -c", [],
         {"QUERY_STRING": q_log, "QZ_RUNNER_HOME": ws.home_small},
         shutil.which("tail")),
    ]
    for label, argv, env, floor in cases:
        e = ws.env(**env)
        mine = instructions(Cmd("plugin", [ws.plugin] + argv, e), tool, out)
        fargv = [floor, "-c", str(WINDOW), ws.big_log] if floor.endswith("tail") else [floor] + argv
        theirs = instructions(Cmd("floor", fargv, e), tool, out)
        table.add(label, "{:,}".format(mine), "{:,}".format(theirs), mine / theirs, "context")
    if shutil.which("valgrind"):
        cmd = Cmd("plugin", [ws.plugin], ws.env(QUERY_STRING=q_log, QZ_RUNNER_HOME=ws.home_small))
        for share, name in top_functions(cmd, out):
            table.add("  log route: " + name, share + " %", "", None, "context")


# --------------------------------------------------------------------------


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
                    help="run only these parts (fixed, jobs, log, search, worst, follow, download, "
                         "memory, listing, metrics, hostile, escape, host, page, pane; and profile, "
                         "which is not run otherwise); repeatable")
    ap.add_argument("--markdown", help="also write the table as Markdown to this file")
    args = ap.parse_args()
    if args.quick:
        args.rounds, args.runs = 4, 10
        args.wrk_seconds, args.wrk_rounds = 2, 1
    parts = ["fixed", "jobs", "log", "search", "worst", "follow", "download", "memory", "listing",
             "metrics", "hostile", "escape", "host", "page", "pane"]
    wanted = set(args.only or parts)
    for tool in ["hyperfine", "wrk", "node", "tail", "cat"]:
        if not shutil.which(tool):
            raise BenchError("%s is not installed (run script/bootstrap)" % tool)

    started = time.monotonic()
    table = Table()
    ws = Workspace(args)
    # A termination of the suite still removes the 10 GiB file and the rest.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        rss = None
        steps = [
            ("fixed", lambda: fixed_routes(ws, args, table)),
            ("jobs", lambda: jobs_route(ws, args, table)),
            ("log", lambda: log_route(ws, args, table)),
            ("search", lambda: search(ws, args, table)),
            ("worst", lambda: search_worst(ws, args, table)),
            ("follow", lambda: follow_log(ws, args, table)),
            ("download", lambda: download(ws, args, table)),
            ("memory", lambda: peak_memory(ws, args, table)),
            ("listing", lambda: listing_throughput(ws, args, table, rss)),
            ("metrics", lambda: metrics_route(ws, args, table)),
            ("hostile", lambda: hostile_metrics(ws, args, table)),
            ("escape", lambda: escaping(ws, args, table)),
            ("host", lambda: through_host(ws, args, table)),
            ("page", lambda: page_in_browser(ws, args, table)),
            ("pane", lambda: log_pane_in_browser(ws, args, table)),
            ("profile", lambda: profile(ws, args, table)),
        ]
        for name, step in steps:
            if name not in wanted:
                continue
            say("%s (%.0f s so far)" % (name, time.monotonic() - started))
            result = step()
            if name == "memory":
                rss = result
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
