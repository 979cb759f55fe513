#!/usr/bin/env python3
"""The conformance suite against the real win32 layer: conformance.exe run
under Wine, as the unprivileged account the other Wine tests use, on a
machine of its own. Prints the suite's table and ends with its exit code.

It also checks that the run removed everything it made (its folder under
%TEMP%, links and all, and its key), and the report a tester attaches: the
rows written by --tsv are the checks the closing line counts. Where it may
mount one, it gives the suite a small volume of its own (a tmpfs), for the
rule of a full volume, which no run can make for itself. And, where it can
run Wine as root, it runs the suite so too: as root Wine writes read-only
files, and the suite must say so.

    PYTHONPATH=scripts conformance/run_under_wine.py --win32 build/win32
"""
import argparse
import os
import signal
import sys
from pylib import summary
from pylib.volumes import mount_small_volume, unmount
from pylib.wine import Wine

ROOT_NOTE = "NOTE: this account writes read-only files"
# What the report says of a declared difference this Wine's version is wrong for.
STALE = " in conformance/wine.cpp)"
FULL_VOLUME_RULE = "Rule.AWriteOnAFullVolumeFailsWithDiskFull"
SMALL_VOLUME = "C:\\small-volume"
SMALL_VOLUME_KIB = 256


def declared_differences(output: str) -> list[str]:
    """The report's lines on the declared Wine differences it met, each
    one line again where the report wrapped it."""
    found: list[str] = []
    inside = False
    for line in output.splitlines():
        if line.startswith("Declared Wine differences on Wine "):
            inside = True
        elif inside and line.startswith("    ") and found:
            found[-1] += " " + line.strip()
        elif inside and line.startswith("  "):
            found.append(line.strip())
        else:
            inside = False
    return found


def run(win32, as_player):
    wine = Wine(win32, programs=("conformance.exe",), player_account=as_player)
    small = None
    try:
        wine.start()
        extra_env = {}
        if mount_small_volume(wine.unix(SMALL_VOLUME), SMALL_VOLUME_KIB):
            small = wine.unix(SMALL_VOLUME)
            wine.own(small)
            extra_env["MIRAST_SMALL_VOLUME"] = SMALL_VOLUME
        tsv = os.path.join(wine.root, "results.tsv")
        p = wine.wine(wine.program("conformance.exe"), "--tsv", wine.zpath(tsv), check=False, timeout=240,
                      extra_env=extra_env)
        rows = None
        if os.path.exists(tsv):
            with open(tsv, encoding="utf-8", errors="replace") as f:
                rows = f.read().splitlines()
        # What it made, its folder and its key, all gone: links as links.
        temp = wine.unix(wine.wine("cmd", "/c", "echo %TEMP%").stdout.decode("ascii").strip())
        left = [os.path.join(temp, n) for n in os.listdir(temp) if n.startswith("mirast-conformance-")]
        keys = wine.wine("reg", "query", r"HKCU\Software", check=False).stdout.decode("utf-8", "replace")
        left += [line.strip() for line in keys.splitlines() if "MirastConformance-" in line]
        if left:
            print("conformance: the run left %s" % ", ".join(left))
            if p.returncode == 0:
                p.returncode = 1
        return p, rows, small is not None
    finally:
        if small:
            unmount(small)
        wine.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", required=True, help="win32 build folder")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    p, rows, small = run(args.win32, True)
    output = p.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    sys.stderr.write(p.stderr.decode("utf-8", "replace"))
    figures = summary.conformance_figures(output) if p.returncode == 0 else None
    status = p.returncode
    # The Wines the tests run are the ones each difference is declared for:
    # a difference this Wine shows or mends against its declaration is a
    # declaration to mend.
    stale = [d for d in declared_differences(output) if STALE in d]
    if status == 0 and stale:
        print("conformance: a declared Wine difference is not as declared for this Wine: " + "; ".join(stale))
        figures, status = None, 1
    # A row for each check, and one for each rule skipped.
    expected_rows = figures["checks"] + figures["skipped"] if figures else 0
    if figures and (not rows or rows[0].split("\t")[0] != "rule" or len(rows) - 1 != expected_rows):
        print("conformance: --tsv wrote %s rows for %d checks and %d skipped"
              % (len(rows) - 1 if rows else "no", figures["checks"], figures["skipped"]))
        figures, status = None, 1
    if small:
        print("conformance: %s ran on a tmpfs of %d KiB" % (FULL_VOLUME_RULE, SMALL_VOLUME_KIB))
    else:
        print("conformance: mounting a small volume is not permitted here: %s skipped" % FULL_VOLUME_RULE)
    if os.geteuid() == 0 and status == 0:
        root, _, _ = run(args.win32, False)
        said = root.stdout.decode("utf-8", "replace")
        if ROOT_NOTE not in said:
            print("conformance: run as root under Wine, the suite did not say that this account "
                  "writes read-only files (exit %d)" % root.returncode)
            figures, status = None, 1
        else:
            print("conformance: as root under Wine the suite says: " + ROOT_NOTE)
    if figures:
        summary.write("conformance_wine", figures)
    else:
        summary.forget("conformance_wine")
    return status


if __name__ == "__main__":
    sys.exit(main())
