#!/usr/bin/env python3
"""Large inputs through vekpipe: the scale run of bench/compare.

Usage: bench/large_bench.py [GB ...] [--bin DIR] [--data DIR] [--runs N] [--keep] [--pin CPUS]

Runs `bench/compare --sizes GB ...` (default: 1 2 3.9): veknkf against iconv
on EUC-JP text, vekuniq against uniq and veksort against sort, each on its
generated input repeated to about each size, alternating runs, the outputs
compared through their hashes, with time ratio, multiple of the floor and
peak RSS of both sides per size. The large files are removed after each
size unless --keep. Heavy: run it under the lock, alone.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    args = sys.argv[1:]
    if "-h" in args or "--help" in args:
        print(__doc__)
        return 0
    sizes = []
    while args and not args[0].startswith("-"):
        sizes.append(args.pop(0))
    if "--runs" not in args:
        args += ["--runs", "3"]
    compare = os.path.join(ROOT, "bench", "compare")
    return subprocess.call([sys.executable, compare, "--sizes"] + (sizes or ["1", "2", "3.9"]) + args)


if __name__ == "__main__":
    sys.exit(main())
