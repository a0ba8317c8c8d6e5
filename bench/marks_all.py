#!/usr/bin/env python3
"""marks_all.py PLUGIN HOME ID: reads where a job log's error and warning
lines are through the plugin's marks requests, following "next" to the
end of the file as the page does, and prints the number of lines marked
(errors and warnings together, as grep -c counts the lines that match)."""
import json
import os
import subprocess
import sys

HEADER_END = b"\r\n\r\n"


def main():
    plugin, home, job = sys.argv[1:4]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QZ_RUNNER_HOME": home}
    marked = 0
    start = 0
    while True:
        env["QUERY_STRING"] = "action=log&id=%s&marks=1&from=%d" % (job, start)
        out = subprocess.run([plugin], env=env, stdout=subprocess.PIPE, check=True).stdout
        doc = json.loads(out[out.index(HEADER_END) + len(HEADER_END):])
        marked += len(doc["errors"]) + len(doc["warnings"])
        if doc["next"] is None:
            break
        start = doc["next"]
    print(marked)


if __name__ == "__main__":
    main()
