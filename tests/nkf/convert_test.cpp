// CONVERT through the module's entry point: byte sequences in and out.
#include "nkf_test_util.h"

#include <iconv.h>

#include <string>
#include <vector>

namespace nkftest {
namespace {

#define ESC "\x1B"

struct Case {
    const char *name;
    std::string in;   // the text; CONVERT gets it with a NUL
    std::string out;  // the result without its NUL
};

class Conversion : public Session {
protected:
    void Check(const std::vector<Case> &cases) {
        for (const Case &c : cases) { EXPECT_EQ(Hex(Convert(c.in)), Hex(c.out)) << c.name; }
    }
};

TEST_F(Conversion, JisWithEscapes) {
    Check({
        {"pair between ESC $ B and ESC ( B", ESC "$B\x24\x22" ESC "(B\r\n", "\x82\xA0\r\n"},
        {"several pairs, ESC ( J", ESC "$B\x30\x21\x24\x22" ESC "(Jabc",
         "\x88\x9F\x82\xA0"
         "abc"},
        {"final byte of the escape not looked at", ESC "$@\x24\x22" ESC "(J", "\x82\xA0"},
        {"ESC ( and another set outside kanji is written", ESC "(Ha", ESC "(Ha"},
        {"ESC $ inside kanji is written", ESC "$B" ESC "$B\x24\x22", ESC "$B\x82\xA0"},
        {"ESC and another byte", "a" ESC "x", "a" ESC "x"},
        {"byte after ESC loses its top bit", ESC "\xC1", ESC "\x41"},
        {"but does not become a NUL that ends the text",
         "a" ESC "\x80"
         "b",
         "a" ESC "b"},
        {"LF after ESC ends the line", ESC "$B" ESC "\n\x24\x22", ESC "\n$\""},
        {"ESC then the end", "a" ESC, "a" ESC},
        {"ESC $ then the end swallows the NUL", "a" ESC "$", "a"},
        {"pair cut by a space is dropped", ESC "$B\x24\x22\x24 " ESC "(Bz", "\x82\xA0z"},
        {"pair cut by 0x7F is dropped", ESC "$B\x24\x7F\x24\x22", "\x82\xA0"},
        {"kanji mode ends with the line", ESC "$B\x24\x22\n\x24\x22", "\x82\xA0\n$\""},
    });
}

TEST_F(Conversion, JisWithoutEscapes) {
    Check({
        {"$B ... (J", "$B\x24\x22(J\r\n", "\x82\xA0\r\n"},
        {"$B without a later (J stays", "$B\x24\x22", "$B$\""},
        {"(J on a later line does not open it", "$B\x24\x22\n(J", "$B$\"\n(J"},
        {"(J alone stays", "a(Jb", "a(Jb"},
        {"$ inside escape-less kanji is half a pair", "$B\x24\x22$B(J", "\x82\xA0\x82\xC0"},
        {"0x24 0x42 inside ESC kanji is a character", ESC "$B$B(J", "\x82\xC0\x84\xC8"},
        {"also with the ESC ( J that ends it", ESC "$B\x24\x41\x24\x42" ESC "(J\r\n", "\x82\xBF\x82\xC0\r\n"},
        {"ESC ( closes it but it stays escape-less", "$B\x24\x22" ESC "(B$B(J", "\x82\xA0$B(J"},
    });
}

TEST_F(Conversion, EucAndShiftJis) {
    Check({
        {"EUC pair", "\xA4\xA2", "\x82\xA0"},
        {"EUC with ASCII",
         "a\xB0\xA1"
         "b\r\n",
         "a\x88\x9F"
         "b\r\n"},
        {"EUC lead and a space: a geta mark and the space", "\xA4\xA2\xB1\x20x\x80", "\x82\xA0\x81\xAC x\x81\xAC"},
        {"Shift-JIS is copied", "\x82\xA0\x88\x9F", "\x82\xA0\x88\x9F"},
        {"Shift-JIS leads 0xE0-0xEF once decided", "\x82\xA0\xE0\x40\xEA\xA4", "\x82\xA0\xE0\x40\xEA\xA4"},
        {"Shift-JIS lead 0xF5 is copied", "\x82\xA0\xF5\x40", "\x82\xA0\xF5\x40"},
        {"undecided lead 0xE0 and trail 0x40 is Shift-JIS", "\xE0\x40", "\xE0\x40"},
        {"undecided lead 0xE0 and a byte below 0x40: a geta mark", "\xE0\x20z", "\x81\xAC z"},
        {"EUC line, then Shift-JIS after LF", "\xA4\xA2\n\x82\xA0", "\x82\xA0\n\x82\xA0"},
        {"Shift-JIS line, then EUC after CR LF", "\x88\x9F\r\n\xB0\xA1", "\x88\x9F\r\n\x88\x9F"},
        {"Shift-JIS line, then JIS after CR", "\x82\xA0\r" ESC "$B\x24\x22", "\x82\xA0\r\x82\xA0"},
    });
}

TEST_F(Conversion, LookAhead) {
    const std::string a30 = Rep("a", 30), a31 = Rep("a", 31);
    Check({
        {"a later Shift-JIS lead",
         "\xE0\xA1"
         "ab\x82\xA0",
         "\xE0\xA1"
         "ab\x82\xA0"},
        {"a later trail 0x80-0xA0", "\xE0\xA1\xE0\x9F", "\xE0\xA1\xE0\x9F"},
        {"a later EUC lead", "\xE0\xA1\xA4\xA2", "\xE0\x9F\x82\xA0"},
        {"the end comes first: EUC", "\xE0\xA1", "\xE0\x9F"},
        {"decided at the 32nd entry", "\xE0\xA1" + a30 + "\x82\xA0", "\xE0\xA1" + a30 + "\x82\xA0"},
        {"window full after 32 entries: EUC", "\xE0\xA1" + a31 + "\xA4\xA2", "\xE0\x9F" + a31 + "\x82\xA0"},
        {"but a line EUC cannot read is read as Shift-JIS", "\xE0\xA1" + a31 + "\x82\xA0\r\n\xE0\xA1",
         "\xE0\xA1" + a31 + "\x82\xA0\r\n\xE0\x9F"},
        {"a line end in the window does not reset", "\xE0\xA1\n\x88\x9F\xE0\xA1", "\xE0\xA1\n\x88\x9F\xE0\xA1"},
        {"an undecided window decides the lines it reaches into", "\xE0\xA1" + Rep("a", 29) + "\n\xE0\xA1\x8E\xA1",
         "\xE0\x9F" + Rep("a", 29) + "\n\xE0\x9F\xA1"},
        {"and the next line past it reads ahead itself", "\xE0\xA1" + Rep("a", 29) + "\n\xE0\xA1\n\xE0\xA1\x8E\xA1",
         "\xE0\x9F" + Rep("a", 29) + "\n\xE0\x9F\n\xE0\xA1\x8E\xA1"},
        {"so does a window past CR LF", "\xE0\xA1" + Rep("a", 28) + "\r\n\xE0\xA1\x8E\xA1",
         "\xE0\x9F" + Rep("a", 28) + "\r\n\xE0\x9F\xA1"},
        {"and one that ends at the LF does not", "\xE0\xA1" + Rep("a", 29) + "\r\n\xE0\xA1\x8E\xA1",
         "\xE0\x9F" + Rep("a", 29) + "\r\n\xE0\xA1\x8E\xA1"},
        {"the next line end read by the main loop does", "\xE0\xA1\x88\x9F\n\xE0\xA1", "\xE0\xA1\x88\x9F\n\xE0\x9F"},
        {"lead and trail 0x40-0x7F kept as a pair", "\xE0\xA1\xE0\x40\x82\xA0", "\xE0\xA1\xE0\x40\x82\xA0"},
        {"lead and a byte below 0x40: a geta mark and the byte", "\xE0\xA1\xE0\x21\x82\xA0",
         "\xE0\xA1\x81\xAC!\x82\xA0"},
        {"lead held at the end is lost", "\xE0\xA1\xE0", "\xE0\x9F"},
    });
}

// The window's entries counted over pairs, letters and pairs that do not
// count (a lead and a byte below 0x40, which either code makes a geta mark
// and the byte) in any order, from any place in a word of eight bytes. The
// teller is SS2 and a katakana, which Shift-JIS reads as a pair: as the
// 32nd entry it decides Shift-JIS (the line comes out as it is), as the
// 33rd it is past a full window and the line is EUC (its pairs
// "\xE5\xE5" become "\xE3\x85", the kana one byte).
TEST_F(Conversion, LookAheadCountsEveryShapeOfWindow) {
    for (std::string shape : {"P", "Pa", "Paa", "aP", "PPa", "aaaP", "PPPPPPPa", "Pu", "aPu", "aaaaaaau", "PPPau"}) {
        for (int cbBefore = 0; cbBefore < 8; ++cbBefore) {
            for (int cSilent = 30; cSilent <= 31; ++cSilent) {
                std::string in = Rep("x", cbBefore) + "\xE0\xA1", sjis = in, euc = Rep("x", cbBefore) + "\xE0\x9F";
                for (int i = 0, cCounted = 0; cCounted < cSilent; ++i) {
                    char kind = shape[i % shape.size()];
                    in += kind == 'P' ? "\xE5\xE5" : kind == 'a' ? "a" : "\xE5!";
                    sjis += kind == 'P' ? "\xE5\xE5" : kind == 'a' ? "a" : "\x81\xAC!";
                    euc += kind == 'P' ? "\xE3\x85" : kind == 'a' ? "a" : "\x81\xAC!";
                    cCounted += kind != 'u';
                }
                in += "\x8E\xB1";
                sjis += "\x8E\xB1";
                euc += "\xB1";
                std::string name = shape + ", " + std::to_string(cbBefore) + " before, " + std::to_string(cSilent);
                EXPECT_EQ(Hex(Convert(in)), Hex(cSilent == 30 ? sjis : euc)) << name;
            }
        }
    }
}

// Whatever byte is held when a line end comes, the line end comes out and
// ends the line: a held EUC or Shift-JIS lead becomes a geta mark, half a
// JIS pair goes.
TEST_F(Conversion, LineEndsAreNeverLost) {
    Check({
        {"EUC lead before CR LF", "\xA4\xA2\xB1\r\n", "\x82\xA0\x81\xAC\r\n"},
        {"Shift-JIS lead before CR LF", "\x82\xA0\x82\r\n", "\x82\xA0\x81\xAC\r\n"},
        {"undecided lead before CR", "\xE0\r\n", "\x81\xAC\r\n"},
        {"odd kanji run before CR LF", ESC "$B\x24\x22\x24\r\n", "\x82\xA0\r\n"},
        {"odd kanji run before LF", ESC "$B\x24\n", "\n"},
        {"the line end ends kanji mode", ESC "$B\x24\r\x24\x22", "\r$\""},
        {"and the line's code", "\xA4\xA2\xB1\r\x82\xA0", "\x82\xA0\x81\xAC\r\x82\xA0"},
        {"look-ahead: lead before CR LF", "\xE0\xA1\xE0\r\n\x82\xA0", "\xE0\xA1\x81\xAC\r\n\x82\xA0"},
        {"look-ahead: a lone lead before LF, then EUC", "\xE0\xA1\xE0\n\xA4\xA2", "\xE0\x9F\x81\xAC\n\x82\xA0"},
        {"ESC $ cut by CR LF", ESC "$\r\n", ESC "$\r\n"},
        {"ESC ( cut by LF in kanji", ESC "$B\x24\x22" ESC "(\nz", "\x82\xA0" ESC "(\nz"},
        {"no line end made from 0x8D or 0x8A after ESC", "a" ESC "\x8D" ESC "\x8A\r\n", "a" ESC ESC "\r\n"},
    });
}

// A line decided Shift-JIS comes out as it went in.
TEST_F(Conversion, ShiftJisLinesComeOutWhole) {
    Check({
        {"half-width katakana between pairs", "\x82\xA0\xB1\x82\xA0\r\n", "\x82\xA0\xB1\x82\xA0\r\n"},
        {"katakana at both ends of the range", "\x81\x40\xA1\xDF\xA1", "\x81\x40\xA1\xDF\xA1"},
        {"katakana runs", "\x83\x41\xB6\xC0\xB6\xC5 abc", "\x83\x41\xB6\xC0\xB6\xC5 abc"},
        {"IBM extension FA40", "\x82\xA0\xFA\x40", "\x82\xA0\xFA\x40"},
        {"IBM extensions, last one FC4B", "\x82\xA0\xFB\xFC\xFC\x4B", "\x82\xA0\xFB\xFC\xFC\x4B"},
        {"user-defined area F040, F9FC", "\x82\xA0\xF0\x40\xF9\xFC", "\x82\xA0\xF0\x40\xF9\xFC"},
        {"line decided by IBM lead and trail 0x40", "\xFA\x40\xB1", "\xFA\x40\xB1"},
        {"look-ahead decides Shift-JIS after an IBM pair", "\xFA\xA1\x82\xA0", "\xFA\xA1\x82\xA0"},
        {"bare $B ... (J on a Shift-JIS line is text", "\x82\xA0$B\x24\x22(J", "\x82\xA0$B\x24\x22(J"},
        {"katakana first still decides EUC", "\xB1\xA1", "\x89\x40"},
    });
}

// On an EUC line, SS2 and SS3 take their own bytes and no others.
TEST_F(Conversion, EucSingleShifts) {
    Check({
        {"SS2 katakana", "\xA4\xA2\x8E\xB1\r\n", "\x82\xA0\xB1\r\n"},
        {"SS2 katakana at both ends", "\xA4\xA2\x8E\xA1\x8E\xDF", "\x82\xA0\xA1\xDF"},
        {"SS2 without a katakana: a geta mark", "\xA4\xA2\x8E\x41\x8E", "\x82\xA0\x81\xAC\x41"},
        {"SS3 pair becomes a geta mark",
         "\xA4\xA2"
         "Fran\x8F\xAB\xAEois",
         "\x82\xA0"
         "Fran\x81\xAC"
         "ois"},
        {"SS3 before TAB and CR LF", "\xA4\xA2\x8F\xA1\xA1\t\x8F\xFE\xFE\r\n", "\x82\xA0\x81\xAC\t\x81\xAC\r\n"},
        {"SS3 cut short: a geta mark, and what follows", "\xA4\xA2\x8F\xA1\t\x8F\r\n",
         "\x82\xA0\x81\xAC\t\x81\xAC\r\n"},
        {"JIS X 0212 that code page 932 holds", "\xA4\xA2\x8F\xA2\xB7\x8F\xB0\xA9", "\x82\xA0\x81\x60\xFA\x68"},
        {"SS3 at the end", "\xA4\xA2\x8F", "\x82\xA0"},
        {"on a line EUC by look-ahead", "\xE0\xA1\xA4\xA2\x8E\xB1\x8F\xA1\xA1", "\xE0\x9F\x82\xA0\xB1\x81\xAC"},
        {"a line that opens with SS2 is Shift-JIS", "\x8E\xB1\xB1", "\x8E\xB1\xB1"},
        {"one that opens with SS3 is EUC if EUC reads it whole", "\x8F\xAB\xAE \xA4\xA2", "\x81\xAC \x82\xA0"},
        {"else Shift-JIS", "\x8F\xAB\xAE\x82\xA0", "\x8F\xAB\xAE\x82\xA0"},
    });
}

// ESC ( B, J and I choose a single-byte set; they are not text.
TEST_F(Conversion, SingleByteEscapesChooseASet) {
    Check({
        {"ESC ( B outside kanji", ESC "(Ba", "a"},
        {"the yen sign as iconv writes it", "a" ESC "(J\x5C" ESC "(B1",
         "a\x5C"
         "1"},
        {"ESC ( I: half-width katakana", ESC "(I\x36\x40" ESC "(Ba",
         "\xB6\xC0"
         "a"},
        {"from 0x21 to 0x5F", ESC "(I\x21\x5F\x60~", "\xA1\xDF`~"},
        {"ESC ( I ends kanji mode", ESC "$B\x24\x22" ESC "(I\x31", "\x82\xA0\xB1"},
        {"ESC $ ends katakana", ESC "(I\x31" ESC "$B\x24\x22" ESC "(B\x31", "\xB1\x82\xA0\x31"},
        {"another ESC ( ends katakana", ESC "(I\x31" ESC "(H\x31", "\xB1" ESC "(H\x31"},
        {"the line end ends katakana", ESC "(I\x31\r\n\x31", "\xB1\r\n\x31"},
        {"$ and ( are katakana there", ESC "(I$B(J", "\xA4\xC2\xA8\xCA"},
    });
}

// A bare "$B" starts kanji mode only when "(J" closes it on the same line.
TEST_F(Conversion, EscapeLessShiftWithinOneLine) {
    Check({
        {"$B ... (J on one line", "$B\x24\x22(J\r\n", "\x82\xA0\r\n"},
        {"(J after CR LF", "case $BASH_VERSION in\r\n\"((J[1-9]\"", "case $BASH_VERSION in\r\n\"((J[1-9]\""},
        {"(J after CR", "$B\x24\x22\r(J", "$B$\"\r(J"},
        {"(J on the next line, $B there too", "$B\x24\x22\n$B\x24\x22(J", "$B$\"\n\x82\xA0"},
        {"two on one line", "$B\x24\x22(J-$B\x24\x22(J", "\x82\xA0-\x82\xA0"},
    });
}

TEST_F(Conversion, DroppedBytesAndEnds) {
    Check({
        {"empty text", "", ""},
        {"pure ASCII", "Hello,\tworld!\r\n~\x7F\x01 end", "Hello,\tworld!\r\n~\x7F\x01 end"},
        {"text ends inside a Shift-JIS character", "a\x82", "a"},
        {"text ends inside a JIS pair", ESC "$B\x24", ""},
        {"every byte dropped", "\x82", ""},
    });
}

TEST_F(Conversion, BlockLimits) {
    struct Raw {
        const char *name;
        std::string block;
        std::string out;
    };
    for (const Raw &r : std::vector<Raw>{
             {"no NUL: reading stops at the block's size", "abc", "abc"},
             {"no NUL, ESC last", "ab" ESC, "ab" ESC},
             {"no NUL, inside a pair", "ab\xA4\xA2\xA4", "ab\x82\xA0"},
             {"no NUL, a byte EUC never uses last", "ab\xA4\xA2\xA0", "ab\x82\xA0\x81\xAC"},
             {"bytes after the NUL are not read", std::string("ab\0cd", 5), "ab"},
             {"a (J after the NUL does not count", std::string("$B\x24\x22\0(J", 7), "$B$\""},
             {"empty block", "", ""},
         })
        EXPECT_EQ(Hex(ConvertBlock(MakeBlock(r.block))), Hex(r.out)) << r.name;
}

// Cut at a NUL, a text converts as it does alone, whatever bytes follow the
// NUL: in an escape, after a lead, in a look-ahead's window, in a line the
// check reads again, and inside a step of 64 bytes.
TEST_F(Conversion, TheTextEndsAtItsNulWhateverFollows) {
    std::string euc;  // 40 EUC pairs
    for (int i = 0; i < 40; ++i) euc += "\xA4\xA2";
    struct Cut {
        const char *name;
        std::string text, after;
    };
    for (const Cut &c : std::vector<Cut>{
             {"ESC", "ab" ESC, "$B0!"},
             {"ESC $", "ab" ESC "$", "B0!"},
             {"ESC ( in kanji mode", ESC "$B0!" ESC "(", "B0!"},
             {"ESC ( in kanji mode, wide", ESC "$B" + std::string(40, '0') + ESC "(", "B" + std::string(80, '0')},
             {"ESC $ in a wide step", std::string(30, 'a') + ESC "$", "B" + std::string(80, '0')},
             {"a bare $B", "ab$B0!", "(J"},
             {"after a Shift-JIS lead", "a\x82", "\xA0"},
             {"after an EUC lead", "a\xA4", "\xA2"},
             {"a look-ahead's window", "\xE0\xA1\xE0", "\x81\x40"},
             {"a look-ahead's window past a line end", "\xE0\xA1\r\n\xE0\xA1\xE0", "\x81\x40"},
             {"a line read again", "\x81\x40\xA4\xA2\xA4", "\xA0\x81"},
             {"inside a step of EUC, after a lead", euc.substr(0, 41), euc},
             {"inside a step of Shift-JIS", "\x82\xA0" + std::string(40, 'a'), std::string(80, '\x82')},
         }) {
        std::string want = Convert(c.text);
        EXPECT_EQ(Hex(ConvertBlock(MakeBlock(c.text + '\0' + c.after))), Hex(want)) << c.name;
        EXPECT_EQ(Hex(ConvertBlock(MakeBlock(c.text + '\0' + c.after + '\0'))), Hex(want)) << c.name;
    }
}

// The result is written over the input and handed back in its block while
// it stays behind what is still to be read; where a geta mark would
// overtake it, the conversion moves to a block of its own. Either way the
// text is the same, also for a line read again in the other code after its
// first bytes were written over (behind the input, after escapes, too).
// veknkf.dll itself writes over the input of texts below 256 MB only while
// they come out unchanged; the tests' copy that does so at every size
// (VEK_NKF, nkf_test_inplace) takes each case's road.
TEST_F(Conversion, InPlaceWhileTheOutputStaysBehind) {
    struct Case {
        const char *name;
        std::string text;
        std::string out;
        bool sameBlock;
    };
    const std::string euc = Rep("\xA4\xA2", 40), sjis = Rep("\x82\xA0", 40);
    for (const Case &c : std::vector<Case>{
             {"EUC", euc + "\r\n", sjis + "\r\n", true},
             {"Shift-JIS", sjis + "\r\n", sjis + "\r\n", true},
             {"JIS, shorter", ESC "$B" + Rep("\x24\x22", 40) + ESC "(B", sjis, true},
             {"a lone lead first: a geta mark overtakes", "\x82 " + sjis, "\x81\xAC " + sjis, false},
             {"escapes leave room for a geta mark", ESC "$B\x24\x22" ESC "(B\x82 ab", "\x82\xA0\x81\xAC ab", true},
             {"EUC at first, read again as Shift-JIS", "\xB6\xFC" + euc + "\xE6\x89", "\xB6\xFC" + euc + "\xE6\x89",
              true},
             {"the same behind escapes", ESC "$B\x24\x22" ESC "(B\r\n\xB6\xFC" + euc + "\xE6\x89",
              "\x82\xA0\r\n\xB6\xFC" + euc + "\xE6\x89", true},
             {"Shift-JIS at first, read again as EUC", "\x8E\xB1" + euc + "\xFE\xA1", "\xB1" + sjis + "\xEF\x9F", true},
             {"EUC with a single shift, then read again", "\xB6\xFC\x8E\xB1\xE6\x89", "\xB6\xFC\x8E\xB1\xE6\x89", true},
         }) {
        HGLOBAL hIn = MakeBlock(c.text + '\0');
        size_t before = win16::LiveCount(win16::Live::GlobalBlocks);
        HGLOBAL hOut = nkf.pfnConvert(nullptr, hIn, MODE_CLIPBOARD);
        ASSERT_NE(hOut, 0) << c.name;
        EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), before) << c.name;
        bool everySize = getenv("VEK_NKF") != nullptr;
        EXPECT_EQ(hOut == hIn, everySize ? c.sameBlock : c.text == c.out && c.name == std::string("Shift-JIS"))
            << c.name;
        EXPECT_EQ(Hex(BlockBytes(hOut)), Hex(c.out + '\0')) << c.name;
        GlobalFree(hOut);
    }
}

TEST_F(Conversion, LongMixedText) {
    // Over 64 KB, a code per line, and $B lines whose (J lies far ahead, on
    // another line, and so is none of theirs.
    std::string in, out;
    for (int i = 0; i < 20000; ++i) {
        in += "\xA4\xA2 euc\r\n\x82\xA0 sjis\r\n" ESC "$B\x24\x22" ESC "(B jis\r\n$B\x24\x22\n";
        out += "\x82\xA0 euc\r\n\x82\xA0 sjis\r\n\x82\xA0 jis\r\n$B$\"\n";
    }
    in += "(J";
    out += "(J";
    EXPECT_GT(in.size(), 65536u * 10);
    std::string got = Convert(in);
    EXPECT_EQ(got.size(), out.size());
    EXPECT_TRUE(got == out) << "first difference at "
                            << std::mismatch(got.begin(), got.end(), out.begin(), out.end()).first - got.begin();
}

// The pair arithmetic against the C library's own tables, over every
// JIS X 0208 code that EUC-JP to CP932 knows.
TEST_F(Conversion, EveryJisCodeAgreesWithIconv) {
    iconv_t cd = iconv_open("CP932", "EUC-JP");
    if (cd == (iconv_t)-1) GTEST_SKIP() << "no EUC-JP to CP932 conversion in this C library";
    // JIS: one run, closed by ESC ( J, whose "(J" must not turn the pair
    // 0x24 0x42 into an escape-less shift.
    std::string euc, jis = ESC "$B", sjis, want;
    int known = 0;
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            char in[2] = {(char)(j1 | 0x80), (char)(j2 | 0x80)};
            char outBuf[8];
            char *pIn = in, *pOut = outBuf;
            size_t cbIn = 2, cbOut = sizeof outBuf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &pIn, &cbIn, &pOut, &cbOut) == (size_t)-1 || pOut - outBuf != 2) continue;
            ++known;
            // One line each: an EUC lead 0xE0 and up would leave the line to the look-ahead.
            euc += std::string("\xA1\xA1") + in[0] + in[1] + "\n";
            jis += std::string(1, (char)j1) + (char)j2;
            sjis += std::string("\x81\x40") + outBuf[0] + outBuf[1] + "\n";
            want += std::string(outBuf, 2);
        }
    }
    iconv_close(cd);
    jis += ESC "(J";
    EXPECT_GT(known, 6800);
    EXPECT_TRUE(Convert(euc) == sjis) << "EUC";
    EXPECT_TRUE(Convert(jis) == want) << "JIS";
    EXPECT_TRUE(Convert(sjis) == sjis) << "Shift-JIS comes back unchanged";
}

// Out of memory at any allocation: the text comes back as it was, and
// nothing is left behind. (The result is written over the input; the spare
// block it moves to where a geta mark would overtake the input is made
// before a byte is written, as large as any result can be.)
TEST_F(Conversion, FaultSweepGivesTheTextBack) {
    const std::vector<std::string> texts = {
        "",
        "plain\r\n",
        ESC "$B\x24\x22" ESC "(B\r\n\xA4\xA2\n\x82\xA0\n\xE0\xA1\x82\xA0",
        Rep("\xA4\xA2\xB0\xA1 line\r\n", 10000),
        Rep("\x82\xA0\x81 ", 3000) + "\r\n",
    };
    for (bool move : {false, true}) {
        for (const std::string &text : texts) {
            std::string block = text + '\0';
            const std::string want = Convert(text) + '\0';
            for (long n = 1;; ++n) {
                HGLOBAL hIn = MakeBlock(block);
                win16::AllocFaults f;
                f.failNth = n;
                f.moveOnRealloc = move;
                win16::SetAllocFaults(f);
                size_t beeps = win16::BeepCount();
                HGLOBAL hOut = nkf.pfnConvert(nullptr, hIn, MODE_DROP);
                bool fired = win16::FaultsFired() > 0;
                bool beeped = win16::BeepCount() > beeps;
                win16::SetAllocFaults({});
                ASSERT_NE(hOut, 0);
                EXPECT_EQ(GlobalFlags(hOut) & GMEM_LOCKCOUNT, 0) << "unlocked, allocation " << n;
                EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 1u) << "nothing leaks, allocation " << n;
                if (!fired) {
                    EXPECT_TRUE(BlockBytes(hOut) == want) << "no failure: the conversion";
                    EXPECT_FALSE(beeped);
                    GlobalFree(hOut);
                    break;
                }
                EXPECT_EQ(hOut, hIn) << "allocation " << n << " failed: the input comes back";
                EXPECT_TRUE(BlockBytes(hOut) == block) << "unchanged, allocation " << n;
                EXPECT_TRUE(beeped) << "and heard, allocation " << n;
                GlobalFree(hOut);
                ASSERT_LT(n, 1000);
            }
        }
    }
    // Every allocation failing, and only the large ones.
    for (win16::AllocFaults f : {win16::AllocFaults{0, 0, 1, false}, win16::AllocFaults{0, 4096, 0, false}}) {
        std::string block = Rep("\x82\xA0", 5000) + '\0';
        HGLOBAL hIn = MakeBlock(block);
        win16::SetAllocFaults(f);
        HGLOBAL hOut = nkf.pfnConvert(nullptr, hIn, MODE_CLIPBOARD);
        win16::SetAllocFaults({});
        EXPECT_EQ(hOut, hIn);
        EXPECT_TRUE(BlockBytes(hOut) == block);
        EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 1u);
        GlobalFree(hOut);
    }
}

}  // namespace
}  // namespace nkftest
