#!/usr/bin/env python3
"""A release made as the publisher makes it, then installed as a player would.

A throwaway code-signing certificate and timestamp authority are made here
with openssl; no key is ever committed. scripts/release then makes a signed
release of a small package, and this checks it from the outside: every
signature and timestamp verifies, the signed file without its signature is
an independent build byte for byte, SHA256SUMS and the zip hold what they
say, and the password never appears in a command line. The zip is unpacked
in a Wine machine over a 1.00 installation: the good package updates it, and
the same release with one byte of bn.mra changed, or bn.mra cut short, gives
the incomplete-package box and changes nothing.

    release_test.py --win32 build/win32
"""
import argparse
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "e2e"))
from layout import build_with_manifest  # noqa: E402
from run_e2e import INSTALL, SAVES, Failed, T, check  # noqa: E402
from wine import Wine  # noqa: E402

NAME = "Tolvane_101"
PASSWORD = "pw-" + os.urandom(8).hex()  # a fresh one each run
PACKAGE = {"inst.ini": b"[Tolvane]\r\nversion=1.01\r\n",
           "pac/bn.mra": bytes((i * 131 + (i >> 9)) & 0xFF for i in range(300000)),
           "pac/update1.mra": b"update one " * 1000}

passed = []


def ok(what):
    passed.append(what)
    print("ok   " + what, flush=True)


def sh(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_keys(work):
    """A self-signed code-signing certificate in a PKCS#12 file, its PEM
    parts for a signing command, and a timestamp authority."""
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    p = lambda n: os.path.join(keys, n)
    sh(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Release Test Publisher", "-addext", "extendedKeyUsage=codeSigning",
        "-addext", "keyUsage=digitalSignature", "-keyout", p("key.pem"), "-out", p("cert.pem")])
    sh(["openssl", "pkcs12", "-export", "-inkey", p("key.pem"), "-in", p("cert.pem"),
        "-out", p("publisher.p12"), "-passout", "env:RELEASE_PFX_PASSWORD"],
       env=dict(os.environ, RELEASE_PFX_PASSWORD=PASSWORD))
    sh(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=Release Test TSA", "-addext", "extendedKeyUsage=critical,timeStamping",
        "-keyout", p("tsa-key.pem"), "-out", p("tsa-cert.pem")])
    with open(p("tsa.cnf"), "w") as f:
        f.write("[tsa]\ndefault_tsa = here\n[here]\nserial = %s\nsigner_digest = sha256\n"
                "default_policy = 1.2.3.4.1\ndigests = sha1, sha256\naccuracy = secs:1\n"
                "ess_cert_id_alg = sha1\n" % p("tsa-serial"))
    with open(p("tsa-serial"), "w") as f:
        f.write("01\n")
    return p


def start_tsa(p):
    """An RFC 3161 server on this machine, answering with openssl ts."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "q"), "wb") as f:
                    f.write(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", p("tsa.cnf"), "-queryfile",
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


def spy_on_osslsigncode(work):
    """A PATH entry whose osslsigncode notes its command line and its
    environment, then runs the real one."""
    real = shutil.which("osslsigncode")
    spy = os.path.join(work, "spy")
    os.makedirs(spy)
    log = os.path.join(work, "osslsigncode-args")
    with open(os.path.join(spy, "osslsigncode"), "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nenv >> "%s"\nexec "%s" "$@"\n'
                % (log, log, real))
    os.chmod(os.path.join(spy, "osslsigncode"), 0o755)
    return spy, log


def release(out, *options, env_extra=None, expect_ok=True, spy=None):
    env = dict(os.environ)
    env.pop("RELEASE_PFX_PASSWORD", None)
    env.update(env_extra or {})
    if spy:
        env["PATH"] = spy + os.pathsep + env["PATH"]
    p = subprocess.run([os.path.join(ROOT, "scripts", "release"), PACKAGE_DIR, out] + list(options),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if expect_ok and p.returncode != 0:
        raise Failed("release %s failed:\n%s" % (" ".join(options), p.stdout))
    if not expect_ok and p.returncode == 0:
        raise Failed("release %s succeeded, and should not have" % " ".join(options))
    return p.stdout


def verified_signatures(exe, p, timestamped):
    out = subprocess.run(["osslsigncode", "verify", "-CAfile", p("cert.pem"), "-TSA-CAfile",
                          p("tsa-cert.pem"), "-in", exe], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    lines = [l.strip() for l in out.splitlines()]
    check("verification: failed" not in out and "MISMATCH" not in out, "verify:\n" + out)
    if timestamped:
        check(lines.count("Timestamp Server Signature verification: ok") ==
              lines.count("Signature verification: ok"), "a signature without timestamp:\n" + out)
    return lines.count("Signature verification: ok")


def check_signed_release(out, p, signatures, timestamped, reference_exe, work):
    exe = os.path.join(out, NAME, "Updater.exe")
    check(verified_signatures(exe, p, timestamped) == signatures, "signatures of " + exe)
    stripped = os.path.join(work, "stripped.exe")
    if os.path.exists(stripped):
        os.unlink(stripped)
    sh(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped])
    with open(stripped, "rb") as a, open(reference_exe, "rb") as b:
        check(a.read() == b.read(), "the signed file, its signature removed, is not the build")


def check_layout(out):
    sums = {}
    with open(os.path.join(out, "SHA256SUMS")) as f:
        for line in f:
            digest, rel = line.rstrip("\n").split("  ", 1)
            sums[rel] = digest
    in_folder = [NAME + "/Updater.exe"] + [NAME + "/data/" + n for n in PACKAGE]
    wanted = [NAME + ".zip", "qa/conformance.exe"] + in_folder
    check(sorted(sums) == sorted(wanted), "SHA256SUMS lists %s" % sorted(sums))
    for rel, digest in sums.items():
        check(sha256(os.path.join(out, rel)) == digest, "SHA256SUMS wrong for " + rel)
    for name, data in PACKAGE.items():
        with open(os.path.join(out, NAME, "data", name), "rb") as f:
            check(f.read() == data, "data/%s is not the package's" % name)
    with zipfile.ZipFile(os.path.join(out, NAME + ".zip")) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        check(names == sorted(names), "zip names not sorted: %s" % names)
        check(all(i.date_time == (1980, 1, 1, 0, 0, 0) for i in infos), "zip dates not fixed")
        for rel in in_folder:
            with open(os.path.join(out, rel), "rb") as f:
                check(z.read(rel) == f.read(), "zip's %s differs from the folder's" % rel)
        # The QA program stays beside the release, never in the player's zip.
        check(sorted(n for n in names if not n.endswith("/")) == sorted(in_folder),
              "zip holds %s" % names)


def install_as_a_player(wine, zip_path, damage=None):
    """Unpacks the zip into C:\\dl and lays out a 1.00 installation."""
    t = T(wine, None)
    t.reset()
    t.install()
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            if info.filename.endswith("/"):
                wine.folder("C:\\dl\\" + info.filename.rstrip("/").replace("/", "\\"))
            else:
                wine.put("C:\\dl\\" + info.filename.replace("/", "\\"), z.read(info))
    if damage:
        damage(wine.unix("C:\\dl\\%s\\data\\pac\\bn.mra" % NAME))
    return t


def change_one_byte(path):
    with open(path, "r+b") as f:
        f.seek(150000)
        b = f.read(1)
        f.seek(150000)
        f.write(bytes([b[0] ^ 0x01]))


def cut_short(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 1000)


def player_runs(wine, zip_path, p):
    folder = "C:\\dl\\" + NAME
    program = folder + "\\Updater.exe"
    cases = [
        ("good package", None, "YY", ["confirm1", "confirm2", "success"], {}),
        ("one byte of bn.mra changed", change_one_byte, "YY",
         ["confirm1", "confirm2", "incomplete"], {}),
        ("bn.mra cut short", cut_short, "YY", ["incomplete"], {}),
        # Wine without its CryptoAPI provider stands for Windows before XP
        # SP3: a good package must still install, on its sizes alone.
        ("good package, no SHA-256 provider", None, "YY", ["confirm1", "confirm2", "success"],
         {"WINEDLLOVERRIDES": "mscoree,mshtml=;rsaenh="}),
        # ...where a change that keeps the size goes unseen: this shows the
        # provider really was gone, and the limit the README states.
        ("one byte changed, no SHA-256 provider", change_one_byte, "YY",
         ["confirm1", "confirm2", "success"], {"WINEDLLOVERRIDES": "mscoree,mshtml=;rsaenh="}),
    ]
    for what, damage, answers, boxes, env in cases:
        t = install_as_a_player(wine, zip_path, damage)
        before = t.snapshot()
        unpacked = {name: t.read("%s\\data\\%s" % (folder, name.replace("/", "\\")))
                    for name in PACKAGE}
        try:
            t.run(cwd=folder, answers=answers, expect=boxes, program=program, extra_env=env)
        except Failed as e:
            raise Failed("%s: %s" % (what, e))
        if boxes[-1] == "success":
            for name, data in unpacked.items():
                check(t.read(INSTALL + name.replace("/", "\\")) == data, "%s: %s" % (what, name))
            check(t.listing(INSTALL + "save") == [], what + ": saves left")
        else:
            check(t.snapshot() == before, what + ": something changed")
            for save in SAVES:
                check(t.read(INSTALL + "save\\" + save) is not None, what + ": a save deleted")
        ok("player: " + what)


def main():
    global PACKAGE_DIR
    ap = argparse.ArgumentParser()
    ap.add_argument("--win32", required=True, help="win32 build folder (the Wine helpers)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="mirast-release-test-")
    wine = None
    server = None
    try:
        PACKAGE_DIR = os.path.join(work, "package")
        for name, data in PACKAGE.items():
            os.makedirs(os.path.dirname(os.path.join(PACKAGE_DIR, name)), exist_ok=True)
            with open(os.path.join(PACKAGE_DIR, name), "wb") as f:
                f.write(data)
        with open(os.path.join(PACKAGE_DIR, "notes.txt"), "wb") as f:
            f.write(b"not part of the package")
        p = make_keys(work)
        server = start_tsa(p)
        tsa_url = "http://127.0.0.1:%d/" % server.server_address[1]

        # An independent build with the same package, in a folder of its own.
        reference = build_with_manifest(PACKAGE_DIR, os.path.join(work, "reference"))

        spy, spied = spy_on_osslsigncode(work)
        pfx = ["--pfx", p("publisher.p12"), "--ca-file", p("cert.pem")]
        password = {"RELEASE_PFX_PASSWORD": PASSWORD}

        out = os.path.join(work, "out-sha1-too")
        said = release(out, *pfx, "--sha1-too", env_extra=password, spy=spy)
        check("not shipped" in said and "notes.txt" in said, "the extra file not named:\n" + said)
        check_signed_release(out, p, 2, False, reference, work)
        check_layout(out)
        with open(spied) as f:
            calls = f.read()
        check("sign" in calls and PASSWORD not in calls,
              "the password reached a command line or a tool's environment")
        ok("SHA-1 and nested SHA-256 signatures verify; unsigned part is the reference build")
        ok("SHA256SUMS, folder and zip hold the package and the signed Updater.exe")
        ok("the password never on a command line, nor in the tools' environment")
        sh([sys.executable, os.path.join(ROOT, "tests", "check_image.py"),
            os.path.join(out, NAME, "Updater.exe")])
        ok("the signed Updater.exe passes the image checks")

        stamped = os.path.join(work, "out-timestamped")
        release(stamped, *pfx, "--timestamp", tsa_url, "--tsa-ca-file", p("tsa-cert.pem"),
                env_extra=password)
        check_signed_release(stamped, p, 1, True, reference, work)
        ok("timestamped SHA-256 signature verifies")
        # Verify exits 0 when only the timestamp's chain fails; the release must not.
        untrusted = os.path.join(work, "out-untrusted-timestamp")
        said = release(untrusted, *pfx, "--timestamp", tsa_url, env_extra=password,
                       expect_ok=False)
        check("Timestamp" in said and (not os.path.exists(untrusted) or not os.listdir(untrusted)),
              "a release with an unverifiable timestamp was made:\n" + said)
        ok("a timestamp whose chain fails stops the release, and nothing is written")

        command = os.path.join(work, "sign-with-key.sh")
        with open(command, "w") as f:
            f.write('#!/bin/sh\nexec osslsigncode sign -certs "%s" -key "%s" -h sha256 '
                    '-in "$1" -out "$2" >/dev/null\n' % (p("cert.pem"), p("key.pem")))
        os.chmod(command, 0o755)
        by_command = os.path.join(work, "out-command")
        release(by_command, "--sign-command", command, "--ca-file", p("cert.pem"))
        check_signed_release(by_command, p, 1, False, reference, work)
        ok("a signing command of the publisher's own")
        # Offline: signed now, stamped later.
        later = os.path.join(work, "stamped-later.exe")
        sh(["osslsigncode", "add", "-ts", tsa_url, "-in", os.path.join(by_command, NAME, "Updater.exe"),
            "-out", later])
        check(verified_signatures(later, p, True) == 1, "stamping later")
        ok("a release signed offline is timestamped later with osslsigncode add -ts")

        refused = os.path.join(work, "out-refused")
        release(refused, expect_ok=False)
        release(refused, *pfx, expect_ok=False)  # no password in the environment
        release(refused, *pfx, "--name", "../escape", env_extra=password, expect_ok=False)
        check(not os.path.exists(refused) or not os.listdir(refused), "a refused release wrote")
        unsigned = os.path.join(work, "out-unsigned")
        release(unsigned, "--unsigned")
        with open(os.path.join(unsigned, NAME, "Updater.exe"), "rb") as a, open(reference, "rb") as b:
            check(a.read() == b.read(), "the unsigned release is not the reference build")
        ok("unsigned only when asked; no signing way, no password or a path as name refused")
        # Unsigned, nothing varies from one release to the next: not even the zip.
        again = os.path.join(work, "out-unsigned-again")
        release(again, "--unsigned")
        for rel in (NAME + ".zip", "SHA256SUMS"):
            with open(os.path.join(unsigned, rel), "rb") as a, open(os.path.join(again, rel), "rb") as b:
                check(a.read() == b.read(), rel + " differs between two releases of the same files")
        ok("the same commit and package give the same zip and SHA256SUMS")

        wine = Wine(args.win32)
        wine.start()
        player_runs(wine, os.path.join(out, NAME + ".zip"), p)
    except Failed as e:
        print("FAIL " + str(e), flush=True)
        return 1
    finally:
        if server:
            server.shutdown()
        if wine:
            wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("release: %d checks passed" % len(passed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
