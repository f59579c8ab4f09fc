// CONVERT of vekuniq: the four switch combinations over the texts that tell
// the rules apart, texts past 64 KB, agreement with the plain line-by-line
// scan, and what happens when memory runs out.
#include "uniq_fixture.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace win16;

namespace {

// The rules written the simple way: lines split at each first CR LF, a line
// equal to another when the bytes agree or one is the other plus CR LF, the
// kept lines searched one by one from the start.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        end = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

bool SameLine(const std::string &a, const std::string &b) {
    if (a.size() == b.size() + 2) return SameLine(b, a);
    return a == b ||
           (b.size() == a.size() + 2 && b.compare(0, a.size(), a) == 0 && b.compare(a.size(), 2, "\r\n") == 0);
}

std::string Model(const std::string &text, bool global, bool negative) {
    std::vector<std::string> kept;
    std::string keptText, dupText;
    for (const std::string &line : SplitLines(text)) {
        bool repeat = false;
        if (global) {
            for (size_t i = 0; i < kept.size() && !repeat; ++i) repeat = SameLine(kept[i], line);
        } else {
            repeat = !kept.empty() && SameLine(kept.back(), line);
        }
        if (repeat) {
            dupText += line;
        } else {
            kept.push_back(line);
            keptText += line;
        }
    }
    return negative ? dupText : keptText;
}

struct Case {
    const char *name;
    std::string input;
    // Results for (global, negative) = (0,0), (0,1), (1,0), (1,1).
    std::string expected[4];
};

const Case kCases[] = {
    {"repeats near and far",
     "a\r\nb\r\na\r\na\r\nc\r\nb\r\n",
     {"a\r\nb\r\na\r\nc\r\nb\r\n", "a\r\n", "a\r\nb\r\nc\r\n", "a\r\na\r\nb\r\n"}},
    {"empty text", "", {"", "", "", ""}},
    {"unterminated last line repeats an earlier one", "a\r\nb\r\na", {"a\r\nb\r\na", "", "a\r\nb\r\n", "a"}},
    {"unterminated last line repeats the one before", "a\r\na", {"a\r\n", "a", "a\r\n", "a"}},
    {"unterminated line ending in CR", "a\r\r\na\r", {"a\r\r\n", "a\r", "a\r\r\n", "a\r"}},
    {"a prefix is not a repeat", "abc\r\nab", {"abc\r\nab", "", "abc\r\nab", ""}},
    {"a longer line is not a repeat", "ab\r\nabc\r\nab\r\n", {"ab\r\nabc\r\nab\r\n", "", "ab\r\nabc\r\n", "ab\r\n"}},
    {"two CR LF are not one line plus CR LF", "a\r\n\r\na\r\n", {"a\r\n\r\na\r\n", "", "a\r\n\r\n", "a\r\n"}},
    {"empty lines", "\r\n\r\nx\r\n\r\n", {"\r\nx\r\n\r\n", "\r\n", "\r\nx\r\n", "\r\n\r\n"}},
    {"bare LF keeps one line", "a\na\n", {"a\na\n", "", "a\na\n", ""}},
    {"bare CR inside a line", "a\ra\r\na\ra\r\n", {"a\ra\r\n", "a\ra\r\n", "a\ra\r\n", "a\ra\r\n"}},
    {"case and trailing blanks count",
     "a\r\nA\r\na \r\na\t\r\na\r\n",
     {"a\r\nA\r\na \r\na\t\r\na\r\n", "", "a\r\nA\r\na \r\na\t\r\n", "a\r\n"}},
    {"no repeats at all", "x\r\ny\r\nz", {"x\r\ny\r\nz", "", "x\r\ny\r\nz", ""}},
    {"Shift-JIS lines",
     "\x82\xa0\r\n\x82\xa0\r\n\x82\xa2\r\n",
     {"\x82\xa0\r\n\x82\xa2\r\n", "\x82\xa0\r\n", "\x82\xa0\r\n\x82\xa2\r\n", "\x82\xa0\r\n"}},
};

TEST_F(UniqModule, SwitchCombinations) {
    for (const Case &c : kCases) {
        for (int mode = 0; mode < 4; ++mode) {
            bool global = mode >= 2, negative = mode & 1;
            SCOPED_TRACE(std::string(c.name) + (global ? " global" : " adjacent") + (negative ? " negative" : ""));
            Use(global, negative);
            EXPECT_EQ(Model(c.input, global, negative), c.expected[mode]) << "the model disagrees";
            EXPECT_EQ(ConvertText(c.input), c.expected[mode]);
            EXPECT_EQ(Beeps(), 0u);
        }
    }
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
    EXPECT_EQ(desk->LiveCount(Live::LocalBlocks), 0u);
}

// Random texts over a tiny alphabet hit every way two lines can nearly
// match; the index must answer exactly as the scan does.
TEST_F(UniqModule, AgreesWithTheLineByLineScan) {
    std::mt19937 rng(5);
    const char alphabet[] = {'a', 'b', '\r', '\n', ' '};
    std::vector<std::string> texts;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t n = rng() % 200;
        for (size_t i = 0; i < n; ++i) {
            if (rng() % 3 == 0)
                text += "\r\n";
            else
                text += alphabet[rng() % 5];
        }
        texts.push_back(text);
    }
    for (int mode = 0; mode < 4; ++mode) {
        bool global = mode >= 2, negative = mode & 1;
        Use(global, negative);
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(ConvertText(texts[i]), Model(texts[i], global, negative)) << "text " << i << " mode " << mode;
    }
    EXPECT_EQ(Beeps(), 0u);
}

// Past 64 KB, past the first sizes of the index, and with lines of any
// length: the long line is longer than any line buffer of a fixed size.
TEST_F(UniqModule, LargeTextsAndLongLines) {
    std::string text;
    std::string longLine(200000, 'q');
    longLine += "\r\n";
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < 9000; ++i) {
            std::string line = "line " + std::to_string(i * 7919 % 2000) + "\r\n";
            text += line;
            if (i % 3 == 0) text += line;
        }
        text += longLine;
    }
    text += "line 5";  // unterminated, equal to a line seen long before
    ASSERT_GT(text.size(), 3u * 65536);
    for (int mode = 0; mode < 4; ++mode) {
        bool global = mode >= 2, negative = mode & 1;
        SCOPED_TRACE(mode);
        Use(global, negative);
        EXPECT_EQ(ConvertText(text), Model(text, global, negative));
    }
    EXPECT_EQ(Beeps(), 0u);
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
}

TEST_F(UniqModule, NoTextGivesNoTextAndABeep) {
    EXPECT_EQ(Convert(0), 0);
    EXPECT_EQ(Beeps(), 1u);
}

// A block from another program need not hold a NUL; the text then ends with
// the block.
TEST_F(UniqModule, TextWithoutNulEndsWithItsBlock) {
    struct {
        const char *bytes;
        bool global;
        const char *expected;
    } cases[] = {
        {"a\r\na\r\nb", false, "a\r\nb"},
        {"a\r\na\r\nb", true, "a\r\nb"},
        {"a\r\nb\r\nc", false, "a\r\nb\r\nc"},  // all kept: no room for the NUL
        {"a\r\nb\r\nc", true, "a\r\nb\r\nc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        size_t cb = strlen(c.bytes);
        Use(c.global, false);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, cb);
        memcpy(GlobalLock(h), c.bytes, cb);
        GlobalUnlock(h);
        EXPECT_EQ(TakeText(Convert(h)), c.expected);
    }
    EXPECT_EQ(Beeps(), 0u);
}

// Every allocation CONVERT makes, made to fail in turn: the user gets the
// very text back with one beep and nothing is left behind; once no fault
// fires the result is right and silent.
std::string SweepText() {
    std::string text;
    for (int i = 0; i < 1500; ++i) {
        std::string line = "row " + std::to_string(i % 900) + "\r\n";
        text += line;
        if (i % 5 == 0) text += line;  // many runs, so many appends
    }
    return text;
}

TEST_F(UniqModule, FaultSweepGlobal) {
    const std::string text = SweepText();
    for (bool negative : {false, true}) {
        Use(true, negative);
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(negative ? "negative" : "positive") + ", allocation " + std::to_string(nth));
            HGLOBAL hIn = MakeText(text);
            size_t beepsBefore = Beeps();
            desk->SetAllocFaults({.failNth = nth, .moveOnRealloc = true});
            HGLOBAL hOut = Convert(hIn);
            bool fired = desk->FaultsFired() > 0;
            desk->SetAllocFaults({});
            if (fired) {
                EXPECT_EQ(hOut, hIn);
                EXPECT_EQ(Beeps(), beepsBefore + 1);
                EXPECT_EQ(TakeText(hOut), text);
                EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
                if (HasFailure()) return;
                continue;
            }
            EXPECT_EQ(Beeps(), beepsBefore);
            EXPECT_EQ(TakeText(hOut), Model(text, true, negative));
            EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
            EXPECT_GT(nth, 3);  // the result, the index and its growth
            break;
        }
    }
}

// Adjacent mode works inside the block it is given and asks for no memory.
TEST_F(UniqModule, AdjacentNeedsNoMemory) {
    const std::string text = SweepText();
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative);
        Use(false, negative);
        HGLOBAL hIn = MakeText(text);
        desk->SetAllocFaults({.failFrom = 1});
        HGLOBAL hOut = Convert(hIn);
        desk->SetAllocFaults({});
        EXPECT_EQ(TakeText(hOut), Model(text, false, negative));
        EXPECT_EQ(Beeps(), 0u);
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
    }
}

}  // namespace
