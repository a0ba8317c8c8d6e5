"""What every part of the suite uses: the workspace (programs and data),
the commands it times, side-by-side timing with hyperfine, and the node
helpers for the browser and host parts."""

import json
import os
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(BENCH)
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


FAILURE_REASONS = [
    "exit {n}: tests failed",
    "exit {n}: build failed in src/{w}/main.c:{n}",
    "connect to 10.0.{n}.{n}:5432 timed out after {n} s",
    "connection reset by peer ({n} bytes sent)",
    "rate limit exceeded, retry after {n} s",
    "merge conflict in {w}/{w}.py",
    "checkout of {hex} failed: reference is not a tree",
    "session {uuid} expired",
    "blocked by {job}",
    "cannot open /var/tmp/run-{n}/out.log: no such file or directory",
    "segfault at 0x{hex} in libc.so.6",
    "unknown option \"--{w}-{n}\"",
    "worker-{n} lost its lease after {n} ms",
    "GET https://api.example.com/v1/repos/{n}/pulls?page={n} returned 502",
    "out of memory: {n} MiB requested, {n} MiB free",
    "killed by user {w}",
    "timeout after {n}s",
    "no space left on device (/dev/sda{n})",
    "lint: {n} errors, {n} warnings in '{w}.ts'",
    "deploy to {w}-{n}.internal refused: {hex} not signed",
]


def with_failures(doc_bytes, failed, seed=1):
    """The listing `doc_bytes` with exactly `failed` failed and killed jobs,
    spread evenly, each with a reason made from FAILURE_REASONS with numbers,
    hex ids, UUIDs, paths, job ids and words of its own (the jobs failed and
    killed before are done)."""
    rng = random.Random(seed)
    doc = json.loads(doc_bytes)
    jobs = doc["jobs"]
    words = ["alpha", "beta", "gamma", "delta", "omega", "core", "web", "api"]
    step = max(1, len(jobs) // failed)
    counts = {s: 0 for s in STATES}
    for i, j in enumerate(jobs):
        if j["state"] in ("failed", "killed"):
            j["state"] = j["outcome"] = "done"
            j["reason"] = "exit 0"
        if i % step == 0 and i // step < failed:
            t = rng.choice(FAILURE_REASONS)
            reason = t
            while "{" in reason:
                reason = (reason.replace("{n}", str(rng.randrange(1, 99999)), 1)
                          .replace("{w}", rng.choice(words), 1)
                          .replace("{hex}", "%x" % rng.getrandbits(40), 1)
                          .replace("{uuid}", "%08x-%04x-4%03x-a%03x-%012x" % (
                              rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                              rng.getrandbits(12), rng.getrandbits(48)), 1)
                          .replace("{job}", jobs[rng.randrange(len(jobs))]["id"], 1))
            j["state"] = j["outcome"] = "killed" if t.startswith("killed") else "failed"
            j["reason"] = reason
            j["ended"] = j["ended"] or j["created"]
        counts[j["state"]] += 1
    doc["counts"] = counts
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




def expect_same(a, b, what):
    x, y = a.run(), b.run()
    if x != y:
        raise BenchError("%s: %s and %s answer differently (%d vs %d bytes); rebuild bench/"
                         % (what, a.name, b.name, len(x), len(y)))
    return x



class Helper:
    """A node program of ours that prints one JSON line when ready and
    stops when its standard input closes."""

    def __init__(self, script, config, timeout=120):
        self.p = subprocess.Popen(["node", os.path.join(BENCH, script)],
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

