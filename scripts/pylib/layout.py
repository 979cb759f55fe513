"""What the scripts and tests know of the updater's files, read from the
product's own list (common/package_files.h) rather than written again: the
package folder, the package files, the staging temporaries' names, and the
one way to build Updater.exe with a package's manifest built in."""
import os
import re
import subprocess

from typing import Any, Callable, Optional

from . import ROOT


def _read_list() -> tuple[str, tuple[str, ...], tuple[str, ...], tuple[str, ...]]:
    with open(os.path.join(ROOT, "common", "package_files.h"), encoding="ascii") as f:
        text = f.read()
    m = re.search(r'#define kPackageFolder "([^"]*)"', text)
    if not m:
        raise RuntimeError("common/package_files.h names no package folder")
    folder = m.group(1)
    files = re.findall(r'^\s*FILE\("([^"]*)", "([^"]*)", (\w+)\)', text, re.M)
    if not files:
        raise RuntimeError("common/package_files.h lists no package file")
    unescape = lambda s: s.replace("\\\\", "\\")  # noqa: E731  the list is C
    return (folder, tuple(unescape(n) for n, _, _ in files), tuple(unescape(t) for _, t, _ in files),
            tuple(r for _, _, r in files))


# The package folder, relative to the current folder; the files, named as
# Windows names them (relative to it and to InstallDir alike); their
# temporaries, relative to InstallDir; their roles (kRoleMarker,
# kRoleArchive, kRoleUpdateArchive: what each is to the run); in the list's
# order, which is the manifest's.
PACKAGE_FOLDER, PACKAGE_FILES, TEMPORARIES, ROLES = _read_list()


def _read_constant(name: str) -> str:
    with open(os.path.join(ROOT, "common", "constants.h"), encoding="ascii") as f:
        m = re.search(r'^#define %s "([^"]*)"' % name, f.read(), re.M)
    if not m:
        raise RuntimeError("common/constants.h defines no %s" % name)
    return m.group(1)


# The product's title and the version it brings the game to, as the boxes
# show them.
GAME_TITLE = _read_constant("GameTitle")
TARGET_VERSION = _read_constant("TargetVersion")
# The single-instance guard's mutex.
UPDATER_MUTEX = _read_constant("UpdaterMutexName")
# A release's default name, the download's folder: Tolvane_101 for 1.01.
RELEASE_NAME = "%s_%s" % (GAME_TITLE, TARGET_VERSION.replace(".", ""))


def project_version(source: str = ROOT) -> tuple[int, int, int, int]:
    """The version record's four numbers, written once, in CMakeLists.txt's
    project(... VERSION ...)."""
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)\.(\d+)[ )]", f.read(), re.M)
    if not m:
        raise RuntimeError("CMakeLists.txt gives the project no version of four numbers")
    a, b, c, d = (int(g) for g in m.groups())
    return a, b, c, d


def version_text(numbers: tuple[int, int, int, int]) -> str:
    return ".".join(map(str, numbers))


def posix(name: str) -> str:
    """A package file's name as a Linux path below the package folder."""
    return name.replace("\\", "/")


def write_package(folder: str, contents: Optional[dict[str, bytes]] = None) -> None:
    """A package in folder: each package file (a Linux path below the
    package folder) with its bytes from contents, or its own name."""
    for name in map(posix, PACKAGE_FILES):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(contents[name] if contents else name.encode())


def build_with_manifest(package_dir: str, folder: str, source: str = ROOT,
                        run: Optional[Callable[..., Any]] = None) -> str:
    """Builds Updater.exe in folder, from the source tree, with the sizes and
    SHA-256 of the package in package_dir built in, as a release is built;
    returns its path. run(args, what, cwd=...) runs each step (default: any
    failure raises CalledProcessError, the output kept quiet)."""
    if run is None:
        def run(args: list[str], what: str, cwd: str) -> None:
            subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    # The path is one argument whatever it holds: the build keeps ';', '$' and spaces.
    run(["cmake", "--preset", "win32", "-B", folder, "-DMIRAST_PACKAGE_DIR=" + package_dir],
        "configuring the build", cwd=source)
    run(["cmake", "--build", folder, "--target", "Updater"], "building Updater.exe", cwd=source)
    return os.path.join(folder, "Updater.exe")
