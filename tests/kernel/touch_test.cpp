// The worker that first-touches large blocks: it never touches memory that
// is no longer the block's, it stays within its lead of what the program
// wrote, it changes no byte, and a process on one core never starts it.
#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include "kernel/memory.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace win16;

namespace {

constexpr size_t kMb = 1u << 20;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

bool OnOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2;
}

long RssKb() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Waits until the worker has touched more than `than` bytes in all; false
// after a second.
bool TouchedMore(size_t than) {
    for (int i = 0; i < 1000; ++i) {
        if (FirstTouchState().touchedBytes > than) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until the worker has nothing to populate now.
void Settled() {
    for (int i = 0; i < 2000 && FirstTouchState().busyJobs; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class FirstTouch : public ::testing::Test {
protected:
    void SetUp() override {
        if (OnOneCore()) GTEST_SKIP() << "the worker runs only with two cores";
        if (const char *e = std::getenv("VEK_FIRST_TOUCH"); e && (!std::strcmp(e, "0") || !std::strcmp(e, "off")))
            GTEST_SKIP() << "the worker is turned off";
        StartSession({});
    }
    void TearDown() override {
        if (!IsSkipped()) EndSession();
    }
};

// Maps fresh pages over what is left of [from, to) and reports whether any
// of them became resident a while later: the worker would have touched
// them if it still took the range for the block's. Ranges another mapping
// holds now are left out.
bool TouchedAfterward(char *from, char *to) {
    std::vector<std::pair<char *, size_t>> maps;
    // At once where it can be, before the worker's next step; else page by page.
    void *all = mmap(from, to - from, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    const bool whole = all == from;
    if (whole)
        maps.emplace_back(from, to - from);
    else if (all != MAP_FAILED)
        munmap(all, to - from);
    for (char *p = from; p < to && !whole; p += kPage) {
        void *m = mmap(p, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (m == p) {
            if (!maps.empty() && maps.back().first + maps.back().second == p)
                maps.back().second += kPage;
            else
                maps.emplace_back(p, kPage);
        } else if (m != MAP_FAILED) {
            munmap(m, kPage);  // an older kernel's hint, not the place asked
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool touched = false;
    for (auto &[at, len] : maps) {
        std::vector<unsigned char> in(len / kPage);
        if (mincore(at, len, in.data()) == 0)
            for (unsigned char c : in) touched |= (c & 1) != 0;
        munmap(at, len);
    }
    return touched;
}

// A block freed, shrunk or moved while the worker populates it: the worker
// leaves the memory that was the block's alone. Run many times under the
// sanitizer (--gtest_repeat=200).
TEST_F(FirstTouch, StopsWhenTheBlockIsFreedShrunkOrMoved) {
    enum Op { FreeIt, ShrinkIt, GrowIt, MoveIt };
    for (Op op : {FreeIt, ShrinkIt, GrowIt, MoveIt}) {
        SCOPED_TRACE(op);
        SetAllocFaults(AllocFaults{0, 0, 0, op == MoveIt});
        SetFirstTouchPace(500);  // a step every half millisecond: the lead takes a while
        constexpr DWORD kSize = 64 * kMb;
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kSize);
        ASSERT_NE(h, 0);
        char *p = static_cast<char *>(GlobalLock(h));
        size_t before = FirstTouchState().touchedBytes;
        std::memset(p, 'x', 4 * kMb);  // the module starts writing: the worker follows
        ASSERT_TRUE(TouchedMore(before));
        GlobalUnlock(h);
        char *from = p, *to = p + kSize;
        switch (op) {
        case FreeIt: ASSERT_EQ(GlobalFree(h), 0); break;
        case ShrinkIt: ASSERT_EQ(GlobalReAlloc(h, 1 * kMb, GMEM_MOVEABLE), h); break;
        case GrowIt:
        case MoveIt: ASSERT_EQ(GlobalReAlloc(h, 2 * kSize, GMEM_MOVEABLE), h); break;
        }
        if (op != FreeIt) {
            char *now = static_cast<char *>(GlobalLock(h));
            DWORD size = GlobalSize(h);
            for (DWORD i = 0; i < 4 * kMb && i < size; i += 4093) ASSERT_EQ(now[i], 'x') << i;
            GlobalUnlock(h);
            // What the block holds now is its own, touched or not; the rest
            // of its old range is not.
            if (now <= from && now + size >= to) {
                from = to;
            } else if (now <= from && now + size > from) {
                from = now + size;
            } else if (now >= from && now < to) {
                to = now;
            }
            from = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(from) + kPage - 1) / kPage * kPage);
            to = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(to) / kPage * kPage);
        }
        EXPECT_FALSE(from < to && TouchedAfterward(from, to));
        if (op != FreeIt) GlobalFree(h);
        SetAllocFaults({});
        SetFirstTouchPace(0);
    }
}

// A block asked at its worst case and filled a little holds no more than
// the lead past what was written; what it holds is what was written, and
// zero past it.
TEST_F(FirstTouch, StaysWithinItsLeadAndChangesNoByte) {
    constexpr DWORD kSize = 512 * kMb;
    long rss = RssKb();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kSize);
    ASSERT_NE(h, 0);
    char *p = static_cast<char *>(GlobalLock(h));
    size_t before = FirstTouchState().touchedBytes;
    for (size_t i = 0; i < kMb; ++i) p[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(TouchedMore(before)) << "the worker did not start";
    Settled();
    const size_t lead = FirstTouchState().lead;
    long grown = RssKb() - rss;
    EXPECT_LT(grown, static_cast<long>((1 * kMb + lead + 4 * kMb) / 1024));
    EXPECT_GT(grown, static_cast<long>(lead / 2 / 1024)) << "the lead was not touched";

    bool same = true;
    for (size_t i = 0; i < kMb && same; ++i) same = p[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(same);
    bool zero = true;
    for (size_t i = kMb; i < kMb + lead + 8 * kMb && zero; ++i) zero = p[i] == 0;
    EXPECT_TRUE(zero);
    GlobalUnlock(h);
    GlobalFree(h);
}

// A block written in part and then left (a program at rest holding it) is
// given up, so that nothing wakes the program for it.
TEST_F(FirstTouch, ABlockLeftWrittenInPartIsGivenUp) {
    SetFirstTouchPatience(200);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64 * kMb);
    ASSERT_NE(h, 0);
    char *p = static_cast<char *>(GlobalLock(h));
    size_t before = FirstTouchState().touchedBytes;
    std::memset(p, 'x', kMb);
    ASSERT_TRUE(TouchedMore(before));
    bool given = false;
    for (int i = 0; i < 300 && !given; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        given = FirstTouchState().liveJobs == 0;
    }
    EXPECT_TRUE(given) << "the worker still follows a block nobody writes";
    GlobalUnlock(h);
    GlobalFree(h);
    SetFirstTouchPatience(0);
}

// A block written all through while the worker populates it ends holding
// exactly what was written.
TEST_F(FirstTouch, AWholeBlockWrittenAlongsideHoldsWhatWasWritten) {
    constexpr DWORD kSize = 96 * kMb;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kSize);
    ASSERT_NE(h, 0);
    char *p = static_cast<char *>(GlobalLock(h));
    for (DWORD i = 0; i < kSize; ++i) p[i] = static_cast<char>(i * 7 + (i >> 12));
    Settled();
    bool same = true;
    for (DWORD i = 0; i < kSize && same; ++i) same = p[i] == static_cast<char>(i * 7 + (i >> 12));
    EXPECT_TRUE(same);
    GlobalUnlock(h);
    GlobalFree(h);
}

// Run as a program of its own, on one core: it writes a large block and
// never starts the worker.
TEST(FirstTouchOneCore, Child) {
    if (!std::getenv("VEK_TOUCH_TEST_CHILD")) GTEST_SKIP() << "run by OneCoreNeverStartsTheWorker";
    StartSession({});
    bool one = OnOneCore();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64 * kMb);
    char *p = h ? static_cast<char *>(GlobalLock(h)) : nullptr;
    if (p) std::memset(p, 1, 32 * kMb);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool started = FirstTouchState().workerStarted;
    GlobalFree(h);
    EndSession();
    std::fflush(nullptr);
    std::_Exit(one && p && !started ? 42 : 1);
}

TEST(FirstTouchOneCore, OneCoreNeverStartsTheWorker) {
    if (std::getenv("VEK_TOUCH_TEST_CHILD")) GTEST_SKIP();
    // Everything the child needs is made before the fork: between fork and
    // exec it only makes system calls.
    std::vector<std::string> env{"VEK_TOUCH_TEST_CHILD=1"};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "VEK_FIRST_TOUCH", 15) != 0) env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=FirstTouchOneCore.Child";
    char *argv[] = {self, filter, nullptr};
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
        execve(self, argv, envp.data());
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "1: the worker started (or the child was not on one core)";
}

}  // namespace
