#!/usr/bin/env python3
"""What scripts/release refuses before it builds anything: a bad name, a
package it cannot read, extras that collide, an OUT_DIR that cannot take
the release, a work tree with uncommitted changes, no way or no secret to
sign with, a certificate Windows would not take (out of its dates, not
for code signing, without digitalSignature, of a CA it is not given), a
token that refuses the PIN or has no such key, extras Windows would load
as code, folders the build tools cannot take. Each gives one line of its
own, a non-zero exit, and leaves OUT_DIR as it was: not made when it was
not there. So does a stop (SIGINT, SIGTERM, SIGHUP) during the build,
which also leaves no work folder and nothing running.

    PYTHONPATH=scripts tests/release_refusals_test.py
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from pylib import ROOT
from pylib.layout import write_package
from pylib.wine import TEST_USER, ensure_test_user
from pylib.tokens import SoftToken, certificate_authority, make_certificate
from pylib import summary
from pylib.checks import Tally

RELEASE = os.path.join(ROOT, "scripts", "release")
tally = Tally()


def release(args, env=None, as_user=False, script=RELEASE):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("RELEASE_PFX_PASSWORD", "RELEASE_PKCS11_PIN")}
    environment.update(env or {})
    command = [sys.executable, script] + args
    if as_user:
        # Debian's own Python, which that account can run.
        user_env = dict(environment, PATH="/usr/local/bin:/usr/bin:/bin")
        command = ["runuser", "-u", TEST_USER, "--", "env", "-i"] + \
            ["%s=%s" % kv for kv in sorted(user_env.items())] + [script] + args
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       env=environment, cwd="/")
    return p.returncode, p.stdout


def refused(what, args, said, out_dir, env=None, as_user=False, script=RELEASE):
    """The release exits non-zero with the message, builds nothing, and
    leaves OUT_DIR as it was."""
    before = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else None
    code, out = release(args, env, as_user, script)
    lines = [line for line in out.splitlines() if line.startswith("release: ") and "warning" not in line]
    tally.expect(code != 0 and said in out and len(lines) == 1 and "building" not in out,
                 "%s: refused with \"%s\"" % (what, lines[0] if lines else out.strip()))
    after = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else None
    tally.expect(after == before, "%s: OUT_DIR as it was (%s)" % (what, "absent" if before is None else before))
    return out


def building(tmp):
    """Whether a compiler has written an object file in a work folder below tmp."""
    return any(f.endswith(".obj") for _, _, files in os.walk(tmp) for f in files)


def running_below(folder):
    """The processes whose command line or current folder is inside folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if folder in cmdline or cwd == folder or cwd.startswith(folder + "/"):
            found.append("%s %s" % (pid, cmdline[:120]))
    return found


def stopped_during_the_build(package, work):
    """SIGINT, SIGTERM and SIGHUP while the compilers run: the run says so
    in one line, OUT_DIR is not made, the work folder is gone, and nothing
    it started is left running."""
    runs = {}
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        tmp = os.path.join(work, "stop-" + sig.name)
        os.makedirs(tmp)
        target = os.path.join(tmp, "out")
        env = {k: v for k, v in os.environ.items() if not k.startswith("RELEASE_")}
        env["TMPDIR"] = tmp
        p = subprocess.Popen([sys.executable, RELEASE, package, target, "--unsigned", "--allow-dirty"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd="/")
        runs[sig] = (p, tmp, target)
    for sig, (p, tmp, target) in runs.items():
        deadline = time.monotonic() + 180
        while p.poll() is None and not building(tmp) and time.monotonic() < deadline:
            time.sleep(0.02)
        began = p.poll() is None and building(tmp)
        p.send_signal(sig)
        said = p.communicate()[0]
        lines = [line for line in said.splitlines() if line.startswith("release: ") and "building" not in line
                 and "--allow-dirty" not in line]
        tally.expect(began and p.returncode == 128 + sig
                     and lines == [x for x in lines if "stopped by " + sig.name in x]
                     and len(lines) == 1, "%s during the build: said in one line (%s), exit %s"
                     % (sig.name, lines, p.returncode))
        tally.expect(not os.path.exists(target) and os.listdir(tmp) == [],
                     "%s during the build: OUT_DIR not made, no work folder (%s)" % (sig.name, os.listdir(tmp)))
        left = running_below(tmp)
        tally.expect(left == [], "%s during the build: nothing it started left running: %s" % (sig.name, left))


def release_names(work, package, out):
    """Release names: a full match of letters, digits, '.', '_' and '-', bounded,
    not one of the release's own files, not a device."""
    unsigned = [package, out, "--unsigned"]
    for name, said in (("Tolvane_101\n", "not a plain file name"), ("../escape", "not a plain file name"),
                       ("a b", "not a plain file name"), ("name.", "not a plain file name"),
                       ("x" * 300, "1 to 64 characters"), ("SHA256SUMS", "taken by the release's own"),
                       ("buildinfo", "taken by the release's own"), ("qa", "taken by the release's own"),
                       ("CON", "a device"), ("nul.txt", "a device"), ("COM1", "a device")):
        refused("--name %r" % name[:20], unsigned + ["--name", name], said, out)


def package_folders(work, package, out):
    """The package folder and its files."""
    refused("no package folder", [os.path.join(work, "none"), out, "--unsigned"], "is not a folder", out)
    bare = os.path.join(work, "bare")
    shutil.copytree(package, bare)
    os.unlink(os.path.join(bare, "pac", "update1.mra"))
    refused("a package file missing", [bare, out, "--unsigned"], "the package has no file", out)
    linked = os.path.join(work, "linked")
    shutil.copytree(package, linked)
    os.unlink(os.path.join(linked, "pac", "bn.mra"))
    os.symlink(os.path.join(package, "pac", "bn.mra"), os.path.join(linked, "pac", "bn.mra"))
    refused("a package file that is a symbolic link", [linked, out, "--unsigned"], "is a symbolic link", out)


def extra_files(work, package, out):
    """Extras: plain files of plain names, none taking another's name, none
    that Windows would load or run beside Updater.exe."""
    unsigned = [package, out, "--unsigned"]
    readme = os.path.join(work, "README.txt")
    with open(readme, "w") as f:
        f.write("readme")

    def extra_refused(name, said):
        path = os.path.join(work, "x", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("x")
        refused("an extra named %r" % name, unsigned + ["--extra", path], said, out)
        os.unlink(path)

    for name in ("updater.exe", "DATA"):
        extra_refused(name, "would take the name of")
    other = os.path.join(work, "y", "readme.TXT")
    os.makedirs(os.path.dirname(other))
    shutil.copyfile(readme, other)
    refused("two extras of one name", unsigned + ["--extra", readme, "--extra", other],
            "would take the name of", out)
    refused("an extra that is a folder", unsigned + ["--extra", os.path.join(work, "y")],
            "is not a file", out)
    # A device's name, as Windows reads it: trailing spaces dropped.
    for name in ("CON .txt", "nul  .log", "COM1 .ini"):
        extra_refused(name, "a device")

    # What Windows would load or run beside Updater.exe is never an extra.
    for name in ("version.dll", "Updater.exe.local", "setup.EXE", "run.cmd"):
        extra_refused(name, "would run or load")


def out_dirs(work, package, out):
    """OUT_DIR: a folder, where it can be made, without a release's names."""
    a_file = os.path.join(work, "a-file")
    open(a_file, "w").close()
    refused("OUT_DIR a file", [package, a_file, "--unsigned"], "is not a folder", out)
    dangling = os.path.join(work, "dangling")
    os.symlink(os.path.join(work, "gone"), dangling)
    refused("OUT_DIR a symbolic link to nothing", [package, dangling, "--unsigned"], "to nothing", out)
    refused("OUT_DIR in a missing folder", [package, os.path.join(work, "none", "out"), "--unsigned"],
            "does not exist", out)
    existing = os.path.join(work, "existing")
    os.makedirs(os.path.join(existing, "qa"))
    refused("a release's name taken in OUT_DIR", [package, existing, "--unsigned"], "exists already",
            existing)


def as_an_account_without_rights(work, package, out):
    """What only an account without root's rights meets."""
    as_user = os.geteuid() == 0
    user_script = RELEASE
    if as_user:
        ensure_test_user()
        # The clone may be where that account cannot go (root's home): it
        # runs a copy of what these refusals reach, in the work folder.
        reach = os.path.join(work, "reach")
        for folder in ("scripts", "common"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(reach, folder))
        user_script = os.path.join(reach, "scripts", "release")
    locked = os.path.join(work, "locked")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    refused("OUT_DIR that cannot be written", [package, locked, "--unsigned"], "cannot be written", locked,
            as_user=as_user, script=user_script)
    refused("OUT_DIR that cannot be made", [package, os.path.join(locked, "out"), "--unsigned"],
            "cannot be made", locked, as_user=as_user, script=user_script)
    unreadable = os.path.join(work, "unreadable")
    shutil.copytree(package, unreadable)
    os.chmod(os.path.join(unreadable, "inst.ini"), 0o000)
    refused("a package file that cannot be read", [unreadable, out, "--unsigned"], "cannot be read", out,
            as_user=as_user, script=user_script)


def ways_to_sign(work, package, out):
    """Signing: a way to sign, its secret, a command that is there. These come
    after the work tree's check, which --allow-dirty passes where this runs
    from a tree with edits."""
    dirty_ok = ["--allow-dirty"]
    refused("no way to sign", [package, out], "one of the arguments", out)
    pfx = os.path.join(work, "none.p12")
    refused("--pfx without its password", [package, out, "--pfx", pfx], "RELEASE_PFX_PASSWORD", out)
    refused("a signing command that is not there", [package, out, "--sign-command", "/no/such/signer -x"] +
            dirty_ok,
            "was not found", out)


def certificates_and_the_token(work, package, out):
    """Certificates and the token: dates, usages, the chain, the PIN, the key."""
    dirty_ok = ["--allow-dirty"]
    token = SoftToken(work)
    try:
        key = token.make_key("signing", "rsa:3072")
        ec = token.make_key("ecdsa", "EC:prime256v1")
        good = make_certificate(work, "good", token.public_key(key))
        certs = {
            "expired": make_certificate(work, "expired", token.public_key(key), start="20200101000000Z",
                                        end="20200201000000Z"),
            "not yet valid": make_certificate(work, "later", token.public_key(key), start="20991231000000Z",
                                              end="21000101000000Z"),
            "not for code signing": make_certificate(work, "server", token.public_key(key), usage="serverAuth"),
            "without digitalSignature": make_certificate(work, "encipher", token.public_key(key),
                                                         key_usage="keyEncipherment"),
        }
        ca = os.path.join(work, "ca", "ca.pem")
        signing = dirty_ok + ["--pkcs11-module", token.module, "--key", token.uri(key), "--ca-file", ca]
        pin = dict(token.env, RELEASE_PKCS11_PIN=token.pin)
        refused("--pkcs11-module without a PIN", [package, out] + signing + ["--cert", good],
                "RELEASE_PKCS11_PIN", out, env=token.env)
        for what, cert in certs.items():
            said = {"expired": "expired on", "not yet valid": "not valid before",
                    "not for code signing": "not for code signing",
                    "without digitalSignature": "lacks digitalSignature"}[what]
            refused("a certificate %s" % what, [package, out] + signing + ["--cert", cert], said, out, env=pin)
        # A chain that leads to no CA it is given: one line, with the hint, before any build.
        said = refused("a certificate of a CA not in the system's store",
                       [package, out] + signing[:-2] + ["--cert", good], "does not verify against the system's store",
                       out, env=pin)
        tally.expect("give --ca-file" in said, "the chain's refusal hints at --ca-file")
        other_ca, _ = certificate_authority(os.path.join(work, "other"))
        refused("a certificate of another CA than --ca-file's", [package, out] + signing[:-1] +
                [other_ca, "--cert", good], "does not verify against --ca-file", out, env=pin)
        refused("a wrong PIN", [package, out] + signing + ["--cert", good], "refused the PIN", out,
                env=dict(pin, RELEASE_PKCS11_PIN="0000"))
        refused("a URI that names no key", [package, out] + dirty_ok +
                ["--pkcs11-module", token.module, "--key", token.uri("nothing"), "--cert", good, "--ca-file", ca],
                "has no private key at", out, env=pin)
        ec_cert = make_certificate(work, "ec", token.public_key(ec))
        said = refused("an EC key (then a wrong PIN)",
                       [package, out] + dirty_ok + ["--pkcs11-module", token.module, "--key", token.uri(ec),
                                                    "--cert", ec_cert, "--ca-file", ca],
                       "refused the PIN", out, env=dict(pin, RELEASE_PKCS11_PIN="0000"))
        tally.expect("warning: the certificate's key is not RSA" in said, "a key that is not RSA is warned of")
    finally:
        token.remove()


def work_trees(work, package, out):
    """Work trees: uncommitted changes; a clone that would turn line ends
    into CR LF keeps the commit's own bytes; one whose bytes differ where git
    status sees none."""
    unsigned = [package, out, "--unsigned"]
    clone = os.path.join(work, "clone")
    subprocess.run(["git", "clone", "-q", "--shared", ROOT, clone], check=True)
    with open(os.path.join(clone, "README.md"), "a") as f:
        f.write("an edit\n")
    refused("uncommitted changes", unsigned, "uncommitted changes", out,
            script=os.path.join(clone, "scripts", "release"))

    # A clone that would turn line ends into CR LF keeps the commit's own
    # bytes: its release starts, and builds what a plain clone builds.
    crlf = os.path.join(work, "crlf")
    subprocess.run(["git", "-c", "core.autocrlf=true", "clone", "-q", "--shared", ROOT, crlf], check=True)
    subprocess.run(["git", "-C", crlf, "config", "core.autocrlf", "true"], check=True)
    for name in ("scripts/release", "install/install.cpp", "README.md"):
        with open(os.path.join(crlf, name), "rb") as f:
            tally.expect(b"\r\n" not in f.read(), "with core.autocrlf=true, %s keeps its line ends" % name)
    status = subprocess.run(["git", "-C", crlf, "status", "--porcelain"], capture_output=True, text=True).stdout
    tally.expect(status == "", "with core.autocrlf=true, the clone is clean: %r" % status[:200])
    # A clone whose own attributes turn a file's line ends, which git status forgives.
    with open(os.path.join(crlf, ".git", "info", "attributes"), "w") as f:
        f.write("*.md text eol=crlf\n")
    os.unlink(os.path.join(crlf, "README.md"))
    subprocess.run(["git", "-C", crlf, "checkout", "-q", "README.md"], check=True)
    refused("a work tree whose bytes differ where git status sees none", unsigned,
            "differ from the commit's bytes (README.md)", out, script=os.path.join(crlf, "scripts", "release"))


def build_paths(work, package, out):
    """Folders the build tools cannot take: refused in one line, before any
    build."""
    unsigned = [package, out, "--unsigned"]
    for c in (";", "$", "'"):
        tmp = os.path.join(work, "tmp%sdir" % c)
        os.makedirs(tmp)
        refused("a TMPDIR holding %r" % c, unsigned, "the build tools cannot take", out, env={"TMPDIR": tmp})
    odd = os.path.join(work, "a cl;one")
    subprocess.run(["git", "clone", "-q", "--shared", ROOT, odd], check=True)
    refused("a clone whose path holds ';'", unsigned, "the build tools cannot take", out,
            script=os.path.join(odd, "scripts", "release"))


CASES = (release_names, package_folders, extra_files, out_dirs, as_an_account_without_rights, ways_to_sign,
         certificates_and_the_token, work_trees, build_paths)


def main():
    work = tempfile.mkdtemp(prefix="mirast-release-refusals-")
    os.chmod(work, 0o755)
    try:
        package = os.path.join(work, "package")
        write_package(package)
        out = os.path.join(work, "out")  # not made: every refusal must leave it so
        for case in CASES:
            case(work, package, out)
        stopped_during_the_build(package, work)
    finally:
        for d, dirs, files in os.walk(work):
            for n in dirs + files:
                if not os.path.islink(os.path.join(d, n)):
                    os.chmod(os.path.join(d, n), 0o755)
        shutil.rmtree(work, ignore_errors=True)
    print("release refusals: %d checks, %d failed" % (tally.count, len(tally.failed)))
    if tally.failed:
        summary.forget("release_refusals")
    else:
        summary.write("release_refusals", {"checks": tally.count})
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
