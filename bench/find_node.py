#!/usr/bin/env python3
"""find_node.py PLUGIN HOME TEXT [icase]: searches every job log of the
home through the plugin's action=find, following the cursor to its end as
a client does, and prints the number of places found in all of them
(and, with --answers, how many answers that took)."""
import json
import os
import subprocess
import sys
import urllib.parse

HEADER_END = b"\r\n\r\n"


def main():
    args = [a for a in sys.argv[1:] if a != "--answers"]
    plugin, home, text = args[:3]
    icase = len(args) > 3 and args[3] == "icase"
    query = "action=find&text=%s%s" % (urllib.parse.quote(text, safe=""),
                                       "&icase=1" if icase else "")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "QZ_RUNNER_HOME": home}
    found = answers = 0
    cursor = None
    while True:
        env["QUERY_STRING"] = query + ("&cursor=" + cursor if cursor else "")
        out = subprocess.run([plugin], env=env, stdout=subprocess.PIPE, check=True).stdout
        doc = json.loads(out[out.index(HEADER_END) + len(HEADER_END):])
        answers += 1
        found += sum(r["count"] for r in doc["results"])
        cursor = doc["cursor"]
        if cursor is None:
            break
    print(found)
    if "--answers" in sys.argv:
        print(answers)


if __name__ == "__main__":
    main()
