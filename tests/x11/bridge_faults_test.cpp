// The clipboard bridge on its own, on a private X server, with allocations
// above a size made to fail (this binary's operator new, or the address
// space for what is mapped): a fetch or a
// conversion that finds no memory is given up and heard, the bridge's
// threads live on, the X clipboard keeps its text, and once memory is back
// everything works as before.
#include <gtest/gtest.h>

#include "xtest.h"

#include "x11/clipboard_bridge.h"

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Allocations of more than this many bytes fail; 0: none.
std::atomic<size_t> g_failAbove{0};
std::atomic<long> g_failed{0};

void *Allocate(size_t n) {
    size_t limit = g_failAbove.load(std::memory_order_relaxed);
    if (limit && n > limit) {
        g_failed.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void *operator new(size_t n) { return Allocate(n); }
void *operator new[](size_t n) { return Allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

using namespace std::chrono_literals;
using namespace xtest;
using win16::x11::ClipboardBridge;

namespace {

class LoneBridge : public X11Test {
protected:
    void SetUp() override {
        if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Display *dpy = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy);
        bridge_ = std::make_unique<ClipboardBridge>(dpy);
        bridge_->Start([this](win16::x11::ForeignCopy copy) {
            std::lock_guard<std::mutex> lock(mutex_);
            foreign_.push_back(copy.HasText() ? std::optional<std::string>(copy.Text()) : std::nullopt);
        });
    }
    void TearDown() override {
        g_failAbove = 0;
        bridge_.reset();
    }

    // The foreign changes heard so far.
    size_t Heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return foreign_.size();
    }
    std::optional<std::string> Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return foreign_.empty() ? std::nullopt : foreign_.back();
    }

    std::unique_ptr<ClipboardBridge> bridge_;
    std::mutex mutex_;
    std::vector<std::optional<std::string>> foreign_;
};

std::string Big(size_t bytes) {
    std::string s;
    s.reserve(bytes + 16);
    while (s.size() < bytes) s += "line of text\n";
    return s;
}

// The address space limited to what the process maps now and `room` more,
// while it lives: a large text lies in memory mapped for it, which operator
// new never sees.
class AddressSpace {
public:
    explicit AddressSpace(size_t room) {
        getrlimit(RLIMIT_AS, &old_);
        std::ifstream status("/proc/self/status");
        size_t kb = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) kb = std::strtoull(line.c_str() + 7, nullptr, 10);
        rlimit limit = old_;
        limit.rlim_cur = kb * 1024 + room;
        EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    }
    ~AddressSpace() { setrlimit(RLIMIT_AS, &old_); }

private:
    rlimit old_{};
};

TEST_F(LoneBridge, AFetchWithoutRoomIsGivenUpAndHeard) {
    // In one piece, and in pieces (xclip sends large texts incrementally),
    // which are converted into memory mapped for the text.
    for (size_t size : {100u << 10, 20u << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        std::string text = Big(size);
        size_t heard = Heard(), bells = ear_->Count();
        const bool mapped = size > (1u << 20);
        // Address-space limits and the sanitizer's own mappings do not mix.
        if (mapped && kSanitized) continue;
        std::optional<AddressSpace> limit;
        if (mapped) {
            limit.emplace(size / 2);
        } else {
            g_failAbove = size / 2;
        }
        g_failed = 0;
        Copy(text);
        EXPECT_EQ(BellsWhen(bells + 1), bells + 1);
        ASSERT_TRUE(WaitFor([&] { return Heard() > heard; }, 10s));
        g_failAbove = 0;
        limit.reset();
        if (!mapped) { EXPECT_GT(g_failed.load(), 0); }
        EXPECT_EQ(Last(), std::nullopt) << "no text for the programs";
        EXPECT_TRUE(Paste() == text) << "the owner keeps the user's text";
        Copy("x\n");
        EXPECT_TRUE(WaitFor([&] { return Heard() > heard + 1 && Last() == std::optional<std::string>("x\r\n"); }, 10s));
        EXPECT_EQ(ear_->Count(), bells + 1);
    }
}

TEST_F(LoneBridge, APublishWithoutRoomKeepsServingTheTextBefore) {
    bridge_->Publish("a\r\n");
    ASSERT_EQ(PasteWhen("a\n"), "a\n");
    for (size_t size : {100u << 10, 2u << 20, 20u << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        size_t bells = ear_->Count();
        std::string cp932 = Big(size);
        g_failAbove = size / 2;
        g_failed = 0;
        bridge_->Publish(std::move(cp932));
        EXPECT_EQ(BellsWhen(bells + 1), bells + 1);
        g_failAbove = 0;
        EXPECT_GT(g_failed.load(), 0);
        EXPECT_EQ(Paste(), "a\n");
    }
    bridge_->Publish("b\r\n");
    EXPECT_EQ(PasteWhen("b\n"), "b\n");
}

// Not for want of memory: bytes that are no code page 932 text cannot go
// to the X clipboard either, and that is heard too.
TEST_F(LoneBridge, AResultThatCannotGoToTheXClipboardIsHeard) {
    bridge_->Publish("a\r\n");
    ASSERT_EQ(PasteWhen("a\n"), "a\n");
    size_t bells = ear_->Count();
    bridge_->Publish("b\xFF\r\n");
    EXPECT_EQ(BellsWhen(bells + 1), bells + 1);
    EXPECT_EQ(Paste(), "a\n");
}

}  // namespace
