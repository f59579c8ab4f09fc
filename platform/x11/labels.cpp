// What the X11 backend shows of the layer's texts, and what it reads from
// a drop, without FLTK: labels in UTF-8 with FLTK's access-key marks, a
// dialog's view made ready for display, the file names of an XDND drop.
#include "labels.h"

#include "codepage.h"

#include <unistd.h>

#include <algorithm>

namespace win16::x11 {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Shown(const std::string &cp932) {
    std::optional<std::string> u = Cp932ToUtf8(cp932);
    return u ? *u : cp932;
}

std::string MenuLabel(const std::string &cp932) {
    std::string s;
    for (size_t i = 0; i < cp932.size(); ++i) {
        unsigned char c = cp932[i];
        if (c == 0x1E && i + 1 < cp932.size()) {
            // 0x1E, letter, 0x1F, half-width kana: the letter is the key,
            // shown in parentheses unless the text has them already.
            bool inParens = !s.empty() && s.back() == '(' && i + 4 < cp932.size() && cp932[i + 4] == ')';
            s += inParens ? "&" : "(&";
            s += cp932[i + 1];
            if (!inParens) s += ')';
            i += 1;
            if (i + 1 < cp932.size() && static_cast<unsigned char>(cp932[i + 1]) == 0x1F) i += 2;
            continue;
        }
        if (c == '\t') {
            s += "    ";
            continue;
        }
        s += static_cast<char>(c);
    }
    std::optional<std::string> u = Cp932ToUtf8(s);
    // '@' starts a symbol in an FLTK label; doubled, it is the character.
    std::string out;
    for (char c : u ? *u : s) {
        if (c == '@') out += '@';
        out += c;
    }
    return out;
}

std::string WidgetLabel(const std::string &cp932) {
    // A control breaks its lines at CR LF (or a CR alone), FLTK at LF only.
    std::string lines;
    for (size_t i = 0; i < cp932.size(); ++i) {
        if (cp932[i] != '\r') {
            lines += cp932[i];
        } else if (i + 1 >= cp932.size() || cp932[i + 1] != '\n') {
            lines += '\n';
        }
    }
    return MenuLabel(lines);
}

std::vector<std::string> DroppedFiles(const std::string &list) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;  // comments are allowed in URI lists
        std::string path;
        if (line.rfind("file://", 0) == 0) {
            std::string rest = line.substr(7);
            // file://host/path: only our own host, named or not.
            size_t slash = rest.find('/');
            if (slash == std::string::npos) continue;
            std::string host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") {
                char me[256] = {};
                if (gethostname(me, sizeof me - 1) != 0 || host != me) continue;
            }
            rest = rest.substr(slash);
            bool ok = true;
            for (size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == '%') {
                    int hi = i + 2 < rest.size() ? Hex(rest[i + 1]) : -1;
                    int lo = i + 2 < rest.size() ? Hex(rest[i + 2]) : -1;
                    if (hi < 0 || lo < 0) {
                        ok = false;
                        break;
                    }
                    char c = static_cast<char>(hi << 4 | lo);
                    if (c == 0) {
                        ok = false;
                        break;
                    }
                    path += c;
                    i += 2;
                } else {
                    path += rest[i];
                }
            }
            if (!ok) continue;
        } else if (line[0] == '/') {
            path = line;  // a raw path, as some sources send
        } else {
            continue;
        }
        names.push_back(path);
    }
    return names;
}

DialogView ShownDialog(DialogView v) {
    v.caption = Shown(v.caption);
    for (ControlView &c : v.controls) {
        if (c.kind == ControlView::Kind::Edit) {
            const std::string t = c.text;
            std::optional<std::string> u = Cp932ToUtf8(t);
            c.text = u ? *u : t;
            // The selection in bytes of the UTF-8 text shown.
            auto at = [&](size_t n) {
                n = std::min(n, t.size());
                std::optional<std::string> head = u ? Cp932ToUtf8(std::string_view(t).substr(0, n)) : std::nullopt;
                return head ? head->size() : n;
            };
            c.selStart = at(c.selStart);
            c.selEnd = at(c.selEnd);
        } else {
            c.text = WidgetLabel(c.text);
        }
        for (std::string &item : c.items) item = Shown(item);
    }
    return v;
}

}  // namespace win16::x11
