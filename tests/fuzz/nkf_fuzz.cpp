// veknkf's CONVERT on any bytes: the result is a terminated text no longer
// than the input's; every CR and every LF of the input comes out, and no
// other; plain ASCII comes out as it went in; and so does a Shift-JIS text,
// whether the input happens to be one or is the one made from the input's
// bytes.
#include <cstring>

#include "convert_fuzz.h"

using namespace fuzz;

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

// Every line that is not empty opens with a lead 0x81-0x9F, and holds only
// whole code page 932 characters: ASCII and controls but ESC, half-width
// katakana, and pairs.
bool ShiftJisText(const std::string &s) {
    for (const std::string &line : Lines(s)) {
        if (line.empty()) continue;
        if ((unsigned char)line[0] < 0x81 || (unsigned char)line[0] > 0x9F) return false;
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
            pair((unsigned char)(0x81 + b % 0x1F), trail);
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
        FUZZ_CHECK(GlobalSize(hOut) <= c.text.size() + 1,
                   Show(c.text) + " -> block of " + std::to_string(GlobalSize(hOut)));
        GlobalFree(hOut);
    }
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    // Line ends: each CR and each LF comes out, none is made; so no CR LF is
    // lost (a dropped byte between a CR and an LF may join them into one).
    FUZZ_CHECK(CountOf(out, '\r') == CountOf(c.text, '\r') && CountOf(out, '\n') == CountOf(c.text, '\n'),
               Show(c.text) + " -> " + Show(out));
    FUZZ_CHECK(CountCrLf(out) >= CountCrLf(c.text), Show(c.text) + " -> " + Show(out));
    if (PlainAscii(c.text) && !c.text.empty()) FUZZ_CHECK(out == c.text, Show(c.text) + " -> " + Show(out));
    if (ShiftJisText(c.text) && !c.text.empty()) FUZZ_CHECK(out == c.text, Show(c.text) + " -> " + Show(out));

    std::string sjis = MakeShiftJis(c.text);
    FUZZ_CHECK(ShiftJisText(sjis), Show(sjis));
    std::string back = ConvertText(m, sjis);
    FUZZ_CHECK(back == sjis, Show(sjis) + " -> " + Show(back));
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return 0;
}
