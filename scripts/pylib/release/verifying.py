"""The check anyone can run on a release: a Verdict, which says file by
file what vouches for it (a rebuild, a signature, the manifest, or
nothing), or a Rejected with the reason. It says yes only for what it can
prove."""
import contextlib
import dataclasses
import os
import re
import shutil
import stat
import subprocess
import tempfile
from typing import Iterator, Optional

from .. import ROOT, signers
from ..peimage import PE
from .building import QA_PROGRAMS, build, build_qa, first_difference, tool_versions
from .errors import ReleaseError
from .files import OWN_NAMES, PACKAGE_FILES, PACKAGE_FOLDER, manifest_matches, sha256_of
from .inputs import check_extra_content, check_extra_name, check_name, name_key, not_the_commits_bytes
from . import roots
from .processes import run_tool
from .signing import check_code_signing, exe_signer, verify_signature, verify_sums, without_signature
from .zipcheck import check_zip


# Far above the updater's 48 KiB and conformance.exe's 2 MiB: a larger
# executable is refused before it is read. The release's own text files
# are read whole, up to their own bound.
EXECUTABLE_LIMIT = 64 << 20
TEXT_LIMIT = 1 << 20


# The QA programs' names in qa/.
QA_NAMES = tuple(os.path.basename(built) for _, built in QA_PROGRAMS)


class Rejected(ReleaseError):
    """The check's no: the one reason the release is not what it claims."""


@dataclasses.dataclass(frozen=True)
class Vouched:
    """Files of the release (paths below OUT_DIR) and what vouches for them;
    by is None for files that nothing vouches for."""
    files: tuple[str, ...]
    by: Optional[str]

    def line(self) -> str:
        return "%s: %s" % (", ".join(self.files), self.by or "vouched for by nothing (no SHA256SUMS.p7s): "
                           "SHA256SUMS only says they are what it lists")


@dataclasses.dataclass(frozen=True)
class Verdict:
    """The check's yes: what vouches for each file, and who signed."""
    commit: str
    signer: Optional[str]  # the certificate's subject and SHA-256, or None: unsigned
    files: tuple[Vouched, ...]
    # Entries of OUT_DIR that are no part of the release: named, never vouched for.
    beside: tuple[str, ...] = ()
    # The checker's ref whose history holds the commit, as the yes line names it.
    trusted: str = "HEAD"

    @property
    def unvouched(self) -> list[str]:
        return [f for v in self.files if v.by is None for f in v.files]

    def lines(self) -> list[str]:
        lines = [v.line() for v in self.files]
        if self.beside:
            lines.append("beside the release in OUT_DIR, no part of it and vouched for by nothing: " +
                         ", ".join(self.beside))
        return lines

    def summary(self) -> str:
        if not self.unvouched:
            return "yes: every file is vouched for, by %s; commit %s is in the history of %s" % (
                self.signer, self.commit[:12], self.trusted)
        return ("yes: Updater.exe, the QA programs and the data are what commit %s builds, in the history of %s; "
                "%d files are vouched for by nothing" % (self.commit, self.trusted, len(self.unvouched)))


def read_text(path: str, what: str) -> list[str]:
    """The lines of one of the release's own text files, bounded."""
    if os.path.getsize(path) > TEXT_LIMIT:
        raise Rejected("%s is over %d KiB: no release writes one so long" % (what, TEXT_LIMIT >> 10))
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines(True)
    except UnicodeDecodeError:
        raise Rejected("%s is not UTF-8 text" % what)


def read_buildinfo(path: str) -> dict[str, object]:
    """BUILDINFO's fields; a Rejected, with why, for one that cannot be read."""
    info: dict[str, object] = {}
    entries: dict[str, list[list[str]]] = {"package": [], "extra": []}
    for line in read_text(path, "BUILDINFO"):
        key, _, value = line.rstrip("\n").partition(": ")
        if key in entries:
            parts = value.rsplit(" ", 2)
            if len(parts) != 3 or not parts[1].isdigit() or not re.fullmatch(r"[0-9a-f]{64}", parts[2]):
                raise Rejected("BUILDINFO's %s line %r is not 'name size sha256'" % (key, value[:80]))
            entries[key].append(parts)
        else:
            info[key] = value
    info.update(entries)
    return info


def entries_of(info: dict[str, object], key: str) -> list[list[str]]:
    value = info.get(key)
    return value if isinstance(value, list) else []


def field(info: dict[str, object], key: str) -> str:
    value = info.get(key)
    return value if isinstance(value, str) else ""


def read_sums(path: str) -> dict[str, str]:
    listed: dict[str, str] = {}
    for line in (line.rstrip("\n") for line in read_text(path, "SHA256SUMS")):
        digest, _, rel = line.partition("  ")
        if not re.fullmatch(r"[0-9a-f]{64}", digest) or not rel or rel in listed:
            raise Rejected("SHA256SUMS's line %r is not 'sha256  name'" % line[:80])
        listed[rel] = digest
    return listed


def release_files(name: str, info: dict[str, object]) -> dict[str, str]:
    """Every file a release made from this BUILDINFO holds, and what each
    is: exe, data, extra, zip, qa or own."""
    files = {name + "/Updater.exe": "exe", name + ".zip": "zip", **{"qa/" + q: "qa" for q in QA_NAMES},
             "BUILDINFO": "own", "SHA256SUMS": "own", "SHA256SUMS.p7s": "own"}
    files.update({name + "/" + PACKAGE_FOLDER + "/" + rel: "data" for rel in PACKAGE_FILES})
    for extra, _, _ in entries_of(info, "extra"):
        try:
            check_extra_name(extra)
        except ReleaseError as e:
            raise Rejected("BUILDINFO names an extra that is no release file: %s" % e)
        if name + "/" + extra in files or name_key(extra) in (name_key("Updater.exe"), name_key(PACKAGE_FOLDER)):
            raise Rejected("BUILDINFO names an extra that is no release file: %s" % extra)
        files[name + "/" + extra] = "extra"
    return files


def release_folders(name: str) -> set[str]:
    """The folders a release holds, as paths below OUT_DIR: its own, the
    package's and those below, and qa."""
    folders = {name, "qa"}
    for rel in PACKAGE_FILES:
        parts = (PACKAGE_FOLDER + "/" + rel).split("/")[:-1]
        folders |= {name + "/" + "/".join(parts[:i]) for i in range(1, len(parts) + 1)}
    return folders


def check_entries(out_dir: str, name: str) -> None:
    """No folder in the release but its own (an empty UPDATER.EXE folder
    would stand where Updater.exe goes on a case-blind volume), no entry
    that is not a plain file, a folder or a link (a FIFO would hold a
    reader forever), and no two names in one folder that a case-blind or
    normalising file system takes for one."""
    folders = release_folders(name)
    for own in (name + ".zip", "BUILDINFO", "SHA256SUMS", "SHA256SUMS.p7s"):
        path = os.path.join(out_dir, own)
        if os.path.lexists(path) and not stat.S_ISREG(os.lstat(path).st_mode):
            raise Rejected("%s is no plain file, and is not read: no release holds one so" % own)
    for base in (name, "qa"):
        for d, dirs, names in os.walk(os.path.join(out_dir, base)):
            keys: dict[str, str] = {}
            for n in sorted(dirs + names):
                path = os.path.join(d, n)
                rel = os.path.relpath(path, out_dir).replace(os.sep, "/")
                mode = os.lstat(path).st_mode
                if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
                    raise Rejected("%s is no plain file (a FIFO, a socket or a device), and is not read: no release "
                                   "holds one" % rel)
                if stat.S_ISDIR(mode) and rel not in folders:
                    raise Rejected("%s/ is a folder no release holds: on a Windows volume it could stand where a "
                                   "file of the release goes" % rel)
                other = keys.setdefault(name_key(n), rel)
                if other != rel:
                    raise Rejected("%s and %s are one name on a case-blind or normalising file system (Windows, "
                                   "macOS): no release holds both" % (other, rel))


def tools_that_differ(info: dict[str, object]) -> list[str]:
    return ["%s: here %s, the release %s" % (key, now, info.get(key, "not recorded"))
            for key, now in tool_versions() if info.get(key) != now]


def git_refusal(clone: str, said: str) -> Optional[str]:
    """Why git refuses to read a clone, in its own words and with the fix;
    None when it said nothing."""
    reasons = [line[len("fatal: "):].strip() for line in said.splitlines() if line.startswith("fatal: ")]
    if not reasons:
        return None
    if "dubious ownership" in reasons[0]:
        return ("git refuses %s: %s; it belongs to another account, whose configuration of it could run code as "
                "yours: check against a clone of your own (or, trusting that account, git config --global --add "
                "safe.directory %s)" % (clone, reasons[0], clone))
    if "not a git repository" in reasons[0]:
        return "%s is no git clone (git: %s): give a clone of this repository" % (clone, reasons[0])
    return "git cannot read %s: %s" % (clone, reasons[0])


def check_out(clone: str, commit: str, source: str) -> None:
    """The commit's files in source, a folder of the checker's own: a clone
    of CLONE that shares its objects, which reads CLONE and never writes it
    (a clone the checker may only read), nor takes its configuration or
    attributes; the commit's own bytes, whatever the line-end settings."""
    got = subprocess.run(["git", "clone", "--quiet", "--shared", "--no-checkout", clone, source],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    if got.returncode != 0:
        raise Rejected(git_refusal(clone, got.stderr) or "checking out the commit failed (exit %d): %s"
                       % (got.returncode, got.stderr.strip()[-300:]))
    run_tool(["git", "-C", source, "-c", "core.autocrlf=false", "-c", "core.eol=lf", "-c", "advice.detachedHead=false",
              "checkout", "--quiet", "--detach", commit], "checking out the commit")


def trusted_commit(clone: str, commit: str, ref: str) -> str:
    """The commit, when it is in the history of the checker's ref (its HEAD
    unless named): only history the checker trusts is ever built. Gives the
    ref as the yes line names it."""
    looked = subprocess.run(["git", "-C", clone, "rev-parse", "--verify", "--quiet", ref + "^{commit}"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    tip = looked.stdout.strip()
    if not tip:
        raise Rejected(git_refusal(clone, looked.stderr) or "%s has no %s to trust: give --ref with a ref it has"
                       % (clone, ref))
    if subprocess.run(["git", "-C", clone, "cat-file", "-e", commit + "^{commit}"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise Rejected("commit %s is not in %s: fetch it there (git -C %s fetch), or give the clone that has it"
                       % (commit, clone, clone))
    if subprocess.run(["git", "-C", clone, "merge-base", "--is-ancestor", commit, tip],
                      stderr=subprocess.DEVNULL).returncode != 0:
        raise Rejected("commit %s is not in the history of %s (%s) in %s: nothing else is built; give --ref with "
                       "a ref you trust that holds it" % (commit, ref, tip[:12], clone))
    return "%s (%s)" % (ref, tip[:12])


def rebuild_and_compare(clone: str, commit: str, folder: str, work: str, shipped: list[str],
                        buildinfo_path: str) -> None:
    """Rebuilds Updater.exe and the QA programs from the commit and the
    shipped data; each shipped file (Updater.exe, then the QA programs)
    without its signature must be its rebuild."""
    source = os.path.join(work, "source")
    check_out(clone, commit, source)
    differ = not_the_commits_bytes(source)
    if differ:
        raise Rejected("the commit's checkout from %s is not its bytes (%s): a filter or attribute of the commit "
                       "changes them" % (clone, ", ".join(differ[:3])))
    print("release check: rebuilding from commit %s" % commit, flush=True)
    info = read_buildinfo(buildinfo_path)
    differ = tools_that_differ(info)
    where = None
    build_dir = os.path.join(work, "build")
    if roots.other_here(info):
        # Other build tools give other bytes: the release's own, in a root.
        outputs = [os.path.join(build_dir, "Updater.exe")] + [os.path.join(build_dir, q) for _, q in QA_PROGRAMS]
        try:
            where = roots.rebuild(info, os.path.join(folder, PACKAGE_FOLDER), build_dir, source, work, outputs)
        except ReleaseError as e:
            raise Rejected("%s; tools that differ here: %s" % (e, "; ".join(differ)))
        exe, qa = outputs[0], outputs[1:]
    else:
        exe = build(os.path.join(folder, PACKAGE_FOLDER), build_dir, source=source)
        qa = build_qa(build_dir, source=source)
    for rel, rebuilt in zip(shipped, [exe] + qa):
        with open(rebuilt, "rb") as f:
            expected = f.read()
        actual = without_signature(rel, work)
        if actual != expected:
            raise Rejected("the shipped %s, its signature removed, is not what commit %s builds from the shipped "
                           "data: %s; %s" % (os.path.basename(rel), commit, first_difference(expected, actual),
                                             "built in a Debian %s root with BUILDINFO's tools" % where if where
                                             else "tools that differ: " + "; ".join(differ) if differ else
                                             "built with the same tools"))


@contextlib.contextmanager
def hint_ca_file(ca_file: Optional[str]) -> Iterator[None]:
    """A signature that does not verify against the system's store may be
    of a CA it does not hold: said so, in the one line."""
    try:
        yield
    except ReleaseError as e:
        if ca_file:
            raise Rejected(str(e).strip().splitlines()[0])
        raise Rejected(str(e).strip().splitlines()[0] + " (against the system's store: if the signer's CA "
                       "is not there, give --ca-file FILE)")


def present_files(out_dir: str, name: str) -> tuple[list[str], list[str]]:
    """What OUT_DIR holds: the files in the release's folders and its own
    names, as paths below OUT_DIR; and every other entry of OUT_DIR."""
    present = []
    for base in (name, "qa"):
        for d, dirs, names in os.walk(os.path.join(out_dir, base)):
            present += [os.path.relpath(os.path.join(d, f), out_dir).replace(os.sep, "/") for f in names + [
                x for x in dirs if os.path.islink(os.path.join(d, x))]]
    own = (name, "qa", name + ".zip", "BUILDINFO", "SHA256SUMS", "SHA256SUMS.p7s")
    present += [n for n in own[2:] if n != "SHA256SUMS" and os.path.lexists(os.path.join(out_dir, n))]
    beside = sorted(n for n in os.listdir(out_dir) if n not in own)
    return present, beside


def check_release(out_dir: str, clone: Optional[str] = None, signer: Optional[str] = None,
                  ca_file: Optional[str] = None, tsa_ca_file: Optional[str] = None, ref: str = "HEAD") -> Verdict:
    """The Verdict on the release in OUT_DIR; a Rejected says why not."""
    out_dir = os.path.abspath(out_dir)
    clone = os.path.abspath(clone or ROOT)
    buildinfo_path = os.path.join(out_dir, "BUILDINFO")
    for own in (os.path.join(out_dir, n) for n in ("BUILDINFO", "SHA256SUMS")):
        if os.path.lexists(own) and not stat.S_ISREG(os.lstat(own).st_mode):
            raise Rejected("%s is no plain file, and is not read: no release holds one so" % os.path.basename(own))
    if not os.path.isfile(buildinfo_path):
        if os.path.isfile(os.path.join(os.path.dirname(out_dir), "BUILDINFO")):
            raise Rejected("%s has no BUILDINFO; it is the release's folder: give OUT_DIR, the folder above it"
                           % out_dir)
        raise Rejected("%s has no BUILDINFO" % out_dir)
    info = read_buildinfo(buildinfo_path)
    name, commit = field(info, "release"), field(info, "commit")
    if not name or not commit or not re.fullmatch(r"[0-9a-f]{40}", commit):
        raise Rejected("BUILDINFO names no release and commit")
    try:
        check_name(name)
    except ReleaseError as e:
        raise Rejected("BUILDINFO's release name: %s" % e)
    if name.lower() in OWN_NAMES:
        raise Rejected("BUILDINFO's release name %s is taken by the release's own files" % name)
    sums_path = os.path.join(out_dir, "SHA256SUMS")
    if not os.path.isfile(sums_path):
        raise Rejected("%s has no SHA256SUMS" % out_dir)
    listed = read_sums(sums_path)
    files = release_files(name, info)
    for base in (name, "qa"):
        if os.path.islink(os.path.join(out_dir, base)):
            raise Rejected("%s is a symbolic link" % base)
    check_entries(out_dir, name)
    present, beside = present_files(out_dir, name)
    for rel in sorted(present + list(listed)):
        if rel not in files:
            raise Rejected("%s is no file of a release" % rel)
        if os.path.islink(os.path.join(out_dir, rel)):
            raise Rejected("%s is a symbolic link" % rel)
    wanted = sorted(set(present) - {"SHA256SUMS.p7s"})
    if wanted != sorted(listed):
        raise Rejected("SHA256SUMS lists %s, the release holds %s" % (sorted(listed), wanted))
    for rel, digest in listed.items():
        if sha256_of(os.path.join(out_dir, rel)) != digest:
            raise Rejected("%s is not what SHA256SUMS says" % rel)
        if files[rel] == "extra":
            try:
                check_extra_content(os.path.join(out_dir, rel), rel)
            except ReleaseError as e:
                raise Rejected(str(e))
    folder = os.path.join(out_dir, name)
    for rel, size, digest in entries_of(info, "package"):
        path = os.path.join(folder, PACKAGE_FOLDER, rel)
        if rel not in PACKAGE_FILES or not os.path.isfile(path) or os.path.getsize(path) != int(size) or \
                sha256_of(path) != digest:
            raise Rejected("%s/%s is not the package BUILDINFO records" % (PACKAGE_FOLDER, rel))
    exe = os.path.join(folder, "Updater.exe")
    qa = [os.path.join(out_dir, "qa", q) for q in QA_NAMES]
    if not all(os.path.isfile(p) for p in [exe] + qa):
        raise Rejected("the release has no Updater.exe, or not each of qa/%s" % ", qa/".join(QA_NAMES))
    for path in [exe] + qa:
        if os.path.getsize(path) > EXECUTABLE_LIMIT:
            raise Rejected("%s is over %d MiB: no build of the updater is near that, and it is not read"
                           % (os.path.relpath(path, out_dir), EXECUTABLE_LIMIT >> 20))
    trusted = trusted_commit(clone, commit, ref)
    # The zip is checked against the folder below, entry by entry.
    why = manifest_matches(exe, folder, None, name)
    if why:
        raise Rejected("Updater.exe does not check what ships: " + why)
    if field(info, "work tree").startswith("with uncommitted"):
        raise Rejected("the release was made from a work tree with uncommitted changes; its commit cannot rebuild it")

    # Who signed: one certificate for both executables and SHA256SUMS.
    work = tempfile.mkdtemp(prefix="mirast-release-check-")
    p7s = os.path.join(out_dir, "SHA256SUMS.p7s")
    try:
        certificate = None
        signed = [PE.read(p).signed() for p in [exe] + qa]
        if len(set(signed)) != 1:
            raise Rejected("some of Updater.exe and the QA programs are signed and others not")
        if signed[0]:
            for path in [exe] + qa:
                with hint_ca_file(ca_file):
                    _, stamps = verify_signature(path, None, False, ca_file, tsa_ca_file)
                try:
                    one = exe_signer(path, stamps)
                except ReleaseError as e:
                    raise Rejected(str(e).strip().splitlines()[0])
                if certificate not in (None, one):
                    raise Rejected("Updater.exe and %s were signed by different certificates"
                                   % os.path.relpath(path, out_dir).replace(os.sep, "/"))
                certificate = one
        if os.path.isfile(p7s):
            # It counts only as the word of the key that signed the executables.
            if certificate is None:
                raise Rejected("SHA256SUMS.p7s stands beside executables that are not signed: a release signs "
                               "SHA256SUMS only with the key that signed them")
            with hint_ca_file(ca_file):
                sums_signer = verify_sums(sums_path, p7s, ca_file, tsa_ca_file, work)
            if sums_signer != certificate:
                raise Rejected("SHA256SUMS.p7s and Updater.exe were signed by different certificates")
        if certificate is not None:
            try:
                check_code_signing(certificate)
            except ReleaseError as e:
                raise Rejected(str(e))
        who = None
        if certificate:
            who = "%s (certificate SHA-256 %s)" % (signers.subject(certificate), signers.fingerprint(certificate))
        if signer and (not certificate or signers.fingerprint(certificate) != signer.lower().replace(":", "")):
            raise Rejected("signed by %s, not by the --signer %s" % (who or "no one", signer))
        # The zip once whatever signs SUMS has said yes, and before any build.
        check_zip(os.path.join(out_dir, name + ".zip"), folder, name, out_dir, work)
        rebuild_and_compare(clone, commit, folder, work, [exe] + qa, buildinfo_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    signature = ", signature verified, signed by %s" % who if signed[0] else ", unsigned"
    vouched = [Vouched((name + "/Updater.exe",), "what commit %s builds from the shipped data%s" % (commit, signature)),
               *[Vouched(("qa/" + q,), "what commit %s builds%s" % (commit, signature)) for q in QA_NAMES]]
    vouched += [Vouched(("%s/%s/%s" % (name, PACKAGE_FOLDER, rel),), "the manifest inside that Updater.exe")
                for rel in PACKAGE_FILES]
    vouched.append(Vouched((name + ".zip",), "each entry one of the release's files above, byte for byte"))
    rest = ("BUILDINFO", "SHA256SUMS") + tuple(sorted(rel for rel in listed if files[rel] == "extra"))
    if os.path.isfile(p7s):
        vouched.append(Vouched(rest, "SHA256SUMS.p7s, verified, signed by the same certificate"))
    else:
        vouched.append(Vouched(rest, None))
    return Verdict(commit, who, tuple(vouched), tuple(beside), trusted)
