"""What the scripts and tests know of the updater's files, read from the
product's own sources rather than written again: the package files, the
staging temporaries' names, and the one way to build Updater.exe with a
package's manifest built in."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Under data\ in the package, and under InstallDir in the installation.
PACKAGE_FILES = ("inst.ini", "pac\\bn.mra", "pac\\update1.mra")


def _staged_names():
    """The temporaries' names, relative to InstallDir, as driver/constants.h
    defines them, in the order of PACKAGE_FILES."""
    with open(os.path.join(ROOT, "driver", "constants.h"), encoding="ascii") as f:
        text = f.read()
    names = []
    for macro in ("StagedIniName", "StagedArchiveName", "StagedUpdateName"):
        m = re.search(r'#define %s "([^"]*)"' % macro, text)
        if not m:
            raise RuntimeError("driver/constants.h has no " + macro)
        names.append(m.group(1).replace("\\\\", "\\"))
    return tuple(names)


TEMPORARIES = _staged_names()


def build_with_manifest(package_dir, folder, quiet=True):
    """Builds Updater.exe in folder with the sizes and SHA-256 of the package
    in package_dir (inst.ini, pac/bn.mra, pac/update1.mra) built in, as a
    release is built; returns its path."""
    out = subprocess.DEVNULL if quiet else None
    for step in (["cmake", "--preset", "win32", "-B", folder, "-DMIRAST_PACKAGE_DIR=" + package_dir],
                 ["cmake", "--build", folder, "--target", "Updater"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=out)
    return os.path.join(folder, "Updater.exe")
