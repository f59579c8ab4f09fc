// The growing text and the line reader the modules share.
#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textbuf.h"

namespace {

class TextBuf : public ::testing::Test {
protected:
    void SetUp() override {
        win16::SessionOptions o;
        o.onBadHandle = [this](const char *, WORD) { ++bad; };
        win16::StartSession(o);
    }
    void TearDown() override {
        EXPECT_EQ(bad, 0u);
        win16::EndSession();
    }
    static std::string Text(const cTextBuf &t) {
        const char *p = (const char *)GlobalLock(t.GetHandle());
        std::string s(p, t.GetLength());
        EXPECT_EQ(p[t.GetLength()], '\0');
        GlobalUnlock(t.GetHandle());
        return s;
    }
    size_t bad = 0;
};

TEST_F(TextBuf, GrowsPastSegmentsWithoutLimit) {
    cTextBuf t;
    ASSERT_TRUE(t.Init());
    EXPECT_EQ(t.GetLength(), 0u);
    EXPECT_EQ(GlobalSize(t.GetHandle()), 1u);
    std::string want;
    // Lines of every length up to far beyond 32 KB: nothing is cut off.
    for (int i = 0; want.size() < 300000; ++i) {
        std::string line(i * 997 % 70000 + 1, (char)('a' + i % 26));
        line += "\r\n";
        ASSERT_NE(t.Append(line.c_str()), 0);
        want += line;
        ASSERT_EQ(t.GetLength(), want.size());
    }
    EXPECT_EQ(GlobalSize(t.GetHandle()), want.size() + 1) << "always exactly the text and its NUL";
    EXPECT_TRUE(Text(t) == want);

    HGLOBAL h = t.GetHandle();
    EXPECT_EQ(t.Append(""), h) << "an empty string changes nothing and succeeds";
    EXPECT_EQ(t.GetLength(), want.size());
    EXPECT_EQ(t.AppendBytes("xyz", 2), h);
    EXPECT_TRUE(Text(t) == want + "xy");
    GlobalFree(t.GetHandle());
}

TEST_F(TextBuf, FailedGrowthKeepsTheText) {
    cTextBuf t;
    ASSERT_TRUE(t.Init());
    ASSERT_NE(t.Append("first\r\n"), 0);
    win16::AllocFaults f;
    f.failFrom = 1;
    win16::SetAllocFaults(f);
    EXPECT_EQ(t.Append("second\r\n"), 0);
    win16::SetAllocFaults(win16::AllocFaults());
    EXPECT_EQ(t.GetLength(), 7u);
    EXPECT_EQ(Text(t), "first\r\n");
    EXPECT_NE(t.Append("third"), 0);
    EXPECT_EQ(Text(t), "first\r\nthird");
    GlobalFree(t.GetHandle());

    cTextBuf u;
    win16::SetAllocFaults(f);
    EXPECT_FALSE(u.Init());
    win16::SetAllocFaults(win16::AllocFaults());
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

// Each text cut into lines by ReadLine and by LineSpan.
TEST_F(TextBuf, LinesEndWithTheirFirstCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb", {"a\r\n", "b"}},
        {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"a\nb\n", {"a\nb\n"}},
        {"a\rb\r\n", {"a\rb\r\n"}},
        {"\r\n\r\n", {"\r\n", "\r\n"}},
        {"\r\r\n\n", {"\r\r\n", "\n"}},
        {"x\r", {"x\r"}},
        {std::string(100000, 'q') + "\r\n" + std::string(5000, 'r'),
         {std::string(100000, 'q') + "\r\n", std::string(5000, 'r')}},
    };
    for (const Case &c : cases) {
        std::string text = c.text + std::string(1, '\0') + "after the NUL\r\n";
        std::vector<std::string> got, spans;
        cLineBuf line;
        DWORD pos = 0;
        for (DWORD n; (n = ReadLine(text.data(), pos, line)) != 0; pos += n) {
            ASSERT_NE(n, READLINE_NOMEM);
            EXPECT_EQ(strlen(line.Get()), n);
            got.emplace_back(line.Get(), n);
        }
        EXPECT_EQ(line.Get()[0], '\0') << "at the end the buffer holds an empty string";
        pos = 0;
        for (DWORD n; (n = LineSpan(text.data(), pos, (DWORD)c.text.size())) != 0; pos += n)
            spans.push_back(text.substr(pos, n));
        EXPECT_TRUE(got == c.lines) << c.text.substr(0, 20);
        EXPECT_TRUE(spans == c.lines) << c.text.substr(0, 20);
        EXPECT_EQ(TextLength(text.data()), c.text.size());
    }
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

TEST_F(TextBuf, LineTooLongForMemoryIsReported) {
    std::string text(10000, 'z');
    cLineBuf line;
    ASSERT_EQ(ReadLine("ab\r\n", 0, line), 4u);
    win16::AllocFaults f;
    f.failFrom = 1;
    win16::SetAllocFaults(f);
    EXPECT_EQ(ReadLine(text.c_str(), 0, line), READLINE_NOMEM);
    EXPECT_EQ(ReadLine("cd\r\n", 0, line), 4u) << "the buffer it had still serves";
    win16::SetAllocFaults(win16::AllocFaults());
    EXPECT_STREQ(line.Get(), "cd\r\n");
}

}  // namespace
