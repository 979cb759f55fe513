"""The zip held to what every unzipper will see: the release's own writer
makes the zip again from the verified folder, and the shipped zip must be
those bytes. Where this machine's zlib compresses otherwise, a strict
reader of our own holds each of the zip's records to what the writer
made of the same folder (names, versions, flags, methods, dates,
attributes, no extra field, no comment, nothing before, between or after
the records), and only then inflates each entry, bounded, to compare it
with the folder's file. Nothing is decompressed before its headers are
known to be the writer's, and a zip that is not one is a reason, never a
traceback."""
import hashlib
import os
import struct
import zlib
from typing import IO, NamedTuple

from .. import checks
from .errors import ReleaseError
from .files import MS_DOS, UNIX, sha256_of, write_zip

LOCAL = struct.Struct("<4s2B4HL2L2H")
CENTRAL = struct.Struct("<4s4B4HL2L5H2L")
END = struct.Struct("<4s4H2LH")
END64 = struct.Struct("<4sQ2H2L4Q")
LOCATOR64 = struct.Struct("<4sLQL")


class ZipRejected(ReleaseError):
    pass


class Entry(NamedTuple):
    """One central directory record, and where its data lies."""
    name: bytes
    fields: tuple[int, ...]  # everything but the sizes and the offset, as the writer sets them
    crc: int
    compressed: int
    size: int
    offset: int
    extra: bytes
    comment: bytes


def _zip64_sizes(extra: bytes, size: int, compressed: int, offset: int) -> tuple[int, int, int]:
    """The sizes and offset a zip64 extra field holds in place of 0xFFFFFFFF."""
    if not extra:
        return size, compressed, offset
    kind, length = struct.unpack_from("<HH", extra, 0)
    if kind != 1 or length + 4 != len(extra):
        raise ZipRejected("an extra field the release's writer does not write")
    values = list(struct.unpack_from("<%dQ" % (length // 8), extra, 4))
    out = []
    for value in (size, compressed, offset):
        if value == 0xFFFFFFFF:
            if not values:
                raise ZipRejected("a zip64 field cut short")
            value = values.pop(0)
        out.append(value)
    if values:
        raise ZipRejected("a zip64 field longer than its record")
    return out[0], out[1], out[2]


def read_directory(data_size: int, f: IO[bytes]) -> tuple[list[Entry], int]:
    """The central directory of the zip open as f, held to having nothing
    after its end record and no comment; and where the directory begins."""
    if data_size < END.size:
        raise ZipRejected("too short to be a zip")
    f.seek(data_size - END.size)
    sig, disk, disk_cd, on_disk, total, cd_size, cd_offset, comment = END.unpack(f.read(END.size))
    if sig != b"PK\x05\x06" or disk or disk_cd or on_disk != total or comment:
        raise ZipRejected("its end record is not the last bytes, or carries a comment")
    end_at = data_size - END.size
    if 0xFFFF in (on_disk, total) or 0xFFFFFFFF in (cd_size, cd_offset):
        f.seek(end_at - LOCATOR64.size)
        lsig, _, at64, disks = LOCATOR64.unpack(f.read(LOCATOR64.size))
        if lsig != b"PK\x06\x07" or disks != 1 or at64 != end_at - LOCATOR64.size - END64.size:
            raise ZipRejected("its zip64 end record is not where it belongs")
        f.seek(at64)
        sig64, rest, _, _, _, _, on_disk, total, cd_size, cd_offset = END64.unpack(f.read(END64.size))
        if sig64 != b"PK\x06\x06" or rest != END64.size - 12 or on_disk != total:
            raise ZipRejected("its zip64 end record is not one")
        end_at = at64
    if cd_offset + cd_size != end_at:
        raise ZipRejected("bytes stand between its directory and its end record")
    f.seek(cd_offset)
    directory = f.read(cd_size)
    entries, at = [], 0
    for _ in range(total):
        if at + CENTRAL.size > len(directory):
            raise ZipRejected("its directory is cut short")
        (sig, made_version, made_system, extract_version, reserved, flags, method, time, date, crc, compressed,
         size, n, m, k, disk_start, internal, external, offset) = CENTRAL.unpack_from(directory, at)
        if sig != b"PK\x01\x02" or at + CENTRAL.size + n + m + k > len(directory):
            raise ZipRejected("its directory holds a record that is not one")
        name = directory[at + CENTRAL.size:at + CENTRAL.size + n]
        extra = directory[at + CENTRAL.size + n:at + CENTRAL.size + n + m]
        comment = directory[at + CENTRAL.size + n + m:at + CENTRAL.size + n + m + k]
        size, compressed, offset = _zip64_sizes(extra, size, compressed, offset)
        entries.append(Entry(name, (made_version, made_system, extract_version, reserved, flags, method, time, date,
                                    disk_start, internal, external), crc, compressed, size, offset,
                             extra, comment))
        at += CENTRAL.size + n + m + k
    if at != len(directory):
        raise ZipRejected("its directory holds more than its records")
    return entries, cd_offset


def _inflated_digest(f: IO[bytes], entry: Entry) -> tuple[int, str, int]:
    """The size, SHA-256 and CRC-32 of an entry's data, inflated in blocks
    and never past the size its record gives."""
    inflater = zlib.decompressobj(-15)
    digest = hashlib.sha256()
    crc = size = 0
    left = entry.compressed
    try:
        while left or inflater.unconsumed_tail:
            chunk = inflater.unconsumed_tail or f.read(min(left, checks.BLOCK))
            if not inflater.unconsumed_tail:
                if not chunk:
                    raise ZipRejected("%s is cut short" % entry.name.decode("ascii", "replace"))
                left -= len(chunk)
            out = inflater.decompress(chunk, entry.size - size + 1)
            size += len(out)
            if size > entry.size:
                raise ZipRejected("%s inflates past its size" % entry.name.decode("ascii", "replace"))
            digest.update(out)
            crc = zlib.crc32(out, crc)
        if not inflater.eof or inflater.unused_data:
            raise ZipRejected("%s does not end where its record says" % entry.name.decode("ascii", "replace"))
    except zlib.error as e:
        raise ZipRejected("%s does not inflate (%s)" % (entry.name.decode("ascii", "replace"), e))
    return size, digest.hexdigest(), crc


def strict_check(zip_path: str, remade_path: str, out_dir: str) -> None:
    """The shipped zip's records are those the writer made of the folder,
    but for how its zlib compressed each entry; each entry inflates to the
    folder's file."""
    with open(remade_path, "rb") as f:
        wanted, _ = read_directory(os.path.getsize(remade_path), f)
    with open(zip_path, "rb") as f:
        entries, cd_offset = read_directory(os.path.getsize(zip_path), f)
        if [e.name for e in entries] != [w.name for w in wanted]:
            raise ZipRejected("its entries are not the release folder's, in the writer's order")
        at = 0
        for entry, want in zip(entries, wanted):
            what = entry.name.decode("ascii", "replace")
            if entry.fields != want.fields or entry.size != want.size or entry.crc != want.crc \
                    or entry.comment or (entry.extra != b"") != (want.extra != b""):
                raise ZipRejected("the record of %s is not the one the release's writer makes" % what)
            if entry.offset != at:
                raise ZipRejected("bytes stand before the data of %s" % what)
            f.seek(entry.offset)
            (sig, extract_version, reserved, flags, method, time, date, crc, compressed, size, n,
             m) = LOCAL.unpack(f.read(LOCAL.size))
            name, extra = f.read(n), f.read(m)
            local_size, local_compressed, _ = _zip64_sizes(extra, size, compressed, 0)
            if sig != b"PK\x03\x04" or name != entry.name or \
                    (extract_version, reserved, flags, method, time, date) != entry.fields[2:8] or \
                    crc != entry.crc or local_size != entry.size or local_compressed != entry.compressed:
                raise ZipRejected("the local header of %s is not its directory record" % what)
            data_at = entry.offset + LOCAL.size + n + m
            at = data_at + entry.compressed
            if entry.fields[5] == 0:  # a folder, stored empty
                if entry.size or entry.compressed or not what.endswith("/"):
                    raise ZipRejected("%s is not an empty folder" % what)
                continue
            size, digest, crc = _inflated_digest(f, entry)
            path = os.path.join(out_dir, what)
            if size != entry.size or crc != entry.crc or not os.path.isfile(path) or \
                    os.path.getsize(path) != size or sha256_of(path) != digest:
                raise ZipRejected("the zip's %s is not the folder's" % what)
        if at != cd_offset:
            raise ZipRejected("bytes stand between its last entry and its directory")


def check_zip(zip_path: str, folder: str, name: str, out_dir: str, work: str) -> None:
    """The shipped zip is the one the release's writer makes of its verified
    folder: the same bytes, or the same records and contents. A release
    made before the writer said Unix said MS-DOS, and could name files in
    ASCII only: such a zip of such names is the writer's too."""
    ascii_names = all(n.isascii() for _, _, files in os.walk(folder) for n in files)
    first = None
    for made_on in (UNIX, MS_DOS) if ascii_names else (UNIX,):
        remade = os.path.join(work, "remade.zip")
        write_zip(folder, name, remade, made_on)
        if os.path.getsize(remade) == os.path.getsize(zip_path) and sha256_of(remade) == sha256_of(zip_path):
            return
        try:
            strict_check(zip_path, remade, out_dir)
            return
        except (struct.error, OSError, UnicodeError) as e:
            first = first or ZipRejected("%s is not a zip the release makes (%s)" % (os.path.basename(zip_path), e))
        except ZipRejected as e:
            first = first or ZipRejected("%s: %s" % (os.path.basename(zip_path), e))
    assert first is not None
    raise first
