#!/usr/bin/env python3
"""End-to-end suite: the real Updater.exe under Wine.

Each test lays out the registry value, an installation, a package and any
competing processes, runs the updater under the box driver, and checks the
exact boxes (caption and text bytes, buttons, icon, no owner), the exit code
0 and the files afterwards. Each starts from a clean slate, so their order
does not matter; each worker has a Wine machine of its own.

    PYTHONPATH=scripts pytest-3 -n 4 e2e/e2e_test.py [--win32 build/win32] [--out build/e2e] [-k NAME]
"""
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
from typing import Callable, NamedTuple, Optional

import pytest

from pylib.checks import check
from pylib.scenario import INSTALL, NEW, OLD, PACKAGE, SAVES, T, skip_here
from pylib.boxes import name_of
from pylib.kit_table import MANY_SAVES, SAVES_LEFT, SCENARIOS
from pylib.layout import PACKAGE_FILES, TEMPORARIES, build_with_manifest
from pylib.volumes import small_volume
from pylib.watch import IN_CREATE, IN_MODIFY, IN_MOVED_FROM, Watcher
from pylib.wine import REG_BINARY, REG_DWORD, REG_SZ, Wine, cp932, reg_sz as sz, running


class Release:
    """Updater.exe as a release is built, with a package of its own: the
    scenarios that change the package during a run need the updater to
    know its bytes. Built in the background while the Wine machine starts."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="mirast-e2e-release-")
        block = os.urandom(1 << 20)
        # An archive whose copy takes a while.
        self.files = dict(zip(PACKAGE_FILES, (b"[Tolvane]\r\nversion=1.01\r\n", block * 24,
                                              os.urandom(1 << 18))))
        package = os.path.join(self.work, "package")
        for name, data in self.files.items():
            path = os.path.join(package, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.exe = None
        self.error = None
        self.thread = threading.Thread(target=self._build, args=(package,), daemon=True)
        self.thread.start()

    def _build(self, package):
        try:
            self.exe = build_with_manifest(package, os.path.join(self.work, "build"))
        except Exception as e:
            self.error = e

    def wait(self):
        self.thread.join()
        if self.error:
            raise self.error
        return self.exe

    def remove(self):
        self.thread.join()
        shutil.rmtree(self.work, ignore_errors=True)


@pytest.fixture(scope="session")
def release():
    release = Release()
    yield release
    release.remove()


@pytest.fixture(scope="session")
def wine(pytestconfig):
    # A timeout or ^C still ends Wine and the display (through the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with running(pytestconfig.getoption("win32"), programs=("e2e/Updater-before-vista.exe",)) as wine:
        yield wine


@pytest.fixture(scope="session")
def wine_of_another_language(pytestconfig):
    """A Wine machine whose system code page is not 932 (C.UTF-8), as most
    players outside Japan run it."""
    with running(pytestconfig.getoption("win32"), lang="C.UTF-8") as wine:
        yield wine


@pytest.fixture
def t(wine, release, pytestconfig):
    out = os.path.abspath(pytestconfig.getoption("out"))
    os.makedirs(out, exist_ok=True)
    t = T(wine, out, release)
    t.reset()
    return t


GAME = cp932("c::games:tolvane:tolvane.exe")
OTHER_GAME = cp932("c::games:other:tolvane.exe")
# Another program's folder, which the player's session can write.
OTHER = "C:\\Games\\other"


def entries(t, winpath):
    """Every entry under a folder of the machine as the scenarios judge it:
    a link as where it leads, a file as its bytes and whether it can be
    written, a folder as itself."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(t.wine.unix(winpath)):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            if os.path.islink(p):
                state[p] = ("link", os.readlink(p))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    state[p] = (f.read(), bool(os.stat(p).st_mode & 0o200))
            else:
                state[p] = "folder"
    return state


def is_save(t, path):
    return os.path.dirname(path) == t.wine.unix(INSTALL + "save") and path.lower().endswith(".sd") \
        and len(os.path.basename(path)) > 3


# The first row of the kit's table to show each box takes its picture,
# build/e2e/BOX.png.
PICTURED = {box: row.name for row in reversed(SCENARIOS) for box in row.boxes}


class Laid(NamedTuple):
    program: Optional[str]  # None: the suite's own Updater.exe
    cwd: str
    during: Optional[tuple[int, Callable[[], None]]]
    holds: list  # what to let go of after the run


def lay_out_row(t, row, package):
    """A row's installation, package and competitors, as the kit lays them out."""
    program = t.release_program() if row.needs_release else None
    t.install(saves=SAVES + ("config.dat",))
    if not row.needs_release:
        t.package(skip=("data\\" + PACKAGE_FILES[-1],) if row.setup == "kPackageShort" else ())
    t.wine.put(OTHER + "\\save\\theirs.sd", b"their save")
    cwd, during, holds = PACKAGE, None, []
    if row.setup == "kNoKey":
        t.wine.set_game_key(None)
    elif row.setup == "kNoValue":
        t.wine.set_game_key([("Other", REG_SZ, sz(INSTALL))])
    elif row.setup == "kNoIni":
        os.unlink(t.wine.unix(INSTALL + "inst.ini"))
    elif row.setup == "kReadOnlyTarget":
        os.chmod(t.wine.unix(INSTALL + "inst.ini"), 0o444)  # Wine shows this as the read-only attribute
    elif row.setup == "kNoData":
        # Updater.exe with its package beside it, started from another folder.
        with open(os.path.join(t.wine.bin, "Updater.exe"), "rb") as f:
            t.wine.put(PACKAGE + "\\Updater.exe", f.read())
        program, cwd = PACKAGE + "\\Updater.exe", "C:\\Games\\elsewhere"
        t.wine.folder(cwd)
    elif row.setup in ("kHeldForGood", "kHeldForAMoment"):
        holds.append(t.wine.hold("file-read", t.wine.zpath(t.wine.unix(INSTALL + "inst.ini"))))
        if row.setup == "kHeldForAMoment":
            during = (1, lambda: threading.Timer(2.0, holds[0]).start())
    elif row.setup == "kGameRuns":
        holds += [t.wine.hold("mutex", GAME), t.wine.hold("window", GAME)]
    elif row.setup == "kLinksAtTemporaries":
        for i, temporary in enumerate(TEMPORARIES):
            victim = OTHER + "\\victim%d" % i
            t.wine.put(victim, b"the other program's own %d" % i)
            if i == 1:
                os.chmod(t.wine.unix(victim), 0o444)
            os.link(t.wine.unix(victim), t.wine.unix(INSTALL + temporary))
    elif row.setup == "kSaveALink":
        shutil.move(t.wine.unix(INSTALL + "save"), t.wine.unix(OTHER + "\\moved"))
        os.symlink(t.wine.unix(OTHER + "\\moved"), t.wine.unix(INSTALL + "save"))
        t.wine.own(t.wine.unix(INSTALL + "save"), recursive=False)
    elif row.setup == "kDamaged":
        data = bytearray(package["pac\\bn.mra"])
        data[len(data) // 2] ^= 1
        t.wine.put(PACKAGE + "\\data\\pac\\bn.mra", bytes(data))
    elif row.setup == "kCutShort":
        t.wine.put(PACKAGE + "\\data\\pac\\bn.mra", package["pac\\bn.mra"][:-1])
    elif row.setup == "kSwapped":
        bn = t.wine.unix(PACKAGE + "\\data\\pac\\bn.mra")

        def swap():
            with open(bn + ".new", "wb") as f:
                f.write(package["pac\\bn.mra"].translate(bytes(range(255, -1, -1))))
            os.rename(bn + ".new", bn)
        during = (1, swap)
    elif row.setup == "kManySaves":
        for i in range(MANY_SAVES - len(SAVES)):  # beside the plain installation's own
            open(t.wine.unix(INSTALL + "save\\s%05d.sd" % i), "wb").close()
        t.wine.own(t.wine.unix(INSTALL + "save"))
    else:
        assert row.setup in ("kPlain", "kPackageShort"), "a Setup this suite does not know: %s" % row.setup
    return Laid(program, cwd, during, holds)


@pytest.mark.parametrize("row", SCENARIOS, ids=[row.name for row in SCENARIOS])
def test_a_scenario_of_the_kit(t, row):
    # The QA kit's own table, under Wine: each row's installation laid out
    # as the kit lays it out, its questions answered, its boxes seen, and
    # the disk afterwards what the row's outcome says, down to every entry
    # of the installation and of another program's folder beside it.
    package = t.release.files if row.needs_release else NEW
    laid = lay_out_row(t, row, package)
    before, other_before, package_before = entries(t, INSTALL), entries(t, OTHER), entries(t, PACKAGE)
    pictured = [(i + 1, box) for i, box in enumerate(row.boxes) if PICTURED[box] == row.name]
    shots = t.shots(row.name) if pictured else None
    try:
        t.run(cwd=laid.cwd, answers=row.answers, expect=row.boxes, program=laid.program, shots=shots,
              during=laid.during)
    finally:
        for release in laid.holds:
            release()
    if shots:
        t.shot(row.name, pictured)

    should = dict(before)
    for i, name in enumerate(PACKAGE_FILES):
        if row.outcome == "kUpdated" or (row.outcome == "kAllButIni" and i != 0):
            should[t.wine.unix(INSTALL + name)] = (package[name], True)
    if row.outcome != "kUnchanged":
        should = {p: e for p, e in should.items() if not is_save(t, p)}
    after = entries(t, INSTALL)
    if row.setup == "kManySaves":
        # The purge lists at most SAVE_LIST_CAPACITY saves a run: of
        # MANY_SAVES, SAVES_LEFT stay, whichever the folder lists last.
        left = [p for p in after if is_save(t, p)]
        check(len(left) == SAVES_LEFT, "%d saves left, not %d" % (len(left), SAVES_LEFT))
        after = {p: e for p, e in after.items() if p not in left}
    differs = sorted(p for p in set(after) | set(should) if after.get(p) != should.get(p))
    check(differs == [], "not as the outcome %s says: %s" % (row.outcome, differs[:10]))
    check(entries(t, OTHER) == other_before, "another program's folder changed")
    if row.setup != "kSwapped":
        check(entries(t, PACKAGE) == package_before, "the package changed")


@pytest.mark.parametrize("boxes", [["confirm1", "confirm2", "success"], ["error1"]],
                         ids=["the questions and the report", "an error"])
def test_the_boxes_read_alike_on_a_system_of_another_language(wine_of_another_language, release, pytestconfig,
                                                              boxes):
    # The system's code page is not 932 there: each box, converted from
    # code page 932 and shown as UTF-16, reads as on a Japanese system,
    # never as mojibake; the pictures beside the others', "-C.UTF-8".
    t = T(wine_of_another_language, os.path.abspath(pytestconfig.getoption("out")), release)
    t.reset()
    chcp = t.wine.wine("cmd", "/c", "chcp", check=False).stdout.decode("ascii", "replace")
    check("932" not in chcp, "the machine's code page is 932: %s" % chcp.strip())
    if boxes[0] != "error1":
        t.install()
    t.package()
    shots = t.shots("other-language")
    t.run(answers="YY", expect=boxes, shots=shots)
    t.shot("other-language", [(i + 1, name + "-C.UTF-8") for i, name in enumerate(boxes)])
    if boxes[-1] == "success":
        t.updated()


@pytest.mark.parametrize("what,value,remove,box", [
        ("Dir longer than 261 bytes", [("Dir", REG_SZ, sz("C:\\" + "a" * 300 + "\\"))], None, "error2"),
        ("no trailing separator", [("Dir", REG_SZ, sz(INSTALL[:-1]))], None, "error3"),
        ("one byte", [("Dir", REG_SZ, sz("C"))], None, "error3"),
        ("pac missing", None, "pac\\bn.mra", "error3"),
        ("Dir names a file", [("Dir", REG_SZ, sz(INSTALL + "inst.ini"))], None, "error3"),
        ("Dir too long for pac\\update1.mra", [("Dir", REG_SZ, sz("C:\\" + "b" * 242 + "\\"))], None,
         "error3"),
        ("number value", [("Dir", REG_DWORD, b"\x05\x00\x00\x00")], None, "error3"),
])
def test_installation_errors(t, what, value, remove, box):
    t.install(value=value)
    if remove:
        os.unlink(t.wine.unix(INSTALL + remove))
        if remove.startswith("pac"):
            os.rmdir(t.wine.unix(INSTALL + "pac"))
    t.package()
    before = t.snapshot()
    t.run(answers="YY", expect=[box])
    check(t.snapshot() == before, "files changed")


@pytest.mark.parametrize("what,value", [
    ("binary value of cp932 bytes", [("Dir", REG_BINARY, cp932(INSTALL))]),
    ("string without terminator", [("Dir", REG_SZ, INSTALL.encode("utf-16-le"))]),
    ("upper-case folder", [("Dir", REG_SZ, sz(INSTALL.upper()))]),
])
def test_values_that_still_name_the_folder(t, what, value):
    t.install(value=value)
    t.package()
    t.run(answers="NN", expect=["confirm1", "cancel"])


def test_empty_dir_means_the_current_folder(t):
    # Dir "" makes inst.ini and pac relative: they are looked up beside data.
    t.install(folder=PACKAGE + "\\", value=[("Dir", REG_SZ, sz(""))])
    t.package()
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    t.updated(folder=PACKAGE + "\\")


@pytest.mark.parametrize("what,holds,boxes", [
    ("mutex only", [("mutex", GAME)], ["confirm1", "cancel"]),
    ("window only", [("window", GAME)], ["confirm1", "cancel"]),
    ("name held by an event", [("event", GAME)], ["running"]),
    ("other game's name", [("mutex", OTHER_GAME), ("window", OTHER_GAME)], ["confirm1", "cancel"]),
])
def test_game_running(t, what, holds, boxes):
    t.install()
    t.package()
    before = t.snapshot()
    releases = [t.wine.hold(mode, arg) for mode, arg in holds]
    try:
        t.run(answers="N", expect=boxes)
    finally:
        for release in releases:
            release()
    check(t.snapshot() == before, "files changed")


def test_archive_held_or_missing(t):
    t.install()
    t.package()
    before = t.snapshot()
    release = t.wine.hold("file", t.wine.zpath(t.wine.unix(INSTALL + "pac\\bn.mra")))
    try:
        t.run(answers="YY", expect=["locked"])
    finally:
        release()
    check(t.snapshot() == before, "files changed")
    os.unlink(t.wine.unix(INSTALL + "pac\\bn.mra"))
    t.run(answers="YY", expect=["locked"])


def test_no_room_beside_the_old_archive(t):
    # The installation on a small volume of its own, nearly full: the new
    # bn.mra fits neither beside the old one nor in its place.
    small = t.wine.unix("C:\\small")
    with small_volume(small, 8 << 10) as mounted:
        if not mounted:
            skip_here("mounting a small file system is not permitted here")
        folder = "C:\\small\\Tolvane\\"
        old_bn, new_bn = os.urandom(3 << 20), os.urandom(4 << 20)
        t.install(folder=folder)
        t.wine.put(folder + "pac\\bn.mra", old_bn)
        t.package()
        t.wine.put(PACKAGE + "\\data\\pac\\bn.mra", new_bn)
        st = os.statvfs(small)
        with open(os.path.join(small, "filler"), "wb") as f:
            f.write(b"\0" * (st.f_bavail * st.f_frsize - (512 << 10)))
        t.run(answers="YY", expect=["confirm1", "confirm2", "copyfail"])
        check(t.read(folder + "pac\\bn.mra") == old_bn, "old bn.mra not kept whole")
        check(t.read(folder + "inst.ini") == NEW["inst.ini"], "inst.ini not replaced")
        check(t.read(folder + "pac\\update1.mra") == NEW["pac\\update1.mra"], "update1.mra not made")
        check(t.temporaries(folder) == [], "temporaries left: %s" % t.temporaries(folder))

        os.unlink(os.path.join(small, "filler"))  # the player makes room and runs it again
        t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
        check(t.read(folder + "pac\\bn.mra") == new_bn, "new bn.mra not whole")
        check(t.temporaries(folder) == [], "temporaries left: %s" % t.temporaries(folder))


def test_second_updater_while_a_box_is_up(t):
    t.install()
    t.package()
    r = t.run(answers="YY", second_at=1, expect=["confirm1", "confirm2", "success"])
    check(r.second == ("0", 0), "second copy ended %s" % (r.second,))
    t.updated()


def test_shift_jis_folder_with_0x5c(t):
    folder = "C:\\\u30bd\u8868\\"  # ソ表: both second bytes are 0x5C in cp932
    check(b"\x5c" in cp932("\u30bd\u8868")[1::2], "fixture lost its 0x5C")
    t.install(folder=folder)
    t.package()
    name = cp932("c::\u30bd\u8868:tolvane.exe")
    releases = [t.wine.hold("mutex", name), t.wine.hold("window", name)]
    try:
        t.run(answers="YY", expect=["running"])
    finally:
        for release in releases:
            release()
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    t.updated(folder=folder)
    check(t.listing(folder + "save") == [], "saves left")


def test_save_folder_cases(t):
    names = ["save01.sd", "SAVE02.SD", "config.dat", ".sd", "save01.sdx", "save01.sd.bak"]
    t.install(saves=names)
    t.wine.put(INSTALL + "save\\x.sd\\inner.sd", b"inner")
    t.wine.put(INSTALL + "save\\old\\save09.sd", b"deep")
    t.package()
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    left = t.listing(INSTALL + "save")
    check(left == sorted(["config.dat", "old", "save01.sd.bak", "save01.sdx", "x.sd"]), "left: %s" % left)
    check(t.read(INSTALL + "save\\x.sd\\inner.sd") == b"inner", "subfolder touched")
    check(t.read(INSTALL + "save\\old\\save09.sd") == b"deep", "subfolder touched")


def test_missing_save_folder(t):
    t.install(saves=())
    t.package()
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    t.updated()


def test_package_file_that_is_a_folder(t):
    t.install()
    t.package(skip=("data\\inst.ini",))
    t.wine.folder(PACKAGE + "\\data\\inst.ini")
    t.run(answers="YY", expect=["confirm1", "confirm2", "copyfail"])
    check(t.read(INSTALL + "inst.ini") == b"old ini", "inst.ini replaced")


def relayed(stderr):
    """The calls Wine's relay trace shows the updater's thread make (the one
    that makes the guard mutex), in order: each the call's name, its
    arguments and its result; and each file opened, as Wine's file trace
    names it."""
    calls, under_way = [], {}  # the calls under way, innermost last, by thread
    for line in stderr.decode("latin-1").splitlines():
        thread = line.split(":", 1)[0]
        if ":trace:file:NtCreateFile handle=" in line:
            fields = dict(f.split("=", 1) for f in line.split("NtCreateFile ", 1)[1].split() if "=" in f)
            calls.append(("open", fields["name"], fields, None, thread))
            continue
        for dll in ("KERNEL32", "KERNELBASE", "ntdll"):
            stack = under_way.setdefault(thread, [])
            if ":Call %s." % dll in line:
                name = line.split(":Call %s." % dll, 1)[1].split("(", 1)[0]
                stack.append((name, line.split("(", 1)[1].rsplit(") ret=", 1)[0]))
            elif stack and ":Ret  %s.%s(" % (dll, stack[-1][0]) in line:
                name, args = stack.pop()
                calls.append(("call", name, args.split(","), line.split("retval=", 1)[1].split()[0], thread))
    updater = next(c[4] for c in calls if c[1] == "CreateMutexA")
    return [c[:4] for c in calls if c[4] == updater]


@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_each_file_staged_and_switched_through_its_own_handle(t, program):
    # A power cut cannot be staged here; Wine's call and file traces show
    # instead that only the installation's folder and the current one are
    # opened by their paths, that each temporary is made new (FILE_CREATE,
    # never following a link) as a name in its held folder, that every
    # write and flush goes through its handle before the first name
    # switches, that each switch renames that very handle to a name in its
    # held folder, that no file is copied, moved, changed or deleted by
    # name, and that the saves are deleted through handles too. The same
    # before Vista: NT's calls are there since NT 4. A leftover at a
    # temporary's name is cleared on the way.
    t.install()
    t.package()
    t.wine.put(INSTALL + TEMPORARIES[0], b"half")
    r = t.run(answers="YY", expect=["confirm1", "confirm2", "success"], program=t.wine.program(program),
              extra_env={"WINEDEBUG": "+relay,+file"})
    calls = relayed(r.stderr)
    by_name = [c for c in calls if c[0] == "call" and re.match(
        r"(CopyFile|MoveFile|SetFileAttributes|DeleteFile|RemoveDirectory|CreateFile|FindFirstFile)", c[1])]
    check([c[1:3] for c in by_name] == [("CreateFileA", c[2]) for c in by_name]
          and [c[2][0].split('"')[1].replace("\\\\", "\\") for c in by_name] == [INSTALL, "."],
          "by name: %s" % [c[1:3] for c in by_name])
    made = [c for c in calls if c[0] == "open" and c[2]["disp"] == "2"]
    check([c[1] for c in made] == ['L"%s"' % n.split("\\")[-1] for n in TEMPORARIES]
          and all(c[2]["root"] != "(nil)" and int(c[2]["options"], 16) & 0x00200000 for c in made),
          "made new: %s" % made)
    sets = [(c[2][0], int(c[2][4], 16), c[3] == "00000000") for c in calls
            if c[0] == "call" and c[1] == "NtSetInformationFile"]
    renames = [i for i, c in enumerate(calls) if c[0] == "call" and c[1] == "NtSetInformationFile"
               and int(c[2][4], 16) == 10]
    handles = [calls[i][2][0] for i in renames]
    check(len(set(handles)) == len(TEMPORARIES) and all(calls[i][3] == "00000000" for i in renames),
          "renames %s" % [calls[i] for i in renames])
    for h in handles:
        writes = [i for i, c in enumerate(calls) if c[0] == "call" and c[1] == "WriteFile" and c[2][0] == h]
        flushes = [i for i, c in enumerate(calls) if c[0] == "call" and c[1] == "FlushFileBuffers" and c[2][0] == h]
        check(writes and len(flushes) == 1 and all(calls[i][3] == "00000001" for i in writes + flushes)
              and max(writes) < flushes[0] < renames[0], "handle %s: writes %s, flush %s" % (h, writes, flushes))
    deletes = [s for s in sets if s[1] == 13]
    check(len(deletes) == len(SAVES) + 1 and all(d[2] for d in deletes), "deleted through handles: %s" % deletes)
    t.updated()
    check(t.listing(INSTALL + "save") == [], "saves left")
    check(t.temporaries() == [], "temporaries left: %s" % t.temporaries())


def questions_then(t, program, watcher):
    """The release run while watcher makes its change: the change made, both
    questions, then one box, whose name it gives."""
    with watcher:
        r = t.wine.drive(PACKAGE, answers="YY", program=program)
    t.report = r
    names = [name_of(b) for b in r.boxes]
    check(watcher.fired(), "the swap never happened")
    check(r.exit == 0 and names[:2] == ["confirm1", "confirm2"] and len(names) == 3,
          "boxes %s, exit %s" % (names, r.exit))
    return names[2]


@pytest.mark.parametrize("kind", ["file", "link"])
@pytest.mark.parametrize("what,trigger,event", [
    ("made", TEMPORARIES[1], IN_CREATE),
    ("being written", TEMPORARIES[1], IN_MODIFY),
    ("whole", TEMPORARIES[2], IN_CREATE),
    ("as the first name switches", TEMPORARIES[0], IN_MOVED_FROM),
])
def test_staged_file_swapped_from_linux(t, kind, what, trigger, event):
    # A Linux program of the player's ignores Windows' sharing: it swaps the
    # staged bn.mra for its own file, or for a link to the player's read-only
    # file, right after the temporary is made, while it is written, once it
    # is whole and flushed, and as the first name switches. Never a success
    # box over bytes that were not checked; the player's file keeps its
    # place, its bytes and its read-only mode.
    victim = "C:\\dl\\victim.txt"
    t.install()
    program = t.release_program()
    t.wine.put(victim, b"the player's own")
    os.chmod(t.wine.unix(victim), 0o444)
    staged = t.wine.unix(INSTALL + TEMPORARIES[1])

    def swap():
        side = staged + ".swap"
        if kind == "file":
            with open(side, "wb") as f:
                f.write(b"someone else's")
        else:
            os.symlink(t.wine.unix(victim), side)
        os.rename(side, staged)
        watcher.note("swapped")
    watcher = Watcher()
    folder = os.path.dirname(t.wine.unix(INSTALL + trigger))
    watcher.add(folder)
    if folder != os.path.dirname(staged):
        watcher.add(os.path.dirname(staged))
    watcher.when(folder, os.path.basename(t.wine.unix(INSTALL + trigger)), event, swap)
    last = questions_then(t, program, watcher)
    check(last in ("success", "copyfail"), "box %s" % last)
    if last == "success":
        for n, data in t.release.files.items():
            check(t.read(INSTALL + n) == data, "%s is not the release's" % n)
    check(t.read(victim) == b"the player's own" and mode(t, victim) == 0o444, "the player's file was touched")
    check(not os.path.islink(t.wine.unix(INSTALL + "pac\\bn.mra")), "bn.mra is a link")


@pytest.mark.parametrize("share", ["none", "read", "all"])
@pytest.mark.parametrize("after_name,when", [(TEMPORARIES[1], "made"), (TEMPORARIES[2], "whole")])
def test_scanner_opening_a_staged_file(t, after_name, when, share):
    # A scanner opens the staged bn.mra as soon as it is made, or once it is
    # whole and flushed, in each share mode, and keeps it 2.5 s: Windows'
    # sharing refuses it unless it shares everything, and then it stands in
    # the way of nothing. The release's package goes in each time.
    t.install()
    program = t.release_program()
    result = t.wine.scanner(INSTALL + TEMPORARIES[1], share, INSTALL + after_name, 2500)
    try:
        r = t.wine.drive(PACKAGE, answers="YY", program=program)
    finally:
        took = result()
    t.report = r
    names = [name_of(b) for b in r.boxes]
    check(r.exit == 0 and names == ["confirm1", "confirm2", "success"], "boxes %s" % names)
    for n, data in t.release.files.items():
        check(t.read(INSTALL + n) == data, "%s is not the release's" % n)
    check(t.temporaries() == [], "temporaries left: %s" % t.temporaries())
    check(took == (share == "all"), "the scanner sharing %s %s in" % (share, "got" if took else "did not get"))


def test_linked_save_is_left_with_its_file(t):
    # Under Wine a deletion by the link's name reaches its file: the purge
    # deletes through a handle to each save itself, so a save that is a
    # link stays, and so does the player's file it leads to.
    t.install()
    t.package()
    t.wine.put("C:\\dl\\notes.txt", b"the player's notes")
    link = t.wine.unix(INSTALL + "save\\backup.sd")
    os.symlink(t.wine.unix("C:\\dl\\notes.txt"), link)
    t.wine.own(link, recursive=False)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    check(t.read("C:\\dl\\notes.txt") == b"the player's notes", "the player's file was deleted")
    check(os.path.islink(link), "the link was taken away")
    check(t.listing(INSTALL + "save") == ["backup.sd"], "saves left: %s" % t.listing(INSTALL + "save"))
    t.updated()


GAMES = "C:\\Games\\"


@pytest.mark.parametrize("value,folder,fits", [
    (GAMES + "a" * 239 + "\\", GAMES + "a" * 239 + "\\", True),
    (GAMES + "b" * 240 + "\\", GAMES + "b" * 240 + "\\", False),
    (".\\" + "r" * 246 + "\\", PACKAGE + "\\" + "r" * 246 + "\\", True),
    (".\\" + "s" * 247 + "\\", PACKAGE + "\\" + "s" * 247 + "\\", False),
], ids=["249 bytes", "250 bytes", "relative 249", "relative 250"])
def test_install_folder_at_the_path_limit(t, value, folder, fits):
    # Only Dir itself is opened by its path; every file after it is one name
    # in a folder held, whatever the folder's depth. The longest Dir is the
    # one whose instance name (Dir and tolvane.exe) fits its 261 bytes: 249
    # bytes, whether it names the folder in full or relative to the current
    # one (C:\dl). One byte more is refused before anything changes.
    t.install(folder=folder, value=[("Dir", REG_SZ, sz(value))])
    t.package()
    before = t.snapshot()
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"] if fits else ["error3"])
    if fits:
        t.updated(folder=folder)
        check(t.listing(folder + "save") == [], "saves left")
        check(t.temporaries(folder) == [], "temporaries left")
    else:
        check(t.snapshot() == before, "files changed")


def test_before_vista_a_read_only_target_is_kept(t):
    program = t.wine.program("Updater-before-vista.exe")
    t.install()
    t.package()
    os.chmod(t.wine.unix(INSTALL + "inst.ini"), 0o444)
    t.run(answers="YY", expect=["confirm1", "confirm2", "copyfail"], program=program)
    check(t.read(INSTALL + "inst.ini") == b"old ini", "the read-only inst.ini was replaced")
    t.updated(files={k: v for k, v in NEW.items() if k != "inst.ini"})


def mode(t, winpath):
    return os.stat(t.wine.unix(winpath)).st_mode & 0o777


def test_read_only_package(t):
    # From a disc or a read-only share: the installed files are plain files,
    # so that the next run, or the next update, can replace them.
    t.install()
    t.package()
    for name in NEW:
        os.chmod(t.wine.unix(PACKAGE + "\\data\\" + name), 0o444)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    t.updated()
    for name in NEW:
        check(mode(t, INSTALL + name) & 0o200, "%s installed read-only" % name)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])


def test_killed_during_the_copy_from_a_read_only_package(t):
    # Killed while the big archive is copied: its temporary is left cut
    # short, a plain file whatever the package's mode; the next run clears
    # it and finishes.
    t.install()
    t.package()
    big = os.urandom(1 << 20) * 192
    t.wine.put(PACKAGE + "\\data\\pac\\bn.mra", big)
    for name in NEW:
        os.chmod(t.wine.unix(PACKAGE + "\\data\\" + name), 0o444)
    kill = os.path.join(t.wine.root, "kill-now")
    watcher = t.watcher(INSTALL + "pac")
    watcher.when(t.wine.unix(INSTALL + "pac"), TEMPORARIES[1].split("\\")[-1], IN_MODIFY,
                 lambda: open(kill, "wb").close())
    try:
        with watcher:
            r = t.wine.drive(PACKAGE, answers="YY", kill_when=kill, poll_ms=1)
    finally:
        if os.path.exists(kill):
            os.unlink(kill)
    t.report = r
    check(r.killed and [name_of(b) for b in r.boxes] == ["confirm1", "confirm2"],
          "not killed after the questions: %s" % r.lines)
    left = t.wine.unix(INSTALL + TEMPORARIES[1])
    check(os.path.exists(left) and 0 < os.path.getsize(left) < len(big),
          "the kill did not land during the copy of bn.mra")
    check(os.stat(left).st_mode & 0o200, "the temporary left is read-only")
    check(t.read(INSTALL + "pac\\bn.mra") == OLD["pac\\bn.mra"], "bn.mra not kept whole")
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    check(t.read(INSTALL + "pac\\bn.mra") == big, "bn.mra not replaced on the retry")
    check(t.temporaries() == [], "temporaries left: %s" % t.temporaries())
    check(mode(t, INSTALL + "pac\\bn.mra") & 0o200, "bn.mra installed read-only")


@pytest.mark.parametrize("what,trigger,name,how,must", [
    # what, the event that triggers the swap, the file swapped, how, what must happen
    ("after the second Yes, same size", (INSTALL, TEMPORARIES[0], IN_CREATE),
     "pac\\update1.mra", "replace", "incomplete"),
    ("after the second Yes, another size", (INSTALL, TEMPORARIES[0], IN_CREATE),
     "pac\\update1.mra", "grow", "incomplete"),
    ("while it is copied, overwritten in place", (INSTALL, TEMPORARIES[1], IN_CREATE),
     "pac\\bn.mra", "overwrite", None),
    ("while it is copied, replaced", (INSTALL, TEMPORARIES[1], IN_CREATE),
     "pac\\bn.mra", "replace", "success"),
    ("after the staged files are checked", (INSTALL, TEMPORARIES[0], IN_MOVED_FROM),
     "pac\\bn.mra", "overwrite", "success"),
])
def test_package_file_swapped_during_the_run(t, what, trigger, name, how, must):
    # Another process of the player's replaces a package file while the
    # release runs: either its staged copy holds the other bytes and the run
    # is refused with nothing changed, or it comes too late to matter. Never
    # a success box over bytes that are not the release's.
    folder, temporary, event = trigger
    t.install()
    program = t.release_program()
    before = t.snapshot()
    released = t.release.files[name]
    path = t.wine.unix(PACKAGE + "\\data\\" + name)

    def swap(size=len(released)):
        other = bytes(b ^ 0x5A for b in released[:4096]) * (size // 4096) + b"!" * (size % 4096)
        if how == "grow":
            other += b"more"
        if how == "overwrite":  # the same file, its bytes changed where they lie
            with open(path, "r+b") as f:
                f.write(other)
        else:  # a new file put in its place
            with open(path + ".new", "wb") as f:
                f.write(other)
            os.rename(path + ".new", path)
        watcher.note("swapped")
    at = os.path.dirname(t.wine.unix(folder + temporary))
    watcher = Watcher()
    watcher.add(at)
    watcher.when(at, os.path.basename(t.wine.unix(folder + temporary)), event, swap)
    last = questions_then(t, program, watcher)
    if must:
        check(last == must, "%s, expected %s" % (last, must))
    if last == "success":
        for n, data in t.release.files.items():
            check(t.read(INSTALL + n) == data, "%s is not the release's" % n)
    else:
        check(last == "incomplete", "box %s" % last)
        after = t.snapshot()
        changed = [p for p in set(before) | set(after) if before.get(p) != after.get(p)
                   and not p.startswith(t.wine.unix(PACKAGE))]
        check(changed == [], "changed %s" % changed)
    check(t.temporaries() == [], "temporaries left: %s" % t.temporaries())


@pytest.mark.parametrize("kind", ["symbolic", "folder"])
def test_planted_links_at_the_temporaries(t, kind):
    # A link at each temporary's name, to a file or a folder outside the
    # installation: never written through, never moved, never deleted;
    # those installation files keep their old content. (A hard link is a
    # row of the kit's table.)
    t.install()
    t.package()
    victims = []
    for i, temporary in enumerate(TEMPORARIES):
        victim = "C:\\dl\\victim%d" % i
        t.wine.put(victim + "\\inside.txt" if kind == "folder" else victim, b"the player's own %d" % i)
        if i == 1:
            os.chmod(t.wine.unix(victim), 0o555 if kind == "folder" else 0o444)
        link = t.wine.unix(INSTALL + temporary)
        os.symlink(t.wine.unix(victim), link)
        t.wine.own(link, recursive=False)
        if kind == "folder":
            victim += "\\inside.txt"
        victims.append((victim, t.read(victim), mode(t, victim)))
    t.run(answers="YY", expect=["confirm1", "confirm2", "copyfail"])
    for victim, data, old_mode in victims:
        check(t.read(victim) == data and mode(t, victim) == old_mode,
              "%s link: %s changed" % (kind, victim))
    check(t.read(INSTALL + "inst.ini") == OLD["inst.ini"]
          and t.read(INSTALL + "pac\\bn.mra") == OLD["pac\\bn.mra"],
          "%s links: an installation file replaced through a link" % kind)
    check(len(t.temporaries()) == 3, "%s links: a link was removed" % kind)


def lay_out_other(t):
    t.wine.put(OTHER + "\\inst.ini", b"their ini")
    t.wine.put(OTHER + "\\pac\\bn.mra", b"their bn")
    t.wine.put(OTHER + "\\save\\theirs.sd", b"their save")


def link_in_place(t, winpath, to):
    """What a program of the session can do to any folder it can write: the
    folder renamed away (to .old) and a link to another in its place, as a
    junction is on Windows."""
    real = t.wine.unix(winpath)
    os.rename(real, real + ".old")
    os.symlink(t.wine.unix(to), real)
    t.wine.own(real, recursive=False)


@pytest.mark.parametrize("what,folder,box", [
    ("pac", INSTALL + "pac", "error3"),
    ("data", PACKAGE + "\\data", "incomplete"), ("data\\pac", PACKAGE + "\\data\\pac", "incomplete"),
])
def test_links_below_the_installation_or_in_the_package_are_refused(t, what, folder, box):
    # A link where pac, data or data\pac stands, made before the run (save
    # is a row of the kit's table): never followed. The lookup, or the package check, refuses before
    # anything changes, and the folder it leads to keeps everything.
    t.install()
    t.package()
    lay_out_other(t)
    t.wine.put(folder + "\\theirs.sd", b"their save")  # in the folder the link will lead to
    real = t.wine.unix(folder)
    shutil.move(real, t.wine.unix(OTHER + "\\moved"))
    os.symlink(t.wine.unix(OTHER + "\\moved"), real)
    t.wine.own(real, recursive=False)
    before = entries(t, "C:\\Games")
    t.run(answers="YY", expect=[box])
    check(entries(t, "C:\\Games") == before, "%s a link: files changed" % what)


@pytest.mark.parametrize("what,folder,to,kept", [
    ("pac", INSTALL + "pac", OTHER + "\\pac",
     {INSTALL + "inst.ini": NEW["inst.ini"], INSTALL + "pac.old\\bn.mra": OLD["pac\\bn.mra"]}),
    ("the installation folder", INSTALL[:-1], OTHER, {INSTALL[:-1] + ".old\\" + n: d for n, d in OLD.items()}),
], ids=["pac", "the installation folder"])
@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_a_folder_swapped_for_a_link_while_the_player_reads(t, what, folder, to, kept, program):
    # While the first question is up, a program of the player's session
    # renames pac, or the installation folder itself, away and puts a link
    # to its own folder in its place. Nothing is made, replaced or deleted
    # there; the real installation keeps each file whole, old or new. The
    # same before Vista.
    t.install()
    t.package()
    lay_out_other(t)
    before = entries(t, OTHER)
    t.run(answers="YY", expect=["confirm1", "confirm2", "copyfail"], program=t.wine.program(program),
          during=(1, lambda: link_in_place(t, folder, to)))
    check(entries(t, OTHER) == before, "the other folder changed")
    for path, data in kept.items():
        check(t.read(path) == data, "%s is not what it should be" % path)


@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_the_save_folder_swapped_for_a_link_while_the_player_reads(t, program):
    # The saves' folder swapped: the copies go in, and the other folder's
    # saves are never taken for the player's.
    t.install()
    t.package()
    lay_out_other(t)
    before = entries(t, OTHER)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"], program=t.wine.program(program),
          during=(1, lambda: link_in_place(t, INSTALL + "save", OTHER + "\\save")))
    check(entries(t, OTHER) == before, "save swapped: the other folder changed")
    check(sorted(t.listing(INSTALL + "save.old")) == sorted(SAVES), "save swapped: the real saves changed")


@pytest.mark.parametrize("what", ["a link to another file", "a link to a device", "a file that keeps growing"])
def test_a_package_file_swapped_once_its_size_is_checked(t, what):
    # While the player reads the questions, a package file of the release
    # becomes a link to another program's file (which the elevated updater
    # could read), or to a device without end, or another program keeps
    # adding to it: never read past its recorded size, never copied into
    # the installation, the package refused with nothing changed.
    victim = "C:\\Games\\other\\secret.txt"
    t.install()
    program = t.release_program()
    t.wine.put(victim, b"someone else's " * 4096)
    os.chmod(t.wine.unix(victim), 0o444)
    before = t.snapshot()
    name = "pac\\update1.mra"
    path = t.wine.unix(PACKAGE + "\\data\\" + name)
    recorded = len(t.release.files[name])
    staged = t.wine.unix(INSTALL + TEMPORARIES[2])
    stop = threading.Event()
    biggest = [0]

    def grow():
        with open(path, "ab") as f:
            while not stop.is_set():
                f.write(b"x" * 65536)
                f.flush()
                if os.path.exists(staged):
                    biggest[0] = max(biggest[0], os.path.getsize(staged))
                time.sleep(0.001)
    grower = threading.Thread(target=grow, daemon=True)

    def swap():
        if what == "a file that keeps growing":
            grower.start()
            return
        os.unlink(path)
        os.symlink(t.wine.unix(victim) if what == "a link to another file" else "/dev/zero", path)
    watcher = t.watcher(INSTALL + "pac")
    watcher.when(t.wine.unix(INSTALL + "pac"), TEMPORARIES[2].split("\\")[-1], IN_MODIFY,
                 lambda: watcher.note("written"))
    started = time.time()
    try:
        with watcher:
            t.run(answers="YY", expect=["confirm1", "confirm2", "incomplete"], program=program,
                  during=(2, swap))
    finally:
        stop.set()
        if grower.is_alive():
            grower.join()
    took = time.time() - started
    os.unlink(path)  # a link to a device is no file to take a snapshot of
    after = t.snapshot()
    changed = [p for p in set(before) | set(after) if before.get(p) != after.get(p)
               and not p.startswith(t.wine.unix(PACKAGE))]
    check(changed == [], "%s: changed %s" % (what, changed))
    check(biggest[0] <= recorded, "%s: %d bytes staged of %d recorded" % (what, biggest[0], recorded))
    if what != "a file that keeps growing":
        check(not watcher.fired(), "%s: its bytes were written into the installation" % what)
    check(took < 30, "%s: took %.1f s" % (what, took))


@pytest.mark.parametrize("what,value", [
    ("a namespace path", "\\\\?\\" + INSTALL), ("a device path", "\\\\.\\" + INSTALL),
    ("an NT path", "\\??\\" + INSTALL), ("a network path", "\\\\localhost\\C$\\Games\\Tolvane\\"),
    ("relative to drive C's current folder", "C:Games\\Tolvane\\"),
    ("a trailing dot", INSTALL[:-1] + ".\\"), ("a trailing space", INSTALL[:-1] + " \\"),
    ("'..' inside", "C:\\Games\\x\\..\\Tolvane\\"), ("'.' inside", "C:\\Games\\.\\Tolvane\\"),
])
def test_odd_forms_of_dir_are_refused(t, what, value):
    # Forms of Dir the system reads other than they look: refused before
    # anything changes, though an installation stands where each seems to
    # lead (the current folder's Games\Tolvane for the one relative to
    # drive C's own current folder).
    t.install(value=[("Dir", REG_SZ, sz(value))])
    t.install(folder=PACKAGE + "\\Games\\Tolvane\\", value=[("Dir", REG_SZ, sz(value))])
    t.package()
    before = t.snapshot()
    t.run(answers="YY", expect=["error3"])
    check(t.snapshot() == before, "files changed")


PROVIDER_TYPES = r"HKCU\Software\Microsoft\Cryptography\Defaults\Provider Types\Type 024"


@pytest.mark.parametrize("damaged", [True, False], ids=["damaged", "its own"])
@pytest.mark.parametrize("provider", ["withheld", "the session's choice"])
def test_the_content_check_needs_no_provider(t, damaged, provider):
    # The updater hashes the package itself: CryptoAPI's provider DLL
    # withheld, or the user's default AES provider set by a program of the
    # session to one that is not there, the release still installs its own
    # package and still refuses a damaged one of the right size, changing
    # nothing.
    t.install()
    program = t.release_program()
    extra = {}
    if provider == "withheld":
        extra = {"WINEDLLOVERRIDES": "mscoree,mshtml=;rsaenh="}
    else:
        t.wine.wine("reg", "add", PROVIDER_TYPES, "/v", "Name", "/t", "REG_SZ", "/d", "No Such Provider", "/f")
    if damaged:
        t.wine.put(PACKAGE + "\\data\\pac\\bn.mra", bytes(len(t.release.files["pac\\bn.mra"])))
    before = t.snapshot()
    t.run(answers="YY", expect=["confirm1", "confirm2", "incomplete" if damaged else "success"], program=program,
          extra_env=extra)
    if damaged:
        check(t.snapshot() == before, "files changed")
    else:
        t.updated(files=t.release.files)


@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_the_link_at_dir_repointed_while_the_player_reads(t, program):
    # Dir is a link (as a junction is when a game moved to another drive),
    # and a program of the session points it at its own folder once the run
    # holds the installation: the run goes on in the folder it holds, and
    # nothing is made, replaced or deleted in the other one.
    t.install()
    t.package()
    lay_out_other(t)
    moved = "C:\\Games\\moved"
    os.rename(t.wine.unix(INSTALL), t.wine.unix(moved))
    os.symlink(t.wine.unix(moved), t.wine.unix(INSTALL))
    t.wine.own(t.wine.unix(INSTALL), recursive=False)

    def repoint():
        os.remove(t.wine.unix(INSTALL))
        os.symlink(t.wine.unix(OTHER), t.wine.unix(INSTALL))
        t.wine.own(t.wine.unix(INSTALL), recursive=False)
    before = entries(t, OTHER)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"], program=t.wine.program(program),
          during=(1, repoint))
    check(entries(t, OTHER) == before, "the other folder changed")
    t.updated(folder=moved + "\\")
    check(t.listing(moved + "\\save") == [], "saves left")


@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_a_folder_beside_the_installation_that_differs_only_in_case(t, program):
    # Dir names C:\acc\GAME\; another program's C:\acc\game\ stands beside it,
    # as a folder that tells case apart has them (any under Wine): the
    # installation's own saves go, the other folder's stay, and nothing of
    # it changes.
    mine, theirs = "C:\\acc\\GAME\\", "C:\\acc\\game\\"
    t.install(folder=mine, value=[("Dir", REG_SZ, sz(mine))])
    for name in SAVES:
        t.wine.put(theirs + "save\\" + name, b"their save")
    t.wine.put(theirs + "inst.ini", b"their ini")
    t.wine.put(theirs + "pac\\bn.mra", b"their bn")
    t.package()
    before = entries(t, theirs)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"], program=t.wine.program(program))
    check(entries(t, theirs) == before, "the other folder changed")
    t.updated(folder=mine)
    check(t.listing(mine + "save") == [], "the installation's saves left")


@pytest.mark.parametrize("program", ["Updater.exe", "Updater-before-vista.exe"])
def test_a_save_whose_name_the_code_page_lacks(t, program):
    # A name with U+00A5, which code page 932's best fit shows as a
    # backslash: "..\u00a5..\u00a5keep.sd" would read as ..\..\keep.sd, a file two
    # folders up. It is no save of the game's: it stays, and so does that
    # file; the other saves go.
    t.install()
    t.package()
    odd = os.path.join(t.wine.unix(INSTALL + "save"), "..\u00a5..\u00a5keep.sd")
    with open(odd, "wb") as f:
        f.write(b"odd")
    t.wine.own(odd, recursive=False)
    t.wine.put("C:\\keep.sd", b"keep")
    t.wine.put("C:\\Games\\keep.sd", b"keep")
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"], program=t.wine.program(program))
    check(os.path.exists(odd), "the save the code page lacks was deleted")
    check(t.read("C:\\keep.sd") == b"keep" and t.read("C:\\Games\\keep.sd") == b"keep", "a file outside was deleted")
    check(t.listing(INSTALL + "save") == [os.path.basename(odd)], "saves left: %s" % t.listing(INSTALL + "save"))
    t.updated()


def test_an_installation_behind_a_link_is_updated_where_it_is(t):
    # A game moved to another folder and reached through a link, as players
    # move one to another drive with a junction: updated where it is.
    t.install()
    t.package()
    moved = "C:\\Games\\moved"
    os.rename(t.wine.unix(INSTALL), t.wine.unix(moved))
    os.symlink(t.wine.unix(moved), t.wine.unix(INSTALL))
    t.wine.own(t.wine.unix(INSTALL), recursive=False)
    t.run(answers="YY", expect=["confirm1", "confirm2", "success"])
    t.updated(folder=moved + "\\")
    check(t.listing(moved + "\\save") == [], "saves left")
    check(os.path.islink(t.wine.unix(INSTALL)), "the link was replaced")


@pytest.mark.parametrize("lets_go", [True, False], ids=["for a moment", "for good"])
def test_installed_archive_held_for_a_moment_or_for_good(t, lets_go):
    # A scanner holds pac\bn.mra, sharing reading, from before the run: the
    # move over it waits for the scanner to let go, 2 s after the second Yes;
    # a holder that never lets go costs a bounded wait and the old file.
    t.install()
    t.package()
    release = t.wine.hold("file-read", t.wine.zpath(t.wine.unix(INSTALL + "pac\\bn.mra")))
    watcher = t.watcher(INSTALL)
    if lets_go:
        watcher.when(t.wine.unix(INSTALL), TEMPORARIES[0], IN_CREATE, lambda: threading.Timer(2.0, release).start())
    try:
        with watcher:
            r = t.run(answers="YY", expect=["confirm1", "confirm2", "success" if lets_go else "copyfail"])
    finally:
        release()
    waited = (r.boxes[2].seen_us - r.boxes[1].answered_us) / 1e6
    if lets_go:
        t.updated()
        check(waited >= 1.9, "the hold did not delay the move (%.1f s)" % waited)
    else:
        check(t.read(INSTALL + "pac\\bn.mra") == OLD["pac\\bn.mra"], "bn.mra not kept whole")
        t.updated(files={k: v for k, v in NEW.items() if k != "pac\\bn.mra"})
        check(4.5 <= waited < 30, "waited %.1f s for the holder" % waited)
    check(t.temporaries() == [], "temporaries left: %s" % t.temporaries())


def test_another_run_beside_this_one_comes_and_goes(t):
    # Test runs share machines, and the account they run Wine as. Another
    # run's Wine machine starts while the game is held here, and stops: this
    # machine's display, server and holders must be left running.
    name = cp932("c::games:tolvane:tolvane.exe")
    t.install()
    t.package()
    releases = [t.wine.hold("mutex", name), t.wine.hold("window", name)]
    try:
        other = Wine(t.wine.win32_dir)
        try:
            other.start()
            check(other.display != t.wine.display, "both machines on display " + other.display)
        finally:
            other.stop()
        t.run(answers="N", expect=["running"])
    finally:
        for release in releases:
            release()


def test_dll_search_is_limited_before_anything_else(t):
    # Wine cannot show a planted DLL being refused: its own comctl32 loads
    # the delay-imported msimg32.dll from the program's folder even after
    # SetDefaultDllDirectories (Windows takes msimg32 from the system
    # folder). So this checks, in Wine's trace of the real executable, that
    # the limits are set first, and that the key is opened for reading only.
    t.package()
    r = t.wine.drive(PACKAGE, extra_env={"WINEDEBUG": "+relay"})
    calls = [line.split("Call ", 1)[1] for line in r.stderr.decode("latin-1").splitlines()
             if "Call KERNEL32." in line or "Call advapi32." in line]
    wanted = ["KERNEL32.SetDefaultDllDirectories(00000800)", "KERNEL32.SetDllDirectoryA(",
              "KERNEL32.CreateMutexA(", "advapi32.RegOpenKeyExA("]
    seen = [next((i for i, c in enumerate(calls) if c.startswith(w)), None) for w in wanted]
    check(None not in seen and seen == sorted(seen), "call order %s" % seen)
    check(calls[seen[1]].split(") ret=")[0].endswith(' ""'), "SetDllDirectoryA not given \"\"")
    check(",00000001," in calls[seen[3]], "key not opened with KEY_QUERY_VALUE: " + calls[seen[3]])
