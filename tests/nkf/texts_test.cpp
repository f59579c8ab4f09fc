// CONVERT on real Japanese text: lines of EDICT, KANJIDIC, manual pages and
// a shell script, in each code as iconv writes it (tests/nkf/texts, made by make_texts.py
// there). Each NAME.in must give NAME.out, iconv's own Shift-JIS of the same
// text, with every line end where it was.
#include "nkf_test_util.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace nkftest {
namespace {

std::string ReadText(const std::string &name) {
    std::ifstream f(std::string(NKF_TEXTS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << "no fixture " << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t CountCrLf(const std::string &s) {
    size_t n = 0;
    for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 2)) ++n;
    return n;
}

class RealText : public Session {};

TEST_F(RealText, ConvertsAsIconvDoes) {
    struct Fixture {
        const char *name;
        const char *what;
    };
    for (const Fixture &f : {
             Fixture{"edict-cut-euc", "EUC lines cut inside a character keep their CR LF"},
             Fixture{"edict-cut-jis", "JIS lines cut inside a pair keep their CR LF"},
             Fixture{"names-cp932", "Shift-JIS with katakana and IBM extensions comes back unchanged"},
             Fixture{"edict-ss2", "EUC half-width katakana"},
             Fixture{"edict-ss3", "EUC with JIS X 0212: a geta mark each, the rest kept"},
             Fixture{"edict-yen-kana", "JIS with ESC ( J yen signs and ESC ( I katakana"},
             Fixture{"tzselect", "a shell script with $B and, lines later, (J is left alone"},
             Fixture{"kanjidic-cp932", "Shift-JIS lines whose look-ahead is undecided come back unchanged"},
             Fixture{"man-x0212-euc", "EUC lines that open with JIS X 0212 (©, é, ～) are EUC"},
         }) {
        std::string in = ReadText(std::string(f.name) + ".in");
        std::string want = ReadText(std::string(f.name) + ".out");
        ASSERT_FALSE(in.empty()) << f.name;
        std::string got = Convert(in);
        EXPECT_EQ(CountCrLf(got), CountCrLf(in)) << f.name << ": " << f.what;
        auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        size_t at = diff.first - got.begin();
        EXPECT_TRUE(got == want) << f.name << ": " << f.what << "; first difference at byte " << at << ": got "
                                 << Hex(got.substr(at, 12)) << ", want " << Hex(want.substr(at, 12));
    }
}

}  // namespace
}  // namespace nkftest
