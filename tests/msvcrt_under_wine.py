#!/usr/bin/env python3
"""The native suites on msvcrt: updater_tests.exe and conformance_tests.exe
of the msvcrt build (the same tests, the core and the simulation cross-built
for 32-bit Windows) run under Wine, on a machine of their own, as the
unprivileged account the other Wine tests use. The core there runs on the C
runtime Updater.exe ships with, where strcmp gives -1, 0 or 1 and glibc's
byte differences do not hide a comparison with anything but 0.

Prints each suite's GoogleTest output (every test by its name), then the
tests that failed; exits 0 when both pass.

    PYTHONPATH=scripts tests/msvcrt_under_wine.py --win32 build/win32 --msvcrt build/msvcrt
"""
import argparse
import os
import re
import signal
import subprocess
import sys

from pylib.wine import Wine

SUITES = (os.path.join("tests", "updater_tests.exe"), os.path.join("conformance", "conformance_tests.exe"))
FAILED = re.compile(r"^\[  FAILED  \] (\S+\.\S+)", re.M)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", required=True, help="win32 build folder (the Wine machine's programs)")
    ap.add_argument("--msvcrt", required=True, help="msvcrt build folder")
    ap.add_argument("--filter", help="--gtest_filter for both suites")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    suites = [os.path.abspath(os.path.join(args.msvcrt, s)) for s in SUITES]
    missing = [s for s in suites if not os.path.exists(s)]
    if missing:
        print("msvcrt: missing %s: build the msvcrt preset first" % ", ".join(missing))
        return 1
    wine = Wine(args.win32, display="", programs=suites)
    status = 0
    try:
        wine.start()
        for suite in suites:
            name = os.path.basename(suite)
            command = ["env", "-C", wine.root, "wine", wine.program(name)]
            if args.filter:
                command.append("--gtest_filter=" + args.filter)
            try:
                p = wine.run(command, check=False, timeout=120)
            except subprocess.TimeoutExpired:
                print("msvcrt: %s FAILED: still running after 120 s" % name, flush=True)
                status = 1
                continue
            output = p.stdout.decode("utf-8", "replace")
            sys.stdout.write(output)
            sys.stdout.write(p.stderr.decode("utf-8", "replace"))
            failed = sorted(set(FAILED.findall(output)))
            passed = p.returncode == 0 and not failed
            print("msvcrt: %s %s%s" % (name, "passed" if passed else "FAILED (exit %d)" % p.returncode,
                                       "".join("\n  failed on msvcrt: " + t for t in failed)), flush=True)
            if not passed:
                status = 1
    finally:
        wine.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
