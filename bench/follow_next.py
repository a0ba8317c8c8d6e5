#!/usr/bin/env python3
"""follow_next.py PLUGIN HOME ID PARAMS LIST[,LIST...]: asks the plugin for
action=log&id=ID&PARAMS&from=N, from 0 and then from each answer's "next"
until it is null, as the page does, and prints how many entries the named
lists of the answers held in all: the places of find (matches), the lines
of grep (lines), the lines of marks (errors,warnings), each what grep -c
counts on the same file."""
import json
import os
import subprocess
import sys

HEADER_END = b"\r\n\r\n"


def main():
    plugin, home, job, params, lists = sys.argv[1:6]
    names = lists.split(",")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QZ_RUNNER_HOME": home}
    total = 0
    start = 0
    while True:
        env["QUERY_STRING"] = "action=log&id=%s&%s&from=%d" % (job, params, start)
        out = subprocess.run([plugin], env=env, stdout=subprocess.PIPE, check=True).stdout
        doc = json.loads(out[out.index(HEADER_END) + len(HEADER_END):])
        total += sum(len(doc[name]) for name in names)
        if doc["next"] is None:
            break
        start = doc["next"]
    print(total)


if __name__ == "__main__":
    main()
