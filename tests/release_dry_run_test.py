"""docs/releasing.md's dry run, run as it stands there: each shell block
after a <!--dry-run:...--> marker, in order, in one shell, from the
clone's top folder, with a package of its own. Both checks must say yes,
and nothing may be left in its TMPDIR.

    PYTHONPATH=scripts pytest-3 tests/release_dry_run_test.py
"""
import os
import re
import subprocess

from pylib import ROOT
from pylib.layout import write_package
from pylib.scenario import skip_here

BLOCK = re.compile(r"<!--dry-run:([a-z0-9]+)-->\n```sh\n(.*?)```", re.S)


def blocks():
    with open(os.path.join(ROOT, "docs", "releasing.md"), encoding="utf-8") as f:
        return BLOCK.findall(f.read())


def test_the_page_marks_both_dry_runs():
    assert [name for name, _ in blocks()] == ["pkcs12", "token"]


def test_the_dry_run_as_the_page_gives_it(tmp_path):
    if subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                      stdout=subprocess.PIPE, text=True).stdout.strip():
        skip_here("this work tree has edits, which a release refuses; commit them")
    package = str(tmp_path / "package")
    write_package(package)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("RELEASE_", "SOFTHSM2_"))}
    env.update(PACKAGE_DIR=package, TMPDIR=str(tmp))
    script = "set -euo pipefail\n" + "".join(body for _, body in blocks())
    p = subprocess.run(["bash", "-c", script], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    yes = [line for line in p.stdout.splitlines() if line.startswith("release check: yes: every file")]
    assert p.returncode == 0 and len(yes) == 2, p.stdout[-4000:]
    assert os.listdir(tmp) == [], "the dry run left these in its TMPDIR"
