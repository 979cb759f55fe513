"""The release's library on small fixtures: the PE reader, who signed a
signature, the check's verdict and its refusals, the gathering of input
refusals. Nothing here builds; the release tests run it end to end.

    PYTHONPATH=scripts pytest-3 tests/release_library_test.py
"""
import hashlib
import os
import re
import struct
import subprocess
import zipfile

import pytest

from pylib.layout import PACKAGE_FILES
from pylib.peimage import MANIFEST_TAG, PE
from pylib import signers
from pylib.release import inputs
from pylib.release import zipcheck
from pylib.release.errors import Refused, ReleaseError
from pylib.release.files import MS_DOS, write_zip
from pylib.release.signing import stamp_time, table_signer
from pylib.release.verifying import Rejected, Verdict, Vouched, check_release

FILE_ALIGN = 0x200


def tiny_pe(sections=((b".text", b"\xc3" * 16),), tail=b"", certificate_table=None):
    """A PE32 image of the given sections (name, bytes), each at a file
    offset of its own, with tail after them; the certificate table's
    directory entry pointing at (offset, size) when given."""
    ndirs = 16
    opt_size = 96 + 8 * ndirs
    headers = 0x80 + 24 + opt_size + 40 * len(sections)
    first = (headers + FILE_ALIGN - 1) // FILE_ALIGN * FILE_ALIGN
    mz = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x80) + bytes(0x80 - 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, opt_size, 0x102)
    opt = bytearray(opt_size)
    struct.pack_into("<H", opt, 0, 0x10B)
    struct.pack_into("<HH", opt, 48, 4, 0)
    struct.pack_into("<H", opt, 68, 2)
    struct.pack_into("<I", opt, 92, ndirs)
    if certificate_table:
        struct.pack_into("<II", opt, 96 + 8 * 4, *certificate_table)
    table, body = b"", b""
    offset, rva = first, 0x1000
    for name, data in sections:
        raw = (len(data) + FILE_ALIGN - 1) // FILE_ALIGN * FILE_ALIGN
        table += name.ljust(8, b"\0") + struct.pack("<IIIIIIHHI", len(data), rva, raw, offset, 0, 0, 0, 0, 0)
        body += data.ljust(raw, b"\0")
        offset += raw
        rva += 0x1000
    image = mz + coff + bytes(opt) + table
    return image.ljust(first, b"\0") + body + tail


def manifest_bytes(sizes):
    return MANIFEST_TAG + b"".join(struct.pack("<Q", size) + hashlib.sha256(b"%d" % size).digest()
                                   for size in sizes)


class TestPE:
    def test_sections_and_where_a_byte_lies(self):
        data = tiny_pe([(b".text", b"\x90" * 40), (b".rdata", b"abc")], tail=b"after")
        pe = PE(data)
        assert [s[0] for s in pe.sections] == [".text", ".rdata"]
        text_at, rdata_at = pe.raw[0][1], pe.raw[1][1]
        assert pe.where(0x10) == "the headers"
        assert pe.where(text_at + 39) == "section .text"
        assert pe.where(rdata_at) == "section .rdata"
        assert pe.where(len(data) - 1).startswith("the bytes after the sections")
        assert pe.offset(0x2001) == rdata_at + 1
        with pytest.raises(ValueError):
            pe.offset(0x9000)

    @pytest.mark.parametrize("data", [b"", b"MZ" + bytes(100), b"ZM" + tiny_pe()[2:],
                                      tiny_pe()[:0x3C] + struct.pack("<I", 0x10) + tiny_pe()[0x40:]])
    def test_what_is_no_pe_image_is_refused(self, data):
        with pytest.raises((ValueError, struct.error)):
            PE(data)

    def test_read_from_a_file(self, tmp_path):
        path = tmp_path / "x.exe"
        path.write_bytes(tiny_pe([(b".data", b"abc")]))
        assert [s[0] for s in PE.read(str(path)).sections] == [".data"]

    def test_the_checksum_windows_works_out(self):
        # Words summed with their carries folded, the field as zero, plus the length.
        data = bytearray(tiny_pe())
        pe = PE(bytes(data))
        struct.pack_into("<I", data, pe.lfanew + 24 + 64, 0xDEADBEEF)
        at = pe.lfanew + 24 + 64
        words = struct.unpack("<%dH" % (len(data) // 2), bytes(data[:at]) + b"\0" * 4 + bytes(data[at + 4:]))
        total = sum(words)
        total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        assert PE(bytes(data)).checksum() == total + len(data)
        assert PE(bytes(data)).checksum_field == 0xDEADBEEF

    def test_signed_only_with_a_certificate_table(self):
        assert not PE(tiny_pe()).signed()
        assert not PE(tiny_pe(certificate_table=(0x400, 0))).signed()
        assert PE(tiny_pe(certificate_table=(0x400, 8))).signed()

    def test_the_manifest_a_release_build_carries(self):
        assert PE(tiny_pe()).manifest() is None
        sizes = list(range(3, 3 + len(PACKAGE_FILES)))
        manifest = PE(tiny_pe([(b".rdata", b"xx" + manifest_bytes(sizes))])).manifest()
        assert manifest == {name: (size, hashlib.sha256(b"%d" % size).hexdigest())
                            for name, size in zip(PACKAGE_FILES, sizes)}
        twice = manifest_bytes(sizes) * 2
        with pytest.raises(ValueError, match="two manifests"):
            PE(tiny_pe([(b".rdata", twice)])).manifest()


def openssl(*args, **kw):
    return subprocess.run(["openssl", *args], check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Two throwaway EC keys with self-signed certificates: (key, cert PEM, cert DER) each."""
    work = tmp_path_factory.mktemp("keys")
    made = []
    for name in ("one", "two"):
        key, cert = str(work / (name + ".key")), str(work / (name + ".pem"))
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", cert, "-subj", "/CN=" + name, "-days", "2")
        made.append((key, cert, openssl("x509", "-in", cert, "-outform", "DER").stdout))
    return work, made


# What Authenticode signs: an SpcIndirectDataContent, by its type.
AUTHENTICODE = ("-econtent_type", "1.3.6.1.4.1.311.2.1.4", "-nodetach")


def image(table, checksum=True, tail=b""):
    """A tiny image with table as its certificate table, tail after it."""
    data = bytearray(tiny_pe(tail=table + tail, certificate_table=(len(tiny_pe()), len(table))))
    pe = PE(bytes(data))
    struct.pack_into("<I", data, pe.lfanew + 24 + 64, pe.checksum() if checksum else 1)
    return bytes(data)


def table_entry(der, after=b""):
    """A certificate table entry of der, after bytes after it, padded to 8."""
    entry = struct.pack("<IHH", 8 + len(der) + len(after), 0x200, 2) + der + after
    entry += bytes(-len(entry) % 8)
    return struct.pack("<I", len(entry)) + entry[4:]


@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    """A CA, a code-signing certificate it issued, a stranger and an
    impostor of the CA (its name, another key); sign(leaf, *carried, md=)
    gives an Authenticode-typed signature by the leaf carrying those
    certificates, and the leaf's DER."""
    work = tmp_path_factory.mktemp("chain")

    def p(name):
        return str(work / name)
    for name, subject in (("ca", "/CN=Chain CA"), ("impostor", "/CN=Chain CA"), ("stranger", "/CN=Stranger")):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", p(name + ".key"), "-out", p(name + ".pem"), "-subj", subject, "-days", "2",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", p("leaf.key"), "-out", p("leaf.csr"), "-subj", "/CN=Chain Publisher")
    openssl("x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-days", "2",
            "-out", p("leaf.pem"))
    (work / "content").write_bytes(b"what is signed")

    def sign(leaf, *carried, md="sha256"):
        (work / "carried.pem").write_text("".join((work / (c + ".pem")).read_text() for c in carried))
        return openssl("cms", "-sign", "-binary", "-in", p("content"), "-outform", "DER", "-nosmimecap",
                       "-md", md, "-signer", p(leaf + ".pem"), "-inkey", p(leaf + ".key"),
                       *(["-certfile", p("carried.pem")] if carried else []), *AUTHENTICODE).stdout
    return sign, openssl("x509", "-in", p("leaf.pem"), "-outform", "DER").stdout


def cms(work, signing, *extra):
    content = work / "content"
    content.write_bytes(b"what is signed")
    args = ["cms", "-sign", "-binary", "-in", str(content), "-outform", "DER", "-nosmimecap"]
    for key, cert, _ in signing:
        args += ["-signer", cert, "-inkey", key]
    return openssl(*args, *extra).stdout


class TestSigners:
    def test_each_signer_by_the_certificate_its_signature_names(self, keys):
        work, ((_, _, one), (_, _, two)) = keys
        assert signers.signer_certificates(cms(work, keys[1][:1])) == [one]
        assert sorted(signers.signer_certificates(cms(work, keys[1]))) == sorted([one, two])
        assert signers.fingerprint(one) == hashlib.sha256(one).hexdigest()
        assert signers.subject(one) == "CN=one"

    def test_a_signer_whose_certificate_is_not_carried(self, keys):
        work, made = keys
        with pytest.raises(signers.Unreadable, match="does not carry"):
            signers.signer_certificates(cms(work, made[:1], "-nocerts"))

    @pytest.mark.parametrize("cut", [1, 2, 10, -1])
    def test_cut_short_or_not_signed_data(self, keys, cut):
        work, made = keys
        der = cms(work, made[:1])
        with pytest.raises(signers.Unreadable):
            signers.signer_certificates(der[:cut])
        with pytest.raises(signers.Unreadable, match="not a signature"):
            signers.signer_certificates(b"\x30\x03\x02\x01\x05")

    def test_the_signer_of_an_images_certificate_table(self, keys):
        work, made = keys
        der = cms(work, made[:1], *AUTHENTICODE)
        entry = struct.pack("<IHH", 8 + len(der), 0x200, 2) + der
        entry += bytes(-len(entry) % 8)
        assert table_signer(image(entry), "x.exe") == made[0][2]
        with pytest.raises(ReleaseError, match="PE checksum"):
            table_signer(image(entry, checksum=False), "x.exe")
        with pytest.raises(ReleaseError, match="not one PKCS#7 signature"):
            table_signer(image(struct.pack("<IHH", 8 + len(der), 0x200, 1) + der + bytes(-len(der) % 8)), "x.exe")
        with pytest.raises(ReleaseError, match="cut short"):
            table_signer(image(entry)[:-16], "x.exe")
        both = cms(work, made, *AUTHENTICODE)
        entry = struct.pack("<IHH", 8 + len(both), 0x200, 2) + both
        with pytest.raises(ReleaseError, match="2 signers, not one"):
            table_signer(image(entry + bytes(-len(entry) % 8)), "x.exe")

    @pytest.mark.parametrize("what,forge,reason", [
        ("a payload after the signature", lambda der, k: (der, b"payload!" * 4), "bytes after its signature"),
        ("eight zero bytes after it", lambda der, k: (der, bytes(8 + (-(8 + len(der)) % 8))),
         "bytes after its signature"),
        ("bytes after the table", lambda der, k: (der, None), "the file's 8-aligned last bytes"),
        ("a stranger's certificate in its set", lambda der, k: (k("stranger"), b""), "on neither its signer's chain"),
        ("a certificate named as its issuer that did not issue it", lambda der, k: (k("impostor"), b""),
         "that did not issue it"),
        ("two certificates named as its issuer", lambda der, k: (k("two issuers"), b""), "2 certificates that claim"),
        ("a nested signature twice",
         lambda der, k: (signers.add_unsigned_attribute(signers.add_unsigned_attribute(
             der, signers.NESTED_SIGNATURE, k("nested")), signers.NESTED_SIGNATURE, k("nested")), b""),
         "a second nested signature"),
        ("a nested signature of two values",
         lambda der, k: (signers.add_unsigned_attribute(der, signers.NESTED_SIGNATURE, k("nested") * 2), b""),
         "holds 2 values"),
        ("a nested SHA-1 signature",
         lambda der, k: (signers.add_unsigned_attribute(der, signers.NESTED_SIGNATURE, k("nested sha1")), b""),
         "not a SHA-256 Authenticode signature"),
        ("a timestamp that is no token",
         lambda der, k: (signers.add_unsigned_attribute(der, signers.TIMESTAMP_TOKEN, k("nested")), b""),
         "is no timestamp token"),
        ("a CMS timestamp, which Authenticode does not carry",
         lambda der, k: (signers.add_unsigned_attribute(der, signers.CMS_TIMESTAMP_TOKEN, k("nested")), b""),
         "unsigned attributes a release does not add"),
    ])
    def test_a_signature_is_exactly_what_a_release_adds(self, chain, what, forge, reason):
        """One PKCS#7 and at most 7 zero bytes; every certificate on the
        signer's chain, each link signed by the one above; each unsigned
        attribute once, one value, what it claims to be."""
        sign, leaf = chain
        der = sign("leaf", "ca")
        assert table_signer(image(table_entry(der)), "x.exe") == leaf
        nested = signers.add_unsigned_attribute(der, signers.NESTED_SIGNATURE, sign("leaf", "ca"))
        assert table_signer(image(table_entry(nested)), "x.exe") == leaf
        forged, after = forge(der, lambda kind: {
            "stranger": lambda: sign("leaf", "ca", "stranger"), "impostor": lambda: sign("leaf", "impostor"),
            "two issuers": lambda: sign("leaf", "ca", "impostor"), "nested": lambda: sign("leaf", "ca"),
            "nested sha1": lambda: sign("leaf", "ca", md="sha1")}[kind]())
        entry = table_entry(forged, after or b"")
        with pytest.raises(ReleaseError, match=reason):
            table_signer(image(entry, tail=b"" if after is not None else b"after"), "x.exe")


class TestVerdict:
    def test_yes_says_what_vouches_for_each_file(self):
        signed = Verdict("c" * 40, "CN=pub (certificate SHA-256 ab)",
                         (Vouched(("R/Updater.exe",), "what commit builds"),
                          Vouched(("BUILDINFO", "SHA256SUMS"), "SHA256SUMS.p7s, verified")))
        assert signed.unvouched == []
        assert signed.lines() == ["R/Updater.exe: what commit builds",
                                  "BUILDINFO, SHA256SUMS: SHA256SUMS.p7s, verified"]
        assert signed.summary().startswith("yes: every file is vouched for, by CN=pub (certificate SHA-256 ab)")

    def test_what_nothing_vouches_for_is_named_and_counted(self):
        unsigned = Verdict("c" * 40, None, (Vouched(("R/Updater.exe",), "what commit builds"),
                                            Vouched(("BUILDINFO", "SHA256SUMS", "R/README.txt"), None)),
                           beside=("notes.txt",))
        assert unsigned.unvouched == ["BUILDINFO", "SHA256SUMS", "R/README.txt"]
        assert "R/README.txt: vouched for by nothing" in unsigned.lines()[1]
        assert unsigned.lines()[-1].endswith("vouched for by nothing: notes.txt")
        assert unsigned.summary().endswith("3 files are vouched for by nothing")


def lay_out(out, files):
    for rel, data in files.items():
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def sums_of(files):
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), rel) for rel, data in sorted(files.items()))


BUILDINFO = b"release: R\ncommit: " + b"c" * 40 + b"\nwork tree: clean\n"


@pytest.mark.parametrize("what,files,reason", [
    ("no BUILDINFO", {"R/Updater.exe": b"MZ"}, "has no BUILDINFO"),
    ("the release's own folder", {"BUILDINFO": BUILDINFO}, "give OUT_DIR, the folder above it"),
    ("no commit", {"BUILDINFO": b"release: R\n"}, "names no release and commit"),
    ("a release named as its own files", {"BUILDINFO": BUILDINFO.replace(b": R\n", b": qa\n")}, "taken by"),
    ("a package line that is no line", {"BUILDINFO": BUILDINFO + b"package: x 1\n"}, "not 'name size sha256'"),
    ("no SHA256SUMS", {"BUILDINFO": BUILDINFO}, "has no SHA256SUMS"),
    ("a library beside the executable", {"BUILDINFO": BUILDINFO, "SHA256SUMS": b"", "R/version.dll": b"MZ"},
     "R/version.dll is no file of a release"),
    ("SHA256SUMS listing what is not there",
     {"BUILDINFO": BUILDINFO, "SHA256SUMS": ("0" * 64 + "  R.zip\n").encode()}, "SHA256SUMS lists"),
    ("a file that is not what SHA256SUMS says",
     {"BUILDINFO": BUILDINFO, "R.zip": b"zip",
      "SHA256SUMS": (sums_of({"BUILDINFO": BUILDINFO}) + "0" * 64 + "  R.zip\n").encode()},
     "R.zip is not what SHA256SUMS says"),
    ("no executable",
     {"BUILDINFO": BUILDINFO, "R.zip": b"zip",
      "SHA256SUMS": sums_of({"BUILDINFO": BUILDINFO, "R.zip": b"zip"}).encode()},
     "no Updater.exe"),
])
def test_the_check_rejects_before_any_rebuild(tmp_path, what, files, reason):
    out = str(tmp_path / "out")
    os.makedirs(os.path.join(out, "R"))
    lay_out(out, files)
    target = os.path.join(out, "R") if what == "the release's own folder" else out
    with pytest.raises(Rejected, match=reason.replace("(", r"\(").replace(".", r"\.")):
        check_release(target, clone=str(tmp_path))


@pytest.mark.parametrize("text,at", [
    ("Jan  3 07:25:06 2027 GMT", 1798961106), ("Jan  3 07:25:06.881 2027 GMT", 1798961106),
    ("Dec 31 23:59:59.999999 2026 GMT", 1798761599), ("Jan 13 07:25:06.5 2027", 1799825106)])
def test_a_timestamps_time_with_a_fraction_of_a_second(text, at):
    assert stamp_time(text) == at


PAGES_REFUSED = [
    ("UTF-16 with its mark, and script", "\ufeff<html><script>go()</script></html>".encode("utf-16-le"), "<script"),
    ("UTF-16 without its mark", "<html><script>go()</script></html>".encode("utf-16-le"), "NUL characters"),
    ("UTF-32 with its mark, and a handler", "\ufeff<body onload=go()>".encode("utf-32-be"), "onload"),
    ("a character reference in a link", b'<a href="jav&#x61;script:go()">x</a>', "javascript:"),
    ("a line end in a link", b'<a href="java&#10;script:go()">x</a>', "javascript:"),
    ("a named reference in a link", b'<a href="javascript&colon;go()">x</a>', "javascript:"),
    ("a data: link", b"<a href='data:text/html,x'>x</a>", "a link to data:"),
    ("a file: image", b"<img src='file:///c:/x.png'>", "a link to file:"),
    ("a srcset", b"<img srcset='a.png 1x, vbscript:x 2x'>", "vbscript:"),
    ("a refresh", b"<meta http-equiv='refresh' content='0;url=http://x'>", "no charset"),
    ("UTF-7", b"<meta charset='utf-7'>+ADw-script+AD4-", "declares the charset utf-7"),
    ("no UTF-8", b"<p>\x82\xa0</p>", "is not utf-8 text"),
    ("Shift_JIS said, other bytes", b"<meta charset=shift_jis><p>\x82\x20\x82</p>", "is not cp932 text"),
]
PAGES_TAKEN = [
    ("links to the web, mail and itself", b"<html><head><meta charset='utf-8'></head><body><a href='https://x/'>x</a>"
     b"<a href='mailto:a@b'>m</a><a href='p2.html#top'>r</a><img src='a.png'>caf&eacute;</body></html>"),
    ("Shift_JIS, as it says", "<meta http-equiv='Content-Type' content='text/html; charset=Shift_JIS'>"
     "<p>\u304a\u8aad\u307f\u304f\u3060\u3055\u3044</p>".encode("cp932")),
    ("UTF-16 with its mark", "\ufeff<p>\u304a\u8aad\u307f</p>".encode("utf-16-le")),
]


@pytest.mark.parametrize("what,page,reason", PAGES_REFUSED, ids=[c[0] for c in PAGES_REFUSED])
def test_an_html_extra_is_read_as_a_browser_reads_it(tmp_path, what, page, reason):
    """Decoded by its byte-order mark or charset, else as UTF-8; character
    references decoded; links only to http(s), mailto or relative addresses."""
    path = tmp_path / "manual.html"
    path.write_bytes(page)
    with pytest.raises(ReleaseError, match=re.escape(reason)):
        inputs.check_extra_content(str(path), "manual.html")


@pytest.mark.parametrize("what,page", PAGES_TAKEN, ids=[c[0] for c in PAGES_TAKEN])
def test_a_plain_page_is_taken(tmp_path, what, page):
    path = tmp_path / "manual.htm"
    path.write_bytes(page)
    inputs.check_extra_content(str(path), "manual.htm")


def test_reasons_gather_every_refusal_once():
    reasons = inputs.Reasons()
    with reasons.gather():
        inputs.check_release_name("CON")
    with reasons.gather():
        raise Refused(["a", "b"])
    with reasons.gather():
        raise Refused(["b", "c"])
    with reasons.gather():
        pass
    with pytest.raises(Refused) as refused:
        reasons.raise_any()
    assert refused.value.reasons[1:] == ["a", "b", "c"] and "device" in refused.value.reasons[0]
    inputs.Reasons().raise_any()  # nothing refused: nothing raised


def test_an_out_dir_holding_anything_is_refused(tmp_path):
    out = tmp_path / "out"
    assert inputs.check_out_dir(str(out), []) is False
    out.mkdir()
    assert inputs.check_out_dir(str(out), []) is True
    (out / "notes.txt").write_text("mine")
    with pytest.raises(ReleaseError, match="holds notes.txt"):
        inputs.check_out_dir(str(out), [])


class TestZip:
    """The zip held to what the release's writer makes of its folder."""

    @pytest.fixture
    def release(self, tmp_path):
        out = tmp_path / "out"
        folder = out / "R"
        (folder / "data" / "pac").mkdir(parents=True)
        (folder / "Updater.exe").write_bytes(b"MZ" + bytes(range(256)) * 64)
        (folder / "data" / "pac" / "bn.mra").write_bytes(os.urandom(5000) * 3)
        (folder / "README.txt").write_text("read me\r\n")
        write_zip(str(folder), "R", str(out / "R.zip"))
        return out, tmp_path / "work"

    def rewritten(self, out, change):
        """The zip written again by zipfile, each entry's record changed by
        change(info): the same contents, other records."""
        shipped = out / "R.zip"
        with zipfile.ZipFile(shipped) as z:
            entries = [(info, z.read(info)) for info in z.infolist()]
        with zipfile.ZipFile(shipped, "w") as z:
            for info, data in entries:
                change(info)
                z.writestr(info, data, compresslevel=1)

    def patched(self, out, patch):
        """The zip's bytes changed by patch(bytearray, entries)."""
        shipped = out / "R.zip"
        data = bytearray(shipped.read_bytes())
        with open(shipped, "rb") as f:
            entries, cd_offset = zipcheck.read_directory(len(data), f)
        patch(data, entries, cd_offset)
        shipped.write_bytes(bytes(data))

    def check(self, out, work):
        work.mkdir(exist_ok=True)
        zipcheck.check_zip(str(out / "R.zip"), str(out / "R"), "R", str(out), str(work))

    def test_the_writers_zip_and_one_compressed_otherwise(self, release):
        out, work = release
        self.check(out, work)
        self.rewritten(out, lambda info: None)  # another compression level, as another zlib would
        self.check(out, work)

    @pytest.mark.parametrize("what,change,reason", [
        # Info-ZIP's Unicode Path field: unzip, 7-Zip and bsdtar take the name it gives.
        ("a Unicode Path field", lambda i: setattr(i, "extra", struct.pack("<HHB", 0x7075, 5 + 16, 1) +
                                                   struct.pack("<L", 0) + b"R/version.dll\0\0\0"),
         "the release.s writer"),
        ("another date", lambda i: setattr(i, "date_time", (2020, 1, 1, 0, 0, 0)), "not the one"),
        ("made on MS-DOS, Unix modes kept", lambda i: setattr(i, "create_system", 0), "not the one"),
        ("other Unix modes", lambda i: setattr(i, "external_attr", i.external_attr | (0o4111 << 16)), "not the one"),
        ("a comment", lambda i: setattr(i, "comment", b"hi"), "not the one"),
    ])
    def test_records_the_writer_does_not_make(self, release, what, change, reason):
        out, work = release
        self.rewritten(out, change)
        with pytest.raises(zipcheck.ZipRejected, match=reason):
            self.check(out, work)

    def test_a_zip_made_before_names_in_any_language(self, release):
        """Made on MS-DOS, as releases were before: the writer's, while every
        name is ASCII; with a Japanese name, which Info-ZIP's unzip would
        garble from such a zip, no."""
        out, work = release
        write_zip(str(out / "R"), "R", str(out / "R.zip"), MS_DOS)
        self.rewritten(out, lambda info: None)  # and past the byte comparison
        self.check(out, work)
        (out / "R" / "\u304a\u8aad\u307f.txt").write_text("read me\r\n")
        write_zip(str(out / "R"), "R", str(out / "R.zip"), MS_DOS)
        with pytest.raises(zipcheck.ZipRejected, match="not the one"):
            self.check(out, work)
        write_zip(str(out / "R"), "R", str(out / "R.zip"))
        self.check(out, work)

    def flag(self, data, entries, cd_offset, bit):
        for e in entries:
            struct.pack_into("<H", data, e.offset + 6, struct.unpack_from("<H", data, e.offset + 6)[0] | bit)
        at = cd_offset
        for e in entries:
            struct.pack_into("<H", data, at + 8, struct.unpack_from("<H", data, at + 8)[0] | bit)
            at += 46 + len(e.name) + len(e.extra) + len(e.comment)

    def method(self, data, entries, cd_offset):
        for e in entries:
            if not e.name.endswith(b"/"):
                struct.pack_into("<H", data, e.offset + 8, 99)

    def broken(self, data, entries, cd_offset):
        e = next(e for e in entries if e.name.endswith(b"bn.mra"))
        start = e.offset + 30 + len(e.name)
        data[start:start + 8] = b"\xff" * 8

    @pytest.mark.parametrize("what", ["encrypted", "method 99", "broken deflate", "a prefix", "a trailer"])
    def test_what_unzippers_take_otherwise_and_nothing_raised(self, release, what):
        out, work = release
        self.rewritten(out, lambda info: None)  # past the byte comparison, to the strict reader
        patch = {"encrypted": lambda d, e, c: self.flag(d, e, c, 1), "method 99": self.method,
                 "broken deflate": self.broken,
                 "a prefix": lambda d, e, c: d.__setitem__(slice(0, 0), b"MZ-stub"),
                 "a trailer": lambda d, e, c: d.extend(b"more")}[what]
        self.patched(out, patch)
        with pytest.raises(zipcheck.ZipRejected):
            self.check(out, work)
