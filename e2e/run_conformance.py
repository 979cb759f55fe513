#!/usr/bin/env python3
"""The conformance suite against the real win32 layer: conformance.exe run
under Wine, as the unprivileged account the other Wine tests use (as root,
Wine lets a copy overwrite a read-only file), on a machine of its own.
Prints the suite's table and ends with its exit code.

    run_conformance.py --win32 build/win32
"""
import argparse
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import summary  # noqa: E402
from wine import Wine  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", required=True, help="win32 build folder")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    wine = Wine(args.win32, programs=("conformance.exe",))
    try:
        wine.start()
        p = wine.wine(wine.program("conformance.exe"), check=False, timeout=240)
    finally:
        wine.stop()
    output = p.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    sys.stderr.write(p.stderr.decode("utf-8", "replace"))
    figures = summary.conformance_figures(output) if p.returncode == 0 else None
    if figures:
        summary.write("conformance_wine", figures)
    else:
        summary.forget("conformance_wine")
    return p.returncode


if __name__ == "__main__":
    sys.exit(main())
