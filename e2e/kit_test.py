"""The QA kit, qa/scenarios.exe, under Wine as the test account: every
scenario of its table against the real Updater.exe as expected, its report
within 120 columns and its TSV with what it ran against; its pictures of
the boxes; links another program puts in its folder never followed; the
release's Updater.exe run in place; the tester's whole game key back byte
for byte after a run, a Ctrl+C and kills at several points (the updater
ending with the kit); the package found beside an updater named any way;
a kit and an updater of two releases, and unwritable reports, refused; it
refuses to start while the game or an updater runs.

    PYTHONPATH=scripts pytest-3 e2e/kit_test.py [--win32 build/win32]
"""
import glob
import hashlib
import os
import re
import shutil
import signal
import threading
import time
import unicodedata

import pytest

from pylib.kit_table import NO_JUNCTION_UNDER_WINE, SCENARIOS, header, verdicts
from pylib.layout import PACKAGE_FILES, RELEASE_NAME, UPDATER_MUTEX, build_with_manifest, posix, project_version, \
    version_text, write_package
from pylib.scenario import T
from pylib.wine import REG_BINARY, REG_DWORD, REG_SZ, cp932, reg_sz, running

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
        text = f.read()
    said = verdicts(text)
    # What a report must name to be read: the system, both releases, the
    # very bytes that ran.
    with open(os.path.join(wine.bin, "Updater.exe"), "rb") as f:
        sha = hashlib.sha256(f.read()).hexdigest()
    named = header(text)
    assert named["updater sha256"] == sha and named["kit"] == named["updater version"] == version_text(
        project_version()) and re.match(r"\d+\.\d+\.\d+ \(Wine \d", named["windows"]), named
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


# The tester's own key: values of every kind, a name and a text outside
# code page 932's best fit (U+00E9), a default value, a text without its
# terminator, and a subkey.
TESTERS_KEY = [
    ("Software\\VELDRAK\\tolvane", [
        ("Dir", REG_SZ, reg_sz("C:\\Games\\Min\u00e9\\")),
        ("", REG_SZ, reg_sz("Tolvane")),
        ("Folder", REG_SZ, reg_sz("C:\\Games\\Tolvan\u00e9\\")),
        ("Serial", REG_BINARY, bytes([0, 0xff, 0x10, 0x80, 0x5c])),
        ("Volume", REG_DWORD, (80).to_bytes(4, "little")),
        ("Names", 7, "a\0b\u00e9\0\0".encode("utf-16-le")),
        ("Cut", REG_SZ, "abc".encode("utf-16-le")[:-1]),
        ("Lang\u00e9", 2, reg_sz("%USERPROFILE%\\ja")),
    ]),
    ("Software\\VELDRAK\\tolvane\\Options", [("Fullscreen", REG_DWORD, (1).to_bytes(4, "little"))]),
]


def set_testers_key(wine, keys=TESTERS_KEY):
    wine.wine("reg", "delete", r"HKCU\Software\VELDRAK", "/f", check=False)
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines.append("[HKEY_CURRENT_USER\\%s]" % key)
        for name, kind, data in values:
            lines.append('%s=hex(%x):%s' % ('"%s"' % name if name else "@", kind, ",".join("%02x" % b for b in data)))
        lines.append("")
    path = os.path.join(wine.root, "testers.reg")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
    wine.own(path)
    wine.wine("reg", "import", wine.zpath(path))
    return export_key(wine)


def export_key(wine):
    """The game's key as reg export gives it, or None when there is none."""
    path = os.path.join(wine.root, "export.reg")
    if os.path.exists(path):
        os.unlink(path)
    r = wine.wine("reg", "export", r"HKCU\Software\VELDRAK", wine.zpath(path), "/y", check=False)
    if r.returncode != 0:
        return None
    with open(path, "rb") as f:
        return f.read()


def processes(wine, name):
    """The pids of the machine's Windows processes whose command line names name."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if name.encode() in cmdline and ("WINEPREFIX=" + wine.prefix).encode() in env:
            found.append(int(pid))
    return found


def gone(pids, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not [pid for pid in pids if os.path.exists("/proc/%d" % pid)]:
            return True
        time.sleep(0.05)
    return False


MANY_SAVES = 1 + [row.setup for row in SCENARIOS].index("kManySaves")  # its folder's number


def kit_killable(wine, when):
    """Starts a whole kit; returns it once it is at the point when names,
    with the pids of any updater it has up then."""
    p = wine.spawn(["wine", wine.program("scenarios.exe"), "--updater", wine.program("Updater.exe")])
    temp = temp_folder(wine)
    deadline = time.monotonic() + 180
    while time.monotonic() < deadline:
        if when == "its backup made":
            if os.path.exists(os.path.join(temp, "mirast-scenarios-backup.txt")):
                return p, []
        elif when == "an updater up":
            if glob.glob(os.path.join(temp, "mirast-scenarios*", "2")):
                updaters = processes(wine, "Updater.exe")
                if updaters:
                    return p, updaters
        else:  # its many saves half made
            saves = glob.glob(os.path.join(temp, "mirast-scenarios*", str(MANY_SAVES), "Games", "Tolvane", "save"))
            if saves and len(os.listdir(saves[0])) > 2000:
                return p, []
        time.sleep(0.005)
    raise AssertionError("the kit never got to the point: " + when)


@pytest.mark.parametrize("keys", [TESTERS_KEY, TESTERS_KEY[:1]], ids=["with a subkey", "without"])
def test_the_testers_key_comes_back_byte_for_byte(wine, keys):
    lay_out_mine(wine)
    before = set_testers_key(wine, keys)
    r = kit(wine, "--only", "typical", timeout=120)
    assert r.returncode == 0, r.stdout.decode("utf-8", "replace")
    assert export_key(wine) == before, "the tester's key was not put back as it was"
    # No key at all, nor its parent: none after.
    wine.wine("reg", "delete", r"HKCU\Software\VELDRAK", "/f", check=False)
    r = kit(wine, "--only", "typical", timeout=120)
    assert r.returncode == 0 and export_key(wine) is None, "the kit left a key where the tester had none"


@pytest.mark.parametrize("when", ["its backup made", "an updater up", "its many saves half made"])
def test_a_kit_killed_midway_gives_the_testers_machine_back(wine, when):
    before = lay_out_mine(wine)
    key = set_testers_key(wine)
    p, updaters = kit_killable(wine, when)
    if updaters:
        second = kit(wine, "--only", "typical", timeout=120)
        assert second.returncode == 2 and "another kit is running" in second.stderr.decode("utf-8", "replace"), second
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    assert gone(updaters), "the updater the kit started outlived it"
    if updaters:
        assert export_key(wine) != key, "the kit was not killed while its own key was set"
    r = kit(wine, "--only", "typical")
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "what a kit that was stopped had saved is back" in out, out
    assert export_key(wine) == key, "the tester's key was not put back as it was"
    assert T(wine, None).snapshot() == before, "the tester's installation was touched"
    assert not os.listdir(temp_folder(wine)), "the kit left %s" % os.listdir(temp_folder(wine))


@pytest.mark.parametrize("when", ["an updater up", "its many saves half made"])
def test_ctrl_c_puts_everything_back_before_the_kit_ends(wine, when):
    # Ctrl+C reaches a Windows console program under Wine as SIGINT does.
    before = lay_out_mine(wine)
    key = set_testers_key(wine)
    p, updaters = kit_killable(wine, when)
    kits = processes(wine, "scenarios.exe")
    assert kits, "no kit process"
    for pid in kits:
        os.kill(pid, signal.SIGINT)
    p.wait(timeout=60)
    assert gone(updaters, 5), "the updater the kit started outlived it"
    assert export_key(wine) == key, "the tester's key was not put back"
    assert T(wine, None).snapshot() == before, "the tester's installation was touched"
    assert not os.listdir(temp_folder(wine)), "the kit left %s" % os.listdir(temp_folder(wine))


MINE_RUNNING = cp932("c::games:mine:tolvane.exe")  # the instance name of the tester's game


def temp_folder(wine):
    """The Unix path of the test account's %TEMP% in the machine."""
    if not hasattr(wine, "temp"):
        temp = wine.wine("cmd", "/c", "echo %TEMP%").stdout.decode("ascii").strip()
        wine.temp = wine.unix(temp)
    return wine.temp


def theirs(wine):
    """Another program's folder, the test account's: a read-only file and a
    read-only folder with a file in it. Returns its path and what it holds."""
    root = os.path.join(wine.drive_c, "theirs")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "ro"))
    for name in ("keep.txt", os.path.join("ro", "inside.txt")):
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"theirs")
    wine.own(root)
    os.chmod(os.path.join(root, "keep.txt"), 0o444)
    os.chmod(os.path.join(root, "ro"), 0o555)
    return root, state_of(root)


def state_of(root):
    state = {}
    for dirpath, dirnames, filenames in os.walk(root):
        state[dirpath] = os.lstat(dirpath).st_mode
        for n in filenames:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                state[p] = (f.read(), os.lstat(p).st_mode)
    return state


class Planter:
    """Another program of the session: while the kit runs, it puts links in
    the kit's folders as soon as it sees them, at the names of the
    scenarios still to come, and in the first scenario's folder."""

    def __init__(self, wine, target):
        self.wine, self.target, self.planted = wine, target, []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._plant, daemon=True)
        self.thread.start()

    def _link(self, to, at):
        try:
            os.symlink(to, at)
        except OSError:
            return
        self.wine.own(at, recursive=False)
        self.planted.append(at)

    def _plant(self):
        temp, seen = temp_folder(self.wine), set()
        while not self.done.is_set():
            for name in os.listdir(temp):
                root = os.path.join(temp, name)
                if not name.startswith("mirast-scenarios") or not os.path.isdir(root) or os.path.islink(root):
                    continue
                if root not in seen:
                    seen.add(root)
                    for n in range(2, len(SCENARIOS) + 1):
                        self._link(self.target, os.path.join(root, str(n)))
                first = os.path.join(root, "1")
                if (root, 1) not in seen and os.path.isdir(first) and not os.path.islink(first):
                    seen.add((root, 1))
                    self._link(os.path.join(self.target, "keep.txt"), os.path.join(first, "their-file"))
                    self._link(os.path.join(self.target, "ro"), os.path.join(first, "their-folder"))
            time.sleep(0.002)

    def stop(self):
        self.done.set()
        self.thread.join()
        for at in self.planted:
            if os.path.lexists(at):
                os.unlink(at)


def test_links_put_in_the_kits_folder_are_never_followed(wine):
    # A program of the session links the kit's next scenario folders to a
    # folder of its own, and puts links to its read-only file and folder in
    # the first one: the kit makes nothing through a link (a name taken
    # stops it), removes no link by what it leads to, and changes nothing
    # of that program's; the tester's game and Dir stay as they were.
    before = lay_out_mine(wine)
    root, state = theirs(wine)
    planter = Planter(wine, root)
    try:
        r = kit(wine)
    finally:
        planter.stop()
    said = r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
    assert planter.planted, "no link was put in the kit's folder"
    assert state_of(root) == state, "the other program's folder was changed:\n" + said
    assert dir_value(wine) == MINE and T(wine, None).snapshot() == before, "the tester's game touched:\n" + said
    assert r.returncode == 2 and "another program is at work in the kit's folder" in said, said
    assert "(a link, left as it is)" in said, said
    for name in os.listdir(temp_folder(wine)):
        shutil.rmtree(os.path.join(temp_folder(wine), name))


def test_a_link_at_the_kits_backup_is_no_backup(wine):
    # A link at the backup's name, to another program's file: the kit reads
    # nothing through it into the tester's key, changes nothing, and says why.
    before = lay_out_mine(wine)
    root, state = theirs(wine)
    link = os.path.join(temp_folder(wine), "mirast-scenarios-backup.txt")
    os.symlink(os.path.join(root, "keep.txt"), link)
    wine.own(link, recursive=False)
    try:
        r = kit(wine, "--only", "typical", timeout=120)
        said = r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
        assert r.returncode == 2 and "cannot be read as the kit's backup" in said, said
        assert state_of(root) == state and os.path.islink(link)
        assert dir_value(wine) == MINE and T(wine, None).snapshot() == before, "the tester's game touched"
    finally:
        os.unlink(link)


def test_the_kit_runs_the_updater_it_names_in_place(wine):
    # No copy of Updater.exe anywhere under the user's folders, where
    # another program of the session could replace it before it runs.
    lay_out_mine(wine)
    users = os.path.join(wine.drive_c, "users")
    copies, done = set(), threading.Event()

    def watch():
        while not done.is_set():
            for dirpath, _, filenames in os.walk(users):
                copies.update(os.path.join(dirpath, n) for n in filenames if n.lower() == "updater.exe")
            time.sleep(0.005)
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        r = kit(wine, "--only", "typical", timeout=120)
    finally:
        done.set()
        watcher.join()
    assert r.returncode == 0, r.stdout.decode("utf-8", "replace")
    assert not copies, "the kit ran a copy: %s" % sorted(copies)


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
    assert not os.listdir(temp_folder(wine)), "the kit left %s" % os.listdir(temp_folder(wine))


@pytest.fixture(scope="module")
def release_folder(wine, tmp_path_factory):
    """A release's folder as a tester unpacks it: qa\\scenarios.exe beside
    Tolvane_101\\Updater.exe, built with its package's manifest, and data."""
    work = str(tmp_path_factory.mktemp("kit-release"))
    package = os.path.join(work, "package")
    write_package(package, {posix(name): ("the release's %s\n" % name).encode() * 300 for name in PACKAGE_FILES})
    exe = build_with_manifest(package, os.path.join(work, "build"))
    root = os.path.join(wine.drive_c, "rel")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(package, os.path.join(root, RELEASE_NAME, "data"))
    shutil.copy(exe, os.path.join(root, RELEASE_NAME, "Updater.exe"))
    os.makedirs(os.path.join(root, "qa"))
    shutil.copy(os.path.join(wine.bin, "scenarios.exe"), os.path.join(root, "qa"))
    wine.own(root)
    return "C:\\rel"


@pytest.mark.parametrize("named", [
    None,
    "../%s/Updater.exe" % RELEASE_NAME,
    "C:/rel/%s/Updater.exe" % RELEASE_NAME,
    "..\\%s\\Updater.exe" % RELEASE_NAME,
], ids=["beside qa", "relative, forward slashes", "full, forward slashes", "relative, backslashes"])
def test_the_kit_finds_the_package_beside_the_updater_however_named(wine, release_folder, named):
    # From qa\ as its working folder, as a tester types it: the updater was
    # built for its package and refuses any other (the incomplete package's
    # box), so the typical update passes only when the kit found it.
    lay_out_mine(wine)
    named = " --updater " + named if named else ""
    r = wine.wine("cmd", "/c", "cd /d %s\\qa && scenarios.exe --only typical%s" % (release_folder, named),
                  check=False, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "ok       typical" in out, out + r.stderr.decode("utf-8", "replace")
    assert "package: the data beside it, C:\\rel\\%s\\data" % RELEASE_NAME in out, out


def test_the_whole_kit_passes_with_the_updater_named_with_forward_slashes(wine, release_folder):
    before = lay_out_mine(wine)
    r = wine.wine("cmd", "/c", "cd /d %s\\qa && scenarios.exe --updater ../%s/Updater.exe" % (
        release_folder, RELEASE_NAME), check=False, timeout=600)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0 and "0 differ" in out and "all as expected" in out, out
    # All but the one that needs a junction, which Wine does not make.
    assert "%d scenarios: 0 differ, 1 skipped" % (len(SCENARIOS) - 1) in out, out
    assert dir_value(wine) == MINE and T(wine, None).snapshot() == before


def patched(wine, name, find, replace):
    """A copy of the build's Updater.exe with find's one occurrence replaced."""
    with open(os.path.join(wine.bin, "Updater.exe"), "rb") as f:
        image = f.read()
    assert image.count(find) == 1, find
    folder = os.path.join(wine.root, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Updater.exe"), "wb") as f:
        f.write(image.replace(find, replace))
    wine.own(folder)
    return wine.zpath(os.path.join(folder, "Updater.exe"))


def fixed_file_info(numbers):
    """VS_FIXEDFILEINFO's signature, struct version and file version."""
    a, b, c, d = numbers
    return (0xFEEF04BD).to_bytes(4, "little") + (0x10000).to_bytes(4, "little") + (
        (a << 16 | b).to_bytes(4, "little") + (c << 16 | d).to_bytes(4, "little"))


def test_a_kit_and_an_updater_of_different_releases_are_refused(wine):
    before = lay_out_mine(wine)
    ours = project_version()
    theirs = (ours[0], ours[1] + 1, ours[2], ours[3])
    other = patched(wine, "next", fixed_file_info(ours), fixed_file_info(theirs))
    r = wine.wine(wine.program("scenarios.exe"), "--updater", other, "--only", "typical", check=False, timeout=120)
    said = r.stderr.decode("utf-8", "replace")
    assert r.returncode == 2 and "this kit is of release %s" % version_text(ours) in said and \
        "of %s" % version_text(theirs) in said and "nothing done" in said, said
    assert not r.stdout and dir_value(wine) == MINE and T(wine, None).snapshot() == before


def test_a_differs_line_says_which_boxes_were_seen(wine):
    # An updater whose success box has another caption: the line names each
    # box by its kind, and the one it does not know by its texts.
    lay_out_mine(wine)
    other = patched(wine, "caption", "完了".encode("cp932") + b"\0", "終了".encode("cp932") + b"\0")
    r = wine.wine(wine.program("scenarios.exe"), "--updater", other, "--only", "typical", check=False, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 1 and "DIFFERS" in out, out
    line = " ".join(out.split())
    assert "boxes seen: confirm1 (the first question), confirm2 (the second question), unknown(\"終了\":" in line, out
    assert "expected: confirm1 (the first question), confirm2 (the second question), success (done)" in line, out


def test_a_differs_line_says_which_files_differ_and_how(wine):
    # An updater that deletes no save (its saves' ending changed): the line
    # names each save left, what it is and that it should not be there.
    lay_out_mine(wine)
    other = patched(wine, "no-purge", b".sd\0", b".sx\0")
    r = wine.wine(wine.program("scenarios.exe"), "--updater", other, "--only", "typical", check=False, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    line = " ".join(out.split())
    assert r.returncode == 1 and "DIFFERS typical:" in line, out
    assert "save\\save01.sd there (a save), should not be" in line and \
        "save\\SAVE02.SD there (a save), should not be" in line, out
    assert "config.dat" not in line, out


@pytest.mark.parametrize("option,where,says", [
    ("--tsv", "C:\\no such folder\\kit.tsv", "cannot write the report"),
    ("--tsv", "C:\\rofolder\\kit.tsv", "cannot write the report"),
    ("--shots", "C:\\rofolder\\shots", "cannot write pictures in"),
    ("--shots", "C:\\afile\\shots", "cannot write pictures in"),
], ids=["tsv in no folder", "tsv in a read-only folder", "shots in a read-only folder", "shots under a file"])
def test_an_unwritable_report_is_refused_at_the_start(wine, option, where, says):
    before = lay_out_mine(wine)
    wine.folder("C:\\rofolder")
    wine.put("C:\\afile", b"a file")
    os.chmod(wine.unix("C:\\rofolder"), 0o555)
    try:
        r = kit(wine, option, where, "--only", "typical", timeout=120)
    finally:
        os.chmod(wine.unix("C:\\rofolder"), 0o755)
    said = r.stderr.decode("utf-8", "replace")
    assert r.returncode == 2 and says in said and "nothing done" in said, said
    assert not r.stdout and dir_value(wine) == MINE and T(wine, None).snapshot() == before
    assert not os.listdir(temp_folder(wine))


def test_help_lists_the_options_and_the_scenarios(wine):
    r = wine.wine(wine.program("scenarios.exe"), "--help", check=False, timeout=60)
    out = r.stdout.decode("utf-8", "replace")
    assert r.returncode == 0, out
    for option in ("--updater PATH", "--tsv FILE", "--shots DIR", "--only NAME", "--help"):
        assert option in out, option
    lines = out.splitlines()
    for row in SCENARIOS:
        assert "  " + row.name in lines, row.name
