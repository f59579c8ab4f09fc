// veknkf's CONVERT on any bytes: the result is a terminated text at most
// twice the input's (a lone lead becomes a geta mark); every CR and every LF
// of the input comes out, and no other; plain ASCII comes out as it went in;
// and so does a Shift-JIS text, whether the input happens to be one or is
// the one made from the input's bytes. Two texts made from the input's bytes
// check the line check: one that is Shift-JIS in every line and cannot be
// read as EUC in any comes out as it went in, and one that is EUC in every
// line and cannot be read as Shift-JIS in any comes out as iconv converts
// it (with a geta mark for each JIS X 0212 character code page 932 lacks).
// And whatever the bytes, the module's wide steps give what its
// byte-by-byte runs give.
#include <iconv.h>

#include <cstring>

#include "convert_fuzz.h"

using namespace fuzz;

// The module's conversion without its wide steps, built in (tests/nkf).
extern "C" HGLOBAL WINAPI NkfConvertPlain(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode);

namespace {

size_t CountOf(const std::string &s, char c) {
    size_t n = 0;
    for (char b : s) n += b == c;
    return n;
}

size_t CountCrLf(const std::string &s) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == '\r' && s[i + 1] == '\n';
    return n;
}

// The lines of a text, split at every CR and LF (a CR LF gives an empty
// line between its two bytes).
std::vector<std::string> Lines(const std::string &s) {
    std::vector<std::string> lines(1);
    for (char c : s) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// No byte above 0x7F, no ESC, and no line where a bare "$B" is closed by a
// "(J" later on that line (which asks for kanji).
bool PlainAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == 0x1B) return false;
    for (const std::string &line : Lines(s)) {
        size_t b = line.find("$B");
        if (b != std::string::npos && line.find("(J", b + 2) != std::string::npos) return false;
    }
    return true;
}

bool SjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool SjisTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool EucByte(unsigned char c) { return c >= 0xA1 && c <= 0xFE; }

// Whether a line reads as whole EUC characters, or as whole Shift-JIS ones;
// a last character cut short by the line's end counts as read.
bool ReadsAsEuc(const std::string &line) {
    for (size_t i = 0; i < line.size();) {
        unsigned char c = line[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = c == 0x8F ? 3 : 2;
        if (c != 0x8E && c != 0x8F && !EucByte(c)) return false;
        for (size_t k = 1; k < n && i + k < line.size(); ++k) {
            unsigned char t = line[i + k];
            if (c == 0x8E ? !(t >= 0xA1 && t <= 0xDF) : !EucByte(t)) return false;
        }
        i += n;
    }
    return true;
}

bool ReadsAsSjis(const std::string &line) {
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = line[i];
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
        if (!SjisLead(c) || (i + 1 < line.size() && !SjisTrail((unsigned char)line[i + 1]))) return false;
        ++i;
    }
    return true;
}

// Every line that is not empty opens with a lead 0x81-0x9F, and holds only
// whole code page 932 characters: ASCII and controls but ESC, half-width
// katakana, and pairs. A line that opens with 0x8F and reads as EUC is
// EUC's (SS3), so it is not one.
bool ShiftJisText(const std::string &s) {
    for (const std::string &line : Lines(s)) {
        if (line.empty()) continue;
        if ((unsigned char)line[0] < 0x81 || (unsigned char)line[0] > 0x9F) return false;
        if ((unsigned char)line[0] == 0x8F && ReadsAsEuc(line)) return false;
        for (size_t i = 0; i < line.size(); ++i) {
            unsigned char c = line[i];
            if (c == 0x1B) return false;
            if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
            if (!SjisLead(c) || i + 1 >= line.size() || !SjisTrail((unsigned char)line[i + 1])) return false;
            ++i;
        }
    }
    return true;
}

// A Shift-JIS text drawn from any bytes: each byte picks a character, and
// every line opens with a pair whose lead is 0x81-0x9F.
std::string MakeShiftJis(const std::string &bytes) {
    std::string s;
    bool lineStart = true;
    auto pair = [&](unsigned char lead, unsigned char trail) {
        s += (char)lead;
        s += (char)trail;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = bytes[i], n = i + 1 < bytes.size() ? bytes[i + 1] : 0x5A;
        unsigned char trail = (unsigned char)(0x40 + n % 0xBC);
        if (trail >= 0x7F) ++trail;  // 0x40-0x7E, 0x80-0xFC
        if (lineStart) {
            unsigned char lead = (unsigned char)(0x81 + b % 0x1F);
            pair(lead == 0x8F ? 0x90 : lead, trail);  // 0x8F may open EUC's SS3
            lineStart = false;
            continue;
        }
        switch (b % 8) {
        case 0: s += (char)(0x20 + n % 0x5F); break;                   // ASCII, '$' and '(' too
        case 1: s += (char)(0xA1 + n % 0x3F); break;                   // half-width katakana
        case 2: pair((unsigned char)(0x81 + b % 0x1F), trail); break;  // 0x81-0x9F
        case 3: pair((unsigned char)(0xE0 + b % 0x1D), trail); break;  // 0xE0-0xFC
        case 4: pair((unsigned char)(0xF0 + b % 0x0D), trail); break;  // user-defined, IBM
        case 5: s += "$B"; break;                                      // "$B" and "(J" are text
        case 6: s += b & 0x10 ? "(J" : "\t"; break;
        default: s += b & 0x10 ? "\r\n" : (b & 0x20 ? "\n" : "\r"); lineStart = true;
        }
    }
    return s;
}

// Lines of Shift-JIS characters drawn from the bytes, none with ESC or '$'
// (no escape), each with a byte EUC never uses (0x80-0xA0 but its single
// shifts): Shift-JIS in every line and EUC in none.
std::string MakeShiftJisNotEuc(const std::string &bytes) {
    std::string s, line;
    auto endLine = [&](const char *eol) {
        if (ReadsAsEuc(line)) line += "\x83\x56";
        s += line + eol;
        line.clear();
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned char b = bytes[i], n = bytes[i + 1];
        unsigned char trail = (unsigned char)(0x40 + n % 0xBC);
        if (trail >= 0x7F) ++trail;
        switch (b % 6) {
        case 0: line += (char)(n % 0x5F == 4 ? 'x' : 0x20 + n % 0x5F); break;  // ASCII but '$'
        case 1: line += (char)(0xA1 + n % 0x3F); break;                        // katakana
        case 2:
        case 3:
            line += (char)(b < 0x80 ? 0x81 + b % 0x1F : 0xE0 + b % 0x1D);
            line += (char)trail;
            break;
        case 4: line += b & 0x10 ? "\x83\x41" : "\xE0\xA1"; break;
        default: endLine(b & 0x10 ? "\r\n" : "\n");
        }
    }
    endLine("");
    return s;
}

// Lines of EUC characters drawn from the bytes (JIS X 0208 kana and kanji,
// half-width katakana, some JIS X 0212 ones, ASCII but ESC and '$'), each
// with a character that Shift-JIS cannot read (a pair whose trail is 0xFD or
// 0xFE): EUC in every line and Shift-JIS in none.
std::string MakeEucNotSjis(const std::string &bytes) {
    static const char *const x0212[] = {"\x8F\xA2\xB7", "\x8F\xA2\xED", "\x8F\xAB\xA9",
                                        "\x8F\xB0\xA9", "\x8F\xA9\xCE", "\x8F\xED\xE3"};
    std::string s, line;
    auto endLine = [&](const char *eol) {
        if (ReadsAsSjis(line)) line += "\xB0\xFE";
        s += line + eol;
        line.clear();
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned char b = bytes[i], n = bytes[i + 1];
        switch (b % 7) {
        case 0: line += (char)(n % 0x5F == 4 ? 'x' : 0x20 + n % 0x5F); break;
        case 1: line += std::string("\xA4") + (char)(0xA1 + n % 0x53); break;  // hiragana
        case 2:
        case 3:
            line += (char)(0xB0 + b % 0x1F);  // kanji of level 1, rows 16-46
            line += (char)(0xA1 + n % 0x5E);
            break;
        case 4: line += std::string("\x8E") + (char)(0xA1 + n % 0x3F); break;
        case 5: line += x0212[n % 6]; break;
        default: endLine(b & 0x10 ? "\r\n" : "\n");
        }
    }
    endLine("");
    return s;
}

// iconv's code page 932 of an EUC text, JIS X 0212 characters that it lacks
// first made geta marks.
std::string IconvEuc(const std::string &euc) {
    static iconv_t cd = iconv_open("CP932", "EUC-JP");
    std::string in, out;
    for (size_t i = 0; i < euc.size(); ++i) {
        if ((unsigned char)euc[i] == 0x8F && i + 2 < euc.size()) {
            std::string one = euc.substr(i, 3);
            char buf[8], *src = &one[0], *dst = buf;
            size_t left = 3, room = sizeof buf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            in += iconv(cd, &src, &left, &dst, &room) == (size_t)-1 ? std::string("\xA2\xAE") : one;
            i += 2;
        } else {
            in += euc[i];
        }
    }
    out.resize(in.size() * 2 + 8);
    char *src = &in[0], *dst = &out[0];
    size_t left = in.size(), room = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    FUZZ_CHECK(iconv(cd, &src, &left, &dst, &room) != (size_t)-1, "iconv refused " + Show(in));
    out.resize(dst - &out[0]);
    return out;
}

std::string ConvertText(Module &m, const std::string &text) {
    HGLOBAL hOut = m.pfnConvert(&m.info, MakeBlock(text, true), MODE_CLIPBOARD);
    FUZZ_CHECK(hOut != 0, Show(text));
    std::string out = TextOf(hOut);
    GlobalFree(hOut);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Module &m = LoadModule("veknkf.dll");
    Input in(data, size);
    size_t live = Live();
    Call c = DrawCall(in);
    // The block as it is given, for the conversion without the wide steps.
    std::string block(GlobalSize(c.hIn), '\0');
    if (!block.empty()) {
        memcpy(&block[0], GlobalLock(c.hIn), block.size());
        GlobalUnlock(c.hIn);
    }
    bool givenBack;
    HGLOBAL hOut = Invoke(m, c, &givenBack);
    if (givenBack) {
        GlobalFree(hOut);
        FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
        return 0;
    }
    std::string out;
    if (hOut) {
        bool terminated;
        out = TextOf(hOut, &terminated);
        FUZZ_CHECK(terminated, Show(c.text) + " -> " + Show(out));
        FUZZ_CHECK(GlobalSize(hOut) <= 2 * c.text.size() + 1,
                   Show(c.text) + " -> block of " + std::to_string(GlobalSize(hOut)));
        GlobalFree(hOut);
    }
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    // Line ends: each CR and each LF comes out, none is made; so no CR LF is
    // lost (a dropped byte between a CR and an LF may join them into one).
    FUZZ_CHECK(CountOf(out, '\r') == CountOf(c.text, '\r') && CountOf(out, '\n') == CountOf(c.text, '\n'),
               Show(c.text) + " -> " + Show(out));
    FUZZ_CHECK(CountCrLf(out) >= CountCrLf(c.text), Show(c.text) + " -> " + Show(out));
    // The same bytes as the conversion without its wide steps (which
    // writes over its input only from 256 MB on, where the module here
    // does at every size).
    if (c.faults.failNth == 0) {
        HGLOBAL hPlain = NkfConvertPlain(&m.info, MakeBlock(block, false), c.mode);
        std::string plain = TextOf(hPlain);
        GlobalFree(hPlain);
        FUZZ_CHECK(out == plain, Show(c.text) + " -> " + Show(out) + ", without the wide steps " + Show(plain));
    }
    if (PlainAscii(c.text) && !c.text.empty()) FUZZ_CHECK(out == c.text, Show(c.text) + " -> " + Show(out));
    if (ShiftJisText(c.text) && !c.text.empty()) FUZZ_CHECK(out == c.text, Show(c.text) + " -> " + Show(out));

    std::string sjis = MakeShiftJis(c.text);
    FUZZ_CHECK(ShiftJisText(sjis), Show(sjis));
    std::string back = ConvertText(m, sjis);
    FUZZ_CHECK(back == sjis, Show(sjis) + " -> " + Show(back));

    std::string sjisOnly = MakeShiftJisNotEuc(c.text);
    back = ConvertText(m, sjisOnly);
    FUZZ_CHECK(back == sjisOnly, Show(sjisOnly) + " -> " + Show(back));
    std::string eucOnly = MakeEucNotSjis(c.text);
    back = ConvertText(m, eucOnly);
    std::string want = IconvEuc(eucOnly);
    FUZZ_CHECK(back == want, Show(eucOnly) + " -> " + Show(back) + ", iconv: " + Show(want));
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return 0;
}
