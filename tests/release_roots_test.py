"""A rebuild in a root of the release's own Debian: which release's archive
holds BUILDINFO's tools, and the answer where none still does. Nothing here
makes a root; scripts/check-across does, under CI.

    PYTHONPATH=scripts pytest-3 tests/release_roots_test.py
"""
import pytest

from pylib.release import roots
from pylib.release.errors import ReleaseError

INFO: dict[str, object] = {
    "mingw-w64 gcc": "i686-w64-mingw32-g++ (GCC) 12-win32 (Debian g++-mingw-w64-i686-win32 12.2.0-14+25.2)",
    "binutils": "GNU ld (GNU Binutils) 2.40 (Debian binutils-mingw-w64-i686 2.40-2+10.4)",
    "cmake": "cmake version 3.25.1 (Debian cmake 3.25.1-1)",
    "osslsigncode": "osslsigncode 2.5, using: (Debian osslsigncode 2.5-4)",
}
PACKAGES = roots.recorded_packages(INFO)
TWELVE: dict[str, list[str]] = {
    "g++-mingw-w64-i686-win32": ["12.2.0-14+25.2"], "binutils-mingw-w64-i686": ["2.40-2+10.4"], "cmake": ["3.25.1-1"]}
THIRTEEN: dict[str, list[str]] = {
    "g++-mingw-w64-i686-win32": ["14.2.0-19+27+b1"], "binutils-mingw-w64-i686": ["2.44-3+12+b1"], "cmake": ["3.31.6-2"]}


def test_the_build_tools_and_their_packages():
    # osslsigncode signs, and a signature is taken off before the comparison.
    assert PACKAGES == [("mingw-w64 gcc", "g++-mingw-w64-i686-win32", "12.2.0-14+25.2"),
                        ("binutils", "binutils-mingw-w64-i686", "2.40-2+10.4"),
                        ("cmake", "cmake", "3.25.1-1")]


@pytest.mark.parametrize("archives,release,said", [
    ({"12": TWELVE, "13": THIRTEEN}, "12", []),
    ({"12": THIRTEEN, "13": TWELVE}, "13", []),
    # A point release replaced cmake: the release's Debian, and what it lacks.
    ({"12": dict(TWELVE, cmake=["3.25.1-2"]), "13": THIRTEEN}, None,
     ["can no longer be had", "cmake (Debian cmake 3.25.1-1): Debian 12's archive has 3.25.1-2"]),
    ({"12": {}, "13": {}}, None, ["mingw-w64 gcc (Debian g++-mingw-w64-i686-win32 12.2.0-14+25.2)", "has none"]),
])
def test_the_release_whose_archive_holds_the_tools(archives, release, said):
    chosen, why = roots.choose(PACKAGES, archives)
    assert chosen == release and all(s in why for s in said), why


def test_a_buildinfo_without_the_packages_is_refused():
    info = dict(INFO, cmake="cmake version 3.25.1")
    with pytest.raises(ReleaseError, match="does not record the Debian package of each build tool"):
        roots.rebuild(info, "/nowhere/out/NAME/data", "/nowhere/build", "/nowhere/src", "/nowhere", [])


def test_a_rebuild_here_where_the_packages_are_this_machines(monkeypatch):
    here = {"g++-mingw-w64-i686-win32": "12.2.0-14+25.2", "binutils-mingw-w64-i686": "2.40-2+10.4",
            "cmake": "3.25.1-1"}
    monkeypatch.setattr(roots, "debian_version", lambda p: " (Debian %s %s)" % (p, here[p]))
    assert not roots.other_here(INFO)
    # Only the first line of --version edited: the same packages, built here.
    assert not roots.other_here(dict(INFO, cmake="cmake version 0.1 (Debian cmake 3.25.1-1)"))
    here["cmake"] = "3.31.6-2"
    assert roots.other_here(INFO)
