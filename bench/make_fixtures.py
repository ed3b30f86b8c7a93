#!/usr/bin/env python3
# Writes the benchmark's fixtures: schedule files (CR LF job lines in their columns) and
# the files the copy jobs read. Everything goes under the directory given; nothing here is
# kept in the repository.
#
#   make_fixtures.py schedule DIR LINES TODAY      LINES job lines, none due on TODAY (MM-DD)
#   make_fixtures.py long-line DIR BYTES           one line of BYTES bytes, no line end
#   make_fixtures.py copies DIR COUNT BYTES TODAY  COUNT source files of BYTES random bytes in
#                                                  DIR/SRC and one due job per file into DIR/DST
#   make_fixtures.py one-job DIR COUNT BYTES TODAY SOURCE   the same files, and one due job that
#                                                  copies SOURCE (a directory or pattern) to DST
#   make_fixtures.py tree DIR DIRS FILES BYTES TODAY SOURCE   DIRS directories of FILES such
#                                                  files in DIR/SRC, one due job SOURCE to DST
#   make_fixtures.py upper DIR COUNT BYTES TODAY   the same files in lower case on the disk
#                                                  (DIR/src/f000.dat, an empty DIR/dst) and one
#                                                  due job per file naming it in upper case, as
#                                                  a DOS schedule does: SRC\F000.DAT to DST\
import os
import sys

CHUNK = 1 << 20


def job_line(date, source, target):
    # Columns 1-5 the date, 8-41 the source, 44-77 the target.
    return f"{date:<5}  {source:<34}  {target:<34}\r\n".encode("ascii")


def schedule(directory, lines, today):
    # Every date of the year but today's, in turn, so that the date compare runs on
    # realistic data and never matches.
    days = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    dates = [f"{m:02d}-{d:02d}" for m in range(1, 13) for d in range(1, days[m - 1] + 1)]
    dates = [d for d in dates if d != today]
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        batch = []
        for i in range(lines):
            batch.append(job_line(dates[i % len(dates)], "C:\\DATA\\FILE%07d.DAT" % i,
                                  "D:\\SAVE\\FILE%07d.DAT" % i))
            if len(batch) == 10000:
                f.write(b"".join(batch))
                batch.clear()
        f.write(b"".join(batch))


def long_line(directory, size):
    block = b"A" * CHUNK
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        while size > 0:
            n = min(size, CHUNK)
            f.write(block[:n])
            size -= n


def sources(directory, count, size, lower=False):
    def on_disk(name):
        return name.lower() if lower else name
    os.makedirs(os.path.join(directory, on_disk("DST")), exist_ok=True)
    return files(os.path.join(directory, on_disk("SRC")), count, size, on_disk)


def files(src, count, size, on_disk=lambda name: name):
    os.makedirs(src, exist_ok=True)
    width = max(3, len(str(count - 1)))
    names = ["F%0*d.DAT" % (width, i) for i in range(count)]
    for name in names:
        with open(os.path.join(src, on_disk(name)), "wb") as f:
            left = size
            while left > 0:
                n = min(left, CHUNK)
                f.write(os.urandom(n))
                left -= n
    return names


def one_job(directory, count, size, today, source):
    sources(directory, count, size)
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        f.write(job_line(today, source, "DST"))


def tree(directory, dirs, count, size, today, source):
    for d in range(dirs):
        files(os.path.join(directory, "SRC", "D%04d" % d), count, size)
    os.makedirs(os.path.join(directory, "DST"), exist_ok=True)
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        f.write(job_line(today, source, "DST"))


def copies(directory, count, size, today):
    names = sources(directory, count, size)
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        for name in names:
            f.write(job_line(today, "SRC\\" + name, "DST\\" + name))


def upper(directory, count, size, today):
    names = sources(directory, count, size, lower=True)
    with open(os.path.join(directory, "marloven.cfg"), "wb") as f:
        for name in names:
            f.write(job_line(today, "SRC\\" + name, "DST\\"))


def main(argv):
    if len(argv) < 2:
        sys.exit("usage: make_fixtures.py schedule|long-line|copies|one-job|tree|upper DIR ... (see its header)")
    kind, directory = argv[0], argv[1]
    os.makedirs(directory, exist_ok=True)
    if kind == "schedule" and len(argv) == 4:
        schedule(directory, int(argv[2]), argv[3])
    elif kind == "long-line" and len(argv) == 3:
        long_line(directory, int(argv[2]))
    elif kind == "copies" and len(argv) == 5:
        copies(directory, int(argv[2]), int(argv[3]), argv[4])
    elif kind == "upper" and len(argv) == 5:
        upper(directory, int(argv[2]), int(argv[3]), argv[4])
    elif kind == "one-job" and len(argv) == 6:
        one_job(directory, int(argv[2]), int(argv[3]), argv[4], argv[5])
    elif kind == "tree" and len(argv) == 7:
        tree(directory, int(argv[2]), int(argv[3]), int(argv[4]), argv[5], argv[6])
    else:
        sys.exit("make_fixtures.py: bad arguments: " + " ".join(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
