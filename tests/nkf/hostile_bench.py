#!/usr/bin/env python3
"""veknkf against iconv -c on Japanese shapes that are hard for it, 30 MB
each, lines ending in CR LF:

  undecided_short   lines of one or two pairs that EUC and Shift-JIS both
                    allow (leads 0xE0-0xEF, trails 0xA1-0xFE) and a few
                    letters: the look-ahead of each line reads past its end
                    and finds nothing that tells the code (iconv -f EUC-JP)
  escape_every_byte ISO-2022-JP with an escape before every character, a
                    kanji and a letter in turn (iconv -f ISO-2022-JP)
  undecided_long    lines of 60-100 such pairs (iconv -f EUC-JP)

    python3 tests/nkf/hostile_bench.py [--bin build/bin] [--data DIR] [--runs 5]

Each side runs alternately, --runs times; the median ratio (veknkf time /
iconv time) is printed with its range, and both outputs' hashes, which must
agree. Run it under the heavy-work lock, pinned, as every benchmark.
"""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE = 30 * 10 ** 6


def undecided_pair(rng):
    return bytes((rng.randint(0xE0, 0xEF), rng.randint(0xA1, 0xFE)))


def kanji_jis(rng):
    return bytes((rng.randint(0x30, 0x4E), rng.randint(0x21, 0x7E)))


def gen_undecided_short(rng):
    lines = []
    for _ in range(5000):
        lines.append(b"".join(undecided_pair(rng) for _ in range(rng.randint(1, 2))) +
                     bytes(rng.choice(b"abcdefgh") for _ in range(rng.randint(0, 4))) + b"\r\n")
    return b"".join(lines)


def gen_escape_every_byte(rng):
    parts = []
    for i in range(2000):
        line = b""
        for _ in range(rng.randint(5, 15)):
            line += b"\x1b$B" + kanji_jis(rng) + b"\x1b(B" + bytes((rng.choice(b"abcxyz"),))
        parts.append(line + b"\r\n")
    return b"".join(parts)


def gen_undecided_long(rng):
    return b"".join(b"".join(undecided_pair(rng) for _ in range(rng.randint(60, 100))) + b"\r\n"
                    for _ in range(2000))


SHAPES = [
    ("undecided_short", gen_undecided_short, "EUC-JP"),
    ("escape_every_byte", gen_escape_every_byte, "ISO-2022-JP"),
    ("undecided_long", gen_undecided_long, "EUC-JP"),
]


def make(path, gen):
    if os.path.exists(path) and os.path.getsize(path) >= SIZE:
        return
    rng = random.Random(25)
    with open(path, "wb") as f:
        size = 0
        while size < SIZE:
            block = gen(rng)
            f.write(block)
            size += len(block)


def timed(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=False).stdout
    return time.perf_counter() - start, hashlib.sha256(out).hexdigest()[:12]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--data", default=os.path.join(tempfile.gettempdir(), "vek-nkf-hostile"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*")
    args = ap.parse_args()
    os.makedirs(args.data, exist_ok=True)
    print(f"{'shape':18} {'veknkf s':>9} {'iconv s':>8} {'ratio (range)':>20}  outputs")
    for name, gen, code in SHAPES:
        if args.only and name not in args.only:
            continue
        path = os.path.join(args.data, name + ".txt")
        make(path, gen)
        ours = [os.path.join(args.bin, "vekpipe"), "-d", args.bin, "veknkf", path]
        peer = ["iconv", "-c", "-f", code, "-t", "CP932", path]
        ratios, t_ours, t_peer = [], [], []
        for _ in range(args.runs):
            a, ha = timed(ours)
            b, hb = timed(peer)
            t_ours.append(a)
            t_peer.append(b)
            ratios.append(a / b)
        same = "same" if ha == hb else f"differ ({ha} / {hb})"
        print(f"{name:18} {statistics.median(t_ours):9.3f} {statistics.median(t_peer):8.3f} "
              f"{statistics.median(ratios):8.2f} ({min(ratios):.2f}-{max(ratios):.2f})  {same}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
