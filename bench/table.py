#!/usr/bin/env python3
# Prints the benchmark's one table from the result files that bench/run leaves in a
# directory: hyperfine exports (medians of the timed runs; each ratio is between commands
# timed in the same hyperfine invocation or the same interleaved rounds) and the JSON of
# rusage.py and pty_cpu.py. The rows of parts not measured (bench/run's MARLOVEN_BENCH_ONLY)
# are left out.
#
#   table.py RESULTS_DIR TODAY
import json
import os
import statistics
import sys

RSS_LIMIT_KIB = 4096
RSS_SPREAD_KIB = 256  # "the same": within this much of each other
QUICK_FAIL_S = 0.1    # the 1 GB line must fail about as fast as an empty run


def load(results, name):
    with open(os.path.join(results, name)) as f:
        return json.load(f)


def have(results, name):
    """Whether NAME (x.json: also its rounds x.1.json ...) was measured."""
    base = name[:-len(".json")] if name.endswith(".json") else name
    return any(f == name or f.startswith(base + ".") for f in os.listdir(results))


def medians(results, name):
    """Command name -> median seconds, from NAME.json or from the rounds NAME.1.json ..."""
    base = name[:-len(".json")]
    files = [name] if os.path.exists(os.path.join(results, name)) else sorted(
        f for f in os.listdir(results) if f.startswith(base + ".") and f != name)
    times = {}
    for f in files:
        for r in load(results, f)["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    return {command: (statistics.median(ts),) for command, ts in times.items()}


def t(seconds):
    if seconds < 0.001:
        return f"{seconds * 1e6:.0f} us"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.3f} s"


def mib(kib):
    return f"{kib / 1024:.2f} MiB"


def verdict(ok):
    return "met" if ok else "MISSED"


def main(results, today):
    rows = []

    def row(case, ours="", peer="", peer_time="", ratio="", target="", met=""):
        rows.append((case, ours, peer, peer_time, ratio, target, met))

    def compared(case, m, peers):
        """Rows of ours against each (name, label, limit or None) peer of one measurement."""
        ours = m["ours"][0]
        for i, (name, label, limit) in enumerate(peers):
            r = ours / m[name][0]
            row(case if i == 0 else "", t(ours) if i == 0 else "", label, t(m[name][0]),
                f"{r:.2f}", f"<= {limit}" if limit else "(reference)",
                verdict(r <= limit) if limit else "")

    if have(results, "schedule.json"):
        compared("Schedule pass, 1,000,000 lines", medians(results, "schedule.json"),
                 (("grep", f"grep -c '^{today}'", 1.0),
                  ("awk", f"awk 'substr($0,1,5)==\"{today}\"'", None),
                  ("wc -l", "wc -l", 1.0),
                  ("dd", "dd bs=64k of=/dev/null", 1.2)))

    def pattern_rss(n):
        with open(os.path.join(results, f"rss_pattern_{n}.txt")) as f:
            return {"max_rss_kib": max(int(x) for x in f.read().split())}

    # Each group must stay under the limit and flat: the same size however large the work
    # (the schedule pass over 10,000 lines, 1,000,000 lines and one huge line; the pattern
    # copy of 10,000, 20,000 and 100,000 files; the tree of 10,000 and of 100,000).
    groups = []
    if have(results, "rss_10k.json"):
        groups.append([(label, load(results, f)) for label, f in
                       (("Peak RSS, 10,000 lines", "rss_10k.json"),
                        ("Peak RSS, 1,000,000 lines", "rss_1m.json"),
                        ("Peak RSS, one 1 GB line", "rss_line.json"))])
    if have(results, "rss_many.json"):
        groups.append([("Peak RSS, 1,000 one-file jobs", load(results, "rss_many.json"))])
    if have(results, "rss_dir.json"):
        groups.append([("Peak RSS, a directory of 1,000", load(results, "rss_dir.json"))])
    if have(results, "rss_pattern_10000.txt"):
        groups.append([(f"Peak RSS, pattern over {n:,}", pattern_rss(n))
                       for n in (10000, 20000, 100000)])
    if have(results, "rss_tree_10k.json"):
        groups.append([("Peak RSS, tree of 10,000 in 100", load(results, "rss_tree_10k.json")),
                       ("Peak RSS, tree of 100,000 in 1,000",
                        load(results, "rss_tree_100k.json"))])
    for group in groups:
        sizes = [r["max_rss_kib"] for _, r in group]
        same = max(sizes) - min(sizes) <= RSS_SPREAD_KIB
        for label, r in group:
            ok = r["max_rss_kib"] < RSS_LIMIT_KIB and same
            peer = ""
            if label.endswith("line"):
                peer = f"error 14 after {t(r['wall_s'])}"
                ok = ok and r["wall_s"] < QUICK_FAIL_S
            row(label, mib(r["max_rss_kib"]), peer, "", "", "< 4 MiB, group same",
                verdict(ok))

    if have(results, "copy_big.json"):
        b = medians(results, "copy_big.json")
        r = b["ours"][0] / b["cp+sync"][0]
        row("Copy, one 1 GiB file", t(b["ours"][0]), "cp --preserve=timestamps + sync",
            t(b["cp+sync"][0]), f"{r:.2f}", "<= 1.0", verdict(r <= 1.0))

    cp_sync = "cp --preserve=timestamps src/* dst/ && sync -f dst"
    cp_r_sync = "cp --preserve=timestamps -r src/. dst/ && sync -f dst"
    rsync_sync = "rsync -t src/ dst/ && sync -f dst"
    floor = "C loop: write, fsync, rename, fsync dir"
    if have(results, "copy_many.json"):
        compared("Copy, 1,000 one-file jobs of 4 KiB", medians(results, "copy_many.json"),
                 (("cp+sync loop", "loop: cp --preserve=timestamps + sync", 0.5),
                  ("cp loop", "loop: cp --preserve=timestamps", None),
                  ("durable floor", floor + " (targets moved aside)", 1.15),
                  ("cp+sync -f", cp_sync, None),
                  ("rsync+sync -f", rsync_sync, None)))
    if have(results, "copy_replace.json"):
        compared("Copy, 1,000 one-file jobs replacing", medians(results, "copy_replace.json"),
                 (("durable floor", floor + ", replacing the same", 1.15),))
    if have(results, "copy_emptied.json"):
        compared("Copy, 1,000 one-file jobs, emptied dir", medians(results, "copy_emptied.json"),
                 (("durable floor", floor + ", into its emptied dir", 1.15),))
    for n in (1000, 10000):
        if have(results, f"upper_{n}.json"):
            compared(f"Copy, {n:,} one-file jobs named in upper case",
                     medians(results, f"upper_{n}.json"),
                     (("durable floor", floor + ", same files", 1.15),))
    if have(results, "copy_dir.json"):
        compared("Copy, one job: directory of 1,000", medians(results, "copy_dir.json"),
                 (("cp+sync -f", cp_sync, 1.5),
                  ("cp -r+sync -f", cp_r_sync, 1.0),
                  ("rsync+sync -f", rsync_sync, 1.0)))
    if have(results, "copy_tree.json"):
        tree = medians(results, "copy_tree.json")
        fastest = min(tree["cp -r+sync -f"][0], tree["rsync -rt+sync -f"][0])
        compared("Copy, one job: tree of 10,000 in 100", tree,
                 (("cp -r+sync -f", "cp -r --preserve=timestamps src/. dst/ && sync -f dst", None),
                  ("rsync -rt+sync -f", "rsync -rt src/ dst/ && sync -f dst", None)))
        r = tree["ours"][0] / fastest
        row("", "", "the faster of the two", t(fastest), f"{r:.2f}", "<= 1.0", verdict(r <= 1.0))
    if have(results, "pattern.json"):
        pattern = medians(results, "pattern.json")
        small, large = pattern["p10000"][0], pattern["p100000"][0]
        row("Copy, one job: pattern, 10,000 new", t(small), "", "", "", "(reference)", "")
        r = large / small
        row("Copy, one job: pattern, 100,000 new", t(large), "the 10,000 above", t(small),
            f"{r:.2f}", "<= 12", verdict(r <= 12))
    # Each size against cp -r on the same files, timed in the same rounds (pN and cpN).
    for name, how in (("pattern.json", "new"), ("pattern_replace.json", "replacing")):
        if have(results, name):
            m = medians(results, name)
            for n in (20000, 100000):
                compared(f"Copy, one job: pattern, {n:,} {how}",
                         {"ours": m[f"p{n}"], "cp": m[f"cp{n}"]}, (("cp", cp_r_sync, 1.0),))

    if have(results, "countdown.json"):
        c = load(results, "countdown.json")
        base = load(results, "countdown_base.json")
        row("Countdown, processor time", f"{c['cpu_s']:.4f} s",
            f"user+sys; wall {c['wall_s']:.2f} s", "", "", "< 0.05 s", verdict(c["cpu_s"] < 0.05))
        row("", "", f"/bin/true so measured: {base['cpu_s']:.4f} s", "", "", "(included above)",
            "")

    if have(results, "start.json"):
        e = medians(results, "start.json")
        r = e["ours"][0] / e["true"][0]
        row("Start and end, empty schedule", t(e["ours"][0]), "/bin/true", t(e["true"][0]),
            f"{r:.2f}", "<= 3.0", verdict(r <= 3.0))

    head = ("case", "ours", "peer", "peer time", "ours/peer", "target", "result")
    widths = [max(len(x[i]) for x in rows + [head]) for i in range(len(head))]

    def line(cells):
        return "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()

    if not rows:
        print("(nothing measured)")
        return
    print(line(head))
    print(line(["-" * w for w in widths]))
    for x in rows:
        print(line(x))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: table.py RESULTS_DIR TODAY")
    main(sys.argv[1], sys.argv[2])
