// CONVERT against a plain byte-at-a-time statement of its rules, over many
// random texts made of the pieces that matter: escapes with and without ESC,
// line ends, pairs of each code, leads that need the look-ahead, stray bytes.
// The module takes the common cases a run at a time; this keeps the runs
// honest.
#include "nkf_test_util.h"

#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nkftest {
namespace {

// The rules, one byte at a time, as simply as they can be written.
class Reference {
public:
    explicit Reference(const std::string &block) : in(block) {
        size_t nul = in.find('\0');
        text = nul == std::string::npos ? in.size() : nul;
    }

    std::string Run() {
        int pending = 0;
        bool kanji = false, escLess = false, kana = false;
        auto reset = [&] {
            decided = false;
            sjis = false;
            kanji = false;
            escLess = false;
            kana = false;
        };
        auto emit = [&](int c) {
            Out(pending, c);
            if (pending == 0 && (c == 0x0D || c == 0x0A)) reset();
            pending = 0;
        };
        auto drop = [&](int c) {
            pending = 0;
            if (c == 0x0D || c == 0x0A) emit(c);
        };
        auto in = [&](size_t at, int lo, int hi) {
            if (atEnd || at >= text) return false;
            int b = (unsigned char)this->in[at];
            return b >= lo && b <= hi;
        };
        // The line's code decided at `at`, then checked against the line:
        // read in the other code when the rules' code cannot read it (but
        // for a last character cut by the line's end) and the other reads
        // it whole; read as EUC when SS3 decided Shift-JIS and EUC reads it
        // whole. Never on a line with an escape, or decided in kanji mode.
        auto decide = [&](bool toSjis, size_t at) {
            decided = true;
            sjis = toSjis;
            if (kanji || escLess || kana) return;
            size_t end = at;
            bool escape = false;
            for (; end < text && this->in[end] != '\r' && this->in[end] != '\n'; ++end)
                if (this->in[end] == 0x1B || (this->in[end] == '$' && end + 1 < text && this->in[end + 1] == 'B'))
                    escape = true;
            if (escape) return;
            Reading euc = Reads(at, end, false), sj = Reads(at, end, true);
            if ((unsigned char)this->in[at] == 0x8F && sjis && euc == Whole)
                sjis = false;
            else if ((sjis ? sj : euc) == Bad && (sjis ? euc : sj) == Whole)
                sjis = !sjis;
        };
        auto leadOk = [&](int b) { return sjis ? SjisLead(b) : EucByte(b); };
        auto geta = [&] { out += "\x81\xAC"; };
        auto unget = [&](int c) {
            --pos;
            if (c == 0) atEnd = false;
        };
        for (int c; (c = Get()) != -1;) {
            if (pending && pending < 0x80) {
                if (c == 0x7F || c <= 0x20)
                    drop(c);
                else
                    emit(c);
            } else if (pending && !decided && c < 0x40) {
                pending = 0;
                if (c) geta();
                unget(c);
            } else if (pending) {
                if (!decided) decide(c <= 0xA0 || LookAhead(), pos - 2);
                if (leadOk(pending) && (sjis ? SjisTrail(c) : EucByte(c))) {
                    emit(c);
                } else {
                    if (c || !leadOk(pending)) geta();  // a lead cut by the text's end is lost
                    pending = 0;
                    unget(c);
                }
            } else if (c >= 0x80 && !decided && c < 0xE0) {
                decide(c < 0xA0, pos - 1);
                unget(c);  // read again in the code decided
            } else if (c >= 0x80 && !decided) {
                pending = c;
            } else if (c >= 0x80 && sjis) {
                if (c >= 0xA1 && c <= 0xDF)
                    Byte(c);
                else if (SjisLead(c))
                    pending = c;
                else
                    geta();
            } else if (c == 0x8E) {
                if (in(pos, 0xA1, 0xDF))
                    Byte(Get());
                else if (!AtEnd())
                    geta();
            } else if (c == 0x8F) {
                int j1 = in(pos, 0xA1, 0xFE) ? Get() : 0;
                if (j1 && in(pos, 0xA1, 0xFE)) {
                    std::string cp = X0212(j1, Get());
                    if (cp.empty())
                        geta();
                    else
                        out += cp;
                } else if (!AtEnd()) {
                    geta();
                }
            } else if (c >= 0x80) {
                if (EucByte(c))
                    pending = c;
                else
                    geta();
            } else if (c == 0x1B) {
                int c2 = Get();
                if (c2 == -1) {
                    Out(0, 0x1B);
                } else if ((c2 == '$' || c2 == '(') && (in(pos, 0x0A, 0x0A) || in(pos, 0x0D, 0x0D))) {
                    Out(0, 0x1B);
                    Out(0, c2);
                } else if (c2 == '$' || c2 == '(') {
                    int c3 = Get();
                    if (c3 == -1) {
                        Out(0, 0x1B);
                        Out(0, c2);
                    } else if (c2 == '$' && !kanji) {
                        kanji = true;
                        kana = false;
                    } else if (c2 == '(' && kanji) {
                        kanji = false;
                        kana = c3 == 'I';
                    } else if (c2 == '(' && (c3 == 'B' || c3 == 'J')) {
                        kana = false;
                    } else if (c2 == '(' && c3 == 'I') {
                        kana = true;
                    } else {
                        if (c2 == '(') kana = false;
                        Out(0, 0x1B);
                        Out(0, c2);
                        Out(0, c3);
                    }
                } else {
                    Out(0, 0x1B);
                    emit(c2);
                }
            } else if (c >= 0x21 && c <= 0x7E) {
                if (kana && c <= 0x5F) {
                    Byte(c + 0x80);
                } else if (c == '$' && Peek() == 'B' && LineHasJ() && !escLess && !kanji && !(decided && sjis)) {
                    Get();
                    kanji = escLess = true;
                } else if (c == '(' && Peek() == 'J' && escLess) {
                    Get();
                    if (kanji) {
                        kanji = escLess = false;
                    } else {
                        Out(0, '(');
                        Out(0, 'J');
                    }
                } else if (kanji) {
                    pending = c;
                } else {
                    emit(c);
                }
            } else {
                emit(c);
            }
        }
        if (out.empty() || out.back() != '\0') out += '\0';
        return out;
    }

private:
    int Get() {
        if (atEnd || pos >= in.size()) return -1;
        int c = (unsigned char)in[pos++];
        if (c == 0) atEnd = true;
        return c;
    }
    int Peek() const { return pos < in.size() ? (unsigned char)in[pos] : -1; }
    bool AtEnd() const { return atEnd || pos >= text; }

    static bool EucByte(int b) { return b >= 0xA1 && b <= 0xFE; }
    static bool SjisLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
    static bool SjisTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
    enum Reading { Whole, Cut, Bad };
    // How in[from, to) reads as Shift-JIS or as EUC.
    Reading Reads(size_t from, size_t to, bool asSjis) const {
        for (size_t i = from; i < to;) {
            int b = (unsigned char)in[i];
            if (b < 0x80 || (asSjis && b >= 0xA1 && b <= 0xDF)) {
                ++i;
                continue;
            }
            size_t n = asSjis ? 2 : b == 0x8F ? 3 : 2;
            if (asSjis ? !SjisLead(b) : !(b == 0x8E || b == 0x8F || EucByte(b))) return Bad;
            for (size_t k = 1; k < n; ++k) {
                if (i + k >= to) return Cut;
                int t = (unsigned char)in[i + k];
                if (asSjis ? !SjisTrail(t) : b == 0x8E ? !(t >= 0xA1 && t <= 0xDF) : !EucByte(t)) return Bad;
            }
            i += n;
        }
        return Whole;
    }
    // The code page 932 form of a JIS X 0212 character, as iconv has it.
    static std::string X0212(int j1, int j2) {
        iconv_t cd = iconv_open("CP932", "EUC-JP");
        char buf[3] = {(char)0x8F, (char)j1, (char)j2}, outBuf[8];
        char *src = buf, *dst = outBuf;
        size_t left = 3, room = sizeof outBuf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        iconv_close(cd);
        return r == (size_t)-1 ? std::string() : std::string(outBuf, dst - outBuf);
    }
    // A "(J" ahead on this line.
    bool LineHasJ() const {
        for (size_t i = pos; i < text && in[i] != '\r' && in[i] != '\n'; ++i)
            if (i + 1 < text && in[i] == '(' && in[i + 1] == 'J') return true;
        return false;
    }

    void Byte(int b) { out += (char)(b & 0xFF); }
    void Jis(int first, int second) {
        int16_t f = (int16_t)first;
        if (f == -1) return;
        if (f == 0) {
            // A NUL or a line end made from a high byte is left out: only
            // the terminator is a NUL, only a line end a line end.
            int b = second & 0xFF, low = b & 0x7F;
            if (b >= 0x80 && (low == 0 || low == 0x0D || low == 0x0A)) return;
            return Byte(low);
        }
        int j1 = f & 0x7F, j2 = second & 0x7F;
        Byte(((j1 - 1) >> 1) + (j1 <= 0x5E ? 0x71 : 0xB1));
        Byte(j2 + (j1 % 2 == 0 ? 0x7E : j2 < 0x60 ? 0x1F : 0x20));
    }
    void Out(int first, int second) {
        if (!sjis || first == 0) return Jis(first, second);
        int s1 = first & 0xFF, s2 = second & 0xFF;
        if (s1 >= 0xF0 && s1 <= 0xFC) {
            Byte(s1);
            return Byte(s2);
        }
        int j1 = 2 * s1 - (s1 <= 0x9F ? 0xE1 : 0x161), j2;
        if (s2 < 0x9F) {
            j2 = s2 - (s2 > 0x7F ? 0x20 : 0x1F);
        } else {
            j2 = s2 - 0x7E;
            ++j1;
        }
        Jis(j1, j2);
    }

    // Decides a line that opens with a pair both codes allow: true for
    // Shift-JIS. Reads on without taking, over line ends too, until a byte
    // tells or 32 characters are seen.
    bool LookAhead() {
        if (pos - 2 < untoldTo) return false;  // inside the last window that told nothing
        int seen = 1, held = 0;
        size_t i = pos;
        for (; i < text; ++i) {
            int c = (unsigned char)in[i];
            if (held) {
                held = 0;
                if (c < 0x40 && c != 0x0D && c != 0x0A) continue;
                if (c > 0x7F && c <= 0xA0) return true;
            } else if (c >= 0x80) {
                if (c <= 0x9F) return true;
                if (c <= 0xDF) return false;
                held = c;
                continue;
            }
            if (++seen >= 32) {
                ++i;
                break;
            }
        }
        untoldTo = i;
        return false;
    }

    std::string in;
    size_t text = 0, pos = 0, untoldTo = 0;
    bool atEnd = false;
    bool decided = false, sjis = false;
    std::string out;
};

// A random text of pieces that steer the rules: escapes, single shifts,
// katakana, leads of every range, line ends in every place.
std::string RandomText(std::mt19937 &rng, size_t pieces) {
    static const char *const fixed[] = {
        "\x1B$B",
        "\x1B(B",
        "\x1B(J",
        "\x1B$@",
        "\x1B",
        "$B",
        "(J",
        "$",
        "(",
        "B",
        "J",
        "\r\n",
        "\n",
        "\r",
        " ",
        "\t",
        "abc",
        "\x7F",
        "\x01",
        "\x1B(I",
        "\x1B$",
        "\x1B(",
        "\x1B\x8D",
        "\x1B\x8A",
        "\x8E\xB1",
        "\x8F\xAB\xAE",
        "\x8E",
        "\x8F",
        "\xB1",
        "\x8F\xA2\xB7",
        "\x8F\xB0\xA9",
        "\x83\x56",
        "\xA0",
    };
    std::uniform_int_distribution<int> kind(0, 10), byte(0, 255), fixedPick(0, std::size(fixed) - 1);
    std::string s;
    for (size_t i = 0; i < pieces; ++i) {
        switch (kind(rng)) {
        case 0:
        case 1: s += fixed[fixedPick(rng)]; break;
        case 2:
            s += (char)(0x21 + byte(rng) % 0x5E);
            s += (char)(0x21 + byte(rng) % 0x5E);
            break;  // JIS
        case 3:
            s += (char)(0xA1 + byte(rng) % 0x5E);
            s += (char)(0xA1 + byte(rng) % 0x5E);
            break;  // EUC
        case 4:
            s += (char)(0x81 + byte(rng) % 0x1F);
            s += (char)(0x40 + byte(rng) % 0xBD);
            break;  // Shift-JIS
        case 5:
            s += (char)(0xE0 + byte(rng) % 0x20);
            s += (char)(0xA1 + byte(rng) % 0x5F);
            break;  // either
        case 6:
            s += (char)(0xE0 + byte(rng) % 0x10);
            s += (char)(0x40 + byte(rng) % 0xBD);
            break;
        case 7: s += (char)(0x80 + byte(rng) % 0x80); break;  // a lone high byte
        case 8: s += Rep("x", byte(rng) % 40); break;         // fill the window
        case 9:
            s += (char)(0xF0 + byte(rng) % 0x10);
            s += (char)(0x40 + byte(rng) % 0xC0);
            break;  // user, IBM
        default: {
            int b = byte(rng);
            if (b) s += (char)b;
        }
        }
    }
    return s;
}

class AgainstReference : public Session {};

TEST_F(AgainstReference, RandomTexts) {
    std::mt19937 rng(20261220), cut(21);
    for (int i = 0; i < 3000; ++i) {
        std::string text = RandomText(rng, 1 + i % 60);
        std::string block = text;
        if (i % 7 != 0) block += '\0';  // now and then a block without its NUL
        // and now and then a NUL anywhere, with bytes behind it that do not
        // count
        if (i % 5 == 2) block = WithNulAnywhere(block, cut);
        std::string want = Reference(block).Run();
        want.pop_back();
        std::string got = ConvertBlock(MakeBlock(block));
        ASSERT_EQ(Hex(got), Hex(want)) << "text " << i << ": " << Hex(block);
    }
}

TEST_F(AgainstReference, OneLongText) {
    std::mt19937 rng(7);
    std::string text = RandomText(rng, 200000);
    std::string want = Reference(text + '\0').Run();
    want.pop_back();
    std::string got = Convert(text);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace nkftest
