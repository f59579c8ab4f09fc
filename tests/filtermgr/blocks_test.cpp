// Reading files into text blocks, joining and copying blocks.
#include <windows.h>

#include <win16/faults.h>
#include <win16/session.h>

#include "blocks.h"
#include "moddir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vektest::ModuleDir;

class Blocks : public ::testing::Test {
protected:
    void SetUp() override {
        win16::SessionOptions o;
        o.windowsDir = dir.Win();
        o.currentDir = dir.Mods();
        o.language = "en";
        o.onBadHandle = [](const char *api, WORD h) { ADD_FAILURE() << api << " got bad handle " << h; };
        win16::StartSession(o);
    }
    void TearDown() override { win16::EndSession(); }

    // A block holding exactly these bytes (no NUL added).
    static HGLOBAL Block(const std::string &bytes) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)bytes.size());
        if (h && !bytes.empty()) {
            std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
            GlobalUnlock(h);
        }
        return h;
    }

    // The text a block holds, which must be NUL-terminated inside it; the
    // block is freed.
    static std::string Take(HGLOBAL h) {
        EXPECT_NE(h, 0);
        if (!h) return "<none>";
        DWORD cb = GlobalSize(h);
        const char *p = (const char *)GlobalLock(h);
        const void *nul = std::memchr(p, 0, cb);
        EXPECT_NE(nul, nullptr) << "text not terminated inside its block";
        std::string s(p, nul ? (const char *)nul - p : cb);
        GlobalUnlock(h);
        GlobalFree(h);
        return s;
    }

    static size_t LiveBlocks() { return win16::LiveCount(win16::Live::GlobalBlocks); }

    std::string File(const std::string &name, const std::string &bytes) {
        std::string path = dir.Mods() + "/" + name;
        dir.WriteFile(path, bytes);
        return path;
    }

    ModuleDir dir;
};

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST_F(Blocks, ReadWholeFileReadsAnySizeAsAText) {
    // Sizes around the 32768-byte pieces and past 64 KB.
    for (size_t n : {0ul, 1ul, 32767ul, 32768ul, 32769ul, 65536ul, 200000ul}) {
        SCOPED_TRACE(n);
        std::string bytes = Pattern(n);
        HGLOBAL h = ReadWholeFile(File("in.txt", bytes).c_str());
        ASSERT_NE(h, 0);
        EXPECT_GE(GlobalSize(h), n + 1);
        EXPECT_EQ(Take(h), bytes);
    }
    // A name of any length, spaces in it, relative to the current directory.
    std::string name = std::string(200, 'n') + " with spaces.txt";
    File(name, "long name");
    EXPECT_EQ(Take(ReadWholeFile(name.c_str())), "long name");
    EXPECT_EQ(LiveBlocks(), 0u);
}

TEST_F(Blocks, ReadWholeFileFailures) {
    EXPECT_EQ(ReadWholeFile((dir.Mods() + "/missing.txt").c_str()), 0);
    std::string path = File("big.txt", Pattern(100000));
    win16::AllocFaults faults;
    faults.failNth = 1;
    win16::SetAllocFaults(faults);
    EXPECT_EQ(ReadWholeFile(path.c_str()), 0);
    win16::SetAllocFaults({});
    EXPECT_EQ(LiveBlocks(), 0u);
    EXPECT_EQ(win16::LiveCount(win16::Live::Files), 0u);
}

TEST_F(Blocks, JoinBlocksJoinsTextsEachEndingAtItsNulOrItsBlock) {
    const std::string big = Pattern(70000);
    struct Case {
        const char *what;
        bool hasA;
        std::string a;
        std::string b;
        std::string joined;
    } cases[] = {
        {"no accumulated block", false, "", std::string("abc", 3), "abc"},
        {"empty accumulated text", true, std::string(1, '\0'), "abc", "abc"},
        {"both texts", true, std::string("abc\0", 4), std::string("def\0", 4), "abcdef"},
        {"texts filling their blocks", true, "abc", "def", "abcdef"},
        {"a NUL inside the new text", true, std::string("a\0", 2), std::string("de\0f", 4), "ade"},
        {"a NUL first in the new text", true, std::string("ab\0", 3), std::string("\0f", 2), "ab"},
        {"past 64 KB", true, big, big, big + big},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL hA = c.hasA ? Block(c.a) : 0;
        EXPECT_EQ(Take(JoinBlocks(hA, Block(c.b))), c.joined);
        EXPECT_EQ(LiveBlocks(), 0u);
    }
}

TEST_F(Blocks, JoinBlocksWithoutNewText) {
    // An unreadable file gives 0: the accumulated block comes back as it was.
    HGLOBAL hA = Block(std::string("abc\0", 4));
    EXPECT_EQ(JoinBlocks(hA, 0), hA);
    EXPECT_EQ(Take(hA), "abc");
    // Nothing at all: an empty text.
    EXPECT_EQ(Take(JoinBlocks(0, 0)), "");
    // Files joined in order, empty ones contributing nothing.
    HGLOBAL h = 0;
    for (const char *part : {"one ", "", "two ", "three"})
        h = JoinBlocks(h, ReadWholeFile(File("p.txt", part).c_str()));
    EXPECT_EQ(Take(h), "one two three");
    EXPECT_EQ(LiveBlocks(), 0u);
}

TEST_F(Blocks, FailedJoinFreesBothBlocks) {
    // Whichever allocation fails, nothing is left behind.
    for (long nth = 1; nth <= 3; ++nth) {
        for (bool emptyA : {false, true}) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << (emptyA ? ", empty text" : ""));
            HGLOBAL hA = emptyA ? Block(std::string(1, '\0')) : Block("accumulated");
            HGLOBAL hB = Block(Pattern(100000));
            win16::AllocFaults faults;
            faults.failNth = nth;
            win16::SetAllocFaults(faults);
            HGLOBAL h = JoinBlocks(hA, hB);
            bool fired = win16::FaultsFired() > 0;
            win16::SetAllocFaults({});
            if (fired) {
                EXPECT_EQ(h, 0);
            } else {
                EXPECT_EQ(Take(h), (emptyA ? "" : "accumulated") + Pattern(100000));
            }
            EXPECT_EQ(LiveBlocks(), 0u);
        }
    }
}

TEST_F(Blocks, CopyBlockCopiesSizeAndBytes) {
    std::string bytes = Pattern(70000);
    bytes[10] = 0;  // all bytes, not a text
    HGLOBAL h = Block(bytes);
    HGLOBAL hCopy = CopyBlock(h);
    ASSERT_NE(hCopy, 0);
    ASSERT_NE(hCopy, h);
    ASSERT_EQ(GlobalSize(hCopy), bytes.size());
    EXPECT_EQ(std::memcmp(GlobalLock(hCopy), bytes.data(), bytes.size()), 0);
    GlobalUnlock(hCopy);
    GlobalFree(hCopy);

    EXPECT_EQ(CopyBlock(0), 0);
    win16::AllocFaults faults;
    faults.failNth = 1;
    win16::SetAllocFaults(faults);
    EXPECT_EQ(CopyBlock(h), 0);
    win16::SetAllocFaults({});
    EXPECT_EQ(GlobalSize(h), bytes.size());
    GlobalFree(h);
    EXPECT_EQ(LiveBlocks(), 0u);
}

}  // namespace
