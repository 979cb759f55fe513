"""The release itself: every input checked, each refusal said, before
anything is built; the package's bytes taken once into a hidden staging
folder inside OUT_DIR; the builds signed, verified and proven to be the
builds; the zip, BUILDINFO, SHA256SUMS and its signature; then everything
renamed into place. On any error or stop, OUT_DIR is left as it was."""
import argparse
import os
import shutil
import sys
import tempfile
from typing import Optional

from .. import ROOT, signers
from .building import QA_PROGRAMS, build_twice, buildinfo
from .errors import ReleaseError
from .files import PACKAGE_FILES, PACKAGE_FOLDER, STAGE_PREFIX, manifest_matches, outputs, sha256_of, write_zip
from .inputs import (Reasons, check_build_paths, check_extras, check_out_dir, check_package, check_package_copy_path,
                     check_release_name, check_work_tree, not_shipped)
from .processes import ignore_stops, say, signals_held
from .signing import KeyFiles, check_signing, sign_sums, signed_copy, take_secret, verify_sums


def warn(text: str) -> None:
    say("release: warning: " + text)


def take_package(package_dir: str, folder: str, extras: list[tuple[str, str]]) -> None:
    """The package's bytes, taken once into the release's folder: these are
    built into the manifest and shipped."""
    for rel in PACKAGE_FILES:
        copy = os.path.join(folder, PACKAGE_FOLDER, rel)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copyfile(os.path.join(package_dir, rel), copy)
    for path, name in extras:
        shutil.copyfile(path, os.path.join(folder, name))


def make_release(args: argparse.Namespace, secret: Optional[str], stage: str, built: bytes,
                 qa_built: list[bytes], keys: KeyFiles, provenance: tuple[str, bool],
                 extras: list[tuple[str, str]], work: str) -> tuple[dict[str, str], int, Optional[bytes]]:
    """Everything the release holds, in the staging folder: the executables
    signed, the zip, BUILDINFO, SHA256SUMS and its signature. Returns the
    shipped files' SHA-256 by name, how many signatures each executable
    carries, and their signer."""
    folder = os.path.join(stage, args.name)
    signed, signatures, signer = signed_copy(args, secret, built, "Updater.exe", work)
    qa = []
    for (_, built_as), program in zip(QA_PROGRAMS, qa_built):
        name = os.path.basename(built_as)
        copy, _, qa_signer = signed_copy(args, secret, program, name, work)
        if qa_signer != signer:
            raise ReleaseError("%s and Updater.exe were signed by different certificates" % name)
        qa.append((copy, name))

    shutil.copyfile(signed, os.path.join(folder, "Updater.exe"))
    write_zip(folder, args.name, os.path.join(stage, args.name + ".zip"))
    why = manifest_matches(os.path.join(folder, "Updater.exe"), folder,
                           os.path.join(stage, args.name + ".zip"), args.name)
    if why:
        raise ReleaseError("the signed Updater.exe does not check what ships: " + why)
    os.makedirs(os.path.join(stage, "qa"))
    for copy, name in qa:
        shutil.copyfile(copy, os.path.join(stage, "qa", name))
    with open(os.path.join(stage, "BUILDINFO"), "w", newline="\n") as f:
        f.write(buildinfo(args.name, *provenance, folder, extras))

    shipped = [args.name + ".zip", args.name + "/Updater.exe", "BUILDINFO"] + ["qa/" + n for _, n in qa] + \
        [args.name + "/" + PACKAGE_FOLDER + "/" + rel for rel in PACKAGE_FILES] + \
        [args.name + "/" + n for _, n in extras]
    sums = {rel: sha256_of(os.path.join(stage, rel)) for rel in shipped}
    sums_path = os.path.join(stage, "SHA256SUMS")
    with open(sums_path, "w", newline="\n") as f:
        for rel in sorted(sums):
            f.write("%s  %s\n" % (sums[rel], rel))
    # What vouches for the files no build can: the key that signed the executables.
    if keys[0]:
        sign_sums(args, secret, sums_path, sums_path + ".p7s", keys, work)
        if verify_sums(sums_path, sums_path + ".p7s", args.ca_file, args.tsa_ca_file, work) != signer:
            raise ReleaseError("SHA256SUMS.p7s and Updater.exe were signed by different certificates")
    return sums, signatures, signer


def place(stage: str, targets: list[str]) -> None:
    """Renames what the staging folder holds into place, on the same file
    system, SHA256SUMS last; on any failure, what was placed goes back.
    Once the last is placed the release stands: no stop undoes it, and the
    run ends 0 whatever follows."""
    placed: list[str] = []
    with signals_held():
        try:
            for path in targets:
                if not os.path.lexists(os.path.join(stage, os.path.basename(path))):
                    continue
                if os.path.lexists(path):
                    raise ReleaseError(path + " appeared during the release")
                os.rename(os.path.join(stage, os.path.basename(path)), path)
                placed.append(path)
            os.rmdir(stage)
        except BaseException:
            for path in reversed(placed):
                os.rename(path, os.path.join(stage, os.path.basename(path)))
            raise
        # A stop that came meanwhile, or comes later, finds a release made.
        ignore_stops()


def report(args: argparse.Namespace, out_dir: str, sums: dict[str, str], signatures: int,
           signer: Optional[bytes], signed_sums: bool, not_shipped: list[str]) -> None:
    how = "unsigned" if args.unsigned else "signed by the signing command" if args.sign_command else \
        "signed%s: %s" % (" on the token" if args.pkcs11_module else "",
                          "SHA-1, SHA-256 nested" if args.sha1_too else "SHA-256") + \
        (", timestamped" if args.timestamp else "")
    print("release: Updater.exe and the QA programs %s; %s" % (
        how, "no signature to verify" if args.unsigned else
        "%d signature(s) each verified, unsigned parts identical to the builds" % signatures))
    if signer:
        print("release: signer %s, certificate SHA-256 %s" % (signers.subject(signer), signers.fingerprint(signer)))
    if signed_sums:
        print("release: SHA256SUMS.p7s, SHA256SUMS's detached signature by the same key, verified")
    print("release: the manifest read back out of the shipped Updater.exe matches its data "
          "and the zip")
    if not_shipped:
        print("release: not shipped, not among the package's files: " + ", ".join(not_shipped))
    for rel in sorted(sums) + ["SHA256SUMS"] + (["SHA256SUMS.p7s"] if signed_sums else []):
        path = os.path.join(out_dir, rel)
        print("  %12d  %s  %s" % (os.path.getsize(path), sums.get(rel) or sha256_of(path), path))


def release(args: argparse.Namespace, secrets: dict[str, str]) -> int:
    """Makes the release the options describe; a Refused names every input
    refused, a ReleaseError the step that failed."""
    package_dir = os.path.abspath(args.package_dir)
    out_dir = os.path.abspath(args.out_dir)
    reasons = Reasons()
    secret: Optional[str] = None
    extras: list[tuple[str, str]] = []
    out_dir_existed = False
    commit, dirty = "", False
    named = False
    with reasons.gather():
        secret = take_secret(args, secrets)
    with reasons.gather():
        check_release_name(args.name)
        named = True
    with reasons.gather():
        check_package(package_dir)
    unshipped = not_shipped(package_dir)
    with reasons.gather():
        extras = check_extras(args.extra)
    with reasons.gather():
        out_dir_existed = check_out_dir(out_dir, outputs(out_dir, args.name) if named else [])
    with reasons.gather():
        check_build_paths(("the clone", ROOT), ("TMPDIR", tempfile.gettempdir()))
    with reasons.gather():
        check_package_copy_path(out_dir)
    with reasons.gather():
        commit, dirty = check_work_tree(args.allow_dirty)
    if unshipped:
        warn("not shipped, not among the package's files: " + ", ".join(unshipped))

    with signals_held():
        work = tempfile.mkdtemp(prefix="mirast-release-")
    made_out_dir = False
    stage = None
    try:
        keys: KeyFiles = (None, None, [])
        if secret is not None or not (args.pfx or args.pkcs11_module):
            with reasons.gather():
                keys = check_signing(args, secret, warn, work)
        reasons.raise_any()
        if dirty:
            say("release: the work tree has uncommitted changes (--allow-dirty): BUILDINFO says so")
        with signals_held():
            if not out_dir_existed:
                os.mkdir(out_dir)
                made_out_dir = True
            stage = tempfile.mkdtemp(prefix=STAGE_PREFIX, dir=out_dir)
        take_package(package_dir, os.path.join(stage, args.name), extras)
        built, qa_built = build_twice(os.path.join(stage, args.name), work)
        sums, signatures, signer = make_release(args, secret, stage, built, qa_built, keys,
                                                (commit, dirty), extras, work)
        place(stage, outputs(out_dir, args.name))
        stage, made_out_dir = None, False
    except BaseException:
        with signals_held():
            if stage:
                shutil.rmtree(stage, ignore_errors=True)
            if made_out_dir:
                shutil.rmtree(out_dir, ignore_errors=True)
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    try:
        report(args, out_dir, sums, signatures, signer, bool(keys[0]), unshipped)
        sys.stdout.flush()
    except OSError as e:
        # The release stands: a reader gone (a pipe to head) or a file moved
        # since does not make it a failure.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        try:
            print("release: made in %s; its report could not be printed in full: %s" % (out_dir, e.strerror or e),
                  file=sys.stderr, flush=True)
        except OSError:  # the same reader, gone: nothing left to tell it
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stderr.fileno())
    return 0
