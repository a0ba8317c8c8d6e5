"""Inside the process: escaping (Google Benchmark) and, with --only
profile, the user-space instructions of each request."""

import json
import os
import re
import shutil
import subprocess

from parts.common import PASSWORD, WINDOW, BenchError, Cmd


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
        table.add("escape", "{kind} text ({per_kib:.0f} escapes/KiB)", "%.2f GB/s" % gbs, "",
                  checked=gbs, kind=name.replace("_", "-"), per_kib=b["escapes_per_KiB"])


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
        table.add("profile", "{case}", "{:,}".format(mine), "{:,}".format(theirs), mine / theirs,
                  case=label)
    if shutil.which("valgrind"):
        cmd = Cmd("plugin", [ws.plugin], ws.env(QUERY_STRING=q_log, QZ_RUNNER_HOME=ws.home_small))
        for share, name in top_functions(cmd, out):
            table.add("profile", "  log route: {function}", share + " %", "", function=name)


