#!/usr/bin/env python3
# Runs a command on a fresh pseudo-terminal with no key pressed, several times, and prints as
# JSON the median processor time (user + system, from wait4) and wall time. Standard input
# being a terminal is what makes the program's countdown run its full ten seconds. The
# terminal side answers cursor-position queries as a real terminal would and drains the
# output so that the program never blocks on a full pty. It fails unless the output holds
# the expected text and every run lasted at least --min-wall seconds.
#
#   pty_cpu.py --runs N --clear DIR --expect TEXT --min-wall S -- COMMAND [ARG...]
import argparse
import fcntl
import json
import os
import pty
import select
import shutil
import statistics
import struct
import sys
import termios
import time

ROWS, COLS = 25, 80
CURSOR_QUERY = b"\x1b[6n"


def run_once(command):
    """Returns (processor seconds, wall seconds, exit status, output)."""
    start = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    output = bytearray()
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the program has closed its side
            break
        if not data:
            break
        output += data
        for _ in range(data.count(CURSOR_QUERY)):
            os.write(master, b"\x1b[%d;1R" % ROWS)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    os.close(master)
    return (usage.ru_utime + usage.ru_stime, wall, os.waitstatus_to_exitcode(status),
            output.decode("latin-1"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--clear", help="directory emptied before each run (the copy targets)")
    ap.add_argument("--expect", default="")
    ap.add_argument("--min-wall", type=float, default=0.0)
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    cpu, wall = [], []
    for _ in range(a.runs):
        if a.clear:
            shutil.rmtree(a.clear, ignore_errors=True)
            os.makedirs(a.clear)
        c, w, code, text = run_once(a.command)
        if code != 0 or a.expect not in text or w < a.min_wall:
            sys.exit(f"pty_cpu.py: {' '.join(a.command)}: status {code}, {w:.2f} s "
                     f"(wanted 0 and at least {a.min_wall} s), output {text[-300:]!r}")
        cpu.append(c)
        wall.append(w)
    print(json.dumps({"cpu_s": statistics.median(cpu), "cpu_all": cpu,
                      "wall_s": statistics.median(wall), "wall_all": wall}))


if __name__ == "__main__":
    main()
