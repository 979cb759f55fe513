"""Release checks on the built Updater.exe, read with a small PE reader of
our own: machine, subsystem, imports, stripping, size, every resource (type,
id, language), the manifest, the version record, the icon images, no build
path inside; and, on the sources, that clean builds elsewhere are identical,
that the version is written once and that the committed icon is its
generator's output (TestSources: -k "not Sources" checks another image, a
release's signed one, alone).

    PYTHONPATH=scripts pytest-3 tests/image_test.py [--image build/win32/Updater.exe]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import pytest

from pylib import ROOT
from pylib.peimage import PE
from pylib.layout import project_version, version_text

SIZE_BUDGET = 48 * 1024
ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}
JAPANESE = 1041
VERSION = project_version()
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def check(cond, what):
    assert cond, what


@pytest.fixture(scope="module")
def image(pytestconfig):
    path = pytestconfig.getoption("image") or os.path.join(pytestconfig.getoption("win32"), "Updater.exe")
    with open(path, "rb") as f:
        return path, f.read()


@pytest.fixture(scope="module")
def resources(image):
    return PE(image[1]).resources()


def version_node(data, off):
    """One VS_VERSIONINFO-style node: (key, value bytes, children, end)."""
    length, value_len, vtype = struct.unpack_from("<HHH", data, off)
    end = off + length
    p = off + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value_bytes = value_len * 2 if vtype == 1 else value_len
    value = data[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child = version_node(data, p)
        children.append(child)
        p = (child[3] + 3) & ~3
    return key, value, children, end


def test_version_record(resources):
    data = resources[(RT_VERSION, 1, JAPANESE)]
    key, fixed, children, _ = version_node(data, 0)
    check(key == "VS_VERSION_INFO", "version record key")
    (sig, _, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os_, ftype, _sub, _d1, _d2) = struct.unpack(
        "<13I", fixed[:52])
    check(sig == 0xFEEF04BD, "fixed file info signature")
    a, b, c, d = VERSION
    numbers = ((a << 16) | b, (c << 16) | d)
    check((fv_ms, fv_ls) == numbers, "file version %s" % version_text(VERSION))
    check((pv_ms, pv_ls) == numbers, "product version %s" % version_text(VERSION))
    check(mask == 0x3F, "flags mask 0x3F")
    check(flags == 0, "file flags 0")
    check(os_ == 0x40004, "file OS VOS_NT_WINDOWS32")
    check(ftype == 1, "file type VFT_APP")
    blocks = {c[0]: c for c in children}
    check(set(blocks) == {"StringFileInfo", "VarFileInfo"}, "StringFileInfo and VarFileInfo")
    tables = blocks["StringFileInfo"][2]
    check([t[0] for t in tables] == ["041104b0"], "one string table, 041104b0")
    strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in tables[0][2]}
    expected = {"FileDescription": "MIRAST Updater", "ProductName": "MIRAST Updater",
                "OriginalFilename": "Updater.exe", "FileVersion": ", ".join(map(str, VERSION)),
                "ProductVersion": ", ".join(map(str, VERSION))}
    for name, value in expected.items():
        check(strings.get(name) == value, "%s = %r (is %r)" % (name, value, strings.get(name)))
    check(bool(strings.get("InternalName")), "InternalName set (%r)" % strings.get("InternalName"))
    for name in ("Comments", "CompanyName", "LegalCopyright", "LegalTrademarks", "PrivateBuild",
                 "SpecialBuild"):
        check(strings.get(name) == "", "%s present and empty" % name)
    var = blocks["VarFileInfo"][2]
    check(len(var) == 1 and var[0][0] == "Translation" and struct.unpack("<HH", var[0][1]) == (0x411, 0x4B0),
          "Translation 0x0411, 0x04B0")


def test_manifest(resources):
    data = resources[(RT_MANIFEST, 1, JAPANESE)]
    root = ET.fromstring(data)
    v1 = "{urn:schemas-microsoft-com:asm.v1}"
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    check(root.tag == v1 + "assembly" and root.get("manifestVersion") == "1.0", "assembly, asm.v1, 1.0")
    ident = root.find(v1 + "assemblyIdentity")
    check(ident is not None and ident.attrib == {"version": "1.0.0.0", "processorArchitecture": "*",
                                                 "name": "mrupd.exe", "type": "win32"},
          "assemblyIdentity of mrupd.exe")
    level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % (v3, v3, v3, v3))
    check(level is not None and level.get("level") == "highestAvailable",
          "requestedExecutionLevel highestAvailable")
    dep = root.find("%sdependency/%sdependentAssembly/%sassemblyIdentity" % (v1, v1, v1))
    check(dep is not None and dep.attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
          "Common-Controls 6.0.0.0 dependency")


def test_icons(resources):
    group = resources[(RT_GROUP_ICON, 101, JAPANESE)]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, 4), "icon group 101 with four images")
    want = [(256, 24), (48, 24), (32, 24), (16, 32)]
    for i in range(count):
        w, h, colors, _, planes, bits, size, rid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        image = resources.get((RT_ICON, rid, JAPANESE), b"")
        if w == 256:
            ok = (image[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", image[16:24]) == (256, 256)
                  and image[24] == 8 and image[25] == 2)
            what = "PNG, 8-bit RGB"
        else:
            _, bw, bh, _, bbits = struct.unpack_from("<IiiHH", image, 0)
            ok = (bw, bh, bbits) == (w, 2 * h, bits)
            what = "DIB"
        check((w, bits) == want[i] and h == w and ok and len(image) == size,
              "icon image %d: %dx%d at %d bits, %s" % (i + 1, w, h, bits, what))


def test_headers_imports_and_size(image, figures):
    path, data = image
    pe = PE(data)
    check(pe.machine == 0x14C and pe.magic == 0x10B, "PE32 for i386")
    check(pe.subsystem == 2, "GUI subsystem")
    check((pe.subsys_major, pe.subsys_minor) == (4, 0), "subsystem version 4.0")
    check(pe.timestamp == 0, "no time stamp")
    check(pe.symtab == 0 and pe.nsyms == 0 and not any(s[0].startswith(".debug") for s in pe.sections), "stripped")
    dlls = {d.lower() for d in pe.imports()}
    check(dlls <= ALLOWED_DLLS, "imports only system DLLs: %s" % sorted(dlls))
    # The image as built: a release's signature, which the publisher's
    # certificates make as long as they are, is appended after it.
    size = pe.dirs[4][0] if pe.signed() else len(data)
    check(size <= SIZE_BUDGET, "size %d bytes, without a signature, within %d" % (size, SIZE_BUDGET))
    figures["size"] = size


def test_no_build_path_inside(image):
    path, data = image
    for needle in {ROOT, os.path.dirname(os.path.abspath(path))}:
        check(needle.encode() not in data, "no build path (%s) inside" % needle)


def test_resources(resources):
    kinds = sorted({(t, r) for t, r, _ in resources})
    check(kinds == [(RT_ICON, 1), (RT_ICON, 2), (RT_ICON, 3), (RT_ICON, 4), (RT_GROUP_ICON, 101),
                    (RT_VERSION, 1), (RT_MANIFEST, 1)], "resources: %s" % kinds)
    check({lang for _, _, lang in resources} == {JAPANESE}, "every resource in language 1041")
    check(len([k for k in resources if k[0] == RT_MANIFEST]) == 1, "one manifest only")


class TestSources:
    def test_the_version_is_written_once(self):
        """The version is written once, in CMakeLists.txt: the record takes it
        from there, so the resource script holds no numbers of its own."""
        source_dir = ROOT
        with open(os.path.join(source_dir, "CMakeLists.txt")) as f:
            cmake = f.read()
        with open(os.path.join(source_dir, "resources", "updater.rc"), encoding="latin-1") as f:
            rc = f.read()
        numbers = project_version(source_dir)
        check(re.search(r"^project\(\S+ VERSION %s " % re.escape(version_text(numbers)), cmake, re.M),
              "the project's version is %s, in CMakeLists.txt" % version_text(numbers))
        check("MIRAST_VERSION_NUMBERS" in rc and not re.search(r"VERSION\s+\d", rc),
              "updater.rc takes the version from the build, not by hand")

    def test_clean_builds_elsewhere_are_identical(self, image):
        """Two clean builds in other folders, from a copy of the source in yet
        another, must give the same bytes."""
        source_dir, expected = ROOT, image[1]
        work = tempfile.mkdtemp(prefix="mirast-repro-")
        try:
            copy = os.path.join(work, "elsewhere", "src")
            ignore = shutil.ignore_patterns("build", ".git", "__pycache__")
            shutil.copytree(source_dir, copy, ignore=ignore)
            images = []
            for n, src in enumerate((source_dir, copy)):
                out = os.path.join(work, "b%d" % n)
                # The release preset itself, only with another build folder.
                subprocess.run(["cmake", "-S", src, "-B", out, "--preset", "win32"], cwd=src, check=True,
                               stdout=subprocess.DEVNULL)
                subprocess.run(["cmake", "--build", out, "--target", "Updater"], check=True, stdout=subprocess.DEVNULL)
                with open(os.path.join(out, "Updater.exe"), "rb") as f:
                    images.append(f.read())
            check(images[0] == images[1], "two clean builds in different folders are identical")
            check(images[0] == expected, "and identical to the checked image")
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_the_icon_is_its_generators_output(self):
        """The committed icon is what its generator draws."""
        source_dir = ROOT
        with tempfile.TemporaryDirectory() as work:
            fresh = os.path.join(work, "updater.ico")
            subprocess.run([sys.executable, os.path.join(source_dir, "resources", "make_icon.py"), fresh], check=True)
            with open(fresh, "rb") as a, open(os.path.join(source_dir, "resources", "updater.ico"), "rb") as b:
                check(a.read() == b.read(), "resources/updater.ico is make_icon.py's output")
