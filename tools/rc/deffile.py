#!/usr/bin/env python3
"""Turns a module definition (.def) file into the binary's image.

Writes a C source defining `win16_module` (name, description, heap size, the
export table by ordinal and name, the library initialisation or the program
entry, the resources) and a linker version script that exports only the
image symbol, LibMain and the exported names, so a module shows the host
nothing but what its .def file says.
"""
import argparse
import re
import sys


class DefError(Exception):
    pass


def parse_def(text, path):
    """The statements of a .def file that matter here."""
    info = {"name": None, "description": "", "heapsize": 0, "exports": []}
    section = None
    for lineno, raw in enumerate(text.splitlines(), 1):
        line = raw.split(";", 1)[0].strip()
        if not line:
            continue
        word = line.split()[0].upper()
        if word in ("LIBRARY", "NAME"):
            section = None
            parts = line.split()
            if len(parts) > 1:
                info["name"] = parts[1].strip("'\"").upper()
        elif word == "DESCRIPTION":
            section = None
            m = re.match(r"DESCRIPTION\s+(['\"])(.*)\1\s*$", line, re.I)
            if not m:
                raise DefError(f"{path}:{lineno}: DESCRIPTION needs a quoted text")
            info["description"] = m.group(2)
        elif word == "HEAPSIZE":
            section = None
            try:
                info["heapsize"] = int(line.split()[1], 0)
            except (IndexError, ValueError):
                raise DefError(f"{path}:{lineno}: HEAPSIZE needs a number")
        elif word in ("EXPORTS", "IMPORTS"):
            section = word
            rest = line[len(word):].strip()
            if rest:
                _export_line(info, rest, section, path, lineno)
        elif word in ("EXETYPE", "CODE", "DATA", "STACKSIZE", "SEGMENTS", "STUB", "PROTMODE"):
            section = None
        elif section:
            _export_line(info, line, section, path, lineno)
        else:
            raise DefError(f"{path}:{lineno}: unknown statement {word}")
    ordinals = [o for _, o in info["exports"] if o is not None]
    if len(ordinals) != len(set(ordinals)):
        raise DefError(f"{path}: an ordinal is used twice")
    return info


def _export_line(info, line, section, path, lineno):
    if section != "EXPORTS":
        return
    m = re.match(r"([A-Za-z_][A-Za-z0-9_]*)(?:\s*=\s*[A-Za-z_][A-Za-z0-9_]*)?"
                 r"(?:\s+@\s*(\d+))?(?:\s+(?:RESIDENTNAME|NONAME|NODATA))*\s*$", line, re.I)
    if not m:
        raise DefError(f"{path}:{lineno}: cannot read the export {line!r}")
    info["exports"].append((m.group(1), int(m.group(2)) if m.group(2) else None))


def c_string(s):
    out = []
    for b in s.encode("cp932"):
        if 0x20 <= b < 0x7F and chr(b) not in "\"\\?":
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


WINDOWS_H_DECLARES = {"WEP", "LibMain", "WinMain"}


NOTE_NAME = b"WIN16\0"
NOTE_TYPE_MODULE = 1


def c_bytes(data):
    return '"' + "".join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in "\"\\?" else "\\%03o" % b
                         for b in data) + '"'


def make_note(module_name, exports):
    """The export table once more, as an ELF note the loader reads from the
    file before it maps it: a file without it is no module of ours, and its
    code never runs. The description is a format number (16-bit), the module
    name, then per export its ordinal (16-bit) and name, names NUL-ended,
    numbers little-endian."""
    desc = bytearray(b"\1\0")
    desc += module_name.encode("cp932") + b"\0"
    for sym, ordinal in exports:
        desc += ordinal.to_bytes(2, "little") + sym.encode("cp932") + b"\0"
    pad = lambda n: (n + 3) & ~3
    return [
        "/* The export table as the loader checks it in the file (see make_note). */",
        "__attribute__((section(\".note.win16\"), used, aligned(4))) static const struct {",
        "    unsigned int namesz, descsz, type;",
        f"    char name[{pad(len(NOTE_NAME))}];",
        f"    char desc[{pad(len(desc) + 1)}];",
        f"}} win16_note = {{{len(NOTE_NAME)}, {len(desc)}, {NOTE_TYPE_MODULE}, {c_bytes(NOTE_NAME[:-1])}, {c_bytes(bytes(desc))}}};",
        "",
    ]


def numbered(exports):
    """The exports with their ordinals, those the .def leaves out numbered
    after the highest one given."""
    out = []
    next_ordinal = max([o for _, o in exports if o is not None] + [0]) + 1
    for sym, ordinal in exports:
        if ordinal is None:
            ordinal, next_ordinal = next_ordinal, next_ordinal + 1
        out.append((sym, ordinal))
    return out


def make_image(kind, name, info, resources):
    lines = [
        "/* Generated from the module definition: do not edit. */",
        "#include <win16/image.h>",
        "",
    ]
    exports = numbered(info["exports"])
    for sym, _ in exports:
        if sym not in WINDOWS_H_DECLARES:
            # Only the address is taken; the real type is the module's own.
            lines.append(f"extern void {sym}(void);")
    if resources:
        lines.append("extern const Win16Resources win16_resources;")
    if kind == "library":
        lines.append("#pragma weak LibMain")
    lines.append("")
    if exports:
        lines.append("static const Win16Export win16_exports[] = {")
        for sym, ordinal in exports:
            lines.append(f"    {{{ordinal}, {c_string(sym)}, (void (*)(void)){sym}}},")
        lines.append("};")
    lines.append("")
    if kind == "library":
        lines += make_note(info["name"] or name.upper(), exports)
    lines += [
        "__attribute__((visibility(\"default\"))) const Win16Module win16_module = {",
        "    WIN16_MODULE_MAGIC,",
        f"    {c_string(info['name'] or name.upper())},",
        f"    {c_string(info['description'])},",
        f"    {info['heapsize']},",
        f"    {len(exports)},",
        f"    {'win16_exports' if exports else 'NULL'},",
        f"    {'LibMain' if kind == 'library' else 'NULL'},",
        f"    {'WinMain' if kind == 'program' else 'NULL'},",
        f"    {'&win16_resources' if resources else 'NULL'},",
        "};",
        "",
    ]
    return "\n".join(lines)


def make_version_script(kind, info):
    names = ["win16_module"]
    names += ["LibMain"] if kind == "library" else ["WinMain"]
    names += [sym for sym, _ in info["exports"] if sym not in names]
    body = "".join(f"    {n};\n" for n in names)
    return "{\n  global:\n" + body + "  local:\n    *;\n};\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--kind", choices=["library", "program"], required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--def", dest="deffile")
    ap.add_argument("--resources", action="store_true", help="the binary has resources")
    ap.add_argument("--image", required=True)
    ap.add_argument("--version-script", required=True)
    a = ap.parse_args(argv)
    info = {"name": None, "description": "", "heapsize": 0, "exports": []}
    try:
        if a.deffile:
            with open(a.deffile, encoding="utf-8") as f:
                info = parse_def(f.read(), a.deffile)
        write_if_changed(a.image, make_image(a.kind, a.name, info, a.resources))
        write_if_changed(a.version_script, make_version_script(a.kind, info))
    except (DefError, OSError, UnicodeError) as e:
        print(f"deffile: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
