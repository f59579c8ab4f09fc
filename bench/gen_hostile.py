#!/usr/bin/env python3
"""Generate the hostile shapes of input for bench/compare --hostile.

Usage:  gen_hostile.py OUTDIR [--scale S] [--only NAME ...]

Files (sizes at --scale 1; MB = 10**6 bytes; lines end in CR LF):
  identical_lines.txt  100 MB  one 40-byte line, over and over
  shared_prefix.txt    100 MB  a 1,000-byte prefix common to every line, then
                               8-20 random letters
  group_prefix.txt     100 MB  1,000 groups, each with a prefix of its own of
                               200-600 bytes, then 10 random letters; the
                               groups' lines in random order
  long_line.txt        500 MB  one line of words, without CR LF
  empty_lines.txt      100 MB  CR LF alone
  equal_numbers.txt    100 MB  "<word> 42 <words>": field 2 is the same number
                               on every line
  collide_lines.txt     42 MB  1,600,000 distinct 24-byte lines that share one
                               value of a fixed multiply-and-shift hash (each
                               step of it can be undone, so a third word can be
                               chosen that leads any first two to one state)
  iso2022_switching.txt 50 MB  ISO-2022-JP that switches between JIS X 0208 and
                               ASCII every one to three characters
  iso2022_escapes.txt   30 MB  ISO-2022-JP with an escape sequence every byte
                               or two: one JIS X 0208 pair or one ASCII byte
                               after each ESC $ B or ESC ( B
  undecided_short.txt   30 MB  lines of one to four EUC-JP characters with
                               leads 0xE0-0xEF and trails 0xA1-0xFE (the same
                               bytes are valid Shift-JIS): a reader that
                               decides a line's code by reading ahead reads
                               across many line ends each time
  undecided_long.txt    30 MB  lines of 40-120 such characters, which no
                               look-ahead window decides
  two_byte_lines.txt   100 MB  two random letters a line
  tiny_lines.txt       100 MB  lines that are empty, "a" or "b", at random
  integers.txt          70 MB  10,000,000 decimal integers of 1-9 digits, a
                               tenth of them negative, all within 32 bits

Every file is deterministic for a given scale.
"""
import argparse
import os
import random
import sys

MB = 10 ** 6
CRLF = b"\r\n"
LETTERS = b"abcdefghijklmnopqrstuvwxyz"


def letters(rng, n):
    return bytes(rng.choice(LETTERS) for _ in range(n))


def write_lines(path, target, make_chunk):
    size = 0
    with open(path, "wb") as f:
        while size < target:
            data = make_chunk()
            if size + len(data) > target:
                end = data.find(b"\n", target - size - 1)
                data = data[:end + 1] if end >= 0 else data
            f.write(data)
            size += len(data)


def identical(path, target, rng):
    line = b"the same line, again and again 12345678" + CRLF
    block = line * 25000
    write_lines(path, target, lambda: block)


def shared_prefix(path, target, rng):
    prefix = letters(rng, 1000)
    write_lines(path, target,
                lambda: b"".join(prefix + letters(rng, rng.randint(8, 20)) + CRLF for _ in range(2000)))


def group_prefix(path, target, rng):
    groups = [letters(rng, rng.randint(200, 600)) for _ in range(1000)]
    write_lines(path, target,
                lambda: b"".join(rng.choice(groups) + letters(rng, 10) + CRLF for _ in range(2000)))


def long_line(path, target, rng):
    words = [letters(rng, rng.randint(2, 9)) for _ in range(5000)]
    block = b" ".join(rng.choice(words) for _ in range(200000))[:1 << 20]
    size = 0
    with open(path, "wb") as f:
        while size < target:
            data = block[:target - size]
            f.write(data)
            size += len(data)


def empty_lines(path, target, rng):
    block = CRLF * 500000
    write_lines(path, target, lambda: block)


def equal_numbers(path, target, rng):
    words = [letters(rng, rng.randint(2, 9)) for _ in range(5000)]
    write_lines(path, target, lambda: b"".join(
        rng.choice(words) + b" 42 " + b" ".join(rng.choice(words) for _ in range(rng.randint(1, 8))) + CRLF
        for _ in range(5000)))


MASK = (1 << 64) - 1
MUL = 0x9E3779B97F4A7C15


def step(h, w):
    h = ((h ^ w) * MUL) & MASK
    return h ^ (h >> 29)


def unstep(h, target):
    x = target ^ (target >> 29) ^ (target >> 58)
    return ((x * pow(MUL, -1, 1 << 64)) & MASK) ^ h


def collide(path, count, rng):
    start, target = MUL ^ 24, 0x0123456789ABCDEF
    seen = set()
    with open(path, "wb") as f:
        while len(seen) < count:
            w0 = (rng.getrandbits(64) & 0x3F3F3F3F3F3F3F3F) | 0x4040404040404040
            w1 = (rng.getrandbits(64) & 0x3F3F3F3F3F3F3F3F) | 0x4040404040404040
            w2 = unstep(step(step(start, w0), w1), target)
            line = b"".join(w.to_bytes(8, "little") for w in (w0, w1, w2))
            if any(c in line for c in b"\0\r\n") or line in seen:
                continue
            seen.add(line)
            f.write(line + CRLF)


def iso2022_switching(path, target, rng):
    # Hiragana and the first level of kanji: the same characters in every
    # code, so any converter agrees on them.
    jis = [bytes([0x24, t]) for t in range(0x21, 0x74)]
    jis += [bytes([k, t]) for k in range(0x30, 0x4F) for t in range(0x21, 0x7F)]
    ascii_ = [bytes([c]) for c in b"abcdefghijklmnopqrstuvwxyz0123456789 ,."]

    def line():
        parts = []
        for _ in range(rng.randint(4, 20)):
            parts.append(b"\x1b$B" + b"".join(rng.choice(jis) for _ in range(rng.randint(1, 3))))
            parts.append(b"\x1b(B" + b"".join(rng.choice(ascii_) for _ in range(rng.randint(1, 3))))
        return b"".join(parts) + CRLF

    write_lines(path, target, lambda: b"".join(line() for _ in range(2000)))


def iso2022_escapes(path, target, rng):
    jis = [bytes([0x24, t]) for t in range(0x21, 0x74)]
    jis += [bytes([k, t]) for k in range(0x30, 0x4F) for t in range(0x21, 0x7F)]
    ascii_ = [bytes([c]) for c in b"abcdefghijklmnopqrstuvwxyz0123456789 ,."]

    def line():
        parts = []
        for _ in range(rng.randint(10, 40)):
            parts.append(b"\x1b$B" + rng.choice(jis))
            parts.append(b"\x1b(B" + rng.choice(ascii_))
        return b"".join(parts) + CRLF

    write_lines(path, target, lambda: b"".join(line() for _ in range(2000)))


# EUC-JP rows 64-79 (JIS X 0208 level 2 kanji, every cell assigned): each
# pair is as valid in Shift-JIS, so nothing in them tells the two apart.
UNDECIDED = [bytes([lead, trail]) for lead in range(0xE0, 0xF0) for trail in range(0xA1, 0xFF)]


def undecided(path, target, rng, low, high):
    write_lines(path, target, lambda: b"".join(
        b"".join(rng.choice(UNDECIDED) for _ in range(rng.randint(low, high))) + CRLF for _ in range(2000)))


def two_byte_lines(path, target, rng):
    write_lines(path, target, lambda: b"".join(letters(rng, 2) + CRLF for _ in range(100000)))


def tiny_lines(path, target, rng):
    choices = [CRLF, b"a" + CRLF, b"b" + CRLF]
    write_lines(path, target, lambda: b"".join(rng.choice(choices) for _ in range(100000)))


def integers(path, count, rng):
    with open(path, "wb") as f:
        left = count
        while left > 0:
            n = min(left, 100000)
            out = []
            for _ in range(n):
                v = rng.randint(0, 10 ** rng.randint(1, 9) - 1)
                if rng.random() < 0.1:
                    v = -v
                out.append(b"%d\r\n" % v)
            f.write(b"".join(out))
            left -= n


FILES = {
    "identical_lines.txt": lambda p, s, r: identical(p, int(100 * MB * s), r),
    "shared_prefix.txt": lambda p, s, r: shared_prefix(p, int(100 * MB * s), r),
    "group_prefix.txt": lambda p, s, r: group_prefix(p, int(100 * MB * s), r),
    "long_line.txt": lambda p, s, r: long_line(p, int(500 * MB * s), r),
    "empty_lines.txt": lambda p, s, r: empty_lines(p, int(100 * MB * s), r),
    "equal_numbers.txt": lambda p, s, r: equal_numbers(p, int(100 * MB * s), r),
    "collide_lines.txt": lambda p, s, r: collide(p, max(1000, int(1600000 * s)), r),
    "iso2022_switching.txt": lambda p, s, r: iso2022_switching(p, int(50 * MB * s), r),
    "iso2022_escapes.txt": lambda p, s, r: iso2022_escapes(p, int(30 * MB * s), r),
    "undecided_short.txt": lambda p, s, r: undecided(p, int(30 * MB * s), r, 1, 4),
    "undecided_long.txt": lambda p, s, r: undecided(p, int(30 * MB * s), r, 40, 120),
    "two_byte_lines.txt": lambda p, s, r: two_byte_lines(p, int(100 * MB * s), r),
    "tiny_lines.txt": lambda p, s, r: tiny_lines(p, int(100 * MB * s), r),
    "integers.txt": lambda p, s, r: integers(p, max(1000, int(10000000 * s)), r),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", nargs="*", default=[])
    a = ap.parse_args()
    unknown = set(a.only) - set(FILES)
    if unknown:
        ap.error("unknown file(s): " + ", ".join(sorted(unknown)))
    os.makedirs(a.outdir, exist_ok=True)
    for name, make in FILES.items():
        if a.only and name not in a.only:
            continue
        path = os.path.join(a.outdir, name)
        tmp = path + ".tmp"
        make(tmp, a.scale, random.Random(f"hostile:{name}"))
        os.replace(tmp, path)
        print(f"{name}: {os.path.getsize(path)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
