#!/usr/bin/env python3
"""veknkf against glibc iconv on the Japanese text of Debian's packages, line
by line.

    python3 tests/nkf/realtext_diff.py [--bin build/bin] [--work DIR] [--show N]

The corpus is made afresh in WORK (a temporary folder unless given) from
what is installed: skkdic (SKK-JISYO.L), edict (edict), kanjidic (kanjidic),
manpages-ja (every page under /usr/share/man/ja) and the Japanese message
catalogues (the translations of every ja .mo file under /usr/share/locale).
Each text is written by iconv in EUC-JP, ISO-2022-JP and CP932, plus a mixed
file whose line i is in the code i mod 3 (in that order), and each of those
with LF and with CR LF line ends: 40 files. Every file goes through vekpipe
veknkf and is compared, line by line, with iconv's CP932 of the same lines.
In the EUC-JP reference a JIS X 0212 character that code page 932 does not
hold is the geta mark (81 AC), as veknkf writes it; every other character is
as iconv converts it.

Prints the lines and the differing lines of each file and in all; exits 0.
A package that is not installed is left out and named.
"""
import argparse
import glob
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CODES = ("EUC-JP", "ISO-2022-JP", "CP932")


def iconv(data, frm, to):
    return subprocess.run(["iconv", "-c", "-f", frm, "-t", to], input=data, capture_output=True).stdout


def mo_strings(path):
    """The translated strings of a .mo file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    _, count, _, table = struct.unpack(order + "4I", data[4:20])
    out = []
    for i in range(count):
        length, offset = struct.unpack(order + "2I", data[table + 8 * i:table + 8 * i + 8])
        if offset and length:
            out.extend(data[offset:offset + length].split(b"\0"))
    return [s for s in out if s]


def sources():
    """(name, UTF-8 text with LF line ends), for each package installed."""
    def euc_file(path):
        with open(path, "rb") as f:
            return iconv(f.read(), "EUC-JP", "UTF-8")

    found = []
    for name, path in (("skkdic", "/usr/share/skk/SKK-JISYO.L"), ("edict", "/usr/share/edict/edict"),
                       ("kanjidic", "/usr/share/edict/kanjidic")):
        if os.path.exists(path):
            found.append((name, euc_file(path)))
        else:
            print(f"left out: {name} ({path} is missing)", file=sys.stderr)
    pages = sorted(glob.glob("/usr/share/man/ja/man*/*.gz"))
    if pages:
        text = b""
        for p in pages:
            with gzip.open(p) as f:
                text += f.read()
        found.append(("manpages-ja", text))
    else:
        print("left out: manpages-ja", file=sys.stderr)
    catalogues = sorted(glob.glob("/usr/share/locale/ja/LC_MESSAGES/*.mo"))
    if catalogues:
        found.append(("catalogues", b"\n".join(s for c in catalogues for s in mo_strings(c)) + b"\n"))
    out = []
    for name, text in found:
        # One kind of line end, the one the file is written with.
        text = text.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
        if not text.endswith(b"\n"):
            text += b"\n"
        out.append((name, text))
    return out


def geta_for_x0212(euc):
    """The EUC text with each JIS X 0212 character that CP932 lacks as the
    EUC geta mark, A2 AE."""
    known = {}

    def one(m):
        seq = m.group(0)
        if seq not in known:
            known[seq] = seq if iconv(seq, "EUC-JP", "CP932") else b"\xa2\xae"
        return known[seq]

    return re.sub(rb"\x8f[\xa1-\xfe][\xa1-\xfe]", one, euc)


def lines_of(data, eol):
    parts = data.split(eol)
    if parts and parts[-1] == b"":
        parts.pop()
    return parts


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"), help="where vekpipe and veknkf.dll are")
    ap.add_argument("--work", help="folder for the corpus (default: a temporary one, removed)")
    ap.add_argument("--show", type=int, default=0, help="print the first N differing lines of each file")
    args = ap.parse_args()
    tmp = None
    if args.work:
        os.makedirs(args.work, exist_ok=True)
        work = args.work
    else:
        tmp = tempfile.TemporaryDirectory()
        work = tmp.name
    vekpipe = os.path.join(args.bin, "vekpipe")

    total = differ = 0
    for name, utf8 in sources():
        coded, wanted = {}, {}
        for code in CODES:
            coded[code] = iconv(utf8, "UTF-8", code)
            ref = geta_for_x0212(coded[code]) if code == "EUC-JP" else coded[code]
            wanted[code] = lines_of(iconv(ref, code, "CP932"), b"\n")
        n = min(len(wanted[c]) for c in CODES)
        assert all(len(lines_of(coded[c], b"\n")) == n == len(wanted[c]) for c in CODES), name
        split = {c: lines_of(coded[c], b"\n") for c in CODES}
        coded["mixed"] = b"".join(split[CODES[i % 3]][i] + b"\n" for i in range(n))
        wanted["mixed"] = [wanted[CODES[i % 3]][i] for i in range(n)]
        for kind in CODES + ("mixed",):
            for eol, eol_name in ((b"\n", "lf"), (b"\r\n", "crlf")):
                path = os.path.join(work, f"{name}.{kind}.{eol_name}")
                with open(path, "wb") as f:
                    f.write(coded[kind].replace(b"\n", eol))
                got = subprocess.run([vekpipe, "-d", args.bin, "veknkf", path], capture_output=True,
                                     check=True).stdout
                got_lines = lines_of(got, eol)
                want = wanted[kind]
                bad = [i for i in range(max(len(want), len(got_lines)))
                       if i >= len(want) or i >= len(got_lines) or got_lines[i] != want[i]]
                total += len(want)
                differ += len(bad)
                print(f"{os.path.basename(path):34} {len(want):8} lines {len(bad):6} differ")
                for i in bad[:args.show]:
                    g = got_lines[i] if i < len(got_lines) else b"<none>"
                    w = want[i] if i < len(want) else b"<none>"
                    print(f"  line {i + 1}: got  {g[:80].hex(' ')}\n  {' ' * len(str(i + 1))}       want {w[:80].hex(' ')}")
    print(f"in all: {total} lines, {differ} differ from iconv")
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    main()
