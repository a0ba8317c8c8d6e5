#!/usr/bin/env python3
"""find_all.py PLUGIN HOME ID TEXT [icase]: searches a job's whole log
through the plugin's find requests, following "next" to the end of the
file as the page does, and prints the number of places found."""
import json
import os
import subprocess
import sys
import urllib.parse

HEADER_END = b"\r\n\r\n"


def main():
    plugin, home, job, text = sys.argv[1:5]
    icase = len(sys.argv) > 5 and sys.argv[5] == "icase"
    query = "action=log&id=%s&find=%s%s" % (job, urllib.parse.quote(text, safe=""),
                                             "&icase=1" if icase else "")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QZ_RUNNER_HOME": home}
    found = 0
    start = 0
    while True:
        env["QUERY_STRING"] = "%s&from=%d" % (query, start)
        out = subprocess.run([plugin], env=env, stdout=subprocess.PIPE, check=True).stdout
        doc = json.loads(out[out.index(HEADER_END) + len(HEADER_END):])
        found += len(doc["matches"])
        if doc["next"] is None:
            break
        start = doc["next"]
    print(found)


if __name__ == "__main__":
    main()
