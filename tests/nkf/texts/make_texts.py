#!/usr/bin/env python3
"""Makes the real-text fixtures of the veknkf tests from Debian's packages:
EDICT and KANJIDIC (packages edict and kanjidic, EUC-JP), the Japanese
manual pages (manpages-ja, UTF-8) and tzselect (package tzdata). Each fixture is
NAME.in, what veknkf is given, and NAME.out, what it must give back, made by
iconv from the same text (or, for a text that must come back as it went in,
the same bytes). Lines end with CR LF, as clipboard texts do.

    python3 tests/nkf/texts/make_texts.py    # rewrites the fixtures here

The fixtures are committed; the tests do not need these packages.
"""
import glob
import gzip
import os
import re
import subprocess
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
EDICT = "/usr/share/edict/edict"
TZSELECT = "/usr/bin/tzselect"
KANJIDIC = "/usr/share/edict/kanjidic"
MANPAGES = "/usr/share/man/ja"


def iconv(data, frm, to):
    """iconv's conversion; characters the target lacks are left out."""
    return subprocess.run(["iconv", "-c", "-f", frm, "-t", to], input=data, capture_output=True).stdout


def crlf(lines):
    return b"".join(l + b"\r\n" for l in lines)


def write(name, given, wanted):
    for ext, data in ((".in", given), (".out", wanted)):
        with open(os.path.join(HERE, name + ext), "wb") as f:
            f.write(data)


def edict_lines():
    with open(EDICT, "rb") as f:
        return f.read().split(b"\n")[1:]  # the first line is the file's header


def grep(lines, pattern, count, start=0):
    rx = re.compile(pattern)
    return [l for l in lines[start:] if rx.search(l)][:count]


def euc_chars(line):
    """The EUC characters of a line, as byte strings."""
    out, i = [], 0
    while i < len(line):
        n = 1 if line[i] < 0x80 else 3 if line[i] == 0x8F else 2
        out.append(line[i:i + n])
        i += n
    return out


HALF = {}
for c in range(0xFF61, 0xFFA0):
    HALF.setdefault(unicodedata.normalize("NFKC", chr(c)), chr(c))


def half_width(text):
    """Katakana as the half-width forms, as old terminals and mainframes
    wrote them (voiced ones as the letter and its mark)."""
    out = []
    for ch in text:
        if ch in HALF:
            out.append(HALF[ch])
        else:
            base = unicodedata.normalize("NFD", ch)
            if len(base) == 2 and base[0] in HALF and base[1] in "\u3099\u309a":
                out.append(HALF[base[0]] + ("\uff9e" if base[1] == "\u3099" else "\uff9f"))
            else:
                out.append(ch)
    return "".join(out)


def main():
    edict = edict_lines()

    # EUC with JIS X 0212 characters (SS3), which Shift-JIS cannot hold: each
    # becomes a geta mark, and the text around it stays.
    ss3 = grep(edict, rb"\x8f", 12)
    plain = grep(edict, rb"^[\xb0-\xf4]", 4, 100000)
    lines = [l for pair in zip(ss3, plain + plain + plain) for l in pair]
    geta = [re.sub(rb"\x8f[\xa1-\xfe][\xa1-\xfe]", b"\xa2\xae", l) for l in lines]
    write("edict-ss3", crlf(lines), iconv(crlf(geta), "EUC-JP", "CP932"))

    # EUC with half-width katakana (SS2): EDICT's words that mix kanji and
    # katakana, their katakana written half-width. (A line that opens with
    # SS2 is taken for Shift-JIS, so these open with a kanji.)
    kata = grep(edict, rb"^[\xb0-\xf4][\xa1-\xfe](\xa5[\xa1-\xf6])+", 12, 20000)
    text = "".join(half_width(l.decode("euc_jp")) + "\r\n" for l in kata)
    utf8 = text.encode("utf-8")
    write("edict-ss2", iconv(utf8, "UTF-8", "EUC-JP"), iconv(utf8, "UTF-8", "CP932"))

    # Shift-JIS with half-width katakana and IBM extensions: place names with
    # 崎 and 高 as many families write them (﨑, 髙), and readings in
    # half-width katakana. It comes back as it went in.
    names = grep(edict, rb"\xba\xea|\xb9\xe2", 14, 100000)
    text = ""
    for l in names:
        u = l.decode("euc_jp").replace("崎", "﨑").replace("高", "髙")
        m = re.match(r"(\S+) \[(\S+)\] (.*)", u)
        if m:
            reading = "".join(chr(ord(c) + 0x60) if "ぁ" <= c <= "ゖ" else c for c in m.group(2))
            u = f"{m.group(1)}\t{half_width(reading)}\t{m.group(3)}"
        text += u + "\r\n"
    sjis = iconv(text.encode("utf-8"), "UTF-8", "CP932")
    assert re.search(rb"[\xfa-\xfc]", sjis)
    write("names-cp932", sjis, sjis)

    # JIS as iconv writes it: the yen sign in JIS-Roman (ESC ( J) and
    # half-width katakana (ESC ( I), in EDICT's lines on sums of money, the
    # sums written as ¥1000 and the katakana half-width.
    yen = grep(edict, rb"[0-9] yen\b", 10, 1000)
    text = "".join(re.sub(r"([0-9,]+) yen\b", r"¥\1", half_width(l.decode("euc_jp"))) + "\r\n" for l in yen)
    utf8 = text.encode("utf-8")
    write("edict-yen-kana", iconv(utf8, "UTF-8", "ISO-2022-JP-3"), iconv(utf8, "UTF-8", "CP932"))

    # Lines cut at a fixed width by a byte-minded tool, some inside a
    # character: the half character goes, the line end stays. In EUC, and in
    # JIS, where the cut leaves kanji mode on with one byte of a pair.
    # In EUC the half character becomes a geta mark; in JIS half a pair goes.
    cut = [euc_chars(l[:29]) for l in grep(edict, rb"^[\xb0-\xf4]", 16, 50000)]
    whole, marked = [], []
    given_euc, given_jis = [], []
    for chars in cut:
        last = chars[-1]
        broken = last[0] >= 0x80 and len(last) < (3 if last[0] == 0x8F else 2)
        keep = b"".join(chars[:-1] if broken else chars)
        whole.append(keep)
        marked.append(keep + b"\xa2\xae" if broken else keep)
        given_euc.append(b"".join(chars))
        jis = iconv(keep, "EUC-JP", "ISO-2022-JP")
        if broken and jis.endswith(b"\x1b(B"):
            # kanji mode still on at the cut, and half a pair before it
            jis = jis[:-3] + b"\x30"
        given_jis.append(jis)
    write("edict-cut-euc", crlf(given_euc), iconv(crlf(marked), "EUC-JP", "CP932"))
    write("edict-cut-jis", crlf(given_jis), iconv(crlf(whole), "EUC-JP", "CP932"))

    # KANJIDIC in Shift-JIS, lines whose kanji has a lead of 0xE0 or more
    # (left to the look-ahead, whose window fills with the line's ASCII
    # before its katakana tell the code), between lines that open with one
    # below: it comes back as it went in.
    with open(KANJIDIC, "rb") as f:
        kanji = f.read().split(b"\n")[1:]
    sjis = [l for l in iconv(b"\n".join(kanji), "EUC-JP", "CP932").split(b"\n") if l]
    high = [l for l in sjis if l[0] >= 0xE0][::60][:10]
    low = [l for l in sjis if 0x81 <= l[0] <= 0x9F][::600][:4]
    text = crlf(high[:4] + low[:2] + high[4:] + low[2:])
    write("kanjidic-cp932", text, text)

    # Manual pages in EUC whose first character beyond ASCII is JIS X 0212
    # (the copyright sign, Latin letters with accents), and lines with the
    # fullwidth tilde, which EUC-JP writes in JIS X 0212 and code page 932
    # holds. A JIS X 0212 character that code page 932 lacks becomes a geta
    # mark; the rest is as iconv converts it.
    pages = []
    for page in sorted(glob.glob(os.path.join(MANPAGES, "man*", "*.gz"))):
        with gzip.open(page) as f:
            pages.extend(f.read().split(b"\n"))
    euc = iconv(b"\n".join(pages), "UTF-8", "EUC-JP").split(b"\n")
    first = [l for l in euc if re.match(rb"^[\x00-\x7f]*\x8f", l) and re.search(rb"[\xa4\xa5]", l)]
    copy = [l for l in euc if re.match(rb"^[\x00-\x7f]*\x8f\xa2\xed", l) and re.search(rb"[\xb0-\xf4]", l)][:4]
    accent = [l for l in first if b"\x8f\xab" in l][::10][:5] + first[:2]
    tilde = [l for l in euc if b"\x8f\xa2\xb7" in l][:3]
    lines = list(dict.fromkeys(copy + accent + tilde))
    geta = [re.sub(rb"\x8f[\xa1-\xfe][\xa1-\xfe]",
                   lambda m: m.group(0) if iconv(m.group(0), "EUC-JP", "CP932") else b"\xa2\xae", l) for l in lines]
    write("man-x0212-euc", crlf(lines), iconv(crlf(geta), "EUC-JP", "CP932"))

    # Plain ASCII with "$B" and, many lines on, "(J": a shell script.
    with open(TZSELECT, "rb") as f:
        script = f.read().split(b"\n")
    first = next(i for i, l in enumerate(script) if b"$BASH_VERSION" in l)
    later = next(i for i, l in enumerate(script) if b"((J" in l)
    assert later > first + 100
    lines = script[first - 4:first + 30] + script[later - 6:later + 4]
    write("tzselect", crlf(lines), crlf(lines))


if __name__ == "__main__":
    main()
