"""The plugin's routes one request at a time: fixed answers, the job
list, the log window, metrics (also on hostile listings), listing
throughput and peak memory."""

import json
import os
import shutil
import subprocess
import time

from parts.common import (BIG_LOG, JSON_HEADER, PASSWORD, STATES, WINDOW, BenchError, Cmd,
                          expect_same, side_by_side)
from table import compare, us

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
        table.time_ratio("fixed", label + " ({bytes} B)", p, f, bytes=len(body))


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
    table.time_ratio("jobs", "plugin / floor (posix_spawnp + copy)", p, f)
    table.time_ratio("jobs", "floor via sh -c (popen) / floor", s, f)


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
    table.time_ratio("log", "10 GiB sparse log / 256 KiB log", b, s)
    table.time_ratio("log", "10 GiB sparse log / tail -c 262144", b, t)



METRICS_HEADER = (
    b"Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
    b"Cache-Control: no-store\r\n"
    b"X-Content-Type-Options: nosniff\r\n"
    b"\r\n"
)


def slow_jobs(jobs):
    """The slow running jobs of a list of at most 1,000 agent-and-repo pairs,
    read whole: the median of each pair's first 256 done jobs in list order
    (of an even count the mean of the middle two), at least 5 of them;
    slow past 3 times it. Their count and largest ratio."""
    done, running = {}, []
    for j in jobs:
        d = j.get("duration_s")
        if type(d) not in (int, float) or d < 0:
            continue
        key = (j.get("agent", ""), j.get("repo", ""))
        if j["state"] == "done":
            done.setdefault(key, []).append(d)
        elif j["state"] == "running":
            running.append((key, d))
    slow, ratio = 0, 0
    for key, d in running:
        usual = sorted(done.get(key, [])[:256])
        n = len(usual)
        if n < 5:
            continue
        m = usual[n // 2] if n % 2 else usual[n // 2 - 1] / 2 + usual[n // 2] / 2
        if d > 3 * m:
            slow += 1
            ratio = max(ratio, d / m)
    return slow, ratio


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
    slow, ratio = slow_jobs(doc["jobs"])
    want = {"runner_up": 1, "runner_listing_bytes": len(raw), "runner_queue_oldest_seconds": oldest,
            "runner_running_slow_jobs": slow, "runner_running_slowest_ratio": ratio}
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
    table.time_ratio("metrics", "10 jobs: metrics / jobs", m, j)

    e_big = ws.env(QUERY_STRING="action=metrics", BENCH_LISTING=ws.listing_big)
    m_big = Cmd("metrics", [ws.plugin], e_big)
    j_big = Cmd("jobs", [ws.plugin], ws.env(QUERY_STRING="action=jobs",
                                            BENCH_LISTING=ws.listing_big))
    check_metrics(m_big.run(), ws.listing_big, "metrics, 100,000 jobs")
    size = os.path.getsize(ws.listing_big)
    mb, jb = side_by_side(ws, [m_big, j_big], args.rounds, max(3, args.runs // 8), 1)
    table.add("metrics", "{mb:.1f} MB listing: metrics (jobs as reference)", us(mb.median),
              us(jb.median), mb.median / jb.median, checked=mb.median * 1e3, mb=size / 1e6)
    peaks = []
    for _ in range(5):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=metrics", BENCH_LISTING=ws.listing_big),
            stdout=subprocess.PIPE, check=True, timeout=60)
        kib, status = p.stdout.split()
        if int(status) != 0:
            raise BenchError("metrics, 100,000 jobs: wait status %s" % status)
        peaks.append(int(kib))
    table.add("metrics", "peak RSS, metrics on 100,000 jobs (most of 5)", "%d KiB" % max(peaks),
              "", checked=max(peaks))


def states_route(ws, args, table):
    """action=jobs&states=: the job list read as a stream and filtered by
    state, against relaying the same list whole (action=jobs)."""
    table.section("action=jobs&states=queue,starting,running (stub listing tool), 100,000 jobs")
    keep = ["queue", "starting", "running"]
    q = "action=jobs&states=" + ",".join(keep)
    s_big = Cmd("states", [ws.plugin], ws.env(QUERY_STRING=q, BENCH_LISTING=ws.listing_big))
    j_big = Cmd("jobs", [ws.plugin], ws.env(QUERY_STRING="action=jobs",
                                            BENCH_LISTING=ws.listing_big))
    out = s_big.run()
    with open(ws.listing_big, "rb") as f:
        doc = json.loads(f.read())
    left = len(doc["jobs"])
    doc["jobs"] = [j for j in doc["jobs"] if j["state"] in keep]
    left -= len(doc["jobs"])
    got = json.loads(out[len(JSON_HEADER):]) if out.startswith(JSON_HEADER) else None
    # The jobs left out are told last: how many, and their digest.
    told = got.pop("left_out", None) if isinstance(got, dict) else None
    if got != doc or not told or told.get("jobs") != left:
        raise BenchError("states: not the listing with only the jobs of those states")
    size = os.path.getsize(ws.listing_big)
    sb, jb = side_by_side(ws, [s_big, j_big], args.rounds, max(3, args.runs // 8), 1)
    table.add("states", "{mb:.1f} MB listing: states= (jobs as reference)", us(sb.median),
              us(jb.median), sb.median / jb.median, checked=sb.median * 1e3, mb=size / 1e6)
    peaks = []
    for _ in range(5):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING=q, BENCH_LISTING=ws.listing_big),
            stdout=subprocess.PIPE, check=True, timeout=60)
        kib, status = p.stdout.split()
        if int(status) != 0:
            raise BenchError("states, 100,000 jobs: wait status %s" % status)
        peaks.append(int(kib))
    table.add("states", "peak RSS, states= on 100,000 jobs (most of 5)", "%d KiB" % max(peaks),
              "", checked=max(peaks))


SLOW_STORE_FULL = "1,000 pairs of 256 done jobs, 16,384 running (slow-job store full)"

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
    # What the slow-job judgement keeps at its fullest: 1,000 pairs whose
    # names fill their store, each with 256 done jobs, and 16,384 running
    # jobs, every one slow.
    (SLOW_STORE_FULL, "hostile:pairs 1000 256 131 16384", None,
     [b"\nrunner_up 1\n", b"\nrunner_running_slow_jobs 16384\n",
      b"\nrunner_running_slowest_ratio 100\n"]),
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
        table.add("hostile", label, "%d KiB" % max(peaks), "%.2f s" % seconds, checked=max(peaks))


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
    table.add("listing", "{mb:.1f} MB listing, plugin / cat", mbs(p), mbs(c), r, spread,
              mb=size / 1e6)
    if rss:
        small, big = rss["action=jobs, 10 jobs"], rss["action=jobs, 100,000 jobs"]
        table.add("listing", "peak RSS, 100,000 jobs / 10 jobs", "%d KiB" % big, "%d KiB" % small,
                  big / small)


def peak_memory(ws, args, table):
    """Peak resident memory of every route (the most of several runs)."""
    table.section("peak resident memory (maxrss launcher, most of 5 runs)")
    q_log = "action=log&id=job-1&view=log"
    cases = [
        ("floor_meta (launcher floor)", ws.prog("floor_meta"), [], {}),
        ("--meta", ws.plugin, ["--meta"], {}),
        ("action=info", ws.plugin, [], {"QUERY_STRING": "action=info"}),
        ("page", ws.plugin, [], {}),
        ("401 refusal", ws.plugin, [],
         {"QUERY_STRING": "action=info", "BOT_PASSWORD": PASSWORD}),
        ("action=jobs, 10 jobs", ws.plugin, [],
         {"QUERY_STRING": "action=jobs", "BENCH_LISTING": ws.listing_small}),
        ("action=jobs, 100,000 jobs", ws.plugin, [],
         {"QUERY_STRING": "action=jobs", "BENCH_LISTING": ws.listing_big}),
        ("action=kill", ws.plugin, [],
         {"QUERY_STRING": "action=kill&id=job-1", "REQUEST_METHOD": "POST"}),
        ("action=jump", ws.plugin, [],
         {"QUERY_STRING": "action=jump&id=job-1&priority=3", "REQUEST_METHOD": "POST"}),
        ("action=log, 256 KiB log", ws.plugin, [],
         {"QUERY_STRING": q_log, "QZ_RUNNER_HOME": ws.home_small}),
        ("action=log, 10 GiB log", ws.plugin, [],
         {"QUERY_STRING": q_log, "QZ_RUNNER_HOME": ws.home_big}),
    ]
    rss = {}
    for label, prog, argv, env in cases:
        peaks = []
        for _ in range(5):
            p = subprocess.run([ws.prog("maxrss"), prog] + argv, env=ws.env(**env),
                               stdout=subprocess.PIPE, check=True, timeout=60)
            kib, status = p.stdout.split()
            if int(status) != 0:
                raise BenchError("%s ended with wait status %s" % (label, status))
            peaks.append(int(kib))
        rss[label] = max(peaks)
        table.add("memory", label, "%d KiB" % rss[label], "", checked=rss[label])
    return rss


