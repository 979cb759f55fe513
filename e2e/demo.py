#!/usr/bin/env python3
"""The demo: an installation of the game's version before, and the package
of the version the updater brings it to, in a Wine machine of its own, and
the real Updater.exe run on them.

With a display (DISPLAY set) you answer the real boxes. Without one, the
demo answers Yes twice itself. Either way it then prints what each box said
and what happened to the files. Exits 0 when the update succeeded.
"""
import os
import signal
import sys

from pylib.boxes import name_of
from pylib.layout import GAME_TITLE, PACKAGE_FILES, PACKAGE_FOLDER, RELEASE_NAME, TARGET_VERSION
from pylib.wine import REG_SZ, Wine, reg_sz

INSTALL = "C:\\Games\\Tolvane\\"
DOWNLOAD = "C:\\Downloads\\" + RELEASE_NAME
INSTALLATION = {
    "inst.ini": b"[Tolvane]\r\nversion=1.00\r\n",
    "pac\\bn.mra": b"MRA archive, version 1.00\r\n",
    "save\\save01.sd": b"save slot 1",
    "save\\save02.sd": b"save slot 2",
    "save\\system.SD": b"clear records",
    "save\\config.dat": b"window=1\r\n",
}
PACKAGE = dict(zip((PACKAGE_FOLDER + "\\" + name for name in PACKAGE_FILES),
                   (b"[Tolvane]\r\nversion=%s\r\n" % TARGET_VERSION.encode(),
                    b"MRA archive, version %s\r\n" % TARGET_VERSION.encode(),
                    b"MRA archive, update 1\r\n")))


def state(wine):
    out = {}
    base = wine.unix(INSTALL)
    for dirpath, _, filenames in os.walk(base):
        for n in filenames:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                out[INSTALL + os.path.relpath(p, base).replace("/", "\\")] = f.read()
    return out


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    display = os.environ.get("DISPLAY") or None
    win32 = sys.argv[1] if len(sys.argv) > 1 else "build/win32"
    wine = Wine(win32, display=display, managed=display is not None, player_account=False)
    try:
        print("Starting a Wine machine of its own (%s)..." % wine.prefix, flush=True)
        wine.start()
        for name, data in INSTALLATION.items():
            wine.put(INSTALL + name, data)
        for name, data in PACKAGE.items():
            wine.put(DOWNLOAD + "\\" + name, data)
        wine.set_game_key([("Dir", REG_SZ, reg_sz(INSTALL))])
        print("Installed %s 1.00 in %s; the %s package is in %s." % (GAME_TITLE, INSTALL, TARGET_VERSION, DOWNLOAD))
        before = state(wine)
        if display:
            print("Answer the updater's boxes on your display.", flush=True)
            report = wine.drive(DOWNLOAD, watch=True, timeout_ms=600000)
        else:
            print("No display: answering Yes to both questions.", flush=True)
            report = wine.drive(DOWNLOAD, answers="YY")
        after = state(wine)
    finally:
        wine.stop()

    print()
    asked = {"Y": "you were asked Yes or No, and answered Yes",
             "N": "you were asked Yes or No, and answered No",
             "P": "you answered on the screen",
             "O": "it was confirmed with OK"}
    for box in report.boxes:
        print("--- box %d: %s" % (box.number, box.caption.decode("cp932")))
        for line in box.text.decode("cp932").replace("\r\n", "\n").split("\n"):
            print("    " + line)
        print("    [%s; %s]" % ("Yes / No" if box.buttons == "YN" else "OK", asked.get(box.answer, box.answer)))
    print("--- the updater ended with exit code %s" % report.exit)
    print()
    for path in sorted(set(before) | set(after)):
        if path not in after:
            print("deleted:   " + path)
        elif path not in before:
            print("created:   " + path)
        elif before[path] != after[path]:
            print("replaced:  " + path)
        else:
            print("unchanged: " + path)
    ok = bool(report.boxes) and name_of(report.boxes[-1]) == "success" and report.exit == 0
    print()
    print("The update succeeded." if ok else "The update did not succeed.")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
