#!/usr/bin/env python3
"""grep_all.py PLUGIN HOME ID TEXT [icase]: asks for the lines of a job's
whole log that hold TEXT through the plugin's grep requests (no context),
following "next" to the end of the file as the page does, and prints the
number of lines sent: what grep -c counts."""
import json
import os
import subprocess
import sys
import urllib.parse

HEADER_END = b"\r\n\r\n"


def main():
    plugin, home, job, text = sys.argv[1:5]
    icase = len(sys.argv) > 5 and sys.argv[5] == "icase"
    query = "action=log&id=%s&grep=%s%s" % (job, urllib.parse.quote(text, safe=""),
                                             "&icase=1" if icase else "")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QZ_RUNNER_HOME": home}
    found = 0
    start = 0
    while True:
        env["QUERY_STRING"] = "%s&from=%d" % (query, start)
        out = subprocess.run([plugin], env=env, stdout=subprocess.PIPE, check=True).stdout
        doc = json.loads(out[out.index(HEADER_END) + len(HEADER_END):])
        found += len(doc["lines"])
        if doc["next"] is None:
            break
        start = doc["next"]
    print(found)


if __name__ == "__main__":
    main()
