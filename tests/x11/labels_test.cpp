// The texts the X11 backend shows and reads, without a display: labels in
// FLTK's form, a dialog's view made ready for display, and the file names
// of a drop.
#include "x11/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win16::ControlView;
using win16::DialogView;
using win16::x11::DroppedFiles;
using win16::x11::MenuLabel;
using win16::x11::ShownDialog;
using win16::x11::WidgetLabel;

namespace {

TEST(X11Labels, AccessKeysLineBreaksAndSymbols) {
    struct Case {
        const char *what, *cp932;
        std::string menu, widget;
    } const cases[] = {
        {"plain", "Sort", "Sort", "Sort"},
        {"ampersand kept", "&About...", "&About...", "&About..."},
        {"key group after the text",
         "Enable\x1E"
         "E\x1F\xB4",
         "Enable(&E)", "Enable(&E)"},
        {"key group in parentheses",
         "Enable(\x1E"
         "E\x1F\xB4)",
         "Enable(&E)", "Enable(&E)"},
        {"key group without its kana, at the end",
         "Go\x1E"
         "G",
         "Go(&G)", "Go(&G)"},
        {"lone 0x1E at the end", "Go\x1E", "Go\x1E", "Go\x1E"},
        {"tab before the key name", "Close\tAlt+F4", "Close    Alt+F4", "Close    Alt+F4"},
        {"at sign", "a@b", "a@@b", "a@@b"},
        {"half-width kana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2"},
        {"double-byte", "\x88\xDA\x93\xAE", "\xE7\xA7\xBB\xE5\x8B\x95", "\xE7\xA7\xBB\xE5\x8B\x95"},
        {"CR LF", "one\r\ntwo", "one\r\ntwo", "one\ntwo"},
        {"CR alone", "one\rtwo", "one\rtwo", "one\ntwo"},
        {"CR at the end", "one\r", "one\r", "one\n"},
        {"LF alone", "one\ntwo", "one\ntwo", "one\ntwo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MenuLabel(c.cp932), c.menu);
        EXPECT_EQ(WidgetLabel(c.cp932), c.widget);
    }
}

TEST(X11Labels, DroppedFileNames) {
    struct Case {
        const char *what, *list;
        std::vector<std::string> names;
    } const cases[] = {
        {"file URIs in order", "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", {"/tmp/a.txt", "/tmp/b.txt"}},
        {"percent-decoded", "file:///tmp/a%20b%E6%97%A5.txt", {"/tmp/a b\xE6\x97\xA5.txt"}},
        {"localhost", "file://localhost/x", {"/x"}},
        {"another host", "file://elsewhere.example/x", {}},
        {"no path", "file://localhost", {}},
        {"raw paths, LF ends", "/one\n/two", {"/one", "/two"}},
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///a\r\n", {"/a"}},
        {"other schemes", "http://example/x\nsmb://host/share\nrelative/path", {}},
        {"broken escape", "file:///a%2\nfile:///b%zz\nfile:///c", {"/c"}},
        {"NUL escape", "file:///a%00b", {}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DroppedFiles(c.list), c.names);
    }
}

// Texts turn to UTF-8; an edit field's selection follows into the bytes of
// the text shown; what does not convert is shown as it is.
TEST(X11Labels, ADialogAsShown) {
    DialogView v;
    v.caption = "\x88\xDA\x93\xAE";
    ControlView edit;
    edit.kind = ControlView::Kind::Edit;
    edit.text =
        "\x82\xA0"
        "ab";  // a hiragana letter, then two ASCII ones
    edit.selStart = 2;
    edit.selEnd = 4;
    ControlView button;
    button.kind = ControlView::Kind::PushButton;
    button.text =
        "OK\x1E"
        "O\x1F\xB5";
    ControlView combo;
    combo.kind = ControlView::Kind::ComboBox;
    combo.items = {"\xB1", "plain"};
    ControlView odd;
    odd.kind = ControlView::Kind::Edit;
    odd.text = "\x85\x40x";  // no character of code page 932
    odd.selStart = 1;
    odd.selEnd = 9;
    v.controls = {edit, button, combo, odd};

    DialogView s = ShownDialog(v);
    EXPECT_EQ(s.caption, "\xE7\xA7\xBB\xE5\x8B\x95");
    EXPECT_EQ(s.controls[0].text,
              "\xE3\x81\x82"
              "ab");
    EXPECT_EQ(s.controls[0].selStart, 3u);
    EXPECT_EQ(s.controls[0].selEnd, 5u);
    EXPECT_EQ(s.controls[1].text, "OK(&O)");
    EXPECT_EQ(s.controls[2].items, (std::vector<std::string>{"\xEF\xBD\xB1", "plain"}));
    EXPECT_EQ(s.controls[3].text, "\x85\x40x");
    EXPECT_EQ(s.controls[3].selStart, 1u);
    EXPECT_EQ(s.controls[3].selEnd, 3u);
}

}  // namespace
