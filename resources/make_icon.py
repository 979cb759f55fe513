#!/usr/bin/env python3
"""Draws the updater's icon and writes resources/updater.ico.

The emblem is a blue rounded square with a white arrow pointing up over a
bar: "update", legible at 16 pixels. Four images: 256x256 24-bit (PNG, as
Windows icons carry their largest image), 48x48 and 32x32 24-bit, 16x16
32-bit with alpha. Standard library only; the output is the same bytes on
every run, so the committed .ico can be checked against it.
"""
import os
import struct
import sys
import zlib

SAMPLES = 4  # per axis, for anti-aliasing
TOP = (0x1E, 0x88, 0xE5)
BOTTOM = (0x0D, 0x47, 0xA1)
WHITE = (0xFF, 0xFF, 0xFF)


def in_tile(x, y):
    """Rounded square, inset a little from the edges."""
    lo, hi, r = 0.04, 0.96, 0.20
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_arrow(x, y):
    """Arrow head, shaft and the bar under it."""
    if 0.16 <= y <= 0.52:  # head: apex (0.5, 0.16), base y = 0.52, half width 0.30
        half = (y - 0.16) / 0.36 * 0.30
        if abs(x - 0.5) <= half:
            return True
    if 0.39 <= x <= 0.61 and 0.50 <= y <= 0.70:
        return True
    return 0.22 <= x <= 0.78 and 0.76 <= y <= 0.86


def render(size):
    """Rows top to bottom of (r, g, b, alpha) with alpha 0..255."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            tile = arrow = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if in_tile(x, y):
                        tile += 1
                        if in_arrow(x, y):
                            arrow += 1
            n = SAMPLES * SAMPLES
            t = (py + 0.5) / size
            base = [round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3)]
            if tile:
                a = arrow / tile
                rgb = [round(base[i] * (1 - a) + WHITE[i] * a) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], round(255 * tile / n)))
        rows.append(row)
    return rows


def png24(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p[:3]) for row in rows)

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows, bits):
    """BITMAPINFOHEADER, colour rows bottom-up, then the AND mask."""
    size = len(rows)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    colour = b""
    mask = b""
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        line = b""
        bitsrow = 0
        for x, (r, g, b, a) in enumerate(row):
            # 24-bit images take their outline from the mask alone: a hard edge.
            opaque = a >= 128 if bits == 24 else a > 0
            if bits == 32:
                line += bytes((b, g, r, a))
            else:
                line += bytes((b, g, r)) if opaque else b"\x00\x00\x00"
            if not opaque:
                bitsrow |= 1 << (size - 1 - x)
        line += b"\x00" * ((-len(line)) % 4)
        colour += line
        mask += bitsrow.to_bytes((size + 7) // 8, "big") + b"\x00" * (mask_stride - (size + 7) // 8)
    return info + colour + mask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "updater.ico")
    images = [(256, 24, png24(render(256))),
              (48, 24, dib(render(48), 24)),
              (32, 24, dib(render(32), 24)),
              (16, 32, dib(render(16), 32))]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(d for _, _, d in images))


if __name__ == "__main__":
    main()
