#!/usr/bin/env python3
"""Benchmarks of what the player waits for, under Wine, as ratios against
floor programs of ours that do only what any program must do for the same
result, the same safe way the updater does it: every file a name in a
folder held from before the first box, opened relative to that folder's
handle with NT's own calls, never a path looked up again.

  start-up  process start to the first box visible: Updater.exe against
            floor_start.exe, which holds the installation's and the
            package's folders as the updater does (each folder below them
            as a name in the one above), and shows that box;
  work      the second Yes to the success box visible, on a package with a
            large pac\\bn.mra and a folder of saves: Updater.exe against
            floor_work.exe, which does the same work through handles: each
            package file opened in its held folder, read once, hashed
            (SHA-256 by the updater's own helper, linked from the core) and
            written into a new file made beside its target in its held
            folder, flushed, renamed over its target through its handle
            into the held folder; the held save folder listed through its
            handle, each save opened in it by its name as the folder spells
            it (the updater's own method), checked to stand there and
            deleted through its handle; then its box. This floor is the
            "as spelled" one too: the floor that deleted by lower-cased
            paths, as the updater's listing once handed them over, means
            nothing now that the listing gives names as spelled, and is
            gone; so is the floor "as landed" (each file copied, moved and
            deleted by its path, hashed by CryptoAPI), work by names looked
            up again that no safe program may do. The floor's parts alone
            show where its time goes, and the hashes alone the SHA-256
            helper's throughput;
  install   the same as work with no saves, so that the install alone is
            measured;
  purge     the same on a package of three small files over the saves, so
            that the purge is what is measured: Updater.exe (built for that
            package) against the same floor and against a floor deleting
            by name, as a plain program would (FindFirstFileA, DeleteFileA
            of each path), which never asks where a save stands.

Updater.exe is the verified release a publisher ships: built here with the
benchmark's package, so it carries that package's sizes and SHA-256.

Each figure is the median of pairwise ratios against the floor of the same
round: the programs run in turn, the order rotated every round, after
warm-up rounds, on the same files; the floor runs twice a round, to show
what the method resolves. Every program must leave the same result, or the
run fails. Also given: the native benchmark of the listing, if its binary
is named, and the size of Updater.exe.

    PYTHONPATH=scripts bench/run_bench.py --win32 build/win32 [--native build/bench/bench/list_files_bench]
                 [--rounds N] [--work-rounds N] [--breakdown-rounds N] [--warmup N]
                 [--mib N] [--saves N] [--base DIR] [--json FILE] [--write COMMAND]

--write COMMAND puts the table into docs/performance.md, in place of the
last one measured with the Wine machine in the same kind of place (in
memory or on the disk), as made by COMMAND.
"""
import argparse
import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from pylib.boxes import name_of
from pylib.layout import PACKAGE_FILES, PACKAGE_FOLDER, TEMPORARIES, build_with_manifest, posix
from pylib.wine import REG_SZ, Wine, reg_sz

HERE = os.path.dirname(os.path.abspath(__file__))

INSTALL = "C:\\Games\\Tolvane\\"
PACKAGE = "C:\\dl"
SIZE_BUDGET = 48 * 1024
# The most the updater may take against its floor: its start-up, and its
# work, which the floor does through the same handles.
RATIO_TARGETS = {"start": 1.02, "work": 1.02, "install": 1.02, "purge": 1.02}
# The most the work may take against the floor opening each save by its
# name as the folder spells it: the floor itself, now that the updater
# works so.
AS_SPELLED_TARGET = 1.02
# The most the purge may take against a loop of DeleteFileA over the
# saves, which never asks where a save stands.
BY_NAME_TARGET = 1.65
POLL_MS = 1  # how often the driver looks for a box: the figures' resolution


class BenchError(RuntimeError):
    pass


# The package's files by their parts: the settings, the archive, the update.
INI, ARCHIVE, UPDATE = PACKAGE_FILES
# Where the updater finds them, beside itself.
PACKAGE_DATA = PACKAGE + "\\" + PACKAGE_FOLDER + "\\"


def make_package(folder, mib, update_mib=4):
    """The package on this side: the settings, the update of update_mib MiB,
    the archive of mib MiB."""
    block = os.urandom(1 << 20)
    for name, blocks in ((INI, 0), (UPDATE, update_mib), (ARCHIVE, mib)):
        path = os.path.join(folder, posix(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"[Tolvane]\r\nversion=1.01\r\n" if name == INI else b"")
            for _ in range(blocks):
                f.write(block)


def lay_out(wine, package):
    wine.put(INSTALL + INI, b"[Tolvane]\r\nversion=1.00\r\n")
    wine.put(INSTALL + ARCHIVE, b"old")
    for name in PACKAGE_FILES:
        wine.put(PACKAGE_DATA + name)
        shutil.copyfile(os.path.join(package, posix(name)), wine.unix(PACKAGE_DATA + name))
    wine.set_game_key([("Dir", REG_SZ, reg_sz(INSTALL))])


def lay_out_saves(wine, saves):
    folder = wine.unix(INSTALL + "save")
    shutil.rmtree(folder, ignore_errors=True)
    wine.folder(INSTALL + "save")
    for i in range(saves):
        path = os.path.join(folder, "save%05d.sd" % i)
        with open(path, "wb") as f:
            f.write(b"save data %05d" % i)
        wine.own(path, recursive=False)
    wine.put(INSTALL + "save\\config.dat", b"window=1\r\n")
    # Start every timed run with nothing waiting to be written back.
    os.sync()


def check_work_done(wine):
    left = os.listdir(wine.unix(INSTALL + "save"))
    if left != ["config.dat"]:
        raise BenchError("%d files left in the save folder" % len(left))
    for name in PACKAGE_FILES:
        a, b = wine.unix(INSTALL + name), wine.unix(PACKAGE_DATA + name)
        if os.path.getsize(a) != os.path.getsize(b):
            raise BenchError("%s not copied" % name)
    left = [name for name in TEMPORARIES if os.path.lexists(wine.unix(INSTALL + name))]
    if left:
        raise BenchError("temporaries left: %s" % left)


def boxes(report, expect):
    names = [name_of(b) for b in report.boxes]
    if report.exit != 0 or names != expect:
        raise BenchError("boxes %s (exit %s), expected %s" % (names, report.exit, expect))
    return report.boxes


def start_up(wine, program):
    if program == "updater":
        b = boxes(wine.drive(PACKAGE, answers="N", poll_ms=POLL_MS), ["confirm1", "cancel"])
    else:
        b = boxes(wine.drive(PACKAGE, answers="N", poll_ms=POLL_MS, program=wine.program("floor_start.exe"),
                             args=[INSTALL.rstrip("\\")]), ["confirm1"])
    return {"ms": b[0].seen_us / 1000.0}


def work(wine, program, saves, updater=None):
    """One run of the work; updater: the build of Updater.exe to run, in
    the machine (the one built for the main package when None)."""
    lay_out_saves(wine, saves)
    if program == "updater":
        b = boxes(wine.drive(PACKAGE, answers="YY", poll_ms=POLL_MS, timeout_ms=300000, program=updater),
                  ["confirm1", "confirm2", "success"])
    else:
        args = [INSTALL.rstrip("\\")] + (["by-name"] if program == BY_NAME else []) + HALVES.get(program, [])
        b = boxes(wine.drive(PACKAGE, answers="Y", poll_ms=POLL_MS, timeout_ms=300000,
                             program=wine.program("floor_work.exe"), args=args),
                  ["confirm2", "success"])
    if program in (COPIES, HASHES):
        if len(os.listdir(wine.unix(INSTALL + "save"))) != saves + 1:
            raise BenchError("the %s deleted saves" % program)
    else:
        check_work_done(wine)
    return {"ms": (b[-1].seen_us - b[-2].answered_us) / 1000.0, "peak_working_set": b[-1].peak_working_set}


AGAIN = "floor again"
BY_NAME = "floor, deleting by name"
HASHES = "floor, hashes only"
COPIES = "floor, copies only"
DELETES = "floor, deletes only"
HALVES = {HASHES: ["hashes"], COPIES: ["copies"], DELETES: ["purge"]}


def rounds(measure, runs, count, warmup, log):
    """Runs each program of runs in turn, the order rotated each round; the
    warm-up rounds are run and dropped. Every ratio is against "floor" of
    the same round. The floor run again shows what the method can resolve."""
    pairs = []
    for r in range(warmup + count):
        k = r % len(runs)
        got = {p: measure(p) for p in runs[k:] + runs[:k]}
        tag = "warm-up" if r < warmup else "round %d" % (r - warmup + 1)
        log("  %-8s " % tag + "  ".join("%s %.1f ms" % (p, got[p]["ms"]) for p in runs))
        if r >= warmup:
            pairs.append(got)
    out = {"pairs": pairs, "runs": list(runs), "ms": {}, "ratios": {}}
    for p in runs:
        out["ms"][p] = statistics.median(x[p]["ms"] for x in pairs)
        out["ratios"][p] = summary([x[p]["ms"] / x["floor"]["ms"] for x in pairs])
    if BY_NAME in runs:
        out["updater_to_by_name"] = summary([x["updater"]["ms"] / x[BY_NAME]["ms"] for x in pairs])
    return out


def summary(ratios):
    """Median, quartiles, extremes and a bootstrap 95% interval of the median."""
    ratios = sorted(ratios)
    q = statistics.quantiles(ratios, n=4) if len(ratios) >= 2 else [ratios[0]] * 3
    rng = random.Random(1)
    medians = sorted(statistics.median(rng.choices(ratios, k=len(ratios))) for _ in range(2000))
    return {"median": statistics.median(ratios), "q1": q[0], "q3": q[2], "min": ratios[0],
            "max": ratios[-1], "ci_low": medians[50], "ci_high": medians[1949]}


def native(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.2"], check=True,
                         capture_output=True, text=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            raise BenchError("%s: %s" % (b["name"], b.get("error_message")))
        rows.append({"name": b["name"], "us": b["real_time"], "per_entry_us": b.get("per_entry", 0) * 1e6,
                     "peak_heap": int(b.get("peak_heap", 0))})
    return rows


def machine():
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    return {"cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(), "wine": wine,
            "load": os.getloadavg()[0]}


def table(res, args):
    m = res["machine"]
    lines = ["Measured %s on %s (%d cores), Linux %s, %s; load average %.2f at the start." % (
        time.strftime("%Y-%m-%d"), m["cpu"], m["cores"], m["kernel"], m["wine"], m["load"]), ""]
    lines += ["| figure | program | median time | ratio to the floor: median | 95% interval of the median "
              "| quartiles | min to max | target |",
              "|---|---|---|---|---|---|---|---|"]
    for key, label, count in (("start", "start-up: start to first box", args.rounds),
                              ("work", "work: second Yes to success box", args.work_rounds),
                              ("install", "the install alone, no saves", args.work_rounds),
                              ("purge", "the purge: three small files, the saves", args.work_rounds),
                              ("breakdown", "where the floor's work goes", args.breakdown_rounds)):
        r = res[key]
        for i, p in enumerate(r["runs"]):
            q = r["ratios"][p]
            if p == "floor":
                cells = "1 | | | |"
            else:
                cells = "%s%.3f%s | %.3f to %.3f | %.3f to %.3f | %.3f to %.3f |" % (
                    "**" if p == "updater" else "", q["median"], "**" if p == "updater" else "",
                    q["ci_low"], q["ci_high"], q["q1"], q["q3"], q["min"], q["max"])
            target = ""
            if p == "updater" and key in RATIO_TARGETS:
                most = RATIO_TARGETS[key]
                target = ("met" if q["median"] <= most else "MISSED") + " (at most %.2f)" % most
            lines.append("| %s | %s | %.1f ms | %s %s |" % (
                "%s, %d rounds" % (label, count) if i == 0 else "", p, r["ms"][p], cells, target))
        for key, label, most in (("updater_to_spelled", "updater against the floor opening each save as spelled "
                                 "(the floor above)", AS_SPELLED_TARGET),
                                 ("updater_to_by_name", "updater against the floor deleting by name",
                                  BY_NAME_TARGET)):
            if key not in r:
                continue
            q = r[key]
            target = ("met" if q["median"] <= most else "MISSED") + " (at most %.2f)" % most
            lines.append("| | %s | | %.3f | %.3f to %.3f | %.3f to %.3f | %.3f to %.3f | %s |" % (
                label, q["median"], q["ci_low"], q["ci_high"], q["q1"], q["q3"], q["min"], q["max"], target))
    hashes = res["breakdown"]["ms"].get(HASHES)
    if hashes:
        lines.append("| SHA-256 helper in the work | floor, hashes only | %.1f ms | %.0f MiB/s, %.0f MiB read "
                     "and hashed | | | | stated |" % (hashes, res["hashed_mib"] / hashes * 1000.0, res["hashed_mib"]))
    w = res["work"]["pairs"]
    up = statistics.median(p["updater"]["peak_working_set"] for p in w)
    fl = statistics.median(p["floor"]["peak_working_set"] for p in w)
    lines.append("| peak working set at the success box | updater / floor | %s / %s | +%s | | | | stated |" % (
        fmt_bytes(up), fmt_bytes(fl), fmt_bytes(up - fl)))
    size = res["size"]
    lines.append("| size of Updater.exe | | %s | | | | | %s (at most 49,152 B) |" % (
        fmt_bytes(size), "met" if size <= SIZE_BUDGET else "MISSED"))
    lines.append("")
    lines.append("Work package: %s of %d MiB, %s of 4 MiB, %s; %d saves (*.sd) and "
                 "one other file in the save folder; the Wine machine in %s. Updater.exe is the verified "
                 "release built for this package; for the purge, one built for a package of the same three "
                 "names, %s alone with bytes in it." % (ARCHIVE, args.mib, UPDATE, INI, args.saves, res["base"], INI))
    if res.get("native"):
        lines += ["", "| native benchmark (simulated folder) | time per call | per listed entry | peak heap |",
                  "|---|---|---|---|"]
        for row in res["native"]:
            lines.append("| %s | %.0f us | %.3f us | %s |" % (
                row["name"], row["us"], row["per_entry_us"], fmt_bytes(row["peak_heap"]) if row["peak_heap"]
                else "-"))
    return "\n".join(lines)


def fmt_bytes(n):
    return "{:,} B".format(int(n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", default="build/win32")
    ap.add_argument("--native")
    ap.add_argument("--rounds", type=int, default=45, help="start-up rounds")
    ap.add_argument("--work-rounds", type=int, default=21)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--breakdown-rounds", type=int, default=5, help="rounds of the floor's halves alone")
    ap.add_argument("--mib", type=int, default=300, help="size of pac\\bn.mra")
    ap.add_argument("--saves", type=int, default=8192)
    ap.add_argument("--json")
    ap.add_argument("--write", metavar="COMMAND",
                    help="put the table into docs/performance.md, as made by COMMAND")
    ap.add_argument("--base", help="where to make the Wine machine (default: /dev/shm, in memory, when it "
                                   "has room; a disk folder adds the disk's noise to both programs alike)")
    args = ap.parse_args()
    if args.base is None and os.access("/dev/shm", os.W_OK):
        # The prefix takes about 400 MiB, the package and its copy twice --mib.
        if shutil.disk_usage("/dev/shm").free >= (2 * args.mib + 1024) << 20:
            args.base = "/dev/shm"
    sys.stdout.reconfigure(encoding="utf-8")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    def log(s):
        print(s, file=sys.stderr, flush=True)

    res = {"machine": machine(), "base": args.base or "the temporary folder"}
    if args.native:
        log("native benchmark: %s" % args.native)
        res["native"] = native(args.native)
    work_dir = tempfile.mkdtemp(prefix="mirast-bench-", dir=args.base)
    package = os.path.join(work_dir, "package")
    make_package(package, args.mib)
    small = os.path.join(work_dir, "small")
    make_package(small, 0, update_mib=0)
    log("building the verified release for this package, and one for a package of three small files")
    updater = build_with_manifest(package, os.path.join(work_dir, "build"))
    small_updater = build_with_manifest(small, os.path.join(work_dir, "build-small"))
    res["size"] = os.path.getsize(updater)
    res["hashed_mib"] = sum(os.path.getsize(os.path.join(package, posix(n))) for n in PACKAGE_FILES) / float(1 << 20)
    wine = Wine(args.win32, programs=("bench/floor_start.exe", "bench/floor_work.exe"), base=args.base,
                updater=updater)
    try:
        log("starting Wine in %s" % wine.prefix)
        wine.start()
        lay_out(wine, package)
        log("start-up, %d rounds after %d warm-up rounds:" % (args.rounds, args.warmup))
        res["start"] = rounds(lambda p: start_up(wine, p), ("updater", "floor", AGAIN), args.rounds,
                              args.warmup, log)
        log("work, %d rounds after %d warm-up rounds:" % (args.work_rounds, args.warmup))
        res["work"] = rounds(lambda p: work(wine, p, args.saves), ("updater", "floor", AGAIN),
                             args.work_rounds, args.warmup, log)
        # The floor opens each save by its name as spelled, as the updater does.
        res["work"]["updater_to_spelled"] = res["work"]["ratios"]["updater"]
        log("the install alone (no saves), %d rounds after %d warm-up rounds:" % (args.work_rounds, args.warmup))
        res["install"] = rounds(lambda p: work(wine, p, 0), ("updater", "floor"), args.work_rounds,
                                args.warmup, log)
        log("where the floor's work goes, %d rounds:" % args.breakdown_rounds)
        res["breakdown"] = rounds(lambda p: work(wine, p, args.saves), ("floor", HASHES, COPIES, DELETES),
                                  args.breakdown_rounds, 0, log)
        log("the purge (three small files), %d rounds after %d warm-up rounds:" % (args.work_rounds, args.warmup))
        lay_out(wine, small)
        program = wine.add_program(small_updater, "small")
        res["purge"] = rounds(lambda p: work(wine, p, args.saves, program), ("updater", "floor", BY_NAME),
                              args.work_rounds, args.warmup, log)
    finally:
        wine.stop()
        shutil.rmtree(work_dir, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1)
    text = table(res, args)
    print(text)
    if args.write:
        where = "memory" if args.base == "/dev/shm" else "disk"
        write_table(where, text, args.write)
        log("written into docs/performance.md (%s)" % where)


def write_table(where, text, command):
    """Replaces the table between <!--bench:where--> and <!--/bench--> with
    this one and the command that made it."""
    page = os.path.join(HERE, "..", "docs", "performance.md")
    with open(page, encoding="utf-8") as f:
        doc = f.read()
    marker = re.compile(r"(<!--bench:%s-->\n).*?(<!--/bench-->)" % where, re.S)
    if not marker.search(doc):
        raise BenchError("docs/performance.md has no <!--bench:%s--> section" % where)
    body = "`%s`:\n\n%s\n" % (command, text)
    with open(page, "w", encoding="utf-8") as f:
        f.write(marker.sub(lambda m: m.group(1) + body + m.group(2), doc, count=1))


if __name__ == "__main__":
    main()
