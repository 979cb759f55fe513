"""The files a release holds and their names; each file hashed once; the
zip, written the same way every time; the manifest read back out of an
Updater.exe and held against what ships."""
import os
import shutil
import zipfile
from struct import error as struct_error
from typing import Optional

from .. import checks, layout
from ..peimage import PE

# The package files as paths below PACKAGE_DIR, from the product's own list.
PACKAGE_FILES = tuple(layout.posix(name) for name in layout.PACKAGE_FILES)
PACKAGE_FOLDER = layout.PACKAGE_FOLDER
DESCRIPTION = "MIRAST Updater"
DEFAULT_NAME = layout.RELEASE_NAME
# OUT_DIR's own names beside the release.
OWN_NAMES = {"sha256sums", "sha256sums.p7s", "buildinfo", "qa"}
# Fixed, so that the same files give the same zip: the earliest date a zip holds.
ZIP_DATE = (1980, 1, 1, 0, 0, 0)
# The hidden staging folder a release makes inside OUT_DIR.
STAGE_PREFIX = ".mirast-release-"

_digests: dict[tuple[int, int, int, int], str] = {}  # (device, inode, size, modification time): SHA-256


def outputs(out_dir: str, name: str) -> list[str]:
    """What a release puts in OUT_DIR, in the order it is placed: SHA256SUMS last."""
    return [os.path.join(out_dir, n) for n in (name, name + ".zip", "BUILDINFO", "qa", "SHA256SUMS.p7s",
                                               "SHA256SUMS")]


def sha256_of(path: str) -> str:
    """A file's SHA-256; a file met again unchanged is not read again (a
    large package is hashed for BUILDINFO, SHA256SUMS and the manifest's
    check)."""
    st = os.stat(path)
    key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    if key not in _digests:
        _digests[key] = checks.sha256_of(path)
    return _digests[key]


def zip_entry_digest(z: zipfile.ZipFile, arcname: str) -> tuple[int, str]:
    """The size and SHA-256 of a zip entry's bytes."""
    with z.open(arcname) as f:
        return checks.sha256_read(f)


# How each entry says it was made: on Unix, or (a release before names in
# any language) on MS-DOS.
UNIX, MS_DOS = 3, 0


def write_zip(folder: str, name: str, target: str, made_on: int = UNIX) -> None:
    """A zip of folder as name/...: names sorted, fixed dates and attributes.
    Files are streamed in, however large the archive."""
    entries: list[tuple[str, Optional[str]]] = []
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = os.path.relpath(dirpath, folder)
        prefix = name + "/" + ("" if rel == "." else rel.replace(os.sep, "/") + "/")
        entries.append((prefix, None))
        entries += [(prefix + f, os.path.join(dirpath, f)) for f in filenames]
    with zipfile.ZipFile(target, "w") as z:
        for arcname, path in sorted(entries, key=lambda e: e[0]):
            info = zipfile.ZipInfo(arcname, ZIP_DATE)
            # Made on Unix, whatever made it, with the MS-DOS attributes
            # too: Info-ZIP's unzip reads a name flagged UTF-8 as UTF-8
            # only from a zip made on Unix (from MS-DOS it converts it as
            # code page 437, a Japanese name garbled).
            info.create_system = made_on
            unix = made_on == UNIX
            if path is None:
                info.external_attr = (0o40755 << 16 if unix else 0) | 0x10  # a folder
                z.writestr(info, b"")
            else:
                info.external_attr = (0o100644 << 16 if unix else 0) | 0x20  # an archive-bit file
                info.compress_type = zipfile.ZIP_DEFLATED
                large = os.path.getsize(path) >= zipfile.ZIP64_LIMIT
                with open(path, "rb") as src, z.open(info, "w", force_zip64=large) as dst:
                    shutil.copyfileobj(src, dst, checks.BLOCK)


def manifest_matches(exe: str, folder: str, zip_path: Optional[str], name: str) -> Optional[str]:
    """The manifest read back out of exe names exactly the package files in
    folder's package folder and, unless zip_path is None, in the zip, by
    size and SHA-256; a reason when not. Everything is read in blocks,
    whatever its size."""
    try:
        manifest = PE.read(exe).manifest()
    except (ValueError, IndexError, struct_error) as e:
        return "its manifest cannot be read (%s)" % e
    if manifest is None:
        return "it carries no package manifest"
    for entry, (size, digest) in manifest.items():
        rel = PACKAGE_FOLDER + "/" + layout.posix(entry)
        path = os.path.join(folder, rel)
        if not os.path.isfile(path) or os.path.getsize(path) != size or sha256_of(path) != digest:
            return "its manifest's entry for %s is not the shipped %s" % (entry, rel)
    if zip_path is None:
        return None
    try:
        z = zipfile.ZipFile(zip_path)
    except zipfile.BadZipFile:
        return "%s is not a zip" % os.path.basename(zip_path)
    with z:
        for entry, (size, digest) in manifest.items():
            rel = name + "/" + PACKAGE_FOLDER + "/" + layout.posix(entry)
            try:
                entry_size, entry_digest = zip_entry_digest(z, rel)
            except KeyError:
                return "%s holds no %s" % (os.path.basename(zip_path), rel)
            except (zipfile.BadZipFile, EOFError, OSError) as e:
                return "%s cannot be read (%s)" % (os.path.basename(zip_path), e)
            if entry_size != size or entry_digest != digest:
                return "its manifest's entry for %s is not the zip's %s" % (entry, rel)
    return None
