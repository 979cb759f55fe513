#!/usr/bin/env python3
"""Releases made as the publisher makes them, checked from the outside, then
installed as a player would.

Throwaway signing material is made here (a PKCS#12 file, a SoftHSM2 token
with its key generated on it, a timestamp authority); none is ever
committed. scripts/release then makes every release this needs, side by
side: signed with the PKCS#12 file (SHA-1 and nested SHA-256, or
timestamped), on the token (both, timestamped), by a signing command, or
unsigned; from a package folder whose path holds ';', '$' and spaces; with
extras; with an empty PKCS#12 password; from a work tree with uncommitted
changes. Each is checked: every signature and timestamp verifies, the
signed file without its signature is an independent build byte for byte,
the manifest inside it matches what ships, SHA256SUMS, BUILDINFO and the zip
hold what they say, and no secret appears in a command line or a tool's
environment. Others must fail cleanly: a timestamp whose chain fails, a
signing command that changes the executable, an OUT_DIR that fills up.
scripts/release --check says yes to a good release and no to one whose
executable, data or BUILDINFO was changed. What a player and a tester do
with a release under Wine is tests/release_player_test.py's, which runs
beside this one.

    PYTHONPATH=scripts pytest-3 tests/release_test.py
"""
import concurrent.futures
import contextlib
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import struct
import zipfile
import zlib
from typing import NamedTuple

import pytest

from pylib import ROOT
from pylib.layout import (PACKAGE_FILES, PACKAGE_FOLDER, RELEASE_NAME, build_with_manifest, posix, project_version,
                          version_text, write_package)
from pylib import signers
from pylib.peimage import PE
from pylib.release import zipcheck
from pylib.release.files import write_zip
from pylib.checks import Failed, check, run, sha256_of
from pylib.scenario import skip_here
from pylib.tokens import SoftToken, make_certificate
from pylib.volumes import mount_small_volume, unmount
from pylib.wine import TEST_USER, ensure_test_user

RELEASE = os.path.join(ROOT, "scripts", "release")
NAME = RELEASE_NAME  # as the release names it by default
# The executables a release signs, and where each ships.
SIGNED = (NAME + "/Updater.exe", "qa/conformance.exe", "qa/scenarios.exe")
PASSWORD = "pw-" + os.urandom(8).hex()  # a fresh one each run
# Each package file's bytes, by its path below PACKAGE_DIR.
PACKAGE = dict(zip((posix(name) for name in PACKAGE_FILES),
                   (b"[Tolvane]\r\nversion=1.01\r\n",
                    bytes((i * 131 + (i >> 9)) & 0xFF for i in range(300000)),
                    b"update one " * 1000)))
PACKAGE_DIR = ""  # below the module's work folder, once made
# A Japanese game's readme, by its Japanese name.
JAPANESE_README = "\u304a\u8aad\u307f\u304f\u3060\u3055\u3044.txt"
EXTRAS = ("README.txt", "LICENSE", JAPANESE_README)


def make_keys(work):
    """A self-signed code-signing certificate in a PKCS#12 file, its PEM
    parts for a signing command, and a timestamp authority."""
    keys = os.path.join(work, "keys")
    os.makedirs(keys)

    def p(name):
        return os.path.join(keys, name)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=Release Test Publisher", "-addext", "extendedKeyUsage=codeSigning",
         "-addext", "keyUsage=digitalSignature", "-keyout", p("key.pem"), "-out", p("cert.pem")])
    run(["openssl", "pkcs12", "-export", "-inkey", p("key.pem"), "-in", p("cert.pem"),
         "-out", p("publisher.p12"), "-passout", "env:RELEASE_PFX_PASSWORD"],
        env=dict(os.environ, RELEASE_PFX_PASSWORD=PASSWORD))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=Release Test TSA", "-addext", "extendedKeyUsage=critical,timeStamping",
         "-keyout", p("tsa-key.pem"), "-out", p("tsa-cert.pem")])
    with open(p("tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa = here\n[here]\nserial = %s\nsigner_digest = sha256\n"
                "default_policy = 1.2.3.4.1\ndigests = sha1, sha256\naccuracy = secs:1\n"
                "ess_cert_id_alg = sha1\n" % p("tsa-serial"))
    # An authority that gives milliseconds, as many do (RFC 3161 allows any
    # fraction); a serial file of its own, since each server takes its own.
    with open(p("tsa.cnf")) as f, open(p("tsa-ms.cnf"), "w") as ms:
        ms.write(f.read().replace(p("tsa-serial"), p("tsa-ms-serial")) + "clock_precision_digits = 3\n")
    for serial in ("tsa-serial", "tsa-ms-serial"):
        with open(p(serial), "w") as f:
            f.write("01\n")
    return p


def start_tsa(p, config="tsa.cnf"):
    """An RFC 3161 server on this machine, answering with openssl ts."""
    # openssl ts keeps its serial number in one file: one reply at a time.
    serial = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with serial, tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "q"), "wb") as f:
                    f.write(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", p(config), "-queryfile",
                                os.path.join(d, "q"), "-inkey", p("tsa-key.pem"), "-signer",
                                p("tsa-cert.pem"), "-out", os.path.join(d, "r")],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(os.path.join(d, "r"), "rb") as f:
                    reply = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def spy_on_tools(work):
    """A PATH entry whose osslsigncode and openssl note their command lines
    and their environments, then run the real ones."""
    spy = os.path.join(work, "spy")
    os.makedirs(spy)
    log = os.path.join(work, "tool-calls")
    for tool in ("osslsigncode", "openssl"):
        real = shutil.which(tool)
        with open(os.path.join(spy, tool), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "%s $*" >> "%s"\nenv >> "%s"\nexec "%s" "$@"\n'
                    % (tool, log, log, real))
        os.chmod(os.path.join(spy, tool), 0o755)
    return spy, log


def release(out, *options, env_extra=None, expect_ok=True, spy=None, package=None, script=RELEASE,
            close_after=None):
    """Runs a release; what it said. With close_after, its output is read
    up to the line that begins so, and then the pipe closed, as head closes
    it; its exit code is left to the case (what it said ends "exit N")."""
    env = {k: v for k, v in os.environ.items() if k not in ("RELEASE_PFX_PASSWORD", "RELEASE_PKCS11_PIN")}
    env.update(env_extra or {})
    if spy:
        env["PATH"] = spy + os.pathsep + env["PATH"]
    # This Python, Debian's, as a publisher's machine has it: no launcher
    # of another Python holds the secrets before the release hides them.
    p = subprocess.Popen([sys.executable, script, package or PACKAGE_DIR, out] + list(options),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    started.add(p.pid)
    if close_after:
        said = ""
        for line in p.stdout:
            said += line
            if line.startswith(close_after):
                break
        p.stdout.close()
        return said + "exit %d" % p.wait()
    else:
        said = p.communicate()[0]
    if expect_ok and p.returncode != 0:
        raise Failed("release %s failed:\n%s" % (" ".join(options), said))
    if not expect_ok and p.returncode == 0:
        raise Failed("release %s succeeded, and should not have" % " ".join(options))
    return said


started: set = set()  # the pids of the releases this test started


class Sampler(threading.Thread):
    """Reads every process's command line and environment, over and over,
    while releases run, and notes each where a secret shows."""

    def __init__(self, secrets):
        super().__init__(daemon=True)
        self.secrets = [x.encode() for x in secrets]
        self.stop = threading.Event()
        self.rounds = 0
        self.seen = set()
        self.hits = []  # (pid, what, command line, round)
        self.marked = {}  # pid: the first round it was seen started again, without the secrets

    def run(self):
        while not self.stop.is_set():
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        cmdline = f.read()
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        environ = f.read()
                except OSError:
                    continue
                self.seen.add((pid, cmdline[:200]))
                if b"\0--secret-fd\0" in cmdline:
                    self.marked.setdefault(int(pid), self.rounds)
                for what, data in (("command line", cmdline), ("environment", environ)):
                    if any(x in data for x in self.secrets):
                        self.hits.append((int(pid), what, cmdline.replace(b"\0", b" ")[:200].decode(errors="replace"),
                                          self.rounds))
            self.rounds += 1

    def forbidden(self):
        """Every hit but the one the design allows: the release as started,
        with the secret in the environment it was given, before it starts
        again without it (after which its command line says so)."""
        return [h for h in self.hits if not (h[0] in started and h[1] == "environment" and h[0] in self.marked
                                             and h[3] <= self.marked[h[0]])]


def check_release(out, *args, full=False, prefix=()):
    """--check's exit code and its verdict (its whole output with full),
    run under prefix (a clock set days on) when given."""
    p = subprocess.run(list(prefix) + [sys.executable, RELEASE, "--check", out] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    verdict = p.stdout.strip().splitlines()[-1] if p.stdout.strip() else ""
    if "Traceback" in p.stdout:  # never, whatever the release holds
        verdict = "a traceback: " + p.stdout[-300:]
    return p.returncode, (p.stdout if full and "Traceback" not in p.stdout else verdict)


def side_by_side(pool, calls):
    """check_release for each name: (args, full[, prefix]), started side by
    side in pool; the futures of its results by name."""
    return {name: pool.submit(check_release, *call[0], full=call[1], prefix=call[2] if len(call) > 2 else ())
            for name, call in calls.items()}


FIVE_DAYS_ON = ("faketime", "-f", "+5d")


def verified_signatures(exe, p, timestamped, ca=None):
    out = subprocess.run(["osslsigncode", "verify", "-CAfile", ca or p("cert.pem"), "-TSA-CAfile",
                          p("tsa-cert.pem"), "-in", exe], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    lines = [line.strip() for line in out.splitlines()]
    check("verification: failed" not in out and "MISMATCH" not in out, "verify:\n" + out)
    if timestamped:
        check(lines.count("Timestamp Server Signature verification: ok") ==
              lines.count("Signature verification: ok"), "a signature without timestamp:\n" + out)
    return lines.count("Signature verification: ok")


def check_signed_release(out, p, signatures, timestamped, references, work, ca=None, p7s=True):
    """Updater.exe and the QA programs each carry the signatures, verified,
    and without them are the independent builds; SHA256SUMS.p7s, when the
    key signed, verifies against SHA256SUMS with the same CA."""
    for rel, reference in zip(SIGNED, references):
        exe = os.path.join(out, rel)
        check(verified_signatures(exe, p, timestamped, ca) == signatures, "signatures of " + exe)
        stripped = os.path.join(work, "stripped.exe")
        if os.path.exists(stripped):
            os.unlink(stripped)
        run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped])
        with open(stripped, "rb") as a, open(reference, "rb") as b:
            check(a.read() == b.read(), "the signed %s, its signature removed, is not the build" % rel)
    sums = os.path.join(out, "SHA256SUMS")
    check(os.path.exists(sums + ".p7s") == p7s, "SHA256SUMS.p7s made: %s" % os.path.exists(sums + ".p7s"))
    if p7s:
        v = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sums + ".p7s",
                            "-content", sums, "-purpose", "any", "-CAfile", ca or p("cert.pem"), "-out", os.devnull],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(v.returncode == 0, "SHA256SUMS.p7s does not verify:\n" + v.stdout)


def fingerprint(pem):
    out = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return out.strip().split("=", 1)[1].replace(":", "").lower()


def check_layout(out, extras=()):
    """SHA256SUMS, the folder, the zip, BUILDINFO and the manifest inside the
    shipped Updater.exe all hold the package, and extras stand beside the
    executable only."""
    sums = {}
    with open(os.path.join(out, "SHA256SUMS")) as f:
        for line in f:
            digest, rel = line.rstrip("\n").split("  ", 1)
            sums[rel] = digest
    in_folder = [NAME + "/Updater.exe"] + [NAME + "/" + PACKAGE_FOLDER + "/" + n for n in PACKAGE] + \
        [NAME + "/" + n for n in extras]
    wanted = [NAME + ".zip", "qa/conformance.exe", "qa/scenarios.exe", "BUILDINFO"] + in_folder
    check(sorted(sums) == sorted(wanted), "SHA256SUMS lists %s" % sorted(sums))
    for rel, digest in sums.items():
        check(sha256_of(os.path.join(out, rel)) == digest, "SHA256SUMS wrong for " + rel)
    for name, data in PACKAGE.items():
        with open(os.path.join(out, NAME, PACKAGE_FOLDER, name), "rb") as f:
            check(f.read() == data, "data/%s is not the package's" % name)
    with zipfile.ZipFile(os.path.join(out, NAME + ".zip")) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        check(names == sorted(names), "zip names not sorted: %s" % names)
        check(all(i.date_time == (1980, 1, 1, 0, 0, 0) for i in infos), "zip dates not fixed")
        for rel in in_folder:
            with open(os.path.join(out, rel), "rb") as f:
                check(z.read(rel) == f.read(), "zip's %s differs from the folder's" % rel)
        # The QA program and the release's own files stay beside it, never in the player's zip.
        check(sorted(n for n in names if not n.endswith("/")) == sorted(in_folder),
              "zip holds %s" % names)
    manifest = PE.read(os.path.join(out, NAME, "Updater.exe")).manifest()
    check(manifest == {name: (len(PACKAGE[posix(name)]), hashlib.sha256(PACKAGE[posix(name)]).hexdigest())
                       for name in PACKAGE_FILES}, "the manifest inside Updater.exe: %s" % manifest)
    with open(os.path.join(out, "BUILDINFO")) as f:
        info = f.read()
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    version = version_text(project_version())
    check("commit: %s\n" % head in info and "version: %s\n" % version in info, "BUILDINFO's commit and version")
    for tool in ("mingw-w64 gcc", "binutils", "cmake", "osslsigncode"):
        check(re.search(r"^%s: \S" % tool, info, re.M), "BUILDINFO names %s's version" % tool)
    for name, data in PACKAGE.items():
        check("package: %s %d %s\n" % (name, len(data), hashlib.sha256(data).hexdigest()) in info,
              "BUILDINFO records " + name)
    return info


def script(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def rewrite(path, old, new):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        b = f.read(1)
        f.seek(at)
        f.write(bytes([b[0] ^ 0x01]))


def agree(copy, add=()):
    """SHA256SUMS of a changed copy made to agree with its files again, with
    the files in add listed too: only the deeper checks can see the change."""
    with open(os.path.join(copy, "SHA256SUMS")) as f:
        names = [line.rstrip("\n").split("  ", 1)[1] for line in f] + list(add)
    with open(os.path.join(copy, "SHA256SUMS"), "w") as f:
        f.writelines("%s  %s\n" % (sha256_of(os.path.join(copy, n)), n) for n in sorted(names))


def rezip(copy, extra=()):
    """The copy's zip made again from its folder by the release's own
    writer, with (name, bytes) of extra added after."""
    path = os.path.join(copy, NAME + ".zip")
    write_zip(os.path.join(copy, NAME), NAME, path)
    if extra:
        with zipfile.ZipFile(path, "a") as z:
            for name, data in extra:
                z.writestr(name, data)


def rewritten_zip(copy, change):
    """The copy's zip written again entry by entry, change(info, data)
    giving each entry's record and bytes."""
    path = os.path.join(copy, NAME + ".zip")
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            z.writestr(info, change(info, data))


def patched_zip(copy, patch):
    """The copy's zip, its folder's own zip as the writer makes it, with
    patch(bytes, entries) applied to its raw bytes."""
    path = os.path.join(copy, NAME + ".zip")
    rewritten_zip(copy, lambda info, data: data)  # the same entries, past a byte comparison
    data = bytearray(open(path, "rb").read())
    with open(path, "rb") as f:
        entries, _ = zipcheck.read_directory(len(data), f)
    patch(data, entries)
    with open(path, "wb") as f:
        f.write(bytes(data))
    agree(copy)


DLL = b"MZ a library"


def unicode_path(c):
    """README.txt holds a DLL's bytes, and its zip entry an Info-ZIP Unicode
    Path field naming version.dll beside Updater.exe, which unzip, 7-Zip
    and bsdtar extract in its place."""
    with open(os.path.join(c, NAME, "README.txt"), "wb") as f:
        f.write(DLL)

    def change(info, data):
        if info.filename == NAME + "/README.txt":
            target = (NAME + "/version.dll").encode()
            info.extra = struct.pack("<HHBL", 0x7075, 5 + len(target), 1, zlib.crc32(info.filename.encode())) + target
            return DLL
        return data
    rewritten_zip(c, change)
    agree(c)


def entry_flag(bit):
    def patch(data, entries):
        e = next(e for e in entries if e.name.endswith(b"bn.mra"))
        struct.pack_into("<H", data, e.offset + 6, struct.unpack_from("<H", data, e.offset + 6)[0] | bit)
    return lambda c: patched_zip(c, patch)


def entry_method(method):
    def patch(data, entries):
        e = next(e for e in entries if e.name.endswith(b"bn.mra"))
        struct.pack_into("<H", data, e.offset + 8, method)
    return lambda c: patched_zip(c, patch)


def broken_deflate(c):
    def patch(data, entries):
        e = next(e for e in entries if e.name.endswith(b"bn.mra"))
        start = e.offset + 30 + len(e.name)
        data[start:start + 16] = b"\xff" * 16
    patched_zip(c, patch)


def moved_behind_a_link(rel):
    def change(c):
        os.rename(os.path.join(c, rel), os.path.join(c, "..", os.path.basename(c) + "-" + rel))
        os.symlink(os.path.join(os.path.dirname(c), os.path.basename(c) + "-" + rel), os.path.join(c, rel))
    return change


def sums_signed_with_a_server_certificate(c):
    """SHA256SUMS.p7s made by a TLS-server certificate beside executables
    that are not signed."""
    key, cert = os.path.join(c, "..", "server.key"), os.path.join(c, "..", "server.pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=a web server",
         "-addext", "extendedKeyUsage=serverAuth", "-keyout", key, "-out", cert])
    run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", os.path.join(c, "SHA256SUMS"),
         "-signer", cert, "-inkey", key, "-outform", "DER", "-out", os.path.join(c, "SHA256SUMS.p7s")])


def oversized_executable(c):
    with open(os.path.join(c, NAME, "Updater.exe"), "r+b") as f:
        f.truncate(65 << 20)
    agree(c)


def unauthenticated_blob(c):
    exe = os.path.join(c, NAME, "Updater.exe")
    run(["osslsigncode", "add", "-addUnauthenticatedBlob", "-in", exe, "-out", exe + ".new"])
    os.replace(exe + ".new", exe)
    rezip(c)
    agree(c)


def resigned(change):
    """The copy's Updater.exe with its certificate table written again from
    change(signature's DER), which gives the DER and bytes to put after it,
    the table's length, its directory entry and the PE checksum made to
    agree; the zip remade."""
    def forge(c):
        exe = os.path.join(c, NAME, "Updater.exe")
        with open(exe, "rb") as f:
            data = f.read()
        offset, size = PE(data).dirs[4]
        der = data[offset + 8:signers._tlv(data, offset + 8, offset + size)[2]]
        der, after = change(der)
        table = der + after
        table += b"\0" * (-(8 + len(table)) % 8)
        body = bytearray(data[:offset] + struct.pack("<IHH", 8 + len(table), 0x200, 2) + table)
        pe = PE(bytes(body))
        struct.pack_into("<II", body, pe.lfanew + 4 + 20 + 96 + 8 * 4, offset, 8 + len(table))
        struct.pack_into("<I", body, pe.lfanew + 24 + 64, PE(bytes(body)).checksum())
        with open(exe, "wb") as f:
            f.write(bytes(body))
        rezip(c)
        agree(c)
    return forge


PAYLOAD = b"a payload no signature covers " * 64


def with_certificate(der, certificate):
    """A signature with one more certificate in its set, every length around
    it written again (ContentInfo, its [0], SignedData, its [0])."""
    tlv, children, encode = signers._tlv, signers._children, signers._encode
    _, s, e = tlv(der, 0, len(der))
    info = children(der, s, e)
    _, ss, se = tlv(der, info[1][2], info[1][3])
    certificates = children(der, ss, se)[3]
    signed = encode(0x30, der[ss:certificates[1]] + encode(0xA0, der[certificates[2]:certificates[3]] + certificate)
                    + der[certificates[3]:se])
    return encode(0x30, der[info[0][1]:info[0][3]] + encode(0xA0, signed))


def stranger_certificate(c):
    """A self-signed certificate of no one's chain, a payload in an extension."""
    key, pem = os.path.join(c, "..", "stranger.key"), os.path.join(c, "..", "stranger.pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Stranger",
         "-addext", "1.2.3.4=DER:04:08:" + ":".join("%02x" % b for b in PAYLOAD[:8]), "-keyout", key, "-out", pem])
    return subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER"], stdout=subprocess.PIPE,
                          check=True).stdout


def checksum_changed(c):
    exe = os.path.join(c, NAME, "Updater.exe")
    with open(exe, "r+b") as f:
        data = f.read()
        at = PE(data).lfanew + 24 + 64
        f.seek(at)
        f.write(struct.pack("<I", struct.unpack_from("<I", data, at)[0] ^ 0x10))
    rezip(c)
    agree(c)


def graft(signed_exe, unsigned_exe, target):
    """unsigned_exe with signed_exe's signature put on it, as a forger would:
    the certificate table copied, the directory pointed at it."""
    with open(signed_exe, "rb") as f:
        signed = f.read()
    with open(unsigned_exe, "rb") as f:
        body = bytearray(f.read())
    pe = PE(signed)
    offset, size = pe.dirs[4]
    body += b"\0" * (-len(body) % 8)
    entry = PE(bytes(body)).lfanew + 4 + 20 + 96 + 8 * 4
    body[entry:entry + 8] = len(body).to_bytes(4, "little") + size.to_bytes(4, "little")
    with open(target, "wb") as f:
        f.write(bytes(body) + signed[offset:offset + size])


def tampered(base, work, tag, change):
    """A copy of a release changed by change(copy), which makes SHA256SUMS
    and BUILDINFO agree as a forger would."""
    copy = os.path.join(work, "tampered-" + tag)
    shutil.copytree(base, copy)
    change(copy)
    return copy


@pytest.fixture(scope="module")
def side_branches(rig, outs):
    """Two clones of this one, each with a pull-request branch whose commit's
    CMake code writes a marker file when it is built, and a copy of the
    unsigned release whose BUILDINFO names that commit: (clone, marker,
    release) each."""
    made = []
    for n in range(2):
        side = os.path.join(rig.work, "side-clone-%d" % n)
        subprocess.run(["git", "clone", "-q", "--shared", ROOT, side], check=True)
        marker = os.path.join(rig.work, "side-branch-ran-%d" % n)
        with open(os.path.join(side, "CMakeLists.txt"), "a") as f:
            f.write('file(WRITE "%s" "ran")\n' % marker)
        git = ["git", "-C", side, "-c", "user.name=pr", "-c", "user.email=pr@invalid"]
        subprocess.run(git + ["checkout", "-q", "-b", "pull-request"], check=True)
        subprocess.run(git + ["commit", "-qam", "a pull request"], check=True)
        commit = subprocess.run(git + ["rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                                check=True).stdout.strip()
        subprocess.run(git + ["checkout", "-q", "-"], check=True)

        def point_at(c, commit=commit):
            rewrite(os.path.join(c, "BUILDINFO"), "commit: %s" % head_commit(), "commit: %s" % commit)
            agree(c)
        made.append((side, marker, tampered(outs["unsigned"], rig.work, "side-branch-%d" % n, point_at)))
    return made


@pytest.fixture(scope="module")
def readonly_clone(rig, outs):
    """A clone the checker may read but not write, a copy of the unsigned
    release it can read, and the command line prefix that checks as that
    checker with the clone's own command: (clone, release, prefix). As
    root, the clone belongs to the tests' unprivileged account, which
    checks through the prefix (and to root it is another account's);
    otherwise it is this account's own. Either way it is made read-only."""
    top = tempfile.mkdtemp(prefix="mirast-release-readonly-")
    os.chmod(top, 0o755)
    clone, copy, home, tmp = (os.path.join(top, n) for n in ("clone", "release", "home", "tmp"))
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", ROOT, clone], check=True)
    subprocess.run(["git", "-C", clone, "checkout", "-q", "--detach", head_commit()], check=True)
    shutil.copytree(outs["unsigned"], copy)
    os.makedirs(home)
    os.makedirs(tmp)
    prefix = ()
    if os.geteuid() == 0:
        user = ensure_test_user()
        for d, dirs, files in os.walk(top):
            for n in [d] + [os.path.join(d, f) for f in dirs + files]:
                os.lchown(n, user.pw_uid, user.pw_gid)
        prefix = ("runuser", "-u", TEST_USER, "--", "env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                  "TMPDIR=" + tmp)
    # Nothing of the clone can be written by its owner, and none of it by others.
    for d, dirs, files in os.walk(clone):
        for n in [os.path.join(d, f) for f in files if not os.path.islink(os.path.join(d, f))] + [d]:
            os.chmod(n, os.stat(n).st_mode & ~0o222)
    # Run the clone's own command: this one may be where that account cannot go.
    command = prefix + ("/bin/sh", "-c", 'shift 2; exec /usr/bin/python3 "$0" "$@"',
                        os.path.join(clone, "scripts", "release"))
    try:
        yield clone, copy, command
    finally:
        for d, dirs, files in os.walk(top):
            for n in [d] + [os.path.join(d, f) for f in dirs]:
                os.chmod(n, 0o755)
        shutil.rmtree(top, ignore_errors=True)


def head_commit():
    return subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.strip()


def yes_calls(rig, outs, side_branches, readonly_clone):
    """The checks of good releases, by name: side_by_side's calls."""
    p, ca_pem = rig.p, rig.ca_pem
    clone, readable, as_reader = readonly_clone
    cert = ["--ca-file", p("cert.pem")]
    base, signed, extras = outs["unsigned"], outs["sha1-too"], outs["extras"]
    # A file a mirror put beside the release: named, never vouched for.
    beside = tampered(base, rig.work, "beside", lambda c: open(os.path.join(c, "notes.txt"), "w").close())
    return {
        # Five days on, past the certificate's end: the timestamps keep it checkable.
        "five days on": ((outs["timestamped"], *cert, "--tsa-ca-file", p("tsa-cert.pem")), True, FIVE_DAYS_ON),
        "five days on, no timestamp": ((signed, *cert), True, FIVE_DAYS_ON),
        # Stamped in milliseconds, checked 400 days on.
        "token, 400 days on": ((outs["token"], "--ca-file", ca_pem, "--tsa-ca-file", p("tsa-cert.pem")), True,
                               ("faketime", "-f", "+400d")),
        "beside": ((beside,), True),
        # A side branch the checker names: trusted, built, and named.
        "a side branch named by --ref": ((side_branches[1][2], side_branches[1][0], "--ref", "pull-request"), False),
        "the yes line names HEAD": ((base, side_branches[0][0]), False),
        "good": ((base,), False),
        # A clone the checker can only read: checked out in the checker's own folder.
        "a clone it can only read": ((readable,), True, as_reader),
        "signed": ((signed, ROOT, *cert), True),
        "extras": ((extras,), True),
        "token": ((outs["token"], "--ca-file", ca_pem, "--tsa-ca-file", p("tsa-cert.pem")), False),
        "own signer": ((signed, *cert, "--signer", fingerprint(p("cert.pem")).upper()), False),
        "other signer": ((signed, *cert, "--signer", "ab" * 32), False),
        "no CA": ((signed,), False),
        "usage": ((base, "--no-such-option"), False),
        "short signer": ((base, "--signer", "abc"), False),
    }


@pytest.fixture(scope="module")
def checking(rig, outs, side_branches, readonly_clone):
    """Every check the tests look at, good releases and forged ones, started
    side by side as soon as the releases are made: futures by name."""
    calls = dict(yes_calls(rig, outs, side_branches, readonly_clone), **no_calls(rig, outs))
    if os.geteuid() == 0:
        # Root, against a clone of another account: git refuses it, and the no says why.
        calls["another account's clone"] = ((readonly_clone[1], readonly_clone[0]), False)
    # Most say no before any build, in a moment; a pool wide enough that
    # those that rebuild all start at once, never queued behind others.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, min(24, 2 * (os.cpu_count() or 1)))) as pool:
        yield side_by_side(pool, calls)


@pytest.fixture(scope="module")
def checked(checking):
    """The results of every check, once all have ended."""
    return {name: f.result() for name, f in checking.items()}


def test_check_says_yes(rig, checked):
    """--check on good releases: yes, naming what vouches for each file;
    --signer and the CA decide whose signature counts."""
    p, r = rig.p, checked
    code, verdict = r["good"]
    check(code == 0 and verdict.startswith("release check: yes"), "--check on a good release: " + verdict)
    code, said = r["signed"]
    check(code == 0 and "release check: yes: every file is vouched for" in said and
          fingerprint(p("cert.pem")) in said.splitlines()[-1], "--check on a signed release:\n" + said)
    for line in (NAME + "/Updater.exe: what commit", "qa/conformance.exe: what commit", "qa/scenarios.exe: what commit",
                 "data/pac/bn.mra: the manifest inside",
                 "BUILDINFO, SHA256SUMS, %s/LICENSE, %s/README.txt, %s/%s: SHA256SUMS.p7s, verified"
                 % (NAME, NAME, NAME, JAPANESE_README)):
        check(line in said, "--check names what vouches for each file: %s\n%s" % (line, said))
    code, said = r["five days on"]
    check(code == 0 and "release check: yes: every file is vouched for" in said, "five days on:\n" + said[-3000:])
    code, said = r["token, 400 days on"]
    check(code == 0 and "release check: yes: every file is vouched for" in said,
          "stamped in milliseconds, 400 days on:\n" + said[-3000:])
    code, said = r["five days on, no timestamp"]
    check(code == 1 and "does not verify" in said, "five days on, without a timestamp:\n" + said[-2000:])
    code, said = r["a clone it can only read"]
    check(code == 0 and "release check: yes" in said.splitlines()[-1], "a clone it can only read:\n" + said[-2000:])
    code, verdict = r.get("another account's clone", (1, "dubious ownership; a clone of your own"))
    check(code == 1 and "dubious ownership" in verdict and "a clone of your own" in verdict,
          "root against another account's clone: " + verdict)
    code, said = r["beside"]
    check(code == 0 and "beside the release in OUT_DIR, no part of it and vouched for by nothing: notes.txt" in said,
          "--check on a release with a file beside it:\n" + said)
    code, said = r["extras"]
    check(code == 0 and "README.txt, %s/%s: vouched for by nothing" % (NAME, JAPANESE_README) in said and
          "files are vouched for by nothing" in said,
          "--check on an unsigned release with extras:\n" + said)
    code, verdict = r["token"]
    check(code == 0 and verdict.startswith("release check: yes: every file"),
          "--check on the token's release: " + verdict)
    code, verdict = r["own signer"]
    check(code == 0, "--check with its own --signer: " + verdict)
    code, verdict = r["other signer"]
    check(code == 1 and "not by the --signer" in verdict, "--check with another --signer: " + verdict)
    check(r["usage"][0] == 2 and r["short signer"][0] == 2, "--check's wrong command lines exit 2: %s, %s"
          % (r["usage"], r["short signer"]))
    code, verdict = r["no CA"]
    check(code == 1 and "does not verify" in verdict and "--ca-file" in verdict,
          "--check of a signature whose CA it is not given: " + verdict)


def flip_in(rel, at):
    return lambda c: flip(os.path.join(c, rel), at)


def plant(c):
    with open(os.path.join(c, NAME, "version.dll"), "wb") as f:
        f.write(b"MZ a library Windows would load")
    agree(c, [NAME + "/version.dll"])


def plant_as_extra(c):
    plant(c)
    with open(os.path.join(c, "BUILDINFO"), "a") as f:
        f.write("extra: version.dll 31 %s\n" % sha256_of(os.path.join(c, NAME, "version.dll")))
    agree(c)


def folder_in_the_way(rel):
    """An empty folder made in the release (UPDATER.EXE: on a case-blind
    volume it is made first, and Updater.exe cannot be), the zip remade by
    the release's own writer: it matches, folders and all."""
    def change(c):
        os.makedirs(os.path.join(c, rel))
        rezip(c)
        agree(c)
    return change


def second_readme(c):
    """README.TXT beside README.txt, recorded as an extra: one name on Windows."""
    with open(os.path.join(c, NAME, "README.TXT"), "w") as f:
        f.write("Run setup.exe first.\r\n")
    with open(os.path.join(c, "BUILDINFO"), "a") as f:
        f.write("extra: README.TXT %d %s\n" % (os.path.getsize(os.path.join(c, NAME, "README.TXT")),
                                               sha256_of(os.path.join(c, NAME, "README.TXT"))))
    rezip(c)
    agree(c, [NAME + "/README.TXT"])


def scripted_page(c):
    """A manual.html in UTF-16, its mark first, that runs script, recorded as an extra."""
    page = os.path.join(c, NAME, "manual.html")
    with open(page, "wb") as f:
        f.write("\ufeff<html><script>go()</script></html>".encode("utf-16-le"))
    with open(os.path.join(c, "BUILDINFO"), "a") as f:
        f.write("extra: manual.html %d %s\n" % (os.path.getsize(page), sha256_of(page)))
    rezip(c)
    agree(c, [NAME + "/manual.html"])


def fifo_for(rel):
    """A FIFO in place of a release file: a reader would wait on it for ever."""
    def change(c):
        os.unlink(os.path.join(c, rel))
        os.mkfifo(os.path.join(c, rel))
    return change


def zip_executable(c):  # the zip's Updater.exe another, the folder's kept
    with zipfile.ZipFile(os.path.join(c, NAME + ".zip")) as z:
        infos = z.infolist()
        data = {i.filename: z.read(i) for i in infos}
    data[NAME + "/Updater.exe"] = data[NAME + "/Updater.exe"][:-1] + b"\x01"
    with zipfile.ZipFile(os.path.join(c, NAME + ".zip"), "w") as z:
        for i in infos:
            z.writestr(i, data[i.filename])
    agree(c)


def zip_library(c):
    rezip(c, [(NAME + "/version.dll", b"MZ a library")])
    agree(c)


def new_tools_and_executable(c):
    flip(os.path.join(c, NAME, "Updater.exe"), 0x500)
    rewrite(os.path.join(c, "BUILDINFO"), "\ncmake: ", "\ncmake: cmake version 0.1 ")
    rezip(c)
    agree(c)


def rewrite_extra(c):
    with open(os.path.join(c, NAME, "README.txt"), "a") as f:
        f.write("Also run this.\r\n")
    rezip(c)
    lines = []
    with open(os.path.join(c, "BUILDINFO")) as f:
        for line in f:
            if line.startswith("extra: README.txt "):
                readme = os.path.join(c, NAME, "README.txt")
                line = "extra: README.txt %d %s\n" % (os.path.getsize(readme), sha256_of(readme))
            lines.append(line)
    with open(os.path.join(c, "BUILDINFO"), "w") as f:
        f.writelines(lines)
    agree(c)


def forged_executable(c):  # other data, rebuilt, the publisher's signature grafted on
    bn = os.path.join(c, NAME, "data", "pac", "bn.mra")
    flip(bn, 1000)
    rebuilt = build_with_manifest(os.path.join(c, NAME, "data"), c + "-forger")
    graft(os.path.join(c, NAME, "Updater.exe"), rebuilt, os.path.join(c, NAME, "Updater.exe"))
    lines = []
    with open(os.path.join(c, "BUILDINFO")) as f:
        for line in f:
            if line.startswith("package: pac/bn.mra "):
                line = "package: pac/bn.mra %d %s\n" % (os.path.getsize(bn), sha256_of(bn))
            lines.append(line)
    with open(os.path.join(c, "BUILDINFO"), "w") as f:
        f.writelines(lines)
    rezip(c)
    agree(c)


def with_agreement(change):
    return lambda c: (change(c), agree(c))


def with_bytes(rel, data):
    def change(c):
        with open(os.path.join(c, rel), "rb") as f:
            changed = data(f.read())
        with open(os.path.join(c, rel), "wb") as f:
            f.write(changed)
        agree(c)
    return change


def drop_entry(c):  # the zip without bn.mra
    path = os.path.join(c, NAME + ".zip")
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist() if not i.filename.endswith("bn.mra")]
    with zipfile.ZipFile(path, "w") as z:
        for info, data in entries:
            z.writestr(info, data)
    agree(c)


# What a forger does to a release (the release it starts from, what is
# changed, the change, and the words --check's no must hold).
# What the verdict says where osslsigncode itself refuses a signature.
OSSLSIGNCODE_REFUSES = "the signature of Updater.exe does not verify"

FORGERIES = [
    # Whatever SHA256SUMS and BUILDINFO say, each is a no, and says why.
    ("unsigned", "its executable, and BUILDINFO's CMake", new_tools_and_executable,
     ["is not what commit", "first at byte 0x500, in section", "tools that differ: cmake: here"]),
    ("unsigned", "the zip's Updater.exe", zip_executable, ["%s.zip: the record of %s/Updater.exe" % (NAME, NAME)]),
    ("unsigned", "a version.dll in the zip", zip_library, ["%s.zip: its entries are not the release folder's" % NAME]),
    ("unsigned", "an extra whose zip entry names version.dll to other unzippers", unicode_path,
     ["%s.zip: an extra field the release's writer does not write" % NAME]),
    ("unsigned", "the release's folder behind a link", moved_behind_a_link(NAME), ["%s is a symbolic link" % NAME]),
    ("unsigned", "qa behind a link", moved_behind_a_link("qa"), ["qa is a symbolic link"]),
    ("unsigned", "SHA256SUMS.p7s by a server certificate beside unsigned executables",
     sums_signed_with_a_server_certificate, ["SHA256SUMS.p7s stands beside executables that are not signed"]),
    ("unsigned", "an Updater.exe of 65 MiB", oversized_executable, ["is over 64 MiB"]),
    ("command", "an unauthenticated blob on the signature", unauthenticated_blob,
     ["unsigned attributes a release does not add"]),
    # osslsigncode 2.5 (Debian 12's) finds a wrong checksum itself, and may
    # refuse a signature's own oddities itself too; 2.9 leaves them to the
    # release's own checks. Either way the release says no.
    ("command", "the PE checksum changed", checksum_changed,
     [("the PE checksum of Updater.exe", OSSLSIGNCODE_REFUSES)]),
    # osslsigncode 2.9's verify says ok to each of these three, the checksum set right.
    ("command", "the certificate entry grown to carry bytes after the signature",
     resigned(lambda der: (der, PAYLOAD)),
     [("bytes after its signature, beyond a padding of zeros", OSSLSIGNCODE_REFUSES)]),
    ("command", "an unrelated certificate in the signature's set",
     lambda c: resigned(lambda der: (with_certificate(der, stranger_certificate(c)), b""))(c),
     [("on neither its signer's chain nor its timestamp authority's (CN=Stranger)", OSSLSIGNCODE_REFUSES)]),
    ("command", "a countersignature that is a payload",
     resigned(lambda der: (signers.add_unsigned_attribute(der, signers.COUNTERSIGNATURE,
                                                          signers._encode(0x04, PAYLOAD)), b"")),
     [("countersignature is not one", OSSLSIGNCODE_REFUSES)]),
    ("unsigned", "a version.dll beside the exe", plant, ["%s/version.dll is no file of a release" % NAME]),
    ("unsigned", "an empty folder UPDATER.EXE, the zip remade", folder_in_the_way(NAME + "/UPDATER.EXE"),
     ["%s/UPDATER.EXE/ is a folder no release holds" % NAME]),
    ("unsigned", "an empty folder data/pac/BN.MRA, the zip remade", folder_in_the_way(NAME + "/data/pac/BN.MRA"),
     ["%s/data/pac/BN.MRA/ is a folder no release holds" % NAME]),
    ("unsigned", "README.TXT beside README.txt, as an extra", second_readme,
     ["one name on a case-blind or normalising file system"]),
    ("unsigned", "an extra page in UTF-16 that runs script", scripted_page, ["manual.html holds script"]),
    ("unsigned", "a FIFO for the zip", fifo_for(NAME + ".zip"), ["%s.zip is no plain file" % NAME]),
    ("unsigned", "a FIFO for an extra", fifo_for(NAME + "/README.txt"), ["README.txt is no plain file"]),
    ("unsigned", "a version.dll beside the exe, as an extra", plant_as_extra, ["extra that is no release file"]),
    ("unsigned", "qa/conformance.exe", with_agreement(flip_in("qa/conformance.exe", 0x700)),
     ["conformance.exe, its signature removed, is not what commit"]),
    ("sha1-too", "an extra, signed release", rewrite_extra, ["SHA256SUMS.p7s does not verify"]),
    ("sha1-too", "the data, with Updater.exe rebuilt and the signature grafted", forged_executable,
     ["the signature of Updater.exe does not verify"]),
    ("unsigned", "its data", with_agreement(flip_in(NAME + "/data/pac/bn.mra", 1000)),
     ["is not the package BUILDINFO records"]),
    ("unsigned", "its BUILDINFO", lambda c: (rewrite(os.path.join(c, "BUILDINFO"), "package: inst.ini ",
                                                     "package: inst.ini 1"), agree(c)),
     ["is not the package BUILDINFO records"]),
]

UNREADABLE = [
    # Releases that cannot be read: a reason, never a traceback.
    ("unsigned", "a short package line",
     with_bytes("BUILDINFO", lambda b: b.replace(b"package: inst.ini ", b"package: x", 1)),
     ["is not 'name size sha256'"]),
    ("unsigned", "a BUILDINFO that is not UTF-8", with_bytes("BUILDINFO", lambda b: b + b"\xff\xfe\n"), ["not UTF-8"]),
    ("unsigned", "a zip that is not one", with_bytes(NAME + ".zip", lambda b: b"not a zip"), [NAME + ".zip: "]),
    ("unsigned", "a zip missing an entry", drop_entry, ["its entries are not the release folder's"]),
    ("unsigned", "a zip entry flagged encrypted", entry_flag(1), ["%s.zip: the local header" % NAME]),
    ("unsigned", "a zip entry of method 99", entry_method(99), ["%s.zip: the local header" % NAME]),
    ("unsigned", "a zip entry whose deflate is broken", broken_deflate, [NAME + ".zip: "]),
]


def no_calls(rig, outs):
    """--check on each way of editing a release, on releases it cannot read,
    on a release's own folder and on a dirty release: side_by_side's calls."""
    cert = ["--ca-file", rig.p("cert.pem")]
    bases = {"unsigned": outs["extras"], "sha1-too": outs["sha1-too"], "command": outs["command"]}
    copies = {what: ((tampered(bases[source], rig.work, str(i), change),) + tuple(cert if source != "unsigned" else []),
                     False) for i, (source, what, change, _) in enumerate(FORGERIES + UNREADABLE)}
    copies["the release's folder"] = ((os.path.join(outs["unsigned"], NAME),), False)
    # A clone that has never seen the release's commit.
    stranger = os.path.join(rig.work, "a-clone-without-the-commit")
    git = ["git", "-C", stranger, "-c", "user.name=x", "-c", "user.email=x@invalid"]
    subprocess.run(["git", "init", "-q", stranger], check=True)
    subprocess.run(git + ["commit", "-q", "--allow-empty", "-m", "another history"], check=True)
    copies["a clone without the commit"] = ((outs["unsigned"], stranger), False)
    copies["a dirty release"] = ((outs["dirty"],), False)
    return copies


@pytest.mark.parametrize("what,reasons", [(what, reasons) for _, what, _, reasons in FORGERIES + UNREADABLE] + [
    ("the release's folder", ["give OUT_DIR"]), ("a dirty release", ["uncommitted"]),
    ("a clone without the commit", ["is not in", "fetch it there", "or give the clone that has it"])])
def test_check_says_no(checked, what, reasons):
    """No, and why, never a traceback: to releases edited as a forger would
    (SHA256SUMS and BUILDINFO made to agree), to releases it cannot read, to
    a release's own folder and to one made from a dirty tree."""
    code, verdict = checked[what]
    # A reason is a text the verdict holds, or a tuple of texts it holds one of.
    said = all(any(y in verdict for y in (x if isinstance(x, tuple) else (x,))) for x in reasons)
    assert code == 1 and verdict.startswith("release check: no") and said, verdict


PAD_AFTER_SIGNING = """#!%s
import struct, subprocess, sys
subprocess.run(["osslsigncode", "sign", "-certs", "%s", "-key", "%s", "-h", "sha256", "-in", sys.argv[1],
                "-out", sys.argv[2]], check=True, stdout=subprocess.DEVNULL)
data = bytearray(open(sys.argv[2], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
entry = pe + 24 + 96 + 8 * 4
offset, size = struct.unpack_from("<II", data, entry)
data += b"a payload no signature covers!!!" * 60
struct.pack_into("<I", data, offset, len(data) - offset)
struct.pack_into("<II", data, entry, offset, len(data) - offset)
struct.pack_into("<I", data, pe + 24 + 64, 0)
words = sum(struct.unpack("<%%dH" %% (len(data) // 2), bytes(data)))
while words >> 16:
    words = (words & 0xFFFF) + (words >> 16)
struct.pack_into("<I", data, pe + 24 + 64, words + len(data))
open(sys.argv[2], "wb").write(bytes(data))
"""


class Rig:
    """What every case works with: the signing material, the package, the
    reference builds, and the options each kind of release takes."""

    def __init__(self, work, references=True):
        self.work = work
        self.want_references = references
        self.server = self.server_ms = self.token = self.builder = None
        self.mounted = False

    def prepare(self):
        work = self.work
        write_package(PACKAGE_DIR, PACKAGE)
        with open(os.path.join(PACKAGE_DIR, "notes.txt"), "wb") as f:
            f.write(b"not part of the package")
        # A path CMake and ninja must take as it is.
        self.awkward = os.path.join(work, "the pack;age $HOME")
        write_package(self.awkward, PACKAGE)
        self.p = p = make_keys(work)
        self.server = start_tsa(p)
        self.tsa_url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.server_ms = start_tsa(p, "tsa-ms.cnf")
        self.tsa_ms_url = "http://127.0.0.1:%d/" % self.server_ms.server_address[1]
        self.token = SoftToken(work)
        self.key = self.token.make_key("signing", "rsa:3072")
        self.token_cert = make_certificate(work, "token", self.token.public_key(self.key))
        self.ca_pem = os.path.join(work, "ca", "ca.pem")
        run(["openssl", "pkcs12", "-export", "-inkey", p("key.pem"), "-in", p("cert.pem"),
             "-out", p("empty.p12"), "-passout", "pass:"])
        self.extras = []
        for name, text in (("README.txt", "Read me first.\r\n"), ("LICENSE", "All rights reserved.\r\n"),
                           (JAPANESE_README, "\u6700\u521d\u306b\u8aad\u3093\u3067\u304f\u3060\u3055\u3044\u3002\r\n")):
            self.extras.append(os.path.join(work, name))
            with open(self.extras[-1], "w", newline="") as f:
                f.write(text)
        self.clone = os.path.join(work, "clone")
        subprocess.run(["git", "clone", "-q", "--shared", ROOT, self.clone], check=True)
        with open(os.path.join(self.clone, "README.md"), "a") as f:
            f.write("an edit not committed\n")
        # An independent build with the same package, in a folder of its
        # own, made while the releases are.
        if self.want_references:
            self.builder = concurrent.futures.ThreadPoolExecutor(max_workers=1)
            self.building = self.builder.submit(self.build_references)
        self.spy, self.spied = spy_on_tools(work)
        # Where the tree this runs from has edits (a developer's), the
        # releases say so; a clean clone, as CI has, releases as it is.
        self.dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                                    stdout=subprocess.PIPE, text=True).stdout.strip() != ""
        self.allow = ["--allow-dirty"] if self.dirty else []
        self.small = os.path.join(work, "small")
        # Only the whole suite fills it.
        self.mounted = self.want_references and mount_small_volume(self.small, 1024)

    def build_references(self):
        reference = build_with_manifest(PACKAGE_DIR, os.path.join(self.work, "reference"))
        run(["cmake", "--build", os.path.join(self.work, "reference"), "--target", "conformance", "scenarios"])
        return (reference, os.path.join(self.work, "reference", "conformance.exe"),
                os.path.join(self.work, "reference", "qa", "scenarios.exe"))

    @property
    def references(self):
        """Updater.exe, conformance.exe and scenarios.exe built apart, once built."""
        return self.building.result()

    def out(self, tag):
        return self.small if tag == "full" else os.path.join(self.work, "out-" + tag)

    def jobs(self):
        """Every release the cases need, by tag: release()'s arguments."""
        p, allow, token = self.p, self.allow, self.token
        pfx = allow + ["--pfx", p("publisher.p12"), "--ca-file", p("cert.pem")]
        password = {"RELEASE_PFX_PASSWORD": PASSWORD}
        on_token = allow + ["--pkcs11-module", token.module, "--key", token.uri(self.key), "--cert",
                            self.token_cert, "--ca-file", self.ca_pem]
        pin = dict(token.env, RELEASE_PKCS11_PIN=token.pin)
        extras = [a for e in self.extras for a in ("--extra", e)]
        signer = script(self.work, "sign-with-key.sh",
                        '#!/bin/sh\nexec osslsigncode sign -certs "%s" -key "%s" -h sha256 '
                        '-in "$1" -out "$2" >/dev/null\n' % (p("cert.pem"), p("key.pem")))
        # A signing command that changes a byte of what it is given, then signs it.
        tamperer = script(self.work, "tamper-and-sign.sh",
                          '#!/bin/sh\nprintf "\\001" | dd of="$1" bs=1 seek=4096 conv=notrunc 2>/dev/null\n'
                          'exec osslsigncode sign -certs "%s" -key "%s" -h sha256 -in "$1" -out "$2" >/dev/null\n'
                          % (p("cert.pem"), p("key.pem")))
        # A signing command that signs, then grows the certificate entry to
        # carry a payload after the signature, the PE checksum set right.
        padder = script(self.work, "sign-and-pad.py",
                        PAD_AFTER_SIGNING % (sys.executable, p("cert.pem"), p("key.pem")))
        failing = script(self.work, "fail-to-sign.sh", "#!/bin/sh\necho the signing service is down >&2\nexit 3\n")
        tsa = ["--timestamp", self.tsa_url, "--tsa-ca-file", p("tsa-cert.pem")]
        jobs = {
            "sha1-too": dict(options=pfx + ["--sha1-too"] + extras, env_extra=password, spy=self.spy),
            "timestamped": dict(options=pfx + tsa, env_extra=password),
            "untrusted-timestamp": dict(options=pfx + ["--timestamp", self.tsa_url], env_extra=password,
                                        expect_ok=False),
            # Stamped by the authority that gives milliseconds.
            "token": dict(options=on_token + ["--sha1-too", "--timestamp", self.tsa_ms_url, "--tsa-ca-file",
                                              p("tsa-cert.pem")], env_extra=pin, spy=self.spy),
            "command": dict(options=allow + ["--sign-command", signer, "--ca-file", p("cert.pem")]),
            "tampering": dict(options=allow + ["--sign-command", tamperer, "--ca-file", p("cert.pem")],
                              expect_ok=False),
            "failing-command": dict(options=allow + ["--sign-command", failing], expect_ok=False),
            "padding-command": dict(options=allow + ["--sign-command", padder, "--ca-file", p("cert.pem")],
                                    expect_ok=False),
            "unsigned": dict(options=allow + ["--unsigned"]),
            "unsigned-again": dict(options=allow + ["--unsigned"]),
            # Its reader gone before the report, which comes once the release is placed.
            "reader-gone": dict(options=allow + ["--unsigned"], close_after="release: building conformance.exe"),
            "awkward-path": dict(options=allow + ["--unsigned"], package=self.awkward),
            "extras": dict(options=allow + ["--unsigned"] + extras),
            "empty-password": dict(options=allow + ["--pfx", p("empty.p12"), "--ca-file", p("cert.pem")],
                                   env_extra={"RELEASE_PFX_PASSWORD": ""}),
            "dirty": dict(options=["--unsigned", "--allow-dirty"],
                          script=os.path.join(self.clone, "scripts", "release")),
        }
        if self.mounted:
            jobs["full"] = dict(options=allow + ["--unsigned"], expect_ok=False)
        return jobs

    def close(self):
        if self.builder:
            self.builder.shutdown(wait=True)
        for server in (self.server, self.server_ms):
            if server:
                server.shutdown()
        if self.token:
            self.token.remove()
        if self.mounted:
            unmount(self.small)


def make_releases(rig, jobs):
    """Every release at once, with every process's command line and
    environment read over and over meanwhile: what each said, and the
    sampler."""
    sampler = Sampler([PASSWORD, rig.token.pin])
    sampler.start()
    try:
        # Two rounds at most: each build takes a few compilers (rigged()).
        workers = max(2, min(len(jobs) // 2 + 1, 10, os.cpu_count() or 2))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            futures = {tag: pool.submit(release, rig.out(tag), *job["options"],
                                        **{k: v for k, v in job.items() if k != "options"})
                       for tag, job in jobs.items()}
            said = {tag: f.result() for tag, f in futures.items()}
    finally:
        sampler.stop.set()
        sampler.join()
    return said, sampler


def test_signed_with_a_file(rig, made):
    said = made.said
    p, out = rig.p, rig.out("sha1-too")
    check("not shipped" in said["sha1-too"] and "notes.txt" in said["sha1-too"],
          "the extra file not named:\n" + said["sha1-too"])
    # Every file in the list with its size and SHA-256, SHA256SUMS and its signature too.
    for rel in ("SHA256SUMS", "SHA256SUMS.p7s", NAME + ".zip"):
        path = os.path.join(out, rel)
        check("  %12d  %s  %s\n" % (os.path.getsize(path), sha256_of(path), path) in said["sha1-too"],
              "the release's list of %s:\n%s" % (rel, said["sha1-too"]))
    check_signed_release(out, p, 2, False, rig.references, rig.work)
    check_layout(out, extras=EXTRAS)
    check("signer CN=Release Test Publisher, certificate SHA-256 %s" % fingerprint(p("cert.pem"))
          in said["sha1-too"], "the release names its signer:\n" + said["sha1-too"])
    run([sys.executable, "-m", "pytest", "-q", "-c", os.path.join(ROOT, "pytest.ini"), "--rootdir", ROOT,
         os.path.join(ROOT, "tests", "image_test.py"), "-k", "not Sources",
         "--image", os.path.join(out, NAME, "Updater.exe")])


def test_secrets_kept(rig, made):
    jobs, sampler = made.jobs, made.sampler
    with open(rig.spied) as f:
        calls = f.read()
    check("osslsigncode sign" in calls and "openssl pkey -engine" in calls and "openssl pkcs12" in calls,
          "the tools were not watched:\n" + calls[:2000])
    check(PASSWORD not in calls and rig.token.pin not in calls,
          "a secret reached a command line or a tool's environment")
    with_secrets = [tag for tag, job in jobs.items()
                    if job.get("env_extra", {}).keys() & {"RELEASE_PFX_PASSWORD", "RELEASE_PKCS11_PIN"}]
    check(len(set(sampler.marked) & started) >= len(with_secrets),
          "the releases given a secret were not seen starting again without it: %d of %s"
          % (len(set(sampler.marked) & started), with_secrets))
    check(sampler.rounds >= 10 and not sampler.forbidden(),
          "a secret in a process's command line or environment (%d rounds over %d processes): %s"
          % (sampler.rounds, len(sampler.seen), sampler.forbidden()[:5]))


def test_timestamps(rig, made):
    said = made.said
    check_signed_release(rig.out("timestamped"), rig.p, 1, True, rig.references, rig.work)
    # Verify exits 0 when only the timestamp's chain fails; the release must not.
    check("Timestamp" in said["untrusted-timestamp"] and not os.path.exists(rig.out("untrusted-timestamp")),
          "a release with an unverifiable timestamp was made:\n" + said["untrusted-timestamp"])


def test_signed_on_a_token(rig, made):
    said = made.said
    check("on the token" in said["token"], "not signed on the token:\n" + said["token"])
    exe = os.path.join(rig.out("token"), NAME, "Updater.exe")
    out_verify = subprocess.run(["osslsigncode", "verify", "-CAfile", rig.ca_pem, "-TSA-CAfile",
                                 rig.p("tsa-cert.pem"), "-in", exe], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True).stdout
    lines = [line.strip() for line in out_verify.splitlines()]
    check(lines.count("Signature verification: ok") == 2 and
          lines.count("Timestamp Server Signature verification: ok") == 2, "token signatures:\n" + out_verify)
    check(PE.read(exe).manifest() is not None, "the token release carries its manifest")
    check_signed_release(rig.out("token"), rig.p, 2, True, rig.references, rig.work, ca=rig.ca_pem)


def test_signing_commands(rig, made):
    said = made.said
    check_signed_release(rig.out("command"), rig.p, 1, False, rig.references, rig.work, p7s=False)
    # Offline: signed now, stamped later.
    later = os.path.join(rig.work, "stamped-later.exe")
    run(["osslsigncode", "add", "-ts", rig.tsa_url, "-in", os.path.join(rig.out("command"), NAME, "Updater.exe"),
         "-out", later])
    check(verified_signatures(later, rig.p, True) == 1, "stamping later")
    check("changed more than the signature" in said["tampering"] and not os.path.exists(rig.out("tampering")),
          "a signing command that changed the executable got through:\n" + said["tampering"])
    # Read back at release time by the rules --check holds it to.
    check("bytes after its signature, beyond a padding of zeros" in said["padding-command"] and
          not os.path.exists(rig.out("padding-command")),
          "a signing command that put a payload after the signature got through:\n" + said["padding-command"])
    check("the signing command failed" in said["failing-command"] and "service is down" in
          said["failing-command"] and not os.path.exists(rig.out("failing-command")),
          "a failing signing command:\n" + said["failing-command"])


def test_reproducible(rig, made):
    for rel, ref in zip(SIGNED, rig.references):
        with open(os.path.join(rig.out("unsigned"), rel), "rb") as a, open(ref, "rb") as b:
            check(a.read() == b.read(), "the unsigned release's %s is not the reference build" % rel)
    for rel in (NAME + ".zip", "SHA256SUMS", "BUILDINFO", "qa/conformance.exe", "qa/scenarios.exe"):
        with open(os.path.join(rig.out("unsigned"), rel), "rb") as a, \
                open(os.path.join(rig.out("unsigned-again"), rel), "rb") as b:
            check(a.read() == b.read(), rel + " differs between two releases of the same files")


def test_paths_extras_and_passwords(rig, made):
    check_layout(rig.out("awkward-path"))
    info = check_layout(rig.out("extras"), extras=EXTRAS)
    for extra in rig.extras:
        name = os.path.basename(extra)
        check(not os.path.exists(os.path.join(rig.out("extras"), NAME, PACKAGE_FOLDER, name)),
              name + " in the package folder")
        check("extra: %s %d %s\n" % (name, os.path.getsize(extra), sha256_of(extra)) in info,
              "BUILDINFO records " + name)
    check_signed_release(rig.out("empty-password"), rig.p, 1, False, rig.references, rig.work)


def test_a_placed_release_stands(rig, made):
    """The report's reader gone (a pipe to head closed) once the release is
    placed: the run ends 0, and the release is whole."""
    said = made.said["reader-gone"]
    check(said.endswith("exit 0"), "a release whose reader went:\n" + said)
    check_layout(rig.out("reader-gone"))
    check(not [n for n in os.listdir(rig.out("reader-gone")) if n.startswith(".")], "a staging folder left")


def test_uncommitted_changes(rig, made):
    said = made.said
    with open(os.path.join(rig.out("dirty"), "BUILDINFO")) as f:
        check("work tree: with uncommitted changes" in f.read(), "a dirty release's BUILDINFO")
    check("uncommitted changes" in said["dirty"], "a dirty release does not say so:\n" + said["dirty"])


def test_full_out_dir(rig, made):
    said = made.said
    if not rig.mounted:
        skip_here("mounting a small file system is not permitted here")
    check(("No space left" in said["full"] or "full" in said["full"]) and os.listdir(rig.small) == [],
          "a full OUT_DIR:\n" + said["full"])
    lines = [line for line in said["full"].splitlines() if line.startswith("release: ")
             and "building" not in line and "--allow-dirty" not in line and "warning" not in line]
    check(len(lines) == 1, "a full OUT_DIR said in one line: %s" % lines)


class Made(NamedTuple):
    jobs: dict
    said: dict
    sampler: Sampler


@contextlib.contextmanager
def rigged(references=True):
    """A Rig, prepared, and everything it made gone after."""
    global PACKAGE_DIR
    # Builds run a dozen side by side here: a few compilers each, not one per core each.
    os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "3")
    work = tempfile.mkdtemp(prefix="mirast-release-test-")
    PACKAGE_DIR = os.path.join(work, "package")
    rig = Rig(work, references)
    try:
        rig.prepare()
        yield rig
    finally:
        rig.close()
        shutil.rmtree(work, ignore_errors=True)


@pytest.fixture(scope="module")
def rig():
    with rigged() as rig:
        yield rig


def made_of(rig, tags=None):
    """The releases of tags (every one the rig makes, unless given), made
    once, side by side."""
    jobs = {tag: job for tag, job in rig.jobs().items() if tags is None or tag in tags}
    said, sampler = make_releases(rig, jobs)
    return Made(jobs, said, sampler)


@pytest.fixture(scope="module")
def made(rig):
    """Every release the tests look at, made once, side by side."""
    return made_of(rig)


@pytest.fixture(scope="module")
def outs(rig, made):
    """The releases, where --check can rebuild them: from a tree without edits."""
    if rig.dirty:
        skip_here("this work tree has edits; commit them to check a rebuild")
    return {tag: rig.out(tag) for tag in made.jobs}


def test_what_other_unzippers_make_of_a_zip_check_refuses(rig, outs):
    """The forged zip of an extra whose entry names version.dll: unzip,
    7-Zip and bsdtar each put version.dll beside Updater.exe, which is why
    --check says no to it (test_check_says_no)."""
    forged = tampered(outs["extras"], rig.work, "unzippers", unicode_path)
    for tool, args in (("unzip", ["unzip", "-q", "-o", "{zip}", "-d", "{dir}"]),
                       ("7z", ["7z", "x", "-y", "-o{dir}", "{zip}"]),
                       ("bsdtar", ["bsdtar", "-x", "-f", "{zip}", "-C", "{dir}"])):
        into = os.path.join(rig.work, "unzipped-" + tool)
        os.makedirs(into)
        subprocess.run([a.replace("{zip}", os.path.join(forged, NAME + ".zip")).replace("{dir}", into) for a in args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dll = os.path.join(into, NAME, "version.dll")
        check(os.path.isfile(dll) and open(dll, "rb").read() == DLL, "%s did not extract version.dll" % tool)


def test_unzippers_extract_a_japanese_name_right(rig, made):
    """The zip's Japanese-named extra, flagged UTF-8: unzip, 7-Zip, bsdtar
    and Python's zipfile each extract it under its own name, its own bytes."""
    zip_path = os.path.join(rig.out("extras"), NAME + ".zip")
    with zipfile.ZipFile(zip_path) as z:
        info = z.getinfo(NAME + "/" + JAPANESE_README)
        check(info.flag_bits & 0x800, "the Japanese name is not flagged UTF-8")
        wanted = z.read(info)
    with open(os.path.join(rig.out("extras"), NAME, JAPANESE_README), "rb") as f:
        check(f.read() == wanted, "the zip's Japanese readme is not the folder's")
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    for tool, args in (("unzip", ["unzip", "-q", "-o", "{zip}", "-d", "{dir}"]),
                       ("7z", ["7z", "x", "-y", "-o{dir}", "{zip}"]),
                       ("bsdtar", ["bsdtar", "-x", "-f", "{zip}", "-C", "{dir}"])):
        into = os.path.join(rig.work, "japanese-" + tool)
        os.makedirs(into)
        subprocess.run([a.replace("{zip}", zip_path).replace("{dir}", into) for a in args], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = os.path.join(into, NAME, JAPANESE_README)
        check(os.path.isfile(got) and open(got, "rb").read() == wanted,
              "%s extracted %s" % (tool, os.listdir(os.path.join(into, NAME)) if os.path.isdir(
                  os.path.join(into, NAME)) else os.listdir(into)))


def test_only_the_checkers_history_is_built(side_branches, checked):
    """A BUILDINFO naming a commit of a side branch the checker's clone has
    fetched: no, before anything is built, its CMake code never run; named
    with --ref, that branch's history is trusted and built, and the yes line
    names it."""
    (side, marker, forged), (_, trusted_marker, _) = side_branches
    code, verdict = check_release(forged, side)
    check(code == 1 and "is not in the history of HEAD" in verdict and "--ref" in verdict, verdict)
    check(not os.path.exists(marker), "the side branch's CMake code ran")
    code, verdict = checked["a side branch named by --ref"]
    check(code == 0 and "in the history of pull-request (" in verdict, "--ref: " + verdict)
    check(os.path.exists(trusted_marker), "the trusted branch was not built")
    code, verdict = checked["the yes line names HEAD"]
    check(code == 0 and "in the history of HEAD (" in verdict, "the yes line names the ref: " + verdict)


def test_a_timestamped_releases_sums_carry_a_timestamp(outs):
    """The timestamped release's SHA256SUMS.p7s carries a timestamp over its
    signature, which keeps it checkable past the certificate's end
    (test_check_says_yes, five days on)."""
    with open(os.path.join(outs["timestamped"], "SHA256SUMS.p7s"), "rb") as f:
        check(len(signers.unsigned_attribute(f.read(), signers.CMS_TIMESTAMP_TOKEN)) == 1,
              "SHA256SUMS.p7s carries no timestamp")
