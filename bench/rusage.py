#!/usr/bin/env python3
# Runs a command several times with standard input from /dev/null and standard output to a
# file, and prints as JSON the median peak resident size (KiB) and wall time. The size comes
# from GNU time (/usr/bin/time -f %M): a child forked from this Python process would carry
# Python's own resident size into its peak. It fails unless every run ends with the
# expected status and its output holds the expected text, so that a figure always comes
# from the work it claims to measure.
#
#   rusage.py --runs N --status S --expect TEXT --out FILE [--prepare SH] -- COMMAND [ARG...]
#
# --prepare runs a shell command before each run (fresh copy targets, say); untimed.
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--status", type=int, default=0)
    ap.add_argument("--expect", default="")
    ap.add_argument("--out", required=True)
    ap.add_argument("--prepare", default="")
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    rss, wall = [], []
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        for _ in range(a.runs):
            if a.prepare:
                subprocess.run(["sh", "-c", a.prepare], check=True)
            with open(os.devnull, "rb") as stdin, open(a.out, "wb") as stdout:
                start = time.monotonic()
                code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report.name,
                                        *a.command], stdin=stdin, stdout=stdout)
                wall.append(time.monotonic() - start)
            report.seek(0)
            rss.append(int(report.read().split()[-1]))  # KiB
            with open(a.out, "rb") as f:
                text = f.read().decode("latin-1")
            if code != a.status or a.expect not in text:
                sys.exit(f"rusage.py: {' '.join(a.command)}: status {code} (wanted {a.status}),"
                         f" output {text[-200:]!r} (wanted {a.expect!r})")
    print(json.dumps({"max_rss_kib": statistics.median(rss), "rss_all": rss,
                      "wall_s": statistics.median(wall)}))


if __name__ == "__main__":
    main()
