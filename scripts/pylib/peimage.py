"""The project's own reader of PE images, enough for what the image checks
and the release read back: headers, sections, imports, resources, the
signature's place, and the package manifest a release build carries."""
import struct
from typing import Iterator, Optional

from .layout import PACKAGE_FILES

# What a manifest begins with (common/manifest.h).
MANIFEST_TAG = b"MIRAST manifest\0"


class PE:
    @classmethod
    def read(cls, path: str) -> "PE":
        """The image in a file, read whole and the file closed."""
        with open(path, "rb") as f:
            return cls(f.read())

    def __init__(self, data: bytes) -> None:
        self.data = data
        (self.lfanew,) = struct.unpack_from("<I", data, 0x3C)
        if data[:2] != b"MZ" or data[self.lfanew:self.lfanew + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = self.lfanew + 4
        (self.machine, nsections, self.timestamp, self.symtab, self.nsyms, optsize,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        (self.magic,) = struct.unpack_from("<H", data, opt)
        (self.subsys_major, self.subsys_minor) = struct.unpack_from("<HH", data, opt + 48)
        (self.subsystem,) = struct.unpack_from("<H", data, opt + 68)
        (ndirs,) = struct.unpack_from("<I", data, opt + 92)
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections: list[tuple[str, int, int, int]] = []  # (name, rva, size, file offset)
        self.raw: list[tuple[str, int, int]] = []  # (name, file offset, size on file)
        for i in range(nsections):
            off = opt + optsize + 40 * i
            name = data[off:off + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
            self.sections.append((name, va, max(vsize, rawsize), rawptr))
            self.raw.append((name, rawptr, rawsize))

    def where(self, at: int) -> str:
        """The part of the file that holds the byte at file offset at."""
        for name, raw, size in self.raw:
            if raw <= at < raw + size:
                return "section %s" % name
        if at < min((raw for _, raw, _ in self.raw if raw), default=len(self.data)):
            return "the headers"
        return "the bytes after the sections (the signature's place)"

    def offset(self, rva: int) -> int:
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %x outside every section" % rva)

    def cstring(self, rva: int) -> str:
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii")

    def imports(self) -> list[str]:
        rva, _ = self.dirs[1]
        names: list[str] = []
        off = self.offset(rva)
        while True:
            _, _, _, name_rva, _ = struct.unpack_from("<IIIII", self.data, off)
            if name_rva == 0:
                return names
            names.append(self.cstring(name_rva))
            off += 20

    def resources(self) -> dict[tuple[int, int, int], bytes]:
        """(type, id, language) -> bytes."""
        rva, _ = self.dirs[2]
        base = self.offset(rva)
        out: dict[tuple[int, int, int], bytes] = {}

        def entries(off: int) -> Iterator[tuple[int, int]]:
            n_named, n_ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(n_named + n_ids):
                name, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                yield name, target

        for tid, t_off in entries(0):
            for rid, r_off in entries(t_off & 0x7FFFFFFF):
                for lang, l_off in entries(r_off & 0x7FFFFFFF):
                    data_rva, size, _, _ = struct.unpack_from("<IIII", self.data, base + l_off)
                    start = self.offset(data_rva)
                    out[(tid, rid, lang)] = self.data[start:start + size]
        return out

    @property
    def image_base(self) -> int:
        opt = self.lfanew + 24
        (base,) = struct.unpack_from("<I", self.data, opt + 28)
        return base

    @property
    def checksum_field(self) -> int:
        (value,) = struct.unpack_from("<I", self.data, self.lfanew + 24 + 64)
        return value

    def checksum(self) -> int:
        """The image's checksum as Windows works it out: the file's 16-bit
        words summed with their carries folded, the field itself as zero,
        plus the file's length."""
        at = self.lfanew + 24 + 64
        data = self.data[:at] + b"\0\0\0\0" + self.data[at + 4:]
        if len(data) % 2:
            data += b"\0"
        total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return total + len(self.data)

    def signed(self) -> bool:
        """Whether the image carries an Authenticode signature."""
        return len(self.dirs) > 4 and self.dirs[4][1] != 0

    def manifest(self) -> Optional[dict[str, tuple[int, str]]]:
        """The package manifest built in: {package file: (size, sha256 hex)},
        entry i belonging to file i of the list; None for a build given no
        package."""
        at = self.data.find(MANIFEST_TAG)
        if at < 0:
            return None
        if self.data.find(MANIFEST_TAG, at + 1) >= 0:
            raise ValueError("two manifests in one image")
        out = {}
        # After the tag, for each file: its size as 64 bits, then the 32
        # bytes of its SHA-256.
        off = at + len(MANIFEST_TAG)
        for name in PACKAGE_FILES:
            (size,) = struct.unpack_from("<Q", self.data, off)
            out[name] = (size, self.data[off + 8:off + 40].hex())
            off += 40
        return out
