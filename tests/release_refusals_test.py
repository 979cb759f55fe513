"""What scripts/release refuses before it builds anything: a bad name, a
package it cannot read, extras that collide, an OUT_DIR that cannot take
the release or holds anything, a work tree with uncommitted changes, no way
or no secret to sign with, a certificate Windows would not take (out of its
dates, not for code signing, without digitalSignature, of a CA it is not
given), a token that refuses the PIN or has no such key, extras Windows
would load as code, folders the build tools cannot take. Each refusal is a
line of its own, every one of a run said in that run, with a non-zero exit,
and OUT_DIR left as it was: not made when it was not there. So does a stop
(SIGINT, SIGTERM, SIGHUP) during the build, which also leaves no work folder
and nothing running.

    PYTHONPATH=scripts pytest-3 tests/release_refusals_test.py
"""
import concurrent.futures
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import Iterator, NamedTuple

import pytest

from pylib import ROOT
from pylib.layout import write_package
from pylib.release.files import STAGE_PREFIX
from pylib.tokens import SoftToken, certificate_authority, make_certificate
from pylib.wine import TEST_USER, ensure_test_user

RELEASE = os.path.join(ROOT, "scripts", "release")


class Work(NamedTuple):
    path: str
    package: str
    out: str  # never made: every refusal must leave it so


@pytest.fixture(scope="module")
def work() -> Iterator[Work]:
    path = tempfile.mkdtemp(prefix="mirast-release-refusals-")
    os.chmod(path, 0o755)
    package = os.path.join(path, "package")
    write_package(package)
    try:
        yield Work(path, package, os.path.join(path, "out"))
    finally:
        for d, dirs, files in os.walk(path):
            for n in dirs + files:
                if not os.path.islink(os.path.join(d, n)):
                    os.chmod(os.path.join(d, n), 0o755)
        shutil.rmtree(path, ignore_errors=True)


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


def refused(args, said, out_dir, env=None, as_user=False, script=RELEASE, also=(), dirty_ok=True):
    """The release exits non-zero with each message, one line each, builds
    nothing, and leaves OUT_DIR as it was. Unless the work tree is what is
    checked, --allow-dirty keeps an edited tree out of it."""
    before = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else None
    code, out = release(args + (["--allow-dirty"] if dirty_ok else []), env, as_user, script)
    lines = [line for line in out.splitlines() if line.startswith("release: ") and "warning" not in line]
    wanted = [said, *also]
    assert code != 0 and "building" not in out, out
    assert len(lines) == len(wanted) and all(any(w in line for line in lines) for w in wanted), out
    after = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else None
    assert after == before, "OUT_DIR was %s, is %s" % (before, after)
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


@pytest.mark.parametrize("name,said", [
    ("Tolvane_101\n", "not a plain file name"), ("../escape", "not a plain file name"),
    ("a b", "not a plain file name"), ("name.", "not a plain file name"),
    ("x" * 300, "1 to 64 characters"), ("SHA256SUMS", "taken by the release's own"),
    ("buildinfo", "taken by the release's own"), ("qa", "taken by the release's own"),
    ("CON", "a device"), ("nul.txt", "a device"), ("COM1", "a device"),
])
def test_release_names(work, name, said):
    """A full match of letters, digits, '.', '_' and '-', bounded, not one of
    the release's own files, not a device."""
    refused([work.package, work.out, "--unsigned", "--name", name], said, work.out)


def test_package_folders(work):
    refused([os.path.join(work.path, "none"), work.out, "--unsigned"], "is not a folder", work.out)
    bare = os.path.join(work.path, "bare")
    shutil.copytree(work.package, bare)
    os.unlink(os.path.join(bare, "pac", "update1.mra"))
    refused([bare, work.out, "--unsigned"], "the package has no file", work.out)
    linked = os.path.join(work.path, "linked")
    shutil.copytree(work.package, linked)
    os.unlink(os.path.join(linked, "pac", "bn.mra"))
    os.symlink(os.path.join(work.package, "pac", "bn.mra"), os.path.join(linked, "pac", "bn.mra"))
    refused([linked, work.out, "--unsigned"], "is a symbolic link", work.out)


@pytest.mark.parametrize("name,said", [
    ("updater.exe", "would take the name of"), ("DATA", "would take the name of"),
    # A device's name, as Windows reads it: trailing spaces dropped.
    ("CON .txt", "a device"), ("nul  .log", "a device"), ("COM1 .ini", "a device"), ("COM\u00b9.txt", "a device"),
    # Any language's letters, but nothing Windows refuses or that hides what the name says.
    ("read\u202etxt.exe", "hides what the name says"), ("a:b.txt", "takes in no file name"),
    ("zero\u200bwidth.txt", "hides what the name says"), (" lead.txt", "begins with"),
    # Only the kinds a release carries: whatever Windows may load or run is not one.
    *[(name, "is not a kind a release carries") for name in (
        "version.dll", "Updater.exe.local", "setup.EXE", "run.cmd", "a.pif", "a.hta", "a.wsf", "a.vbe", "a.jse",
        "a.msc", "a.reg", "a.scf", "a.msp", "a.jar", "a.ws", "a.wsh", "a.psm1", "a.inf", "a.chm")],
])
def test_extra_names(work, name, said):
    """Extras: plain files of plain names, none taking another's name, none
    that Windows would load or run beside Updater.exe."""
    path = os.path.join(tempfile.mkdtemp(dir=work.path), name)
    with open(path, "w") as f:
        f.write("x")
    refused([work.package, work.out, "--unsigned", "--extra", path], said, work.out)


@pytest.mark.parametrize("page", [
    b"<html><body onload=\"go()\">manual</body></html>",
    "\ufeff<html><script>go()</script></html>".encode("utf-16-le"),
    b'<a href="jav&#x61;script:go()">manual</a>'])
def test_html_with_script_is_no_extra(work, page):
    """Script, in a page as a browser decodes it (tests/release_library_test.py has the rest)."""
    path = os.path.join(tempfile.mkdtemp(dir=work.path), "manual.html")
    with open(path, "wb") as f:
        f.write(page)
    refused([work.package, work.out, "--unsigned", "--extra", path], "holds script", work.out)


def test_extra_files(work):
    unsigned = [work.package, work.out, "--unsigned"]
    readme = os.path.join(work.path, "README.txt")
    with open(readme, "w") as f:
        f.write("readme")
    other = os.path.join(work.path, "y", "readme.TXT")
    os.makedirs(os.path.dirname(other))
    shutil.copyfile(readme, other)
    refused(unsigned + ["--extra", readme, "--extra", other], "would take the name of", work.out)
    refused(unsigned + ["--extra", os.path.join(work.path, "y")], "is not a file", work.out)
    # One name where macOS normalises it: the composed and the decomposed form.
    composed, decomposed = os.path.join(work.path, "\u30c0.txt"), os.path.join(work.path, "y", "\u30bf\u3099.txt")
    for path in (composed, decomposed):
        with open(path, "w") as f:
            f.write("readme")
    refused(unsigned + ["--extra", composed, "--extra", decomposed], "would take the name of", work.out)
    fifo = os.path.join(work.path, "y", "fifo.txt")
    os.mkfifo(fifo)
    refused(unsigned + ["--extra", fifo], "is not a file", work.out)


def test_refusals_say_what_to_do(work):
    """A release's folder, or its OUT_DIR, given as the package: one line
    that says where the package is; an OUT_DIR whose path the build files
    cannot take: one line that says so, never an empty reason."""
    release_folder = os.path.join(work.path, "old-release", "Tolvane_101")
    shutil.copytree(work.package, os.path.join(release_folder, "data"))
    with open(os.path.join(release_folder, "Updater.exe"), "wb") as f:
        f.write(b"MZ")
    open(os.path.join(os.path.dirname(release_folder), "BUILDINFO"), "w").close()
    refused([release_folder, work.out, "--unsigned"], "is a release's folder, not a package: give its data folder, "
            + os.path.join(release_folder, "data"), work.out)
    refused([os.path.dirname(release_folder), work.out, "--unsigned"], "is a release's OUT_DIR, not a package: give "
            "the data folder", work.out)
    refused([work.package, os.path.join(work.path, "out\nput"), "--unsigned"], "use a path without a line end",
            work.out)


def test_out_dirs(work):
    """OUT_DIR: a folder, where it can be made, new or empty."""
    a_file = os.path.join(work.path, "a-file")
    open(a_file, "w").close()
    refused([work.package, a_file, "--unsigned"], "is not a folder", work.out)
    dangling = os.path.join(work.path, "dangling")
    os.symlink(os.path.join(work.path, "gone"), dangling)
    refused([work.package, dangling, "--unsigned"], "to nothing", work.out)
    refused([work.package, os.path.join(work.path, "none", "out"), "--unsigned"], "does not exist", work.out)
    existing = os.path.join(work.path, "existing")
    os.makedirs(os.path.join(existing, "qa"))
    refused([work.package, existing, "--unsigned"], "exists already", existing)
    # Anything else in OUT_DIR would sit beside the release, vouched for by nothing.
    occupied = os.path.join(work.path, "occupied")
    os.makedirs(occupied)
    open(os.path.join(occupied, "notes.txt"), "w").close()
    refused([work.package, occupied, "--unsigned"], "holds notes.txt, which would sit beside", occupied)
    leftover = os.path.join(work.path, "leftover")
    os.makedirs(os.path.join(leftover, STAGE_PREFIX + "x1y2"))
    out = refused([work.package, leftover, "--unsigned"], "left by a release that was killed", leftover)
    assert STAGE_PREFIX + "x1y2" in out


def test_as_an_account_without_rights(work):
    """What only an account without root's rights meets."""
    as_user = os.geteuid() == 0
    script = RELEASE
    also = ()
    if as_user:
        ensure_test_user()
        # The clone may be where that account cannot go (root's home): it
        # runs a copy of what these refusals reach, in the work folder,
        # which is no git clone, and is refused for that too.
        reach = os.path.join(work.path, "reach")
        for folder in ("scripts", "common"):
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(reach, folder))
        shutil.copyfile(os.path.join(ROOT, "CMakeLists.txt"), os.path.join(reach, "CMakeLists.txt"))
        script = os.path.join(reach, "scripts", "release")
        also = ("is not a git clone",)
    locked = os.path.join(work.path, "locked")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    refused([work.package, locked, "--unsigned"], "cannot be written", locked, as_user=as_user, script=script,
            also=also)
    refused([work.package, os.path.join(locked, "out"), "--unsigned"], "cannot be made", locked,
            as_user=as_user, script=script, also=also)
    unreadable = os.path.join(work.path, "unreadable")
    shutil.copytree(work.package, unreadable)
    os.chmod(os.path.join(unreadable, "inst.ini"), 0o000)
    writable = os.path.join(work.path, "writable")  # where that account could make OUT_DIR
    os.makedirs(writable)
    os.chmod(writable, 0o777)
    refused([unreadable, os.path.join(writable, "out"), "--unsigned"], "cannot be read", writable, as_user=as_user,
            script=script, also=also)


def test_ways_to_sign(work):
    """Signing: a way to sign, its secret, a command that is there."""
    refused([work.package, work.out], "one of the arguments", work.out)
    pfx = os.path.join(work.path, "none.p12")
    refused([work.package, work.out, "--pfx", pfx], "RELEASE_PFX_PASSWORD", work.out)
    refused([work.package, work.out, "--sign-command", "/no/such/signer -x"], "was not found", work.out)


class Token(NamedTuple):
    token: SoftToken
    key: str
    good: str
    ca: str
    signing: list[str]
    pin: dict[str, str]


@pytest.fixture(scope="module")
def token(work):
    token = SoftToken(work.path)
    try:
        key = token.make_key("signing", "rsa:3072")
        good = make_certificate(work.path, "good", token.public_key(key))
        ca = os.path.join(work.path, "ca", "ca.pem")
        signing = ["--pkcs11-module", token.module, "--key", token.uri(key), "--ca-file", ca]
        yield Token(token, key, good, ca, signing, dict(token.env, RELEASE_PKCS11_PIN=token.pin))
    finally:
        token.remove()


@pytest.mark.parametrize("what,dates,usage,said", [
    ("expired", ("20200101000000Z", "20200201000000Z"), {}, "UTC: renew it with its CA"),
    ("later", ("20991231000000Z", "21000101000000Z"), {}, "UTC: wait until then, or check this machine's clock"),
    ("server", (None, None), {"usage": "serverAuth"}, "not for code signing"),
    ("encipher", (None, None), {"key_usage": "keyEncipherment"}, "lacks digitalSignature"),
])
def test_certificates_windows_would_not_take(work, token, what, dates, usage, said):
    cert = make_certificate(work.path, what, token.token.public_key(token.key), start=dates[0], end=dates[1],
                            **usage)
    refused([work.package, work.out] + token.signing + ["--cert", cert], said, work.out, env=token.pin)


def test_the_token_and_the_chain(work, token):
    refused([work.package, work.out] + token.signing + ["--cert", token.good], "RELEASE_PKCS11_PIN", work.out,
            env=token.token.env)
    # A chain that leads to no CA it is given: one line, with the hint, before any build.
    said = refused([work.package, work.out] + token.signing[:-2] + ["--cert", token.good],
                   "does not verify against the system's store", work.out, env=token.pin)
    assert "give --ca-file" in said
    other_ca, _ = certificate_authority(os.path.join(work.path, "other"))
    refused([work.package, work.out] + token.signing[:-1] + [other_ca, "--cert", token.good],
            "does not verify against --ca-file", work.out, env=token.pin)
    refused([work.package, work.out] + token.signing + ["--cert", token.good], "refused the PIN", work.out,
            env=dict(token.pin, RELEASE_PKCS11_PIN="0000"))
    refused([work.package, work.out, "--pkcs11-module", token.token.module, "--key", token.token.uri("nothing"),
             "--cert", token.good, "--ca-file", token.ca], "has no private key at", work.out, env=token.pin)
    ec = token.token.make_key("ecdsa", "EC:prime256v1")
    ec_cert = make_certificate(work.path, "ec", token.token.public_key(ec))
    said = refused([work.package, work.out, "--pkcs11-module", token.token.module, "--key", token.token.uri(ec),
                    "--cert", ec_cert, "--ca-file", token.ca], "refused the PIN", work.out,
                   env=dict(token.pin, RELEASE_PKCS11_PIN="0000"))
    assert "warning: the certificate's key is not RSA" in said


def test_every_refusal_of_a_run_is_said_in_it(work, token):
    """A missing package file, an extra that is not there, a name Windows
    keeps, an occupied OUT_DIR and an expired certificate, in one run: all
    five said, and the package's file that is not shipped named among them."""
    package = os.path.join(work.path, "several")
    shutil.copytree(work.package, package)
    os.unlink(os.path.join(package, "inst.ini"))
    with open(os.path.join(package, "notes.txt"), "w") as f:
        f.write("mine")
    occupied = os.path.join(work.path, "several-out")
    os.makedirs(occupied)
    open(os.path.join(occupied, "old.zip"), "w").close()
    expired = make_certificate(work.path, "expired-too", token.token.public_key(token.key), start="20200101000000Z",
                               end="20200201000000Z")
    out = refused([package, occupied, "--name", "AUX", "--extra", os.path.join(work.path, "gone.txt")] +
                  token.signing + ["--cert", expired],
                  "the package has no file", occupied, env=token.pin,
                  also=("a name Windows keeps", "gone.txt is not a file", "holds old.zip", "expired on"))
    assert "not shipped, not among the package's files: notes.txt" in out


def test_work_trees(work):
    """Uncommitted changes; a clone that would turn line ends into CR LF
    keeps the commit's own bytes; one whose bytes differ where git status
    sees none."""
    unsigned = [work.package, work.out, "--unsigned"]
    clone = os.path.join(work.path, "clone")
    subprocess.run(["git", "clone", "-q", "--shared", ROOT, clone], check=True)
    with open(os.path.join(clone, "README.md"), "a") as f:
        f.write("an edit\n")
    refused(unsigned, "uncommitted changes", work.out, script=os.path.join(clone, "scripts", "release"),
            dirty_ok=False)

    # A clone that would turn line ends into CR LF keeps the commit's own
    # bytes: its release starts, and builds what a plain clone builds.
    crlf = os.path.join(work.path, "crlf")
    subprocess.run(["git", "-c", "core.autocrlf=true", "clone", "-q", "--shared", ROOT, crlf], check=True)
    subprocess.run(["git", "-C", crlf, "config", "core.autocrlf", "true"], check=True)
    for name in ("scripts/release", "install/install.cpp", "README.md"):
        with open(os.path.join(crlf, name), "rb") as f:
            assert b"\r\n" not in f.read(), "with core.autocrlf=true, %s keeps its line ends" % name
    status = subprocess.run(["git", "-C", crlf, "status", "--porcelain"], capture_output=True, text=True).stdout
    assert status == ""
    # A clone whose own attributes turn a file's line ends, which git status forgives.
    with open(os.path.join(crlf, ".git", "info", "attributes"), "w") as f:
        f.write("*.md text eol=crlf\n")
    os.unlink(os.path.join(crlf, "README.md"))
    subprocess.run(["git", "-C", crlf, "checkout", "-q", "README.md"], check=True)
    refused(unsigned, "differ from the commit's bytes (README.md)", work.out,
            script=os.path.join(crlf, "scripts", "release"), dirty_ok=False)


@pytest.mark.parametrize("c", [";", "$", "'"])
def test_a_tmpdir_the_build_tools_cannot_take(work, c):
    tmp = os.path.join(work.path, "tmp%sdir" % c)
    os.makedirs(tmp)
    refused([work.package, work.out, "--unsigned"], "the build tools cannot take", work.out, env={"TMPDIR": tmp})


def test_a_clone_the_build_tools_cannot_take(work):
    odd = os.path.join(work.path, "a cl;one")
    subprocess.run(["git", "clone", "-q", "--shared", ROOT, odd], check=True)
    refused([work.package, work.out, "--unsigned"], "the build tools cannot take", work.out,
            script=os.path.join(odd, "scripts", "release"))


def test_stopped_during_the_build(work):
    """SIGINT, SIGTERM, SIGHUP and SIGQUIT while the compilers run, side by
    side: the run says so in one line, OUT_DIR is not made, the work folder
    is gone, nothing it started is left running, and no core file holds
    what it held (a core allowed by its starter: the release allows none)."""
    runs = {}
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        tmp = os.path.join(work.path, "stop-" + sig.name)
        os.makedirs(tmp)
        target = os.path.join(tmp, "out")
        env = {k: v for k, v in os.environ.items() if not k.startswith("RELEASE_")}
        env["TMPDIR"] = tmp
        # A core file would be allowed, and would land in the current folder.
        p = subprocess.Popen([sys.executable, RELEASE, work.package, target, "--unsigned", "--allow-dirty"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, cwd=tmp,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (-1, -1)))
        runs[sig] = (p, tmp, target)
    failures = []
    for sig, (p, tmp, target) in runs.items():
        deadline = time.monotonic() + 180
        while p.poll() is None and not building(tmp) and time.monotonic() < deadline:
            time.sleep(0.02)
        began = p.poll() is None and building(tmp)
        with open("/proc/%d/limits" % p.pid) as f:
            core = [line.split()[4] for line in f if line.startswith("Max core file size")]
        if core != ["0"]:
            failures.append("%s during the build: the release allows a core of %s" % (sig.name, core))
        p.send_signal(sig)
        said = p.communicate()[0]
        lines = [line for line in said.splitlines() if line.startswith("release: ") and "building" not in line
                 and "--allow-dirty" not in line]
        if not (began and p.returncode == 128 + sig and len(lines) == 1 and "stopped by " + sig.name in lines[0]):
            failures.append("%s during the build: said %s, exit %s" % (sig.name, lines, p.returncode))
        if os.path.exists(target) or os.listdir(tmp):
            failures.append("%s during the build: OUT_DIR made or a work folder left: %s" % (sig.name, os.listdir(tmp)))
        left = running_below(tmp)
        if left:
            failures.append("%s during the build: left running: %s" % (sig.name, left))
    assert not failures


def test_stopped_as_a_tool_starts(work):
    """SIGINT within a few milliseconds of "release: building", while the
    first tools start, thirty times, ten side by side: each run ends said,
    and after it nothing it started runs, nor remakes the work folder."""
    def one(i):
        tmp = os.path.join(work.path, "start-stop-%02d" % i)
        os.makedirs(tmp)
        env = {k: v for k, v in os.environ.items() if not k.startswith("RELEASE_")}
        env["TMPDIR"] = tmp
        p = subprocess.Popen([sys.executable, RELEASE, work.package, os.path.join(tmp, "out"), "--unsigned",
                              "--allow-dirty"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             env=env, cwd="/")
        for line in p.stdout:
            if line.startswith("release: building"):
                break
        time.sleep(random.Random(i).uniform(0, 0.0015))
        p.send_signal(signal.SIGINT)
        p.communicate()
        time.sleep(1.0)  # what a tool left running would do meanwhile
        left = running_below(tmp)
        return [] if p.returncode == 128 + signal.SIGINT and not left and not os.listdir(tmp) else [
            "stop %d: exit %s, left running %s, in its TMPDIR %s" % (i, p.returncode, left, os.listdir(tmp))]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=10) as pool:
        for found in pool.map(one, range(30)):
            failures += found
    assert not failures
