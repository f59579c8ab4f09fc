"""The resource compiler and the .def tool: what the binaries' resources and
export tables are made of."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.environ.get("VEK_TOOLS", os.path.join(os.path.dirname(__file__), "../../tools/rc")))
INCLUDE = os.environ.get("VEK_INCLUDE", os.path.join(os.path.dirname(__file__), "../../platform/include"))

import deffile  # noqa: E402
import rc  # noqa: E402


def compile_text(text, files=None):
    with tempfile.TemporaryDirectory() as d:
        for name, body in (files or {}).items():
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(body)
        path = os.path.join(d, "t.rc")
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        sym = rc.Symbols()
        deps = []
        body = rc.preprocess(open(path, encoding="utf-8").read(), path, [INCLUDE], sym, deps)
        p = rc.Parser(rc.tokenize(body, path), sym, path, d, deps)
        p.parse()
        return p


class ResourceCompiler(unittest.TestCase):
    def test_texts_become_code_page_932_with_access_key_bytes(self):
        p = compile_text('''
            STRINGTABLE
            BEGIN
                101, "設定(\\x1ES\\x1Fｾ)"
                301 "&Setting"
                302 "a\\tb""c\\0"
            END
        ''')
        self.assertEqual(p.strings[101], "設定".encode("cp932") + b"(\x1eS\x1f\xbe)")
        self.assertEqual(p.strings[301], b"&Setting")
        self.assertEqual(p.strings[302], b'a\tb"c\x00')

    def test_dialog_styles_and_shorthand_defaults(self):
        p = compile_text('''
            #include <windows.h>
            #define IDC_X 104
            101 DIALOG 24, 20, 210, 102
            STYLE WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
            CAPTION "about"
            BEGIN
                CONTROL "&Drag&&Drop", 103, "BUTTON", 0x50010002, 111, 69, 93, 12
                DEFPUSHBUTTON "OK", IDOK, 174, 6, 32, 15
                CHECKBOX "&x", IDC_X, 1, 2, 3, 4, NOT WS_TABSTOP
                EDITTEXT 101, 72, 3, 33, 12
                LTEXT "k", 111, 8, 6, 60, 8
            END
        ''')
        d = p.dialogs[0]
        self.assertEqual((d["id"], d["style"], d["x"], d["y"], d["cx"], d["cy"]),
                         (101, 0x80C80080, 24, 20, 210, 102))
        items = [(i["id"], i["cls"], i["style"]) for i in d["items"]]
        self.assertEqual(items, [(103, "BUTTON", 0x50010002), (1, "BUTTON", 0x50010001),
                                 (104, "BUTTON", 0x50000002), (101, "EDIT", 0x50810000),
                                 (111, "STATIC", 0x50020000)])
        self.assertEqual(d["items"][0]["text"], b"&Drag&&Drop")

    def test_icon_palette_and_transparency(self):
        xpm = '/* XPM */\nstatic char *i[] = {"2 1 2 1", "  c None", ". c #102030", " ."};'
        p = compile_text('101 ICON "i.xpm"\n', {"i.xpm": xpm})
        ic = p.icons[101]
        self.assertEqual((ic["w"], ic["h"], ic["palette"], ic["pixels"]), (2, 1, [0x102030], [0xFF, 0]))

    def test_errors_name_the_place(self):
        cases = [
            ('STRINGTABLE BEGIN 1, "\\x1" END', "two hex digits"),
            ('STRINGTABLE BEGIN 1, "\u00e9\u0301" END', "code page 932"),
            ('1 DIALOG 0, 0, 1, 1 BEGIN BOGUS "x", 1, 1, 1, 1, 1 END', "unknown control"),
            ('1 ICON "missing.xpm"', "cannot read icon"),
            ('STRINGTABLE BEGIN 1, "a" 1, "b" END', "defined twice"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(rc.RcError, message):
                    compile_text(text)


class DefFile(unittest.TestCase):
    DEF = textwrap.dedent('''\
        LIBRARY VEKSORT
        DESCRIPTION 'sort filter'   ; the non-resident name
        EXETYPE WINDOWS
        HEAPSIZE 1024
        EXPORTS
            REGISTER @1
            WEP @7 RESIDENTNAME
            SETTINGDLGPROC @8
    ''')

    def test_exports_by_ordinal_and_version_script(self):
        info = deffile.parse_def(self.DEF, "t.def")
        self.assertEqual((info["name"], info["description"], info["heapsize"]),
                         ("VEKSORT", "sort filter", 1024))
        self.assertEqual(info["exports"], [("REGISTER", 1), ("WEP", 7), ("SETTINGDLGPROC", 8)])
        script = deffile.make_version_script("library", info)
        for name in ("win16_module", "LibMain", "REGISTER", "WEP", "SETTINGDLGPROC"):
            self.assertIn(f"    {name};", script)
        self.assertIn("local:\n    *;", script)
        image = deffile.make_image("library", "veksort", info, True)
        self.assertIn('{7, "WEP", (void (*)(void))WEP}', image)
        self.assertNotIn("extern void WEP", image)  # windows.h declares it

    def test_duplicate_ordinal_is_refused(self):
        with self.assertRaisesRegex(deffile.DefError, "ordinal is used twice"):
            deffile.parse_def("LIBRARY X\nEXPORTS\n A @1\n B @1\n", "t.def")


if __name__ == "__main__":
    unittest.main()
