"""What a scenario under Wine works with: the installation and package it
lays out, the checks it makes, and T, its view of the Wine machine. Shared
by the end-to-end suite and the release tests."""
import os
import shutil
import subprocess
from typing import Any, Iterable, Optional

import pytest

from .boxes import name_of
from .checks import check
from .layout import PACKAGE_FILES, TEMPORARIES
from .watch import Watcher
from .wine import REG_SZ, Report, Wine, reg_sz as sz

INSTALL = "C:\\Games\\Tolvane\\"
PACKAGE = "C:\\dl"
# A 1.00 installation holds every package file but the last, new in 1.01.
NEW = dict(zip(PACKAGE_FILES, (b"new ini", b"new bn", b"new update1")))
OLD = dict(zip(PACKAGE_FILES[:-1], (b"old ini", b"old bn")))
SAVES = ("save01.sd", "SAVE02.SD")
# The top folders of C: that scenarios lay out (ソ表 among them).
LAID_OUT = ("Games", "dl", "\u30bd\u8868")


def skip_here(reason: str) -> None:
    """The machine cannot give what the test needs: skipped, but never
    under CI, which must run it."""
    if os.environ.get("CI"):
        pytest.fail(reason + ", and CI must run it")
    pytest.skip(reason)


class T:
    """One scenario's view of the Wine machine."""

    def __init__(self, wine: Wine, out: str, release: Any = None) -> None:
        self.wine = wine
        self.out = out
        self.release = release
        self.report: Optional[Report] = None

    def reset(self) -> None:
        for top in LAID_OUT:
            shutil.rmtree(os.path.join(self.wine.drive_c, top), ignore_errors=True)
        self.wine.set_game_key(None)

    def install(self, folder: str = INSTALL, saves: Iterable[str] = SAVES,
                value: Optional[list[tuple[str, int, bytes]]] = None) -> None:
        for name, data in OLD.items():
            self.wine.put(folder + name, data)
        for name in saves:
            self.wine.put(folder + "save\\" + name, b"save")
        self.wine.set_game_key([("Dir", REG_SZ, sz(folder))] if value is None else value)

    def package(self, where: str = PACKAGE, skip: Iterable[str] = ()) -> str:
        for name, data in NEW.items():
            if "data\\" + name not in skip:
                self.wine.put(where + "\\data\\" + name, data)
        self.wine.folder(where + "\\data\\pac")
        return where

    def read(self, winpath: str) -> Optional[bytes]:
        path = self.wine.unix(winpath)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def listing(self, winpath: str) -> list[str]:
        return sorted(os.listdir(self.wine.unix(winpath)))

    def snapshot(self) -> dict[str, Any]:
        state: dict[str, Any] = {}
        for top in LAID_OUT:
            base = os.path.join(self.wine.drive_c, top)
            for dirpath, dirnames, filenames in os.walk(base):
                state[dirpath] = "dir"
                for n in filenames:
                    p = os.path.join(dirpath, n)
                    with open(p, "rb") as f:
                        state[p] = (f.read(), os.stat(p).st_mode)
        return state

    def run(self, cwd: str = PACKAGE, answers: str = "", expect: Iterable[str] = (), **kw: Any) -> Report:
        report = self.report = self.wine.drive(cwd, answers=answers, **kw)
        names = [name_of(b) or "unknown box %d (%s / %s, %s, icon %s, owner %s)" % (
            b.number, b.caption.decode("cp932", "replace"), b.text.decode("cp932", "replace"),
            b.buttons, b.icon, b.owner) for b in report.boxes]
        check(report.exit == 0, "exit code %s" % report.exit)
        check(names == list(expect), "boxes %s, expected %s" % (names, list(expect)))
        return report

    def temporaries(self, folder: str = INSTALL) -> list[str]:
        """The staging temporaries left in an installation, as any entry."""
        return [name for name in TEMPORARIES if os.path.lexists(self.wine.unix(folder + name))]

    def release_program(self) -> str:
        """The release build of Updater.exe inside the machine, its package
        laid out under PACKAGE."""
        for name, data in self.release.files.items():
            self.wine.put(PACKAGE + "\\data\\" + name, data)
        if not getattr(self.release, "program", None):
            self.release.program = self.wine.add_program(self.release.wait(), "release")
        return self.release.program

    def watcher(self, folder: str) -> Watcher:
        """A watcher on one folder of the machine."""
        w = Watcher()
        w.add(self.wine.unix(folder))
        return w

    def updated(self, folder: str = INSTALL, files: dict[str, bytes] = NEW) -> None:
        for name, data in files.items():
            check(self.read(folder + name) == data, "%s not replaced" % name)

    def shots(self, tag: str) -> str:
        """Where the driver leaves its bitmaps: inside the Wine machine, which
        the player's account can write to wherever the build folder lies."""
        return os.path.join(self.wine.root, "shots-" + tag)

    def shot(self, tag: str, numbers_names: Iterable[tuple[int, str]]) -> None:
        """Turns the driver's bitmaps into build/e2e/NAME.png."""
        src = self.shots(tag)
        for number, name in numbers_names:
            bmp = os.path.join(src, "box%d.bmp" % number)
            if os.path.exists(bmp):
                subprocess.run(["convert", bmp, os.path.join(self.out, name + ".png")], check=False)
        shutil.rmtree(src, ignore_errors=True)
