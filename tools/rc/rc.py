#!/usr/bin/env python3
"""Our resource compiler: a UTF-8 .rc script in, a C source out.

The C source defines `win16_resources` (platform/include/win16/image.h):
strings, icons, dialog templates and version information, every text in
code page 932. The dialect is described in tools/rc/README.md.
"""
import argparse
import os
import re
import sys


class RcError(Exception):
    pass


# ------------------------------------------------------------------ lexing
TOKEN_RE = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\]|\\.|"")*")
  | (?P<number>0[xX][0-9A-Fa-f]+[lLuU]*|\d+[lLuU]*)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[,|+\-~&()\{\}])
""", re.X | re.S)


class Tok:
    def __init__(self, kind, text, value, line):
        self.kind, self.text, self.value, self.line = kind, text, value, line

    def __repr__(self):
        return f"{self.kind}:{self.text}"


def unescape(body, where):
    """A string literal's body (UTF-8 text) as code page 932 bytes."""
    out = bytearray()
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c == '"' and i + 1 < n and body[i + 1] == '"':
            out += b'"'
            i += 2
        elif c == "\\" and i + 1 < n:
            e = body[i + 1]
            i += 2
            if e in "nrt\\\"'":
                out += {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"', "'": b"'"}[e]
            elif e == "x":
                h = body[i:i + 2]
                if not re.fullmatch(r"[0-9A-Fa-f]{2}", h):
                    raise RcError(f"{where}: \\x needs exactly two hex digits")
                out.append(int(h, 16))
                i += 2
            elif e in "01234567":
                m = re.match(r"[0-7]{1,3}", body[i - 1:])
                out.append(int(m.group(0), 8) & 0xFF)
                i += len(m.group(0)) - 1
            else:
                raise RcError(f"{where}: unknown escape \\{e}")
        else:
            try:
                out += c.encode("cp932")
            except UnicodeEncodeError:
                raise RcError(f"{where}: {c!r} has no code page 932 form")
            i += 1
    return bytes(out)


def tokenize(text, path, line_base=1):
    toks = []
    pos = 0
    line = line_base
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise RcError(f"{path}:{line}: cannot read {text[pos:pos + 20]!r}")
        kind = m.lastgroup
        s = m.group(0)
        if kind == "string":
            toks.append(Tok("string", s, unescape(s[1:-1], f"{path}:{line}"), line))
        elif kind == "number":
            toks.append(Tok("number", s, int(s.rstrip("lLuU"), 0), line))
        elif kind in ("name", "punct"):
            toks.append(Tok(kind, s, s, line))
        line += s.count("\n")
        pos = m.end()
    return toks


# ------------------------------------------------------------ preprocessing
DEFINE_RE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s+(.+?)\s*$")


class Symbols:
    def __init__(self):
        self.values = {}

    def define(self, name, expr_text, where):
        try:
            toks = tokenize(expr_text, where)
            val = Expr(toks, self).value_all()
        except RcError:
            return  # not a number we can use (a cast, a string...): skip it
        self.values[name] = val


def read_header(path, symbols, deps, seen):
    if path in seen:
        return
    seen.add(path)
    deps.append(path)
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = re.sub(r"/\*.*?\*/", "", line)
            m = DEFINE_RE.match(line)
            if m:
                symbols.define(m.group(1), m.group(2), path)


def preprocess(text, path, include_dirs, symbols, deps):
    """Strips preprocessor lines, reading #include and #define; returns the
    remaining text with line numbers kept."""
    out = []
    seen = set()
    # The styles and ids of windows.h are always known, as the statements'
    # default styles need them.
    for d in include_dirs:
        if os.path.exists(os.path.join(d, "windows.h")):
            read_header(os.path.join(d, "windows.h"), symbols, deps, seen)
            break
    for raw in text.splitlines():
        s = raw.strip()
        if s.startswith("#"):
            m = re.match(r"#\s*include\s*([<\"])([^>\"]+)[>\"]", s)
            if m:
                name = m.group(2)
                dirs = ([os.path.dirname(path)] if m.group(1) == '"' else []) + include_dirs
                for d in dirs:
                    cand = os.path.join(d, name)
                    if os.path.exists(cand):
                        read_header(cand, symbols, deps, seen)
                        break
                else:
                    raise RcError(f"{path}: cannot find include {name}")
            else:
                m = DEFINE_RE.match(s)
                if m:
                    symbols.define(m.group(1), m.group(2), path)
            out.append("")
        else:
            out.append(raw)
    return "\n".join(out)


# --------------------------------------------------------------- expressions
class Expr:
    """Numeric expressions: | & + - ~ NOT, parentheses, names, numbers."""

    def __init__(self, toks, symbols):
        self.toks, self.i, self.symbols = toks, 0, symbols

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def take(self):
        t = self.peek()
        if t is None:
            raise RcError("expression ends early")
        self.i += 1
        return t

    def value_all(self):
        v = self.or_expr()
        if self.peek() is not None:
            raise RcError("trailing tokens")
        return v

    def or_expr(self):
        v = self.and_expr()
        while self.peek() is not None and self.peek().text == "|":
            self.take()
            v |= self.and_expr()
        return v

    def and_expr(self):
        v = self.add_expr()
        while self.peek() is not None and self.peek().text == "&":
            self.take()
            v &= self.add_expr()
        return v

    def add_expr(self):
        v = self.unary()
        while self.peek() is not None and self.peek().text in "+-" and self.peek().kind == "punct":
            op = self.take().text
            w = self.unary()
            v = v + w if op == "+" else v - w
        return v

    def unary(self):
        t = self.take()
        if t.text == "-":
            return -self.unary()
        if t.text == "~":
            return ~self.unary() & 0xFFFFFFFF
        if t.text == "(":
            v = self.or_expr()
            if self.take().text != ")":
                raise RcError("missing )")
            return v
        if t.kind == "number":
            return t.value
        if t.kind == "name":
            if t.text in self.symbols.values:
                return self.symbols.values[t.text]
            raise RcError(f"unknown name {t.text}")
        raise RcError(f"unexpected {t.text}")


# ------------------------------------------------------------------ parsing
MEMORY_OPTIONS = {"PRELOAD", "LOADONCALL", "MOVEABLE", "DISCARDABLE", "FIXED", "PURE", "IMPURE"}

SHORTHAND = {
    # statement: (class, default style names, has text)
    "DEFPUSHBUTTON": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "BS_DEFPUSHBUTTON"], True),
    "PUSHBUTTON": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "BS_PUSHBUTTON"], True),
    "CHECKBOX": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "BS_CHECKBOX"], True),
    "AUTOCHECKBOX": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "BS_AUTOCHECKBOX"], True),
    "RADIOBUTTON": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "BS_RADIOBUTTON"], True),
    "AUTORADIOBUTTON": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "BS_AUTORADIOBUTTON"], True),
    "GROUPBOX": ("BUTTON", ["WS_CHILD", "WS_VISIBLE", "BS_GROUPBOX"], True),
    "LTEXT": ("STATIC", ["WS_CHILD", "WS_VISIBLE", "WS_GROUP", "SS_LEFT"], True),
    "CTEXT": ("STATIC", ["WS_CHILD", "WS_VISIBLE", "WS_GROUP", "SS_CENTER"], True),
    "RTEXT": ("STATIC", ["WS_CHILD", "WS_VISIBLE", "WS_GROUP", "SS_RIGHT"], True),
    "EDITTEXT": ("EDIT", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "ES_LEFT", "WS_BORDER"], False),
    "COMBOBOX": ("COMBOBOX", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "CBS_SIMPLE"], False),
    "LISTBOX": ("LISTBOX", ["WS_CHILD", "WS_VISIBLE", "WS_TABSTOP", "WS_BORDER"], False),
}


class Parser:
    def __init__(self, toks, symbols, path, basedir, deps):
        self.toks, self.i, self.sym, self.path, self.basedir, self.deps = \
            toks, 0, symbols, path, basedir, deps
        self.strings, self.icons, self.dialogs, self.versions = {}, {}, [], []

    # token helpers
    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < len(self.toks) else None

    def where(self):
        t = self.peek() or (self.toks[-1] if self.toks else None)
        return f"{self.path}:{t.line if t else 0}"

    def err(self, msg):
        raise RcError(f"{self.where()}: {msg}")

    def take(self, text=None):
        t = self.peek()
        if t is None:
            self.err("unexpected end of file")
        if text is not None and t.text.upper() != text:
            self.err(f"expected {text}, found {t.text}")
        self.i += 1
        return t

    def accept(self, text):
        t = self.peek()
        if t is not None and t.kind in ("name", "punct") and t.text.upper() == text:
            self.i += 1
            return True
        return False

    def begin(self):
        if not (self.accept("BEGIN") or self.accept("{")):
            self.err("expected BEGIN")

    def at_end(self):
        return self.accept("END") or self.accept("}")

    def expr_tokens(self):
        """Tokens of one expression: up to a comma, or up to the next line's start."""
        out = []
        first_line = self.peek().line if self.peek() else 0
        depth = 0
        while self.peek() is not None:
            t = self.peek()
            if depth == 0 and (t.text == "," or t.kind == "string" or
                               t.text.upper() in ("BEGIN", "END", "{", "}")):
                break
            if depth == 0 and out and t.line != first_line and t.kind == "name" and \
                    out[-1].text not in ("|", "&", "+", "-", "~", "(", "NOT"):
                break
            if t.text == "(":
                depth += 1
            elif t.text == ")":
                depth -= 1
            out.append(t)
            self.i += 1
        if not out:
            self.err("expected a number")
        return out

    def number(self):
        toks = self.expr_tokens()
        try:
            return Expr(toks, self.sym).value_all()
        except RcError as e:
            self.err(str(e))

    def style(self, defaults=0):
        """A style expression; `NOT X` clears X from the defaults."""
        toks = self.expr_tokens()
        value = defaults
        terms, cur = [], []
        for t in toks:
            if t.text == "|":
                terms.append(cur)
                cur = []
            else:
                cur.append(t)
        terms.append(cur)
        for term in terms:
            try:
                if term and term[0].text.upper() == "NOT":
                    value &= ~Expr(term[1:], self.sym).value_all()
                else:
                    value |= Expr(term, self.sym).value_all()
            except RcError as e:
                self.err(str(e))
        return value & 0xFFFFFFFF

    def comma(self):
        self.take(",")

    def string(self):
        t = self.take()
        if t.kind != "string":
            self.err(f"expected a string, found {t.text}")
        return t.value

    def named(self, names):
        try:
            return sum(self.sym.values[n] for n in names)
        except KeyError as e:
            self.err(f"{e.args[0]} is not defined (is windows.h on the include path?)")

    # statements
    def parse(self):
        while self.peek() is not None:
            t = self.peek()
            if t.kind == "name" and t.text.upper() == "STRINGTABLE":
                self.take()
                self.stringtable()
                continue
            ident = self.resource_id()
            kind = self.take().text.upper()
            while self.peek() is not None and self.peek().text.upper() in MEMORY_OPTIONS:
                self.take()
            if kind == "ICON":
                self.icon(ident)
            elif kind == "DIALOG":
                self.dialog(ident)
            elif kind == "VERSIONINFO":
                self.versioninfo(ident)
            else:
                self.err(f"unknown resource kind {kind}")

    def resource_id(self):
        t = self.take()
        if t.kind == "number":
            return t.value
        if t.kind == "name" and t.text in self.sym.values:
            return self.sym.values[t.text]
        self.err(f"resource ids are numbers here, found {t.text}")

    def stringtable(self):
        while self.peek() is not None and self.peek().text.upper() in MEMORY_OPTIONS:
            self.take()
        self.begin()
        while not self.at_end():
            ident = self.number()
            self.accept(",")
            text = self.string()
            if ident in self.strings:
                self.err(f"string {ident} defined twice")
            self.strings[ident] = text

    def icon(self, ident):
        name = self.string().decode("cp932")
        path = os.path.join(self.basedir, name)
        self.deps.append(path)
        self.icons[ident] = read_xpm(path)

    def dialog(self, ident):
        x = self.number(); self.comma()
        y = self.number(); self.comma()
        cx = self.number(); self.comma()
        cy = self.number()
        d = {"id": ident, "x": x, "y": y, "cx": cx, "cy": cy,
             "style": self.named(["WS_POPUP", "WS_BORDER", "WS_SYSMENU"]),
             "caption": b"", "font": None, "pointsize": 0, "items": []}
        while True:
            t = self.peek()
            if t is None:
                self.err("dialog without BEGIN")
            word = t.text.upper()
            if word == "STYLE":
                self.take()
                d["style"] = self.style(0)
            elif word == "CAPTION":
                self.take()
                d["caption"] = self.string()
                d["style"] |= self.sym.values["WS_CAPTION"]
            elif word == "FONT":
                self.take()
                d["pointsize"] = self.number()
                self.comma()
                d["font"] = self.string()
            elif word in ("EXSTYLE", "MENU", "CLASS"):
                self.err(f"{word} is not supported")
            else:
                break
        self.begin()
        while not self.at_end():
            d["items"].append(self.control())
        self.dialogs.append(d)

    def control(self):
        word = self.take().text.upper()
        if word == "CONTROL":
            text = self.string(); self.comma()
            ident = self.number(); self.comma()
            t = self.take()
            cls = t.value.decode("ascii") if t.kind == "string" else t.text
            self.comma()
            style = self.style(0); self.comma()
            x = self.number(); self.comma()
            y = self.number(); self.comma()
            cx = self.number(); self.comma()
            cy = self.number()
            return {"id": ident, "cls": cls.upper(), "text": text, "style": style,
                    "x": x, "y": y, "cx": cx, "cy": cy}
        if word not in SHORTHAND:
            self.err(f"unknown control statement {word}")
        cls, names, has_text = SHORTHAND[word]
        text = b""
        if has_text:
            text = self.string(); self.comma()
        ident = self.number(); self.comma()
        x = self.number(); self.comma()
        y = self.number(); self.comma()
        cx = self.number(); self.comma()
        cy = self.number()
        style = self.named(names)
        if self.accept(","):
            style = self.style(style)
        return {"id": ident, "cls": cls, "text": text, "style": style,
                "x": x, "y": y, "cx": cx, "cy": cy}

    def versioninfo(self, ident):
        v = {"id": ident, "FILEVERSION": (0, 0, 0, 0), "PRODUCTVERSION": (0, 0, 0, 0),
             "FILEFLAGSMASK": 0, "FILEFLAGS": 0, "FILEOS": 0, "FILETYPE": 0, "FILESUBTYPE": 0,
             "block": b"", "strings": [], "language": 0, "codepage": 0}
        while True:
            word = self.peek().text.upper() if self.peek() else ""
            if word in ("FILEVERSION", "PRODUCTVERSION"):
                self.take()
                parts = [self.number()]
                while self.accept(","):
                    parts.append(self.number())
                if len(parts) != 4:
                    self.err(f"{word} takes four numbers")
                v[word] = tuple(parts)
            elif word in ("FILEFLAGSMASK", "FILEFLAGS", "FILEOS", "FILETYPE", "FILESUBTYPE"):
                self.take()
                v[word] = self.number()
            else:
                break
        self.begin()
        while not self.at_end():
            self.take("BLOCK")
            name = self.string().decode("ascii")
            self.begin()
            if name == "StringFileInfo":
                while not self.at_end():
                    self.take("BLOCK")
                    v["block"] = self.string()
                    self.begin()
                    while not self.at_end():
                        self.take("VALUE")
                        key = self.string(); self.comma()
                        val = self.string()
                        v["strings"].append((key, val.rstrip(b"\0")))
            elif name == "VarFileInfo":
                while not self.at_end():
                    self.take("VALUE")
                    self.string(); self.comma()
                    v["language"] = self.number(); self.comma()
                    v["codepage"] = self.number()
            else:
                self.err(f"unknown version block {name}")
        self.versions.append(v)


# -------------------------------------------------------------------- icons
NAMED_COLOURS = {"black": 0x000000, "white": 0xFFFFFF, "red": 0xFF0000, "green": 0x00FF00,
                 "blue": 0x0000FF, "yellow": 0xFFFF00, "cyan": 0x00FFFF, "magenta": 0xFF00FF}


def read_xpm(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise RcError(f"cannot read icon {path}: {e}")
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    rows = re.findall(r'"((?:[^"\\]|\\.)*)"', text)
    if not rows:
        raise RcError(f"{path}: not an XPM file")
    try:
        w, h, ncolors, cpp = (int(x) for x in rows[0].split()[:4])
    except ValueError:
        raise RcError(f"{path}: bad XPM header")
    if ncolors > 17:
        raise RcError(f"{path}: {ncolors} colours; an icon has at most 16 and None")
    palette, index = [], {}
    for spec in rows[1:1 + ncolors]:
        key, rest = spec[:cpp], spec[cpp:].split()
        if "c" not in rest:
            raise RcError(f"{path}: colour {key!r} has no c value")
        val = rest[rest.index("c") + 1]
        if val.lower() == "none":
            index[key] = 0xFF
            continue
        if val.startswith("#") and len(val) == 7:
            rgb = int(val[1:], 16)
        elif val.lower() in NAMED_COLOURS:
            rgb = NAMED_COLOURS[val.lower()]
        else:
            raise RcError(f"{path}: colour {val!r} must be #RRGGBB or None")
        index[key] = len(palette)
        palette.append(rgb)
    if len(palette) > 16:
        raise RcError(f"{path}: more than 16 colours")
    pix_rows = rows[1 + ncolors:1 + ncolors + h]
    if len(pix_rows) != h:
        raise RcError(f"{path}: {len(pix_rows)} rows, the header says {h}")
    pixels = []
    for r in pix_rows:
        if len(r) != w * cpp:
            raise RcError(f"{path}: a row of {len(r) // cpp} pixels, the header says {w}")
        for k in range(w):
            key = r[k * cpp:(k + 1) * cpp]
            if key not in index:
                raise RcError(f"{path}: pixel {key!r} has no colour")
            pixels.append(index[key])
    return {"w": w, "h": h, "palette": palette, "pixels": pixels}


# ------------------------------------------------------------------- output
def c_bytes(b):
    out = []
    for x in b:
        if 0x20 <= x < 0x7F and chr(x) not in "\"\\?":
            out.append(chr(x))
        else:
            out.append("\\%03o" % x)
    return '"' + "".join(out) + '"'


def emit(p):
    L = ["/* Generated by the resource compiler: do not edit. */",
         "#include <win16/image.h>", ""]
    strings = sorted(p.strings.items())
    if strings:
        L.append("static const Win16String res_strings[] = {")
        for ident, text in strings:
            L.append(f"    {{{ident}, {len(text)}, {c_bytes(text)}}},")
        L.append("};")
    icons = sorted(p.icons.items())
    for ident, ic in icons:
        L.append(f"static const DWORD icon{ident}_palette[] = {{"
                 + ", ".join("0x%06X" % c for c in ic["palette"]) + (" 0" if not ic["palette"] else "") + "};")
        L.append(f"static const BYTE icon{ident}_pixels[] = {{")
        px = ic["pixels"]
        for k in range(0, len(px), ic["w"]):
            L.append("    " + ",".join(str(v) for v in px[k:k + ic["w"]]) + ",")
        L.append("};")
    if icons:
        L.append("static const Win16Icon res_icons[] = {")
        for ident, ic in icons:
            L.append(f"    {{{ident}, {ic['w']}, {ic['h']}, {len(ic['palette'])}, "
                     f"icon{ident}_palette, icon{ident}_pixels}},")
        L.append("};")
    dialogs = sorted(p.dialogs, key=lambda d: d["id"])
    for d in dialogs:
        L.append(f"static const Win16DlgItem dialog{d['id']}_items[] = {{")
        for it in d["items"]:
            L.append(f"    {{{it['id'] & 0xFFFF}, {c_bytes(it['cls'].encode())}, {c_bytes(it['text'])}, "
                     f"0x{it['style']:08X}, {it['x']}, {it['y']}, {it['cx']}, {it['cy']}}},")
        if not d["items"]:
            L.append("    {0, 0, 0, 0, 0, 0, 0, 0}")
        L.append("};")
    if dialogs:
        L.append("static const Win16Dialog res_dialogs[] = {")
        for d in dialogs:
            font = c_bytes(d["font"]) if d["font"] is not None else "NULL"
            L.append(f"    {{{d['id']}, 0x{d['style']:08X}, {d['x']}, {d['y']}, {d['cx']}, {d['cy']}, "
                     f"{c_bytes(d['caption'])}, {font}, {d['pointsize']}, {len(d['items'])}, "
                     f"dialog{d['id']}_items}},")
        L.append("};")
    for v in p.versions:
        L.append(f"static const Win16VersionString version{v['id']}_strings[] = {{")
        for k, val in v["strings"]:
            L.append(f"    {{{c_bytes(k)}, {c_bytes(val)}}},")
        if not v["strings"]:
            L.append("    {0, 0}")
        L.append("};")
    if p.versions:
        L.append("static const Win16Version res_versions[] = {")
        for v in p.versions:
            fv, pv = v["FILEVERSION"], v["PRODUCTVERSION"]
            L.append(f"    {{{v['id']}, 0x{(fv[0] << 16) | fv[1]:08X}, 0x{(fv[2] << 16) | fv[3]:08X}, "
                     f"0x{(pv[0] << 16) | pv[1]:08X}, 0x{(pv[2] << 16) | pv[3]:08X}, "
                     f"0x{v['FILEFLAGSMASK']:X}, 0x{v['FILEFLAGS']:X}, 0x{v['FILEOS']:X}, "
                     f"0x{v['FILETYPE']:X}, 0x{v['FILESUBTYPE']:X}, {c_bytes(v['block'])}, "
                     f"{len(v['strings'])}, version{v['id']}_strings, 0x{v['language']:X}, {v['codepage']}}},")
        L.append("};")
    L += ["",
          "const Win16Resources win16_resources = {",
          f"    {len(strings)}, {'res_strings' if strings else 'NULL'},",
          f"    {len(icons)}, {'res_icons' if icons else 'NULL'},",
          f"    {len(dialogs)}, {'res_dialogs' if dialogs else 'NULL'},",
          f"    {len(p.versions)}, {'res_versions' if p.versions else 'NULL'},",
          "};", ""]
    return "\n".join(L)


def compile_rc(path, include_dirs):
    deps = [path]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    symbols = Symbols()
    body = preprocess(text, path, include_dirs, symbols, deps)
    toks = tokenize(body, path)
    p = Parser(toks, symbols, path, os.path.dirname(path), deps)
    p.parse()
    return emit(p), deps


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("rcfile")
    ap.add_argument("--include", action="append", default=[])
    ap.add_argument("--out", required=True)
    ap.add_argument("--depfile")
    a = ap.parse_args(argv)
    try:
        out, deps = compile_rc(os.path.abspath(a.rcfile), a.include)
    except (RcError, OSError, UnicodeError) as e:
        print(f"rc: {e}", file=sys.stderr)
        return 1
    with open(a.out, "w", encoding="utf-8") as f:
        f.write(out)
    if a.depfile:
        with open(a.depfile, "w", encoding="utf-8") as f:
            f.write(os.path.abspath(a.out) + ": " + " ".join(d.replace(" ", "\\ ") for d in deps) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
