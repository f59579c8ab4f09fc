// CONVERT of the sort module: the order of the lines for each setting, the
// text's own bytes kept, and the text surviving every failure.
#include "sort_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace sorttest;

namespace {

struct Opt {
    short key = 0;
    bool number = false, reverse = false;
    bool space = true, tab = true, comma = false, zenSpace = false, zenComma = false, zenTab = false;
};

SORTSETTINGS Make(const Opt &o) {
    SORTSETTINGS s = {};
    s.Key = o.key;
    s.KeyIsNumber = o.number;
    s.Reverse = o.reverse;
    s.Space = o.space;
    s.Tab = o.tab;
    s.Comma = o.comma;
    s.ZenSpace = o.zenSpace;
    s.ZenComma = o.zenComma;
    s.ZenTab = o.zenTab;
    return s;
}

Opt Key(short k) {
    Opt o;
    o.key = k;
    return o;
}
Opt Rev() {
    Opt o;
    o.reverse = true;
    return o;
}
Opt Num(bool reverse = false) {
    Opt o;
    o.number = true;
    o.reverse = reverse;
    return o;
}
Opt NoDelims(short k) {
    Opt o;
    o.key = k;
    o.space = o.tab = false;
    return o;
}

struct Case {
    const char *what;
    Opt opt;
    std::string in, out;
};

class LineSort : public SortTest {
protected:
    // CONVERT of hIn, its nth allocation failing; whether it came to that one.
    HGLOBAL ConvertFailing(HGLOBAL hIn, long nth, bool *pfFired) {
        win16::AllocFaults f;
        f.failNth = nth;
        win16::SetAllocFaults(f);
        HGLOBAL hOut = Convert(hIn);
        *pfFired = win16::FaultsFired() > 0;
        win16::SetAllocFaults(win16::AllocFaults());
        return hOut;
    }
};

TEST_F(LineSort, OrdersLinesAsTheSettingsSay) {
    Opt zen = Key(1);
    zen.zenSpace = true;
    Opt zenOff = Key(1);
    Opt zenOnly = Key(1);
    zenOnly.space = zenOnly.tab = false;
    zenOnly.zenSpace = true;
    Opt commas = Key(1);
    commas.comma = true;
    Opt zenCommas = Key(1);
    zenCommas.zenComma = true;
    Opt zenTab = Key(1);
    zenTab.space = zenTab.tab = false;
    zenTab.zenTab = true;
    Opt spaceOnly = Key(1);
    spaceOnly.tab = false;
    const Case cases[] = {
        {"empty text", Opt(), "", ""},
        {"plain", Opt(), "b\r\na\r\n", "a\r\nb\r\n"},
        {"reverse", Rev(), "a\r\nb\r\n", "b\r\na\r\n"},
        {"second field", Key(1), "x 2\r\ny 1\r\n", "y 1\r\nx 2\r\n"},
        {"leading blanks and runs of blanks and tabs are one separator", Key(1), "  x   2\r\na\t \t1\r\n",
         "a\t \t1\r\n  x   2\r\n"},
        {"key beyond the fields takes the last field", Key(5), "z 2\r\na 3\r\nm 1\r\n", "m 1\r\nz 2\r\na 3\r\n"},
        {"the key runs to the line's end", Key(1), "k 2 z\r\nk 2 b\r\n", "k 2 b\r\nk 2 z\r\n"},
        {"a prefix sorts first", Opt(), "abc\r\nab\r\n", "ab\r\nabc\r\n"},
        {"a prefix sorts last reversed", Rev(), "ab\r\nabc\r\n", "abc\r\nab\r\n"},
        {"bytes are unsigned", Opt(), "\xB1\r\n\x82\xA0\r\na\r\nZ\r\n", "Z\r\na\r\n\x82\xA0\r\n\xB1\r\n"},
        {"trail bytes decide", Opt(), "\x82\xA0\x82\xA4\r\n\x82\xA0\x82\xA2\r\n",
         "\x82\xA0\x82\xA2\r\n\x82\xA0\x82\xA4\r\n"},
        // The pair 0x81 CR does not carry the comparison past the CR LF into
        // the lines that follow: the two keys are equal and keep their order.
        {"a lead byte before the CR LF: the key still ends with its line", Key(1), "p \x81\r\nz\r\nq \x81\r\na\r\n",
         "a\r\nz\r\np \x81\r\nq \x81\r\n"},
        {"case is not folded", Opt(), "b\r\nB\r\na\r\nA\r\n", "A\r\nB\r\na\r\nb\r\n"},
        {"numbers", Num(), "10\r\n9\r\n-1\r\n", "-1\r\n9\r\n10\r\n"},
        {"numbers reversed", Num(true), "-1\r\n10\r\n9\r\n", "10\r\n9\r\n-1\r\n"},
        {"no digits count as 0", Num(), "1\r\nx\r\n-1\r\n", "-1\r\nx\r\n1\r\n"},
        {"+5 and 5 are equal and keep their order", Num(), "+5\r\n5\r\n+5 a\r\n", "+5\r\n5\r\n+5 a\r\n"},
        {"equal numbers keep their order reversed too", Num(true), "5 b\r\n5 a\r\n6\r\n", "6\r\n5 b\r\n5 a\r\n"},
        {"number keys in a field",
         [] {
             Opt o = Num();
             o.key = 1;
             return o;
         }(),
         "a 10 x\r\nb 9\r\nc -2\r\n", "c -2\r\nb 9\r\na 10 x\r\n"},
        {"numbers beyond 32 bits", Num(), "3000000000\r\n-3000000000\r\n2147483648\r\n-2147483649\r\n",
         "-3000000000\r\n-2147483649\r\n2147483648\r\n3000000000\r\n"},
        {"numbers beyond 64 bits saturate", Num(),
         "99999999999999999999\r\n9223372036854775807\r\n9223372036854775806\r\n-99999999999999999999\r\n"
         "-9223372036854775808\r\n",
         "-99999999999999999999\r\n-9223372036854775808\r\n9223372036854775806\r\n99999999999999999999\r\n"
         "9223372036854775807\r\n"},
        {"number after white space and a sign; a second sign ends it", Num(), "\v+2x\r\n+-7\r\n \t-3\r\n",
         " \t-3\r\n+-7\r\n\v+2x\r\n"},
        {"full-width space separates", zen,
         "a\x81\x40"
         "2\r\nb\x81\x40"
         "1\r\n",
         "b\x81\x40"
         "1\r\na\x81\x40"
         "2\r\n"},
        {"full-width space is text when off", zenOff,
         "b\x81\x40"
         "1\r\na\x81\x40"
         "2\r\n",
         "a\x81\x40"
         "2\r\nb\x81\x40"
         "1\r\n"},
        // Walked byte by byte, the first line would split at its trail byte
        // 0x81 followed by 0x40 and key on "z" (below 0x80).
        {"full-width delimiters are found character by character", zenOnly, "\x88\x81\x40z\r\n\x88\x82\x81\x40\x80\r\n",
         "\x88\x82\x81\x40\x80\r\n\x88\x81\x40z\r\n"},
        {"a lead byte takes the blank after it", spaceOnly, "q 2\r\n\x88 z 1\r\n", "\x88 z 1\r\nq 2\r\n"},
        {"comma", commas, "x,2\r\ny,1\r\n", "y,1\r\nx,2\r\n"},
        {"full-width comma", zenCommas,
         "x\x81\x43"
         "2\r\ny\x81\x43"
         "1\r\n",
         "y\x81\x43"
         "1\r\nx\x81\x43"
         "2\r\n"},
        {"tab off", spaceOnly, "y\t1\r\nx\t2\r\n", "x\t2\r\ny\t1\r\n"},
        {"full-width tab selects no delimiter", zenTab,
         "b\x81\x40"
         "1\r\na\x81\x40"
         "2\r\n",
         "a\x81\x40"
         "2\r\nb\x81\x40"
         "1\r\n"},
        {"no delimiters: Key makes no difference", NoDelims(3), "b 1\r\na 2\r\n", "a 2\r\nb 1\r\n"},
        {"a line ending in blanks keys on its CR LF", Key(1), "a\r\nb \r\n", "b \r\na\r\n"},
        {"bare LF: one line", Opt(), "b\na\n", "b\na\n"},
        {"bare CR inside a line", Opt(), "b\r\na\rb\r\n", "a\rb\r\nb\r\n"},
        {"a bare CR where the other line ends: the key goes on", Opt(), "a\rb\r\na\r\n", "a\r\na\rb\r\n"},
        {"and reversed", Rev(), "a\r\na\rb\r\n", "a\rb\r\na\r\n"},
        // Keys that agree in their first eight or sixteen bytes, where the
        // first of them ends: the others still differ after that.
        {"a key ending after eight bytes among longer ones", Opt(), "abcdefg\r\nabcdefg\rB\r\nabcdefg\rA\r\n",
         "abcdefg\r\nabcdefg\rA\r\nabcdefg\rB\r\n"},
        {"the same reversed", Rev(), "abcdefg\r\nabcdefg\rA\r\nabcdefg\rB\r\n",
         "abcdefg\rB\r\nabcdefg\rA\r\nabcdefg\r\n"},
        {"a key ending after sixteen bytes among many longer ones", Opt(),
         [] {
             std::string s = "0123456789abcde\r\n";
             for (char c = 'z'; c > 'a'; --c) s += std::string("0123456789abcde\r") + c + "\r\n";
             return s;
         }(),
         [] {
             std::string s = "0123456789abcde\r\n";
             for (char c = 'b'; c <= 'z'; ++c) s += std::string("0123456789abcde\r") + c + "\r\n";
             return s;
         }()},
        {"CR LF alone", Opt(), "b\r\n\r\n", "\r\nb\r\n"},
        {"equal keys: all kept, in input order", Key(1), "b 1\r\na 1\r\nc 0\r\nd 1\r\n",
         "c 0\r\nb 1\r\na 1\r\nd 1\r\n"},
        {"equal keys reversed: input order",
         [] {
             Opt o = Rev();
             o.key = 1;
             return o;
         }(),
         "b 1\r\na 1\r\nc 2\r\n", "c 2\r\nb 1\r\na 1\r\n"},
        {"unterminated last line sorting last stays so", Opt(), "a\r\nb", "a\r\nb"},
        {"unterminated last line sorting first gets a CR LF", Opt(), "b\r\na", "a\r\nb\r\n"},
        {"unterminated last line sorts before its terminated twin", Key(1), "x a\r\ny a", "y a\r\nx a\r\n"},
        {"unterminated last line with an equal key comes after it", Key(1), "x 1\r\nz 2\r\ny 1\r",
         "x 1\r\ny 1\r\r\nz 2\r\n"},
        {"unterminated last line ending in blanks has an empty key", Key(1), "a\r\nb ", "b \r\na\r\n"},
        {"unterminated number line", Num(), "2\r\n1", "1\r\n2\r\n"},
        {"a single unterminated line", Opt(), "x", "x"},
    };
    for (const Case &c : cases) EXPECT_EQ(Sort(c.in, Make(c.opt)), c.out) << c.what;
    EXPECT_EQ(Beeps(), 0u);
}

// ---- a model of the order, on random texts ----

bool IsDelim(char c, const Opt &o) { return (c == ' ' && o.space) || (c == '\t' && o.tab) || (c == ',' && o.comma); }

struct ModelLine {
    std::string bytes;
    std::string key;  // the key, up to the CR of its CR LF, or with a NUL
    long long number;
};

std::vector<ModelLine> ModelLines(const std::string &text, const Opt &o) {
    std::vector<ModelLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t crlf = text.find("\r\n", pos);
        size_t end = crlf == std::string::npos ? text.size() : crlf + 2;
        ModelLine l;
        l.bytes = text.substr(pos, end - pos);
        size_t p = 0, n = l.bytes.size();
        for (int k = o.key; k > 0; --k) {
            while (p < n && IsDelim(l.bytes[p], o)) ++p;
            size_t q = p;
            while (q < n && !IsDelim(l.bytes[q], o)) ++q;
            if (q == n) break;
            p = q;
        }
        while (p < n && IsDelim(l.bytes[p], o)) ++p;
        bool terminated = crlf != std::string::npos;
        l.key = terminated ? l.bytes.substr(p, n - p - 1) : l.bytes.substr(p) + std::string(1, '\0');
        std::string rest = l.bytes.substr(p);
        l.number = strtoll(rest.c_str(), nullptr, 10);  // saturates as the module does
        lines.push_back(l);
        pos = end;
    }
    return lines;
}

std::string ModelSort(const std::string &text, const Opt &o) {
    std::vector<ModelLine> lines = ModelLines(text, o);
    std::stable_sort(lines.begin(), lines.end(), [&](const ModelLine &a, const ModelLine &b) {
        if (o.number) return o.reverse ? b.number < a.number : a.number < b.number;
        return o.reverse ? b.key < a.key : a.key < b.key;  // std::string compares bytes unsigned
    });
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &b = lines[i].bytes;
        out += b;
        bool terminated = b.size() >= 2 && b.compare(b.size() - 2, 2, "\r\n") == 0;
        if (i + 1 < lines.size() && !terminated) out += "\r\n";
    }
    return out;
}

// Lines of few letters, shared prefixes of many lengths, numbers, runs of
// separators, some very long lines and some bare CRs and LFs.
std::string RandomText(std::mt19937 &rng, size_t cbTarget, bool unterminated) {
    static const char *seps[] = {" ", "\t", "  ", " \t", ","};
    std::vector<std::string> prefixes = {""};
    for (int i = 0; i < 8; ++i) prefixes.push_back(std::string(1 + rng() % 40, (char)('a' + rng() % 3)));
    std::string text;
    while (text.size() < cbTarget) {
        std::string line;
        if (rng() % 4 == 0) line += seps[rng() % 5];
        line += prefixes[rng() % prefixes.size()];
        int fields = 1 + rng() % 4;
        for (int f = 0; f < fields; ++f) {
            if (f) line += seps[rng() % 5];
            switch (rng() % 5) {
            case 0: line += std::to_string((long long)(rng() % 2000) - 1000); break;
            case 1: line += std::string(1 + rng() % 3, (char)('x' + rng() % 3)); break;
            case 2: line += rng() % 50 == 0 ? "\r" : (rng() % 50 == 0 ? "\n" : "q"); break;
            default: line += (char)('a' + rng() % 4); break;
            }
        }
        if (rng() % 500 == 0) line += std::string(5000 + rng() % 70000, (char)('a' + rng() % 2));
        text += line + "\r\n";
    }
    if (unterminated) text += "ab c";
    return text;
}

TEST_F(LineSort, LargeRandomTextsSortAsTheModelSays) {
    std::mt19937 rng(4);
    Opt commas = Key(1);
    commas.comma = true;
    const Opt opts[] = {Opt(), Rev(), Key(1), Key(2), commas, NoDelims(1), Num(), Num(true), [] {
                            Opt o = Num();
                            o.key = 2;
                            return o;
                        }()};
    int n = 0;
    for (const Opt &o : opts) {
        // Over 64 KB, so lines straddle segment boundaries; every other text
        // ends without a CR LF.
        std::string text = RandomText(rng, 150000 + rng() % 100000, n++ % 2);
        std::string got = Sort(text, Make(o));
        std::string want = ModelSort(text, o);
        ASSERT_EQ(got.size(), want.size()) << "setting " << n;
        EXPECT_TRUE(got == want) << "setting " << n << ": first difference at "
                                 << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
    }
    EXPECT_EQ(Beeps(), 0u);
}

// Tens of thousands of keys that share their first two bytes and differ
// after them, so that their part is dealt out again on its own; keys of one
// and two bytes, and with a bare CR, beside them; keys that start past
// fields of every length, near the line's start and far from it.
TEST_F(LineSort, ManyKeysOfOnePairAndKeysFarIntoTheirLines) {
    std::mt19937 rng(31);
    std::string text;
    for (int i = 0; i < 60000; ++i) {
        std::string line(rng() % 41, 'a');
        for (char &c : line) c = "abc"[rng() % 3];
        line += rng() % 8 ? " " : "\t ";
        switch (rng() % 10) {
        case 0: line += "a"; break;
        case 1: line += "ab"; break;
        case 2: line += "ab\r" + std::to_string(rng() % 10); break;
        default:
            line += "ab";
            for (int k = (int)(rng() % 13); k > 0; --k) line += "abc z"[rng() % 5];
        }
        text += line + "\r\n";
        // Once, keys with a byte of their own after "ab", and keys that are
        // a CR alone or a bare CR and a byte below LF.
        if (i == 30000) text += "cc abQ\r\nb abR tail\r\nabS\r\nz \r\nz \r\x05q\r\n\r\x05\r\n";
    }
    Opt rev1 = Key(1);
    rev1.reverse = true;
    const Opt opts[] = {Key(1), rev1, Opt(), NoDelims(0)};
    for (const std::string &t : {text, text + "ab"}) {
        for (const Opt &o : opts) {
            std::string got = Sort(t, Make(o)), want = ModelSort(t, o);
            ASSERT_EQ(got.size(), want.size()) << "setting " << (&o - opts);
            EXPECT_TRUE(got == want) << "setting " << (&o - opts) << ": first difference at "
                                     << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
        }
    }
    EXPECT_EQ(Beeps(), 0u);
}

// Number keys take their own road: 8-byte items while every number fits in
// 32 bits, 12-byte ones when one does not, and the result written into the
// sort's working copy when it has room for it (short lines). Each width,
// with short and long lines, ascending and descending, a last line without
// CR LF among them, against the model.
TEST_F(LineSort, NumberKeysOfEveryWidthAndLineLength) {
    std::mt19937 rng(21);
    struct Shape {
        const char *what;
        long long range;   // numbers in [-range, range]
        size_t cbPadding;  // bytes after the number
    };
    const Shape shapes[] = {
        {"32 bits, short lines", 1000, 0},
        {"32 bits, long lines", 2000000000, 40},
        {"64 bits, short lines", 9000000000000000000LL, 0},
        {"64 bits, long lines", 9000000000000000000LL, 40},
        {"beyond 64 bits", 0, 0},
    };
    for (const Shape &shape : shapes) {
        for (bool reverse : {false, true}) {
            for (bool unterminated : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << shape.what << (reverse ? ", reverse" : "") << (unterminated ? ", unterminated" : ""));
                std::string text;
                for (int i = 0; i < 5000; ++i) {
                    long long v = shape.range ? (long long)(rng() % 2001) - 1000 : 0;
                    if (shape.range > 1000)
                        v = (long long)(((unsigned long long)rng() << 32 | rng()) % (unsigned long long)shape.range) *
                            (rng() % 2 ? 1 : -1);
                    std::string number = shape.range ? std::to_string(v)
                                                     : "9999999999999999999999" + std::to_string(rng() % 10);
                    text += number + std::string(shape.cbPadding, (char)('a' + rng() % 3));
                    if (!unterminated || i < 4999) text += "\r\n";
                }
                std::string got = Sort(text, Make(Num(reverse)));
                EXPECT_TRUE(got == ModelSort(text, Num(reverse)));
            }
        }
    }
    EXPECT_EQ(Beeps(), 0u);
}

// A column of plain integers is sorted as bare keys and written again
// from them. Every width of number, 0 and the 32-bit ends, ascending and
// descending, on any key field (such a line has one field), with a last
// line without CR LF that comes out last, in the middle, or equal to the
// greatest; and texts that are plain but for one line, which go the
// general way: the model says what each must give.
TEST_F(LineSort, ColumnsOfPlainIntegers) {
    std::mt19937 rng(41);
    auto column = [&](size_t count, long long range) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < count; ++i) {
            int digits = 1 + (int)(rng() % 10);
            long long v = (long long)(((unsigned long long)rng() << 32 | rng()) % 10000000000ULL);
            for (int d = digits; d < 10; ++d) v /= 10;
            if (range) v %= range;
            if (rng() % 4 == 0) v = -v;
            if (v > 2147483647LL) v = 2147483647LL;
            if (v < -2147483648LL) v = -2147483648LL;
            lines.push_back(std::to_string(v));
        }
        return lines;
    };
    auto join = [](const std::vector<std::string> &lines, bool unterminated) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i)
            text += lines[i] + (unterminated && i + 1 == lines.size() ? "" : "\r\n");
        return text;
    };
    struct Shape {
        const char *what;
        std::vector<std::string> lines;
    };
    std::vector<std::string> wide = column(20000, 0), narrow = column(20000, 2000), digits = column(300, 10);
    std::vector<std::string> ends = {"2147483647", "-2147483648", "0",          "-1",         "1",
                                     "9",          "10",          "-10",        "99999999",   "100000000",
                                     "-100000000", "999999999",   "1000000000", "-2147483647"};
    std::vector<std::string> last = wide, equal = narrow, middle = narrow;
    last.push_back("2147483647");
    equal.push_back(*std::max_element(equal.begin(), equal.end(), [](const std::string &a, const std::string &b) {
        return std::stoll(a) < std::stoll(b);
    }));
    middle.push_back("0");
    std::vector<Shape> shapes = {{"wide", wide},        {"narrow", narrow},      {"one digit", digits},
                                 {"the ends", ends},    {"greatest last", last}, {"equal to the greatest", equal},
                                 {"zero last", middle}, {"one line", {"-5"}}};
    // One line of another form among plain ones: each goes the general way.
    for (const char *odd : {"007", "+5", " 5", "5 ", "-0", "-", "", "2147483648", "-2147483649", "12345678901", "5\r",
                            "1x", "\x82\xa0"}) {
        std::vector<std::string> lines = narrow;
        lines.insert(lines.begin() + (long)(rng() % lines.size()), odd);
        shapes.push_back({odd, lines});
    }
    for (const Shape &shape : shapes) {
        for (bool unterminated : {false, true}) {
            for (Opt o : {Num(), Num(true), [] {
                              Opt k = Num();
                              k.key = 3;
                              return k;
                          }()}) {
                SCOPED_TRACE(testing::Message() << "\"" << shape.what << "\"" << (unterminated ? ", unterminated" : "")
                                                << (o.reverse ? ", reverse" : "") << ", key " << o.key);
                std::string text = join(shape.lines, unterminated);
                std::string got = Sort(text, Make(o));
                EXPECT_TRUE(got == ModelSort(text, o))
                    << "first difference at "
                    << std::mismatch(got.begin(), got.end(), ModelSort(text, o).begin()).first - got.begin();
            }
        }
    }
    // The text ends at a NUL, or with a block that holds none.
    UseSettings(Make(Num()));
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 9);
    memcpy(GlobalLock(h), "3\r\n-1\r\n20", 9);
    GlobalUnlock(h);
    HGLOBAL hOut = Convert(h);
    EXPECT_EQ(TextOf(hOut), "-1\r\n3\r\n20");
    GlobalFree(hOut);
    EXPECT_EQ(Sort(std::string("3\r\n-1\r\n2\0"
                               "1\r\n",
                               11),
                   Make(Num())),
              "-1\r\n2\r\n3\r\n");
    EXPECT_EQ(Beeps(), 0u);
}

// Without memory for its block, a column of integers is sorted the general
// way; where that runs out too, it comes back as it was, heard, and
// nothing is left behind.
TEST_F(LineSort, ColumnOfIntegersSurvivesEveryFailure) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += std::to_string((i * 7919) % 100003 - 50000) + "\r\n";
    UseSettings(Make(Num()));
    std::string want = ModelSort(text, Num());
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        HGLOBAL hIn = MakeText(text);
        size_t beeps = Beeps();
        bool fired;
        HGLOBAL hOut = ConvertFailing(hIn, nth, &fired);
        if (hOut == hIn) {
            EXPECT_TRUE(fired);
            EXPECT_TRUE(TextOf(hOut) == text);
            EXPECT_GE(Beeps() - beeps, 1u);
        } else {
            EXPECT_TRUE(TextOf(hOut) == want);
            EXPECT_EQ(Beeps(), beeps);
        }
        GlobalFree(hOut);
        EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
        if (!fired) {
            EXPECT_EQ(nth, 2) << "one block when memory is there";
            break;
        }
    }
}

// A text of few distinct lines is sorted by counting them: short lines,
// empty ones, lines with a bare CR, a last line without CR LF that sorts
// first, among them or last, ascending and descending; and lines whose key
// does not start the line (a leading blank), which go the general way.
TEST_F(LineSort, TextsOfFewDistinctLinesSortAsTheModelSays) {
    std::mt19937 rng(31);
    const std::vector<std::string> pools[] = {
        {"a", "b", ""},
        {"ab", "zz", "a\rb", "a\r", "q"},
        {"x", " x", "y", "\tb"},
    };
    for (const auto &pool : pools) {
        for (const std::string &last : {std::string(), std::string(""), std::string("0"), std::string("m"),
                                        std::string("zzz"), std::string("a\r")}) {
            for (bool reverse : {false, true}) {
                std::string text;
                for (int i = 0; i < 20000; ++i) text += pool[rng() % pool.size()] + "\r\n";
                text += last;
                Opt o = reverse ? Rev() : Opt();
                SCOPED_TRACE(testing::Message() << pool[1] << " last \"" << last << "\" " << reverse);
                EXPECT_TRUE(Sort(text, Make(o)) == ModelSort(text, o));
            }
        }
    }
    // Its one allocation, the result, failing: the text comes back, heard.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += (i * 7 % 3 ? "b\r\n" : "a\r\n");
    UseSettings(Defaults());
    HGLOBAL hIn = MakeText(text);
    win16::AllocFaults f;
    f.failNth = 1;
    win16::SetAllocFaults(f);
    HGLOBAL hOut = Convert(hIn);
    win16::SetAllocFaults(win16::AllocFaults());
    EXPECT_EQ(hOut, hIn);
    EXPECT_TRUE(TextOf(hOut) == text);
    EXPECT_EQ(Beeps(), 1u);
    GlobalFree(hOut);
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

// ---- Shift-JIS texts against the character walk, step by step ----

// Fields and keys found by walking the line character by character, and
// keys compared by walking both lines, exactly as the walk goes: a lead byte
// takes the byte after it along, whatever that byte is.
struct CharWalk {
    const SORTSETTINGS &s;
    const std::string &text;  // followed by NULs

    static bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
    size_t CharLen(size_t p) const { return Lead(text[p]) && text[p + 1] ? 2 : 1; }
    // The line ends before `end`: the byte there counts as a NUL.
    bool IsDelim(size_t p, size_t end) const {
        unsigned char c = text[p];
        if (p >= end) return false;
        if (Lead(c) && p + 1 < end) {
            unsigned w = c << 8 | (unsigned char)text[p + 1];
            return (w == 0x8140 && s.ZenSpace) || (w == 0x8143 && s.ZenComma);
        }
        return (c == ' ' && s.Space) || (c == '\t' && s.Tab) || (c == ',' && s.Comma);
    }
    size_t FindKey(size_t start, size_t end) const {
        auto len = [&](size_t p) { return Lead(text[p]) && p + 1 < end ? 2 : 1; };
        size_t p = start;
        for (int n = s.Key; n > 0; --n) {
            while (IsDelim(p, end)) p += len(p);
            size_t q = p;
            while (q < end && !IsDelim(q, end)) q += len(q);
            if (q >= end) break;
            p = q;
        }
        while (IsDelim(p, end)) p += len(p);
        return p;
    }
    bool IsLineEnd(size_t p) const { return text[p] == 0 || (text[p] == '\r' && text[p + 1] == '\n'); }
    int Compare(size_t pa, size_t pb) const {
        for (;;) {
            int ca = (unsigned char)text[pa], cb = (unsigned char)text[pb];
            if (ca != cb) return s.Reverse ? cb - ca : ca - cb;
            if (IsLineEnd(pa) || IsLineEnd(pb)) return 0;
            if (Lead(ca) && text[pa + 1] && text[pb + 1]) {
                int ta = (unsigned char)text[pa + 1], tb = (unsigned char)text[pb + 1];
                if (ta != tb) return s.Reverse ? tb - ta : ta - tb;
                pa += 2;
                pb += 2;
            } else {
                ++pa;
                ++pb;
            }
        }
    }
};

TEST_F(LineSort, ShiftJisTextsFollowTheCharacterWalk) {
    // Full-width delimiters, their bytes as trail bytes of other characters,
    // single delimiters behind a lead byte, kana and double-byte letters. A
    // lead byte or a bare CR right before a CR LF is left out: there the walk
    // would run on into the next line.
    const char *pieces[] = {" ",        "\t",    ",",      "\x81\x40", "\x81\x43", "\x88\x81", "\x88\x40",
                            "\x88\x43", "\x88 ", "\x88\t", "\x88,",    "\x82\xA0", "\x82\xA2", "\xE0\x40",
                            "\xFC\xFC", "\xB1",  "\xDF",   "a",        "b",        "B",        "1",
                            "-2",       "10",    "\n",     "\x7F"};
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        SORTSETTINGS s = {};
        s.Space = rng() % 2;
        s.Tab = rng() % 2;
        s.Comma = rng() % 2;
        s.ZenSpace = rng() % 2;
        s.ZenComma = rng() % 2;
        s.Reverse = rng() % 2;
        s.KeyIsNumber = rng() % 4 == 0;
        s.Key = rng() % 4;
        std::vector<std::string> lines(2 + rng() % (round % 2 ? 30 : 300));
        for (std::string &l : lines) {
            if (rng() % 3 == 0) l = std::string(rng() % 20, (char)(0x81 + rng() % 2));  // long runs of pairs
            for (int j = rng() % 8; j > 0; --j) l += pieces[rng() % std::size(pieces)];
            if (l.empty() || CharWalk::Lead(l.back())) l += "x";
            l += "\r\n";
        }
        bool unterminated = rng() % 2;
        if (unterminated) lines.back().resize(lines.back().size() - 2);
        std::string text;
        std::vector<size_t> starts, keys;
        for (const std::string &l : lines) {
            starts.push_back(text.size());
            text += l;
        }
        std::string padded = text + std::string(4, '\0');
        CharWalk walk{s, padded};
        for (size_t i = 0; i < lines.size(); ++i) keys.push_back(walk.FindKey(starts[i], starts[i] + lines[i].size()));
        std::vector<size_t> order(lines.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (!s.KeyIsNumber) return walk.Compare(keys[a], keys[b]) < 0;
            // Read from a copy of the line alone, as the number can start
            // with white space up to and past the CR LF.
            auto number = [&](size_t i) {
                return strtoll(text.substr(keys[i], starts[i] + lines[i].size() - keys[i]).c_str(), nullptr, 10);
            };
            long long va = number(a), vb = number(b);
            return s.Reverse ? vb < va : va < vb;
        });
        std::string want;
        for (size_t i = 0; i < order.size(); ++i) {
            want += lines[order[i]];
            if (unterminated && order[i] == lines.size() - 1 && i + 1 < order.size()) want += "\r\n";
        }
        ASSERT_EQ(Sort(text, s), want) << "round " << round;
    }
}

TEST_F(LineSort, KeysSharingLongPrefixesAndManyEqualLines) {
    // Tens of thousands of lines that agree for hundreds of bytes, in groups
    // of equal lines: the order is decided far into the keys, and equal
    // lines keep their order.
    std::mt19937 rng(7);
    std::string common(300, 'k');
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        std::string tail = std::to_string(rng() % 500);
        text += common + tail + (i % 3 ? "" : common) + " #" + std::to_string(i % 7) + "\r\n";
    }
    const Opt opts[] = {Opt(), Rev(), NoDelims(0)};
    for (const Opt &o : opts) EXPECT_TRUE(Sort(text, Make(o)) == ModelSort(text, o));
}

// Texts whose keys agree for long stretches, wholly or in groups, or are
// all one: the shapes where the sort skips what keys share and takes equal
// keys as they stand. Each comes in several orders and with lines placed to
// mislead a sort that judges a range by a few of its keys.
std::string Join(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l;
    return s;
}

std::vector<std::string> SharedPrefixTexts() {
    std::mt19937 rng(21);
    auto tail = [&](int maxLen) {
        std::string t(rng() % (maxLen + 1), 'a');
        for (char &c : t) c = "ab \r"[rng() % 4];
        return t;
    };
    std::vector<std::string> texts;
    std::string p1000 = std::string(1000, 'p'), p3000(3000, 'q');
    // One long shared prefix, short tails, many equal lines among them.
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) lines.push_back(p1000 + tail(3) + "\r\n");
    // Lines that end where the prefix ends, or with a bare CR there.
    lines.push_back(p1000 + "\r\n");
    lines.push_back(p1000 + "\r" + "\r\n");
    lines.push_back(p1000.substr(0, 999) + "\r\n");
    std::shuffle(lines.begin(), lines.end(), rng);
    texts.push_back(Join(lines));
    // The shortest key first, and the prefix of all the others.
    std::string shortest = p1000.substr(0, 500) + "\r";
    lines.clear();
    for (int i = 0; i < 500; ++i) lines.push_back(shortest + "a" + tail(3) + "\r\n");
    texts.push_back(shortest + "\n" + Join(lines));
    // Groups whose prefixes are of many lengths, some the prefix of another.
    std::vector<std::string> prefixes;
    for (int g = 0; g < 40; ++g) {
        std::string q = g % 3 ? std::string(1 + rng() % 700, "xyz"[rng() % 3]) : std::string();
        if (g % 5 == 0 && !prefixes.empty()) q = prefixes[rng() % prefixes.size()] + q;
        prefixes.push_back(q);
    }
    lines.clear();
    for (int i = 0; i < 4000; ++i) lines.push_back(prefixes[rng() % prefixes.size()] + tail(4) + "\r\n");
    texts.push_back(Join(lines));
    // Keys that agree for 3000 bytes, save a few that part from them at
    // depths of every size, placed first, in the middle and last.
    lines.assign(2000, p3000 + "\r\n");
    for (size_t depth : {0, 7, 8, 9, 64, 1023, 1024, 1025, 2047, 2999}) {
        std::string odd = p3000;
        odd[depth] = rng() % 2 ? 'a' : 'z';
        for (size_t at : {size_t(0), lines.size() / 2, lines.size()}) lines.insert(lines.begin() + at, odd + "\r\n");
    }
    texts.push_back(Join(lines));
    // All lines one and the same; the same with one other line first or
    // last, and with an unterminated twin at the end.
    std::vector<std::string> same(5000, "the same line\r\n");
    texts.push_back(Join(same));
    texts.push_back("zz\r\n" + Join(same));
    texts.push_back(Join(same) + "a\r\n");
    texts.push_back(Join(same) + "the same line");
    // One long line, with its CR LF and without, and with blanks in front.
    texts.push_back(std::string(300000, 'w') + "\r\n");
    texts.push_back(std::string(300000, 'w'));
    texts.push_back("  " + std::string(300000, 'w') + " 1");
    return texts;
}

TEST_F(LineSort, SharedPrefixesEqualLinesAndOneLongLine) {
    std::vector<std::string> texts = SharedPrefixTexts();
    const Opt opts[] = {Opt(), Rev(), Key(1), NoDelims(0), Num()};
    for (const Opt &o : opts) {
        for (size_t t = 0; t < texts.size(); ++t) {
            // As they come, already sorted, and sorted the other way round.
            std::string sorted = ModelSort(texts[t], o);
            Opt other = o;
            other.reverse = !o.reverse;
            for (const std::string &text : {texts[t], sorted, ModelSort(texts[t], other)}) {
                std::string got = Sort(text, Make(o)), want = ModelSort(text, o);
                ASSERT_EQ(got.size(), want.size()) << "text " << t << ", setting " << (&o - opts);
                EXPECT_TRUE(got == want) << "text " << t << ", setting " << (&o - opts) << ": first difference at "
                                         << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
            }
        }
    }
    EXPECT_EQ(Beeps(), 0u);
}

TEST_F(LineSort, TextInOrderComesBackInItsOwnBlock) {
    // A text that is its own result needs no second block of its size, nor
    // any other memory (a line table of many short lines would take several
    // times the text): one line, equal lines, empty lines, lines already in
    // order. A block larger than its text is cut to the text and its NUL.
    std::string empty;
    for (int i = 0; i < 100000; ++i) empty += "\r\n";
    const std::string texts[] = {"", "x", std::string(100000, 'w') + "\r\n", "a\r\na\r\nb\r\nc", empty};
    for (const std::string &text : texts) {
        UseSettings(Defaults());
        HGLOBAL hIn = MakeText(text);
        ASSERT_TRUE(GlobalReAlloc(hIn, (DWORD)text.size() + 50, GMEM_MOVEABLE));
        win16::SetAllocFaults(win16::AllocFaults());
        HGLOBAL hOut = Convert(hIn);
        EXPECT_EQ(win16::AllocationCount(), 0) << text.size() << " bytes";
        EXPECT_EQ(hOut, hIn);
        EXPECT_EQ(TextOf(hOut), text);
        EXPECT_EQ(GlobalSize(hOut), text.size() + 1);
        GlobalFree(hOut);
        EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
    }
    EXPECT_EQ(Beeps(), 0u);
}

TEST_F(LineSort, LinesOfAnyLength) {
    // Lines far beyond any fixed buffer, with keys deep inside them.
    std::string a(200000, 'x'), b(150000, 'x');
    std::string text = "x " + a + "b\r\n" + "y " + b + "a\r\n" + "z " + a + "a";
    std::string want = "y " + b + "a\r\n" + "z " + a + "a\r\n" + "x " + a + "b\r\n";
    EXPECT_TRUE(Sort(text, Make(Key(1))) == ModelSort(text, Key(1)));
    EXPECT_EQ(ModelSort(text, Key(1)).size(), text.size() + 2);
    EXPECT_TRUE(Sort(text, Make(Key(1))) == want);
}

TEST_F(LineSort, NoHandleBeepsAndGivesNothing) {
    EXPECT_EQ(Convert(0), 0);
    EXPECT_EQ(Beeps(), 1u);
}

TEST_F(LineSort, BlockWithoutNulIsReadToItsEnd) {
    // Another program's clipboard block need not hold a NUL: the text ends
    // with the block, and nothing past it is read.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    memcpy(GlobalLock(h), "b\r\na", 4);
    GlobalUnlock(h);
    UseSettings(Defaults());
    HGLOBAL hOut = Convert(h);
    EXPECT_EQ(TextOf(hOut), "a\r\nb\r\n");
    GlobalFree(hOut);
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

TEST_F(LineSort, LineAndTextEndsAcrossLargeBoundaries) {
    // A CR LF split over a boundary of the text, the text's NUL just there
    // with other bytes behind it, a block without NUL whose last byte is a
    // CR: the lines are those of a small text, wherever they fall.
    UseSettings(Defaults());
    for (DWORD boundary : {1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20}) {
        for (int shift = -2; shift <= 2; ++shift) {
            SCOPED_TRACE(testing::Message() << boundary << " " << shift);
            std::string first = std::string(boundary + shift - 2, 'b') + "\r\n";
            struct {
                std::string block;  // the block's bytes, a NUL added unless bare
                bool bare;
                std::string want;
            } cases[] = {
                {first + "a\r\n", false, "a\r\n" + first},
                {first + "a\r" + std::string(1, '\0') + "\nz\r\n", false, "a\r\r\n" + first},
                {first.substr(0, first.size() - 1) + "a\r\n", false, first.substr(0, first.size() - 1) + "a\r\n"},
                {first + "a\r", true, "a\r\r\n" + first},
            };
            for (const auto &c : cases) {
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (DWORD)c.block.size() + (c.bare ? 0 : 1));
                char *p = (char *)GlobalLock(h);
                memcpy(p, c.block.data(), c.block.size());
                if (!c.bare) p[c.block.size()] = '\0';
                GlobalUnlock(h);
                HGLOBAL hOut = Convert(h);
                EXPECT_TRUE(TextOf(hOut) == c.want) << "case " << &c - cases;
                GlobalFree(hOut);
            }
        }
    }
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
    EXPECT_EQ(Beeps(), 0u);
}

// Every allocation CONVERT makes fails in turn: the text comes back as it
// was, the failure is heard, and nothing is left behind. The line table's
// failures (for number keys: the growing items') are heard twice, any other
// once.
TEST_F(LineSort, TextSurvivesEveryFailure) {
    std::mt19937 rng(11);
    std::string text = RandomText(rng, 120000, true), shortLines;
    for (int i = 0; i < 20000; ++i) shortLines += std::to_string(rng() % 100000) + "x\r\n";
    struct {
        Opt o;
        const std::string &text;
        const char *head;  // what the first allocations are heard as, before the table's or the items' growth
        const char *tail;  // and the last ones, after it
    } cases[] = {
        // One block for the line table, the sort's items and the output,
        // which holds the table and, once grown for the lines shorter than
        // an item, the working copy too.
        {Opt(), text, "1", "1"},
        // A table of short lines outgrows its third of the block and takes
        // a block of its own; the lines leave no room for the working copy
        // either, which takes another.
        {Opt(), shortLines, "1", "11"},
        // Number keys make no line table: their items, which grow as the
        // lines are read, then the working copy and the output.
        {Num(), text, "", "11"},
    };
    for (const auto &c : cases) {
        const Opt &o = c.o;
        const std::string &text = c.text;
        SCOPED_TRACE(c.tail);
        UseSettings(Make(o));
        std::string want = ModelSort(text, o);
        std::string heard;  // the beeps of each failing allocation in turn
        for (long nth = 1;; ++nth) {
            HGLOBAL hIn = MakeText(text);
            size_t beeps = Beeps();
            bool fired;
            HGLOBAL hOut = ConvertFailing(hIn, nth, &fired);
            if (!fired) {
                EXPECT_TRUE(TextOf(hOut) == want);
                EXPECT_EQ(Beeps(), beeps);
                GlobalFree(hOut);
                std::string head = c.head, tail = c.tail;
                ASSERT_GT(heard.size(), head.size() + tail.size() - 1);
                EXPECT_EQ(heard, head + std::string(heard.size() - head.size() - tail.size(), '2') + tail);
                break;
            }
            EXPECT_EQ(hOut, hIn) << "allocation " << nth;
            EXPECT_TRUE(TextOf(hOut) == text) << "allocation " << nth;
            heard += std::to_string(Beeps() - beeps);
            EXPECT_EQ(GlobalFlags(hOut) & GMEM_LOCKCOUNT, 0) << "allocation " << nth;
            GlobalFree(hOut);
            EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u) << "allocation " << nth;
            EXPECT_EQ(win16::LiveCount(win16::Live::LocalBlocks), 0u) << "allocation " << nth;
        }
    }
}

TEST_F(LineSort, BlocksThatMoveOnEveryReallocation) {
    std::mt19937 rng(12);
    std::string text = RandomText(rng, 200000, false);
    win16::AllocFaults f;
    f.moveOnRealloc = true;
    win16::SetAllocFaults(f);
    EXPECT_TRUE(Sort(text, Make(Key(1))) == ModelSort(text, Key(1)));
}

}  // namespace
