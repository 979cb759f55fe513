#!/usr/bin/env python3
"""SHA-256 throughput under Wine: the updater's own helper against
CryptoAPI's through the named AES provider, in one run of each benchmark
program (the helper as the core builds it, and built for size).

    PYTHONPATH=scripts bench/run_sha256_bench.py --win32 build/win32 [--rounds N]

Prints each program's rounds and medians as it reports them. Build the
win32 preset first.
"""
import argparse
import subprocess
import sys

from pylib.wine import Wine

PROGRAMS = (("the helper as the updater has it (-O2)", "sha256_bench.exe"),
            ("the helper built for size (-Os)", "sha256_bench_os.exe"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--base", help="where to make the Wine machine (default: the temporary folder)")
    args = ap.parse_args()
    wine = Wine(args.win32, programs=tuple("bench/" + p for _, p in PROGRAMS), base=args.base)
    try:
        wine.start()
        for label, program in PROGRAMS:
            p = wine.wine(wine.program(program), str(args.rounds), timeout=900, check=False)
            out = p.stdout.decode(errors="replace").replace("\r\n", "\n")
            print("%s, %s:\n%s" % (program, label, out), flush=True)
            if p.returncode != 0:
                print("%s failed (%d): %s" % (program, p.returncode, p.stderr.decode(errors="replace")),
                      file=sys.stderr)
                return 1
    finally:
        wine.stop()
    print(subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
