#!/usr/bin/env python3
"""docs/releasing.md's dry run, run as it stands there: each shell block
after a <!--dry-run:...--> marker, in order, in one shell, from the
clone's top folder, with a package of its own. Both checks must say yes,
and nothing may be left in its TMPDIR.

    PYTHONPATH=scripts tests/release_dry_run_test.py
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from pylib import ROOT
from pylib.layout import write_package

BLOCK = re.compile(r"<!--dry-run:([a-z0-9]+)-->\n```sh\n(.*?)```", re.S)


def main():
    with open(os.path.join(ROOT, "docs", "releasing.md"), encoding="utf-8") as f:
        blocks = BLOCK.findall(f.read())
    if [name for name, _ in blocks] != ["pkcs12", "token"]:
        print("FAIL docs/releasing.md's dry run blocks: %s" % [name for name, _ in blocks])
        return 1
    if subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                      stdout=subprocess.PIPE, text=True).stdout.strip():
        print("skip the dry run: this work tree has edits, which a release refuses; commit them")
        return 0
    work = tempfile.mkdtemp(prefix="mirast-dry-run-")
    try:
        package = os.path.join(work, "package")
        write_package(package)
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("RELEASE_", "SOFTHSM2_"))}
        env.update(PACKAGE_DIR=package, TMPDIR=tmp)
        script = "set -euo pipefail\n" + "".join(body for _, body in blocks)
        p = subprocess.run(["bash", "-c", script], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        yes = [line for line in p.stdout.splitlines() if line.startswith("release check: yes: every file")]
        failed = []
        if p.returncode != 0 or len(yes) != 2:
            failed.append("the dry run (exit %d, %d yes):\n%s" % (p.returncode, len(yes), p.stdout[-4000:]))
        if os.listdir(tmp):
            failed.append("the dry run left %s in its TMPDIR" % os.listdir(tmp))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for what in failed:
        print("FAIL " + what)
    if not failed:
        print("ok   docs/releasing.md's dry run: a PKCS#12 key and a SoftHSM2 token, each released and checked: yes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
