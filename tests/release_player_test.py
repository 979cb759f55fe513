"""A release as a player and a tester use it, under Wine: its zip unpacked
over a 1.00 installation, where the good package updates it, and the same
release with one byte of bn.mra changed, or bn.mra cut short, gives the
incomplete-package box and changes nothing; its qa/scenarios.exe run as a
tester runs it. The release is made as tests/release_test.py makes its
own (signed with a PKCS#12 file, SHA-1 and nested SHA-256, with extras),
and this suite runs beside that one: its Wine stretch is no longer added
to that one's checks.

    PYTHONPATH=scripts pytest-3 tests/release_player_test.py [--win32 build/win32]
"""
import concurrent.futures
import os
import shutil
import zipfile

import pytest

from pylib.checks import check
from pylib.kit_table import NO_JUNCTION_UNDER_WINE, SCENARIOS, verdicts
from pylib.scenario import INSTALL, SAVES, T
from pylib.wine import running
from release_test import NAME, PACKAGE, made_of, rigged

# The one release these cases use.
RELEASE_TAG = "sha1-too"


@pytest.fixture(scope="module")
def rig():
    with rigged(references=False) as rig:
        yield rig


@pytest.fixture(scope="module")
def making(rig):
    """The release, being made while the Wine machine starts."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        yield pool.submit(made_of, rig, {RELEASE_TAG})


@pytest.fixture(scope="module")
def wine(pytestconfig, making):
    with running(pytestconfig.getoption("win32")) as wine:
        yield wine


@pytest.fixture(scope="module")
def made(making, wine):
    return making.result()


def install_as_a_player(wine, zip_path, damage=None):
    """Unpacks the zip into C:\\dl and lays out a 1.00 installation."""
    t = T(wine, None)
    t.reset()
    t.install()
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            if info.filename.endswith("/"):
                wine.folder("C:\\dl\\" + info.filename.rstrip("/").replace("/", "\\"))
            else:
                wine.put("C:\\dl\\" + info.filename.replace("/", "\\"), z.read(info))
    if damage:
        damage(wine.unix("C:\\dl\\%s\\data\\pac\\bn.mra" % NAME))
    return t


def change_one_byte(path):
    with open(path, "r+b") as f:
        f.seek(150000)
        b = f.read(1)
        f.seek(150000)
        f.write(bytes([b[0] ^ 0x01]))


def cut_short(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 1000)


@pytest.mark.parametrize("what,damage,answers,boxes,env", [
    ("good package", None, "YY", ["confirm1", "confirm2", "success"], {}),
    ("one byte of bn.mra changed", change_one_byte, "YY", ["confirm1", "confirm2", "incomplete"], {}),
    ("bn.mra cut short", cut_short, "YY", ["incomplete"], {}),
    # Wine with its CryptoAPI provider's DLL withheld: the updater hashes
    # the package itself, so the good package still goes in and one changed
    # without changing its size is still refused.
    ("good package, the SHA-256 provider's DLL withheld", None, "YY",
     ["confirm1", "confirm2", "success"], {"WINEDLLOVERRIDES": "mscoree,mshtml=;rsaenh="}),
    ("one byte changed, the SHA-256 provider's DLL withheld", change_one_byte, "YY",
     ["confirm1", "confirm2", "incomplete"], {"WINEDLLOVERRIDES": "mscoree,mshtml=;rsaenh="}),
], ids=lambda v: v if isinstance(v, str) and " " in v else None)
def test_the_player_runs_the_release(rig, made, wine, what, damage, answers, boxes, env):
    """The zip unpacked over a 1.00 installation, as a player does: the good
    package updates it; a damaged one changes nothing."""
    folder = "C:\\dl\\" + NAME
    t = install_as_a_player(wine, os.path.join(rig.out(RELEASE_TAG), NAME + ".zip"), damage)
    before = t.snapshot()
    unpacked = {name: t.read("%s\\data\\%s" % (folder, name.replace("/", "\\"))) for name in PACKAGE}
    t.run(cwd=folder, answers=answers, expect=boxes, program=folder + "\\Updater.exe", extra_env=env)
    if boxes[-1] == "success":
        for name, data in unpacked.items():
            check(t.read(INSTALL + name.replace("/", "\\")) == data, name)
        check(t.listing(INSTALL + "save") == [], "saves left")
    else:
        check(t.snapshot() == before, "something changed")
        for save in SAVES:
            check(t.read(INSTALL + "save\\" + save) is not None, "a save deleted")


def test_the_kit_from_a_releases_qa(rig, made, wine):
    """qa/scenarios.exe as a tester runs it from the release, signed, under
    Wine: it finds the release's Updater.exe beside qa/ and its data, and
    every scenario goes as expected."""
    out = rig.out(RELEASE_TAG)
    into = wine.unix("C:\\kit")
    for rel in ("qa", NAME):
        shutil.copytree(os.path.join(out, rel), os.path.join(into, rel))
    wine.own(into)
    r = wine.wine("C:\\kit\\qa\\scenarios.exe", "--tsv", "C:\\kit\\kit.tsv", check=False, timeout=600)
    said = r.stdout.decode("utf-8", "replace")
    check(r.returncode == 0 and "0 differ" in said and "all as expected" in said,
          "the kit from the release:\n" + said[-3000:])
    with open(os.path.join(into, "kit.tsv"), encoding="utf-8") as f:
        got = verdicts(f.read())
    check(got == {row.name: "skipped" if row.name in NO_JUNCTION_UNDER_WINE else "ok" for row in SCENARIOS},
          "the kit from the release: %s" % got)
