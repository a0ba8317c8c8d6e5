"""Reading logs: forward and by search (also where every place looks
likely), following a growing log, and downloads."""

import json
import os
import shutil
import subprocess
import sys
import urllib.parse

from parts.common import BENCH, BIG_LOG, JSON_HEADER, WINDOW, BenchError, Cmd, side_by_side
from table import compare


def follow_next(ws, home, params, lists):
    """The command that asks for every answer of action=log&PARAMS on
    job-1, following "next", and prints the entries of LISTS they held."""
    return [sys.executable, os.path.join(BENCH, "follow_next.py"), ws.plugin, home, "job-1", params,
            lists]


def text_param(name, text, icase):
    return "%s=%s%s" % (name, urllib.parse.quote(text, safe=""), "&icase=1" if icase else "")

SEARCH_LOG = 1024**3
NEEDLE = "segfault at 0x7f3a"


def search_log(ws, name):
    """1 GiB of log-like text with the needle in a few places, in the runner
    home `name`, read once so that it is in the page cache: (home, path,
    size)."""
    home = os.path.join(ws.dir, name)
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
    return home, path, os.path.getsize(path)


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
    table.time_ratio("search", "10 GiB log: after=N / before=N (the same window)", a, b)

    home, path, size = search_log(ws, "home-search")
    grep = shutil.which("grep")
    for icase in (False, True):
        mine = Cmd("find" + (" icase" if icase else ""),
                   follow_next(ws, home, text_param("find", NEEDLE, icase), "matches"), ws.env())
        theirs = Cmd("grep -c -F" + (" -i" if icase else ""),
                     [grep, "-c", "-F"] + (["-i"] if icase else []) + [NEEDLE, path], ws.env())
        if mine.run().strip() != theirs.run().strip():
            raise BenchError("find and grep count differently")
        m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                            warmup=1)
        r, spread = compare(g, m)
        mbs = size / m.median / 1e6
        table.add("search", "1 GiB log, find%s / grep -c -F%s (throughput)"
                  % (" icase" if icase else "", " -i" if icase else ""),
                  "%.0f MB/s" % mbs, "%.0f MB/s" % (size / g.median / 1e6), r, spread)
    peaks = []
    for _ in range(3):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=log&id=job-1&find=" + NEEDLE.replace(" ", "+"),
            QZ_RUNNER_HOME=home), stdout=subprocess.PIPE, check=True, timeout=120)
        peaks.append(int(p.stdout.split()[0]))
    table.add("search", "peak RSS, one find request (64 MiB scanned)", "%d KiB" % max(peaks), "",
              checked=max(peaks))
    os.remove(path)


def grep_lines(ws, args, table):
    """grep=TEXT (the matching lines) over the same 1 GiB log against grep
    -c -F, following "next" to the end as the page does, and the peak
    memory of one request."""
    table.section("action=log: the matching lines (grep) of a whole 1 GiB log")
    home, path, size = search_log(ws, "home-grep")
    grep = shutil.which("grep")
    # The text in a few places, then a word of one line in 14: a thousand
    # lines per answer, a thousand answers.
    cases = [(NEEDLE, False, "TEXT"), (NEEDLE, True, "TEXT&icase=1"),
             ("error", False, "error (1 line in 14)")]
    for text, icase, what in cases:
        mine = Cmd("grep=" + what, follow_next(ws, home, text_param("grep", text, icase), "lines"),
                   ws.env())
        theirs = Cmd("grep -c -F" + (" -i" if icase else ""),
                     [grep, "-c", "-F"] + (["-i"] if icase else []) + [text, path], ws.env())
        if mine.run().strip() != theirs.run().strip():
            raise BenchError("grep= and grep count different lines")
        m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                            warmup=1)
        r, spread = compare(g, m)
        table.add("grep", "1 GiB log, grep=%s / grep -c -F%s (throughput)"
                  % (what, " -i" if icase else ""),
                  "%.0f MB/s" % (size / m.median / 1e6), "%.0f MB/s" % (size / g.median / 1e6),
                  r, spread)
    peaks = []
    for _ in range(3):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=log&id=job-1&context=10&grep=" + NEEDLE.replace(" ", "+"),
            QZ_RUNNER_HOME=home), stdout=subprocess.PIPE, check=True, timeout=120)
        peaks.append(int(p.stdout.split()[0]))
    table.add("grep", "peak RSS, one grep request (64 MiB scanned, context=10)",
              "%d KiB" % max(peaks), "", checked=max(peaks))
    os.remove(path)


# What grep -c -E is given to count the lines the marks mark: the rule's
# words and texts, and a colour sequence that sets red or yellow (grep
# cannot tell whether text follows it; on this log some always does).
MARKS_GREP = (r"\b(ERROR|FATAL|PANIC|CRITICAL|WARN|WARNING)\b|error:|Error:|fatal:|panic:"
              r"|panicked at|Traceback \(most recent call last\)|warning:|Warning:"
              "|\x1b\\[([0-9;]*;)?(31|33|91|93)(;[0-9;]*)?m")
# Lines the marks' log holds besides the log-like text, one of each kind
# after every 256 KiB of it: errors and warnings by word, by text and by
# colour, about 40 to each 64 MiB answer.
MARKED_LINES = [
    b"2030-01-01T00:00:00.000Z ERROR runner: job %d failed\n",
    b"2030-01-01T00:00:00.000Z WARN  runner: disk slow (%d ms)\n",
    b"thread 'main' panicked at src/lib.rs:%d:5\n",
    b"\x1b[1;31mFAILED\x1b[0m tests::case_%d\n",
    b"\x1b[33mwarning\x1b[0m: unused import (%d)\n",
]


def marks(ws, args, table):
    """marks=1 over a 1 GiB log, followed from "next" to the end as the
    page does, against grep -c -E with the rule's words on the same file,
    and the peak memory of one request."""
    table.section("action=log&marks=1: error and warning lines of a whole 1 GiB log")
    home = os.path.join(ws.dir, "home-marks")
    path = ws.job_file(home)
    block = ws.log_text
    with open(path, "wb") as f:
        for i in range(SEARCH_LOG // len(block)):
            f.write(block)
            for line in MARKED_LINES:
                f.write(line % i)
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass
    size = os.path.getsize(path)
    mine = Cmd("marks", follow_next(ws, home, "marks=1", "errors,warnings"), ws.env())
    theirs = Cmd("grep -c -E", [shutil.which("grep"), "-c", "-E", MARKS_GREP, path], ws.env())
    counted, grepped = mine.run().strip(), theirs.run().strip()
    if counted != grepped:
        raise BenchError("marks and grep count differently (%s, %s)"
                         % (counted.decode(), grepped.decode()))
    m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                        warmup=1)
    r, spread = compare(g, m)
    table.add("marks", "1 GiB log, marks / grep -c -E (throughput)",
              "%.0f MB/s" % (size / m.median / 1e6), "%.0f MB/s" % (size / g.median / 1e6), r,
              spread)
    peaks = []
    for _ in range(3):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=log&id=job-1&marks=1", QZ_RUNNER_HOME=home),
            stdout=subprocess.PIPE, check=True, timeout=120)
        peaks.append(int(p.stdout.split()[0]))
    table.add("marks", "peak RSS, one marks request (64 MiB scanned)", "%d KiB" % max(peaks), "",
              checked=max(peaks))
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
    home = os.path.join(ws.dir, "home-worst")
    path = ws.job_file(home)
    for what, unit, needle, icase in worst_cases(ws.log_text):
        with open(path, "wb") as f:
            f.write(unit * ((WORST_LOG - len(needle)) // len(unit)))
            f.write(needle.encode())
        query = "action=log&id=job-1&" + text_param("find", needle, icase)
        mine = Cmd("find", [ws.plugin], ws.env(QUERY_STRING=query, QZ_RUNNER_HOME=home))
        theirs = Cmd("grep", [grep, "-c", "-F"] + (["-i"] if icase else []) + ["--", needle, path],
                     ws.env())
        doc = json.loads(mine.run()[len(JSON_HEADER):])
        if doc["next"] is not None:
            raise BenchError("find %s: one request did not reach the end" % what)
        counted = subprocess.run(follow_next(ws, home, text_param("find", needle, icase), "matches"),
                                 env=ws.env(), stdout=subprocess.PIPE, check=True).stdout.strip()
        if counted != theirs.run().strip():
            raise BenchError("find %s: find and grep count differently" % what)
        m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                            warmup=1)
        table.time_ratio("worst", "find{icase} {case} / grep -c -F{grep_i}", m, g,
                         icase=" icase" if icase else "", case=what,
                         grep_i=" -i" if icase else "")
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
    table.add("follow", "bytes per poll, from=end / whole window", "%.2f KiB" % (per_since / 1024),
              "%.1f KiB" % (per_whole / 1024), per_since / per_whole, checked=per_since / 1024)
    table.add("follow", "a poll of a quiet log (from=end, nothing new)", "%d B" % quiet, "")


def download(ws, args, table):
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
        table.add("download", "1 GiB download, plugin / cat", gbs(pt), gbs(ct), r, spread)
        peaks = []
        for _ in range(5):
            out = subprocess.run([ws.prog("maxrss"), ws.plugin], env=env, stdout=subprocess.PIPE,
                                 check=True, timeout=120).stdout
            kib, status = out.split()
            if int(status) != 0:
                raise BenchError("download ended with wait status %s" % status)
            peaks.append(int(kib))
        table.add("download", "peak RSS, 1 GiB download", "%d KiB" % max(peaks), "",
                  checked=max(peaks))
    finally:
        os.remove(path)




NODE_LOGS = 10_000
NODE_BYTES = 2 * 1024**3
NODE_NEEDLE = "connection reset by peer"
# Where the node's logs lie, in shares of 100: most jobs are finished.
NODE_STATES = [("running", 4), ("starting", 1), ("done", 70), ("failed", 15), ("killed", 10)]


def find_node(ws, args, table):
    """action=find over every log of a home of 10,000 logs (2 GiB in all,
    from the page cache), following the cursor to the end, against
    grep -r -c -F over the same files; the peak memory of one request; and
    what reading the directories costs, over 10,000 empty logs."""
    table.section("action=find: every log of a home of %d logs, %d GiB in all"
                  % (NODE_LOGS, NODE_BYTES // 1024**3))
    home = os.path.join(ws.dir, "home-node")
    size = NODE_BYTES // NODE_LOGS
    text = ws.log_text
    line = ("\nworker: read failed: %s\n" % NODE_NEEDLE).encode()
    names = []
    for state, share in NODE_STATES:
        d = os.path.join(home, "jobs", state)
        os.makedirs(d)
        names += [(d, state)] * (NODE_LOGS * share // 100)
    planted = 0
    for i, (d, state) in enumerate(names):
        at = (i * 7919) % (len(text) - size) if len(text) > size else 0
        body = (text * (size // len(text) + 2))[at:at + size]
        if i % 37 == 0:
            body = body[:size // 2] + line + body[size // 2 + len(line):]
            planted += 1
        with open(os.path.join(d, "job-%05d-%s.log" % (i, state)), "wb") as f:
            f.write(body)
    total = 0
    for d, _ in set(names):
        for n in os.listdir(d):
            with open(os.path.join(d, n), "rb") as f:
                total += len(f.read())
    finder = [sys.executable, os.path.join(BENCH, "find_node.py"), ws.plugin, home, NODE_NEEDLE]
    grep = shutil.which("grep")
    mine = Cmd("find", finder, ws.env())
    theirs = Cmd("grep -r -c -F", [grep, "-r", "-c", "-F", "--", NODE_NEEDLE,
                                   os.path.join(home, "jobs")], ws.env())
    found = int(mine.run(timeout=600).split()[0])
    counted = sum(int(l.rsplit(b":", 1)[1]) for l in theirs.run(timeout=600).splitlines())
    if found != counted or found != planted:
        raise BenchError("find over the node: %d places, grep %d, planted %d"
                         % (found, counted, planted))
    answers = int(subprocess.run(finder + ["--answers"], env=ws.env(), stdout=subprocess.PIPE,
                                 check=True).stdout.split()[1])
    m, g = side_by_side(ws, [mine, theirs], max(2, args.rounds // 6), max(2, args.runs // 5),
                        warmup=1)
    r, spread = compare(g, m)
    table.add("findall", "10,000 logs (2 GiB), find / grep -r -c -F (throughput)",
              "%.0f MB/s, %d answers" % (total / m.median / 1e6, answers),
              "%.0f MB/s" % (total / g.median / 1e6), r, spread)
    peaks = []
    for _ in range(3):
        p = subprocess.run([ws.prog("maxrss"), ws.plugin], env=ws.env(
            QUERY_STRING="action=find&text=" + urllib.parse.quote(NODE_NEEDLE, safe=""),
            QZ_RUNNER_HOME=home), stdout=subprocess.PIPE, check=True, timeout=120)
        peaks.append(int(p.stdout.split()[0]))
    table.add("findall", "peak RSS, one find request (64 MiB of 10,000 logs)",
              "%d KiB" % max(peaks), "", checked=max(peaks))
    shutil.rmtree(home)

    # The directories alone: 10,000 empty logs in one state directory, read
    # kFindAllBatch (256) names per reading of it, 2,000 files per answer.
    empty = os.path.join(ws.dir, "home-empty")
    d = os.path.join(empty, "jobs", "done")
    os.makedirs(d)
    for i in range(NODE_LOGS):
        open(os.path.join(d, "job-%05d.log" % i), "wb").close()
    walk = Cmd("find", [sys.executable, os.path.join(BENCH, "find_node.py"), ws.plugin, empty,
                        NODE_NEEDLE], ws.env())
    one = Cmd("one answer", [ws.plugin], ws.env(QUERY_STRING="action=find&text=x",
                                                QZ_RUNNER_HOME=empty))
    w, o = side_by_side(ws, [walk, one], max(2, args.rounds // 6), max(2, args.runs // 5),
                        warmup=1)
    table.add("findall", "10,000 empty logs in one directory: every answer",
              "%.1f ms, %d answers" % (w.median * 1e3, NODE_LOGS // 2000 + 1),
              "one answer %.1f ms" % (o.median * 1e3))
    shutil.rmtree(empty)
