// The module's wide steps (sixteen and 64 bytes at a time) against the
// byte-by-byte runs they stand in for: on texts drawn from every shape the
// runs know (Shift-JIS, EUC and JIS lines, escapes, the escape-less shift,
// single shifts, undecided leads, broken pairs, line ends of each kind,
// the text's end at any byte), long enough to cross the blocks the wide
// steps take, the results must be the same bytes.
#include "nkf_test_util.h"

#include <random>

extern "C" HGLOBAL WINAPI NkfConvertPlain(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode);

namespace nkftest {
namespace {

class Wide : public Session {};

// A text of lines, each mostly of one code, with now and then a byte of
// another or none.
std::string DrawText(std::mt19937 &rng) {
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    auto range = [&](int lo, int hi) { return (char)(lo + pick(hi - lo + 1)); };
    std::string s;
    int lines = 1 + pick(12);
    for (int l = 0; l < lines; ++l) {
        int kind = pick(6);
        int n = pick(3) == 0 ? pick(8) : pick(120);
        bool kanji = false;
        for (int i = 0; i < n; ++i) {
            int r = pick(100);
            if (r < 20) {
                s += (char)(" aZ09.,-$(J!~\t"[pick(14)]);
            } else if (r < 24) {
                static const char *const esc[] = {"\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "\x1B(I",
                                                  "\x1B(x", "\x1B$",  "$B",     "(J"};
                s += esc[pick(9)];
            } else if (r < 27) {
                s += (char)pick(256);  // anything, NUL included
            } else if (kind == 0) {    // Shift-JIS
                if (pick(8) == 0) {
                    s += range(0xA1, 0xDF);
                } else {
                    s += pick(4) ? range(0x81, 0x9F) : range(0xE0, 0xFC);
                    s += pick(3) ? range(0x80, 0xFC) : range(0x40, 0x7E);
                }
            } else if (kind == 1) {  // EUC
                int t = pick(20);
                if (t == 0) s += "\x8E";
                if (t == 1) s += "\x8F";
                s += t > 10 ? range(0xB0, 0xDF) : range(0xA1, 0xFE);
                s += range(0xA1, 0xFE);
            } else if (kind == 2) {  // JIS
                if (!kanji || pick(10) == 0) {
                    s += kanji ? "\x1B(B" : "\x1B$B";
                    kanji = !kanji;
                }
                if (kanji) {
                    s += range(0x21, 0x7E);
                    s += range(0x21, 0x7E);
                } else {
                    s += range(0x20, 0x7E);
                }
            } else if (kind == 3) {  // leads both codes allow
                s += range(0xE0, 0xFC);
                s += range(0xA1, 0xFC);
            } else if (kind == 4) {
                s += range(0x20, 0x7E);
            } else {
                s += (char)(0x80 + pick(128));
            }
        }
        static const char *const ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n"};
        s += ends[pick(5)];
    }
    return s;
}

// The block's bytes as they are: the text ends at its first NUL, or at the
// block's end when it holds none.
std::string ConvertPlain(const std::string &bytes) {
    HGLOBAL hOut = NkfConvertPlain(nullptr, MakeBlock(bytes), MODE_CLIPBOARD);
    std::string s = BlockBytes(hOut);
    GlobalFree(hOut);
    return s.substr(0, s.find('\0'));
}

// The text's end anywhere: at a NUL put in anywhere, or at the block's end.
std::string EndAnywhere(std::string text, std::mt19937 &rng) {
    if (rng() % 2) return WithNulAnywhere(text, rng);
    for (char &c : text)
        if (c == 0) c = ' ';
    return text;
}

TEST_F(Wide, AgreesWithTheBytewiseRuns) {
    std::mt19937 rng(25), cut(26);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        int parts = 1 + (int)(rng() % 6);
        for (int k = 0; k < parts; ++k) text += DrawText(rng);
        for (const std::string &bytes : {text + '\0', EndAnywhere(text, cut)}) {
            std::string want = ConvertPlain(bytes);
            std::string got = ConvertBlock(MakeBlock(bytes));
            ASSERT_EQ(Hex(got), Hex(want)) << "text " << i << ": " << Hex(bytes);
        }
    }
}

}  // namespace
}  // namespace nkftest
