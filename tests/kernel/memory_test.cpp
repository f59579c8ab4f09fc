#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include "kernel/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace win16;

namespace {

class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        SessionOptions o;
        o.onBadHandle = [this](const char *api, WORD h) { bad.emplace_back(api, h); };
        StartSession(o);
    }
    void TearDown() override { EndSession(); }
    std::vector<std::pair<std::string, WORD>> bad;
};

bool AllZero(const char *p, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (p[i]) return false;
    return true;
}

TEST_F(Memory, GlobalBlockLifecycle) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_GE(h, 32);
    EXPECT_EQ(GlobalSize(h), 100u);
    char *p = static_cast<char *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 0, 100));
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 1u);
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    EXPECT_TRUE(bad.empty());
}

TEST_F(Memory, BadHandlesFailAndAreReported) {
    HGLOBAL h = GlobalAlloc(GHND, 10);
    HLOCAL l = LocalAlloc(LHND, 10);
    ASSERT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(GlobalFree(h), h);  // freed: handed back
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalReAlloc(h, 20, GMEM_MOVEABLE), 0);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalLock(l), nullptr);  // wrong kind
    EXPECT_EQ(GlobalSize(0x7777), 0u);  // never given out
    EXPECT_EQ(bad.size(), 6u);
    EXPECT_EQ(BadHandleCount(), 6u);
    EXPECT_EQ(bad[0].first, "GlobalFree");
    // 0 means "none": it fails quietly.
    EXPECT_EQ(GlobalSize(0), 0u);
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalFree(0), 0);
    EXPECT_EQ(bad.size(), 6u);
    LocalFree(l);
}

TEST_F(Memory, GrowthAcross64KKeepsDataAndZeroFills) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
    for (DWORD size = 1; size < 200000; ++size) {
        ASSERT_EQ(GlobalReAlloc(h, size + 1, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
        char *p = static_cast<char *>(GlobalLock(h));
        ASSERT_EQ(p[size], 0);
        p[size] = static_cast<char>(size % 251 + 1);
        GlobalUnlock(h);
    }
    EXPECT_EQ(GlobalSize(h), 200000u);
    const char *p = static_cast<const char *>(GlobalLock(h));
    for (DWORD i = 1; i < 200000; ++i) ASSERT_EQ(p[i], static_cast<char>(i % 251 + 1)) << i;
    GlobalUnlock(h);

    // Shrink, then regrow over the old bytes: they come back zero.
    ASSERT_EQ(GlobalReAlloc(h, 70000, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 70000u);
    ASSERT_EQ(GlobalReAlloc(h, 150000, GMEM_MOVEABLE), h);
    p = static_cast<const char *>(GlobalLock(h));
    EXPECT_EQ(p[69999], static_cast<char>(69999 % 251 + 1));
    EXPECT_TRUE(AllZero(p, 70000, 150000));
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(Memory, FailedReAllocKeepsTheOldBlock) {
    HGLOBAL h = GlobalAlloc(GHND, 4);
    char *p = static_cast<char *>(GlobalLock(h));
    std::memcpy(p, "abc", 4);
    GlobalUnlock(h);
    SetAllocFaults({.failNth = 1});
    EXPECT_EQ(GlobalReAlloc(h, 1000, GMEM_MOVEABLE), 0);
    EXPECT_EQ(FaultsFired(), 1);
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_STREQ(static_cast<char *>(GlobalLock(h)), "abc");
    GlobalUnlock(h);
    EXPECT_EQ(GlobalReAlloc(h, 1000, GMEM_MOVEABLE), h);  // only the first failed
    // Shrinking is no allocation and never fails.
    SetAllocFaults({.failFrom = 1});
    EXPECT_EQ(GlobalReAlloc(h, 2, GMEM_MOVEABLE), h);
    EXPECT_EQ(AllocationCount(), 0);
    GlobalFree(h);
}

TEST_F(Memory, FaultPlans) {
    struct Case {
        AllocFaults plan;
        std::vector<bool> fails;  // for allocations of 10, 10, 100, 10 bytes
    } cases[] = {
        {{}, {false, false, false, false}},
        {{.failNth = 2}, {false, true, false, false}},
        {{.failAbove = 50}, {false, false, true, false}},
        {{.failFrom = 2}, {false, true, true, true}},
    };
    for (const Case &c : cases) {
        SetAllocFaults(c.plan);
        const DWORD sizes[] = {10, 10, 100, 10};
        long expectFired = 0;
        for (size_t i = 0; i < 4; ++i) {
            HGLOBAL h = GlobalAlloc(GHND, sizes[i]);
            EXPECT_EQ(h == 0, c.fails[i]) << i;
            expectFired += c.fails[i];
            GlobalFree(h);
        }
        EXPECT_EQ(AllocationCount(), 4);
        EXPECT_EQ(FaultsFired(), expectFired);
    }
    // Local blocks count too.
    SetAllocFaults({.failNth = 1});
    EXPECT_EQ(LocalAlloc(LHND, 5), 0);
}

TEST_F(Memory, MoveOnReallocReallyMoves) {
    SetAllocFaults({.moveOnRealloc = true});
    HGLOBAL h = GlobalAlloc(GHND, 8);
    char *before = static_cast<char *>(GlobalLock(h));
    std::memcpy(before, "1234567", 8);
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 4, GMEM_MOVEABLE), h);
    char *after = static_cast<char *>(GlobalLock(h));
    EXPECT_NE(after, before);
    EXPECT_EQ(std::string(after, 4), "1234");
    GlobalUnlock(h);
    GlobalFree(h);
}

// The peak of this process since the last reset, in kB.
long PeakKb() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// A large text grows where it lies: its pages are moved, not copied, so the
// old and the new block never stand side by side.
TEST_F(Memory, ALargeBlockGrowsWithoutACopy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's realloc always copies";
#endif
    constexpr DWORD kMb = 1u << 20;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64 * kMb);
    ASSERT_NE(h, 0);
    char *p = static_cast<char *>(GlobalLock(h));
    for (DWORD i = 0; i < 64 * kMb; ++i) p[i] = static_cast<char>('a' + i % 26);
    GlobalUnlock(h);
    FILE *reset = std::fopen("/proc/self/clear_refs", "w");
    ASSERT_NE(reset, nullptr);
    std::fputs("5", reset);  // the peak starts again from what is held now
    std::fclose(reset);
    long before = PeakKb();

    ASSERT_EQ(GlobalReAlloc(h, 80 * kMb, GMEM_MOVEABLE), h);
    // Grown in place: the 16 MB added. Copied: the 64 MB a second time.
    EXPECT_LT(PeakKb() - before, 40 * 1024);
    p = static_cast<char *>(GlobalLock(h));
    bool kept = true;
    for (DWORD i = 0; i < 64 * kMb && kept; ++i) kept = p[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(AllZero(p, 64 * kMb, 80 * kMb));
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST_F(Memory, ClipboardHeldBlocksAreNoLeaks) {
    HGLOBAL a = GlobalAlloc(GHND, 1), b = GlobalAlloc(GHND, 1);
    SetClipboardHeld(a, true);
    SetClipboardHeld(a, true);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 1u);
    SetClipboardHeld(a, false);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 2u);
    SetClipboardHeld(b, true);
    GlobalFree(b);  // freeing a held block drops it from the count for good
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 1u);
    GlobalFree(a);
    EXPECT_EQ(LiveCount(Live::All), 0u);
}

TEST_F(Memory, LocalBlocks) {
    HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 10);
    ASSERT_GE(h, 32);
    char *p = static_cast<char *>(LocalLock(h));
    std::memcpy(p, "0123456789", 10);
    LocalUnlock(h);
    ASSERT_EQ(LocalReAlloc(h, 4096, LMEM_MOVEABLE | LMEM_ZEROINIT), h);
    EXPECT_EQ(LocalSize(h), 4096);
    p = static_cast<char *>(LocalLock(h));
    EXPECT_EQ(std::string(p, 10), "0123456789");
    EXPECT_TRUE(AllZero(p, 10, 4096));
    LocalUnlock(h);
    EXPECT_EQ(LiveCount(Live::LocalBlocks), 1u);
    EXPECT_EQ(LocalFree(h), 0);
    EXPECT_EQ(LocalFree(h), h);
    EXPECT_EQ(LiveCount(Live::LocalBlocks), 0u);
}

TEST_F(Memory, SessionEndFreesWhatIsLeft) {
    GlobalAlloc(GHND, 100);
    LocalAlloc(LHND, 100);
    StartSession({});  // under the sanitizer, a leak here would be reported
    EXPECT_EQ(LiveCount(Live::All), 0u);
}

}  // namespace
