"""A rebuild with the tools a release was made with. Where BUILDINFO's
build tools are not this machine's (a release made on Debian 12, checked
on Debian 13), the builds run in a bare root of the Debian release whose
archive holds the very package versions BUILDINFO records
(scripts/debian-root), as Debian's own rebuilders do; where that archive no
longer has one of them, the check says which, and that without it no
rebuild can give the same bytes."""
import os
import re
import shlex
import subprocess
from typing import Optional

from .. import ROOT
from .building import TOOLS, debian_version
from .errors import ReleaseError

# The Debian releases scripts/debian-root makes roots of.
RELEASES = ("12", "13")
SCRIPT = os.path.join(ROOT, "scripts", "debian-root")
# The tools whose versions make the bytes; a signature is taken off before
# the comparison, so osslsigncode's does not count.
BUILD_TOOLS = tuple(key for key, _, _ in TOOLS if key != "osslsigncode")
# What a root needs, besides the recorded versions, to build the release
# (GoogleTest's sources for conformance.exe), each as that archive has it.
PACKAGES = ("ninja-build", "python3", "g++-mingw-w64-i686-posix", "googletest")


def recorded_packages(info: dict[str, object]) -> list[tuple[str, str, str]]:
    """(tool, Debian package, version) of each build tool BUILDINFO records
    with its Debian package."""
    found = []
    for key in BUILD_TOOLS:
        m = re.search(r"\(Debian (\S+) (\S+)\)$", str(info.get(key, "")))
        if m:
            found.append((key, m.group(1), m.group(2)))
    return found


def other_here(info: dict[str, object]) -> bool:
    """Whether this machine's Debian packages of the build tools are other
    versions than those BUILDINFO records: then only a root of the
    release's Debian can rebuild it."""
    return any(debian_version(p) != " (Debian %s %s)" % (p, v) for _, p, v in recorded_packages(info))


def in_root(release: str, script: str, binds: tuple[str, ...] = ()) -> subprocess.CompletedProcess[str]:
    args = [SCRIPT, release]
    for b in binds:
        args += ["--bind", b]
    return subprocess.run(args + ["--", "bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, stdin=subprocess.DEVNULL)


def available(release: str, packages: list[tuple[str, str, str]]) -> dict[str, list[str]]:
    """The versions of each package that Debian release's archive has."""
    names = " ".join(shlex.quote(p) for _, p, _ in packages)
    p = in_root(release, "apt-get update -qq >/dev/null && for p in %s; do "
                         "apt-cache madison \"$p\" | awk -v p=\"$p\" '{ print p, $3 }'; done" % names)
    if p.returncode != 0:
        raise ReleaseError("a Debian %s root cannot be had to rebuild in: %s" % (release, p.stdout.strip()[-500:]))
    versions: dict[str, list[str]] = {}
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2:
            versions.setdefault(parts[0], []).append(parts[1])
    return versions


def choose(packages: list[tuple[str, str, str]],
           archives: dict[str, dict[str, list[str]]]) -> tuple[Optional[str], str]:
    """The release whose archive holds every recorded version; else None and
    why: the release that holds most of them, and what it lacks."""
    def held(release: str) -> int:
        return sum(v in archives[release].get(p, []) for _, p, v in packages)
    best = max(RELEASES, key=held)
    missing = [(key, p, v) for key, p, v in packages if v not in archives[best].get(p, [])]
    if not missing:
        return best, ""
    why = "; ".join("%s (Debian %s %s): Debian %s's archive has %s" % (
        key, p, v, best, ", ".join(archives[best].get(p, [])) or "none") for key, p, v in missing)
    return None, ("the release's tools can no longer be had from Debian's archive, and other versions give other "
                  "bytes: " + why)


def rebuild(info: dict[str, object], package_dir: str, build_dir: str, source: str, work: str,
            outputs: list[str]) -> str:
    """Builds Updater.exe and the QA programs from source into build_dir, in a
    root of the release's Debian with BUILDINFO's tool versions; returns the
    root's Debian release. A ReleaseError says why it cannot."""
    packages = recorded_packages(info)
    if len(packages) != len(BUILD_TOOLS):
        raise ReleaseError("BUILDINFO does not record the Debian package of each build tool (%s), so no root can "
                           "be set up with them" % ", ".join(BUILD_TOOLS))
    archives = {release: available(release, packages) for release in RELEASES}
    release, why = choose(packages, archives)
    if release is None:
        raise ReleaseError(why)
    print("release check: rebuilding in a bare Debian %s root with BUILDINFO's tools: %s" % (
        release, ", ".join("%s %s" % (p, v) for _, p, v in packages)), flush=True)
    pins = " ".join(shlex.quote("%s=%s" % (p, v)) for _, p, v in packages)
    build = ("from pylib.release.building import build, build_qa\n"
             "build(%r, %r, source=%r)\nbuild_qa(%r, source=%r)\n"
             % (package_dir, build_dir, source, build_dir, source))
    script = ("set -e; export DEBIAN_FRONTEND=noninteractive; apt-get update -qq >/dev/null; "
              "apt-get install -y -qq --no-install-recommends %s %s >/dev/null; "
              "PYTHONPATH=/root/clone/scripts python3 -c %s" % (pins, " ".join(PACKAGES), shlex.quote(build)))
    binds = tuple(sorted({os.path.dirname(os.path.dirname(package_dir.rstrip("/"))), work}))
    p = in_root(release, script, binds)
    if p.returncode != 0 or not all(os.path.isfile(o) for o in outputs):
        raise ReleaseError("the rebuild in a Debian %s root failed: %s" % (release, p.stdout.strip()[-1500:]))
    return release
