"""The QA kit, qa/scenarios.exe, under Wine as the test account: every
scenario of its table against the real Updater.exe as expected, its report
within 120 columns and its TSV; its pictures of the boxes; killed midway and
started again, it gives the tester's own Dir back, and never touches the
folder it names; it refuses to start while the game or an updater runs.

    PYTHONPATH=scripts pytest-3 e2e/kit_test.py [--win32 build/win32]
"""
import glob
import os
import signal
import time
import unicodedata

import pytest

from pylib.kit_table import NO_JUNCTION_UNDER_WINE, SCENARIOS, verdicts
from pylib.layout import UPDATER_MUTEX
from pylib.scenario import T
from pylib.wine import cp932, running

MINE = "C:\\Games\\Mine\\"  # the tester's own installation


@pytest.fixture(scope="module")
def wine(pytestconfig):
    with running(pytestconfig.getoption("win32"), programs=("qa/scenarios.exe",)) as wine:
        yield wine


def kit(wine, *args, timeout=600):
    return wine.wine(wine.program("scenarios.exe"), "--updater", wine.program("Updater.exe"), *args, check=False,
                     timeout=timeout)


def dir_value(wine):
    r = wine.wine("reg", "query", r"HKCU\Software\VELDRAK\tolvane", "/v", "Dir", check=False)
    line = next((line for line in r.stdout.decode("utf-8", "replace").splitlines() if "Dir" in line), "")
    return line.split("REG_SZ", 1)[1].strip() if "REG_SZ" in line else None


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def lay_out_mine(wine):
    t = T(wine, None)
    t.reset()
    t.install(folder=MINE)
    return t.snapshot()


def test_every_scenario_as_expected(wine):
    before = lay_out_mine(wine)
    tsv, shots = os.path.join(wine.root, "kit.tsv"), os.path.join(wine.root, "kit-shots")
    r = kit(wine, "--tsv", wine.zpath(tsv), "--shots", wine.zpath(shots))
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "0 differ" in out and "all as expected" in out, \
        out + r.stderr.decode("utf-8", "replace")
    assert all(columns(line) <= 120 for line in out.splitlines()), out
    with open(tsv, encoding="utf-8") as f:
        said = verdicts(f.read())
    # The build's own Updater.exe carries no manifest: the release's
    # scenarios are skipped, and the one that needs a junction.
    skipped = {row.name for row in SCENARIOS if row.needs_release} | set(NO_JUNCTION_UNDER_WINE)
    assert said == {row.name: "skipped" if row.name in skipped else "ok" for row in SCENARIOS}, said
    assert dir_value(wine) == MINE, "the tester's Dir not put back"
    assert T(wine, None).snapshot() == before, "the tester's installation was touched"
    # A picture of every box: the typical run's three among them.
    pictures = sorted(os.listdir(shots))
    assert {"1-confirm1.bmp", "1-confirm2.bmp", "1-success.bmp"} <= set(pictures), pictures
    with open(os.path.join(shots, "1-confirm1.bmp"), "rb") as f:
        assert f.read(2) == b"BM"


def test_a_kit_killed_midway_gives_the_testers_dir_back(wine):
    before = lay_out_mine(wine)
    p = wine.spawn(["wine", wine.program("scenarios.exe"), "--updater", wine.program("Updater.exe")])
    deadline = time.monotonic() + 120
    scratch = []
    while time.monotonic() < deadline and not scratch:
        scratch = glob.glob(os.path.join(wine.drive_c, "users", "**", "mirast-scenarios", "2"), recursive=True)
        time.sleep(0.05)
    assert scratch, "the kit never reached its second scenario"
    second = kit(wine, "--only", "typical", timeout=120)
    assert second.returncode == 2 and "another kit is running" in second.stderr.decode("utf-8", "replace"), second
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    assert dir_value(wine) not in (None, MINE), "the kit was not killed while its own Dir was set"
    r = kit(wine, "--only", "typical")
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "the Dir value a run that was stopped had saved is back" in out, out
    assert dir_value(wine) == MINE
    assert T(wine, None).snapshot() == before, "the tester's installation was touched"


MINE_RUNNING = cp932("c::games:mine:tolvane.exe")  # the instance name of the tester's game


def test_a_link_at_the_kits_folder_is_never_followed(wine):
    # Another program of the session puts a link where the kit makes its
    # folder: what the link leads to keeps everything. On Windows the kit
    # removes a junction there and makes its folder anew; Wine removes no
    # link to a folder by a Windows call (rmdir of a symbolic link fails),
    # so here the kit stops before any scenario and says why.
    before = lay_out_mine(wine)
    temp = wine.wine("cmd", "/c", "echo %TEMP%").stdout.decode("ascii").strip()
    theirs = os.path.join(wine.drive_c, "theirs")
    os.makedirs(os.path.join(theirs, "1"), exist_ok=True)
    with open(os.path.join(theirs, "keep.txt"), "wb") as f:
        f.write(b"theirs")
    wine.own(theirs)
    link = wine.unix(temp + "\\mirast-scenarios")
    os.symlink(theirs, link)
    wine.own(link, recursive=False)
    try:
        r = kit(wine, "--only", "typical", timeout=120)
        said = r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
        assert r.returncode == 2 and "cannot make a new folder" in said, said
        assert sorted(os.listdir(theirs)) == ["1", "keep.txt"] and not os.listdir(os.path.join(theirs, "1"))
        assert dir_value(wine) == MINE and T(wine, None).snapshot() == before, "the tester's game touched"
    finally:
        os.unlink(link)


def test_a_scenario_named_wrong_is_no_pass(wine):
    r = kit(wine, "--only", "typical run", timeout=120)
    assert r.returncode == 2 and "no scenario is named" in r.stderr.decode("utf-8", "replace"), r
    assert not r.stdout, "the kit ran with a name it does not know"


@pytest.mark.parametrize("what,holds,says", [
    ("the tester's game", [("mutex", MINE_RUNNING), ("window", MINE_RUNNING)], "the game is running"),
    ("an updater", [("mutex", UPDATER_MUTEX.encode("ascii"))], "an updater is running"),
], ids=["the game", "an updater"])
def test_the_kit_refuses_while_the_game_or_an_updater_runs(wine, what, holds, says):
    before = lay_out_mine(wine)
    releases = [wine.hold(mode, name) for mode, name in holds]
    try:
        r = kit(wine, "--only", "typical", timeout=120)
    finally:
        for release in releases:
            release()
    said = r.stderr.decode("utf-8", "replace")
    assert r.returncode == 2 and says in said, (what, said)
    assert dir_value(wine) == MINE and T(wine, None).snapshot() == before, "%s: the tester's game touched" % what
    assert not glob.glob(os.path.join(wine.drive_c, "users", "**", "mirast-scenarios*"), recursive=True)
