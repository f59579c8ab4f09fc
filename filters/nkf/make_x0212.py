#!/usr/bin/env python3
"""Writes x0212_cp932.inc: the JIS X 0212 characters that code page 932
holds, as the C library's iconv converts them (EUC-JP's SS3 form to CP932).

    python3 filters/nkf/make_x0212.py    # rewrites filters/nkf/x0212_cp932.inc

The table is committed; the build does not need iconv.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    rows = []
    for j1 in range(0xA1, 0xFF):
        for j2 in range(0xA1, 0xFF):
            r = subprocess.run(["iconv", "-f", "EUC-JP", "-t", "CP932"], input=bytes([0x8F, j1, j2]),
                               capture_output=True)
            if r.returncode == 0 and len(r.stdout) == 2:
                rows.append((j1, j2, r.stdout[0], r.stdout[1]))
    with open(os.path.join(HERE, "x0212_cp932.inc"), "w") as f:
        f.write("// Made by make_x0212.py from iconv (EUC-JP to CP932): the JIS X 0212\n"
                "// characters code page 932 holds, as {EUC pair after SS3, CP932 pair},\n"
                "// in order of the EUC pair. Do not edit.\n")
        for j1, j2, s1, s2 in rows:
            f.write(f"{{0x{j1:02X}{j2:02X}, 0x{s1:02X}{s2:02X}}},\n")
    print(f"{len(rows)} characters")


if __name__ == "__main__":
    main()
