#!/usr/bin/env python3
"""Turns an XPM picture (one character a pixel, #RRGGBB colours or None)
into a PNG, scaled up by a whole factor: the program's own icon for the
desktop's icon theme."""
import re
import struct
import sys
import zlib


def read_xpm(path):
    rows = re.findall(r'"([^"]*)"', open(path, encoding="ascii").read())
    w, h, ncolors, cpp = (int(v) for v in rows[0].split()[:4])
    colors = {}
    for line in rows[1:1 + ncolors]:
        key, spec = line[:cpp], line[cpp:].split()
        value = spec[spec.index("c") + 1]
        if value.lower() == "none":
            colors[key] = (0, 0, 0, 0)
        elif re.fullmatch(r"#[0-9A-Fa-f]{6}", value):
            colors[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
        else:
            sys.exit(f"xpm2png: colour {value!r} is not #RRGGBB or None")
    pixels = [[colors[row[x * cpp:(x + 1) * cpp]] for x in range(w)] for row in rows[1 + ncolors:1 + ncolors + h]]
    if len(pixels) != h:
        sys.exit("xpm2png: fewer rows than the header says")
    return w, h, pixels


def write_png(path, w, h, pixels, scale):
    raw = bytearray()
    for row in pixels:
        line = bytearray(b"\0")
        for p in row:
            line += bytes(p) * scale
        raw += bytes(line) * scale
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w * scale, h * scale, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: xpm2png.py IN.xpm OUT.png SCALE")
    w, h, px = read_xpm(sys.argv[1])
    write_png(sys.argv[2], w, h, px, int(sys.argv[3]))
