"""The builds a release ships: Updater.exe with the package's manifest,
twice and compared, and the QA programs; BUILDINFO, what anyone needs to
rebuild them; where two builds first differ, for people."""
import hashlib
import os
import subprocess
from struct import error as struct_error

from .. import ROOT, layout
from ..peimage import PE
from .errors import ReleaseError
from .files import PACKAGE_FILES, PACKAGE_FOLDER, sha256_of
from .processes import run_tool, say

# The tools that make a release, as BUILDINFO names them: each one's first
# line of --version and its Debian package's full version.
TOOLS = (("mingw-w64 gcc", ["i686-w64-mingw32-g++", "--version"], "g++-mingw-w64-i686-win32"),
         ("binutils", ["i686-w64-mingw32-ld", "--version"], "binutils-mingw-w64-i686"),
         ("cmake", ["cmake", "--version"], "cmake"),
         ("osslsigncode", ["osslsigncode", "--version"], "osslsigncode"))


def build(package_dir: str, folder: str, source: str = ROOT) -> str:
    """Updater.exe with the package's manifest, built in folder."""
    return layout.build_with_manifest(package_dir, folder, source=source, run=run_tool)


# The QA machines' programs a release ships in qa\: each built from the same
# commit, signed like Updater.exe, checked by a rebuild.
QA_PROGRAMS = (("conformance", "conformance.exe"), ("scenarios", os.path.join("qa", "scenarios.exe")))


def build_qa(folder: str, source: str = ROOT) -> list[str]:
    """conformance.exe and scenarios.exe of the same commit, in a folder
    already configured: their paths, in QA_PROGRAMS's order."""
    run_tool(["cmake", "--build", folder, "--target"] + [target for target, _ in QA_PROGRAMS],
             "building the QA programs", cwd=source)
    return [os.path.join(folder, built) for _, built in QA_PROGRAMS]


def build_twice(folder: str, work: str) -> tuple[bytes, list[bytes]]:
    """Updater.exe built twice from the folder's package, the two compared,
    and the QA programs: the bytes of each, kept out of every tool's reach."""
    say("release: building Updater.exe with the package's manifest, twice")
    first = build(os.path.join(folder, PACKAGE_FOLDER), os.path.join(work, "build-1"))
    second = build(os.path.join(folder, PACKAGE_FOLDER), os.path.join(work, "build-2"))
    with open(first, "rb") as f:
        built = f.read()
    if hashlib.sha256(built).hexdigest() != sha256_of(second):
        raise ReleaseError("two builds of the same source and package differ")
    say("release: building conformance.exe and scenarios.exe, for a QA machine")
    programs = []
    for path in build_qa(os.path.join(work, "build-1")):
        with open(path, "rb") as f:
            programs.append(f.read())
    return built, programs


def first_line(args: list[str]) -> str:
    try:
        out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             errors="replace").stdout
    except FileNotFoundError:
        return "not found"
    return out.strip().splitlines()[0] if out.strip() else "?"


def debian_version(package: str) -> str:
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout.strip()
    except FileNotFoundError:
        return ""
    return " (Debian %s %s)" % (package, out) if out else ""


def tool_versions() -> list[tuple[str, str]]:
    return [(key, first_line(args) + debian_version(package)) for key, args, package in TOOLS]


def buildinfo(name: str, commit: str, dirty: bool, folder: str, extras: list[tuple[str, str]]) -> str:
    """What anyone needs to rebuild the release and see it is the same."""
    lines = [
        "release: %s" % name,
        "commit: %s" % commit,
        "work tree: %s" % ("with uncommitted changes (--allow-dirty): not rebuildable from the commit"
                           if dirty else "clean"),
        "version: %s" % layout.version_text(layout.project_version()),
    ] + ["%s: %s" % tool for tool in tool_versions()]
    for rel in PACKAGE_FILES:
        path = os.path.join(folder, PACKAGE_FOLDER, rel)
        lines.append("package: %s %d %s" % (rel, os.path.getsize(path), sha256_of(path)))
    for _, extra in extras:
        path = os.path.join(folder, extra)
        lines.append("extra: %s %d %s" % (extra, os.path.getsize(path), sha256_of(path)))
    return "\n".join(lines) + "\n"


def first_difference(a: bytes, b: bytes) -> str:
    """Where two builds of one PE file first differ, for people: the offset
    and the part of the image that holds it."""
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), None)
    if at is None:
        return "the same bytes, but %d bytes long against %d" % (len(a), len(b))
    try:
        where = PE(a).where(at)
    except (ValueError, IndexError, struct_error):
        where = "a file that is no PE image"
    return "first at byte 0x%x, in %s" % (at, where)
