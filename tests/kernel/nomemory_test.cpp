// The layer's calls when the C++ heap runs out: each fails by its result, as
// Windows reports no memory, and no exception reaches the program (whose
// code has no handlers) or leaves a thread. This binary's operator new can
// be made to fail on its Nth call from a point on.
// GCC takes the replacement operators below for a mismatch with its own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dos.h>
#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace {
std::atomic<long> g_newCalls{0};
std::atomic<long> g_failNth{0};  // 0: none
std::atomic<long> g_fired{0};
}  // namespace

void *operator new(std::size_t n) {
    if (long nth = g_failNth.load(); nth && ++g_newCalls == nth) {
        ++g_fired;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return ::operator new(n); }
// The nothrow forms fail with the others (a runtime's own would not).
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc &) { return nullptr; }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return ::operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace fs = std::filesystem;
using namespace win16;

namespace {

class NoMemory : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = fs::temp_directory_path() / ("knomem-" + std::to_string(getpid()));
        fs::remove_all(tmp);
        fs::create_directories(tmp / "win");
        std::ofstream(tmp / "text.txt") << "some text\n";
        std::ofstream(tmp / "win" / "test.ini") << "[A]\r\nx=1\r\n";
        SessionOptions o;
        o.currentDir = tmp.string();
        o.windowsDir = (tmp / "win").string();
        StartSession(o);
    }
    void TearDown() override {
        EndSession();
        fs::remove_all(tmp);
    }
    fs::path tmp;
};

// Runs `call` with the 1st, 2nd, 3rd... operator new from its start
// failing, until a round where none failed. `call` says whether its result
// is one the API may give (success, or its failure result) and cleans up.
long Sweep(const char *what, const std::function<bool()> &call) {
    long rounds = 0;
    for (long nth = 1; nth < 1000; ++nth, ++rounds) {
        g_newCalls = 0;
        g_fired = 0;
        g_failNth = nth;
        bool ok = false;
        bool threw = false;
        try {
            ok = call();
        } catch (...) { threw = true; }
        long fired = g_fired;
        g_failNth = 0;
        EXPECT_FALSE(threw) << what << ": an exception left the call with new #" << nth << " failing";
        EXPECT_TRUE(ok) << what << ": an unexpected result with new #" << nth << " failing";
        if (!fired) break;
    }
    return rounds;
}

TEST_F(NoMemory, CallsFailByTheirResultsNeverByAnException) {
    const char *bin = std::getenv("VEK_BIN");
    const std::string kprobe = std::string(bin && *bin ? bin : fs::current_path().c_str()) + "/kprobe.dll";
    const std::vector<std::pair<const char *, std::function<bool()>>> calls = {
        {"GlobalAlloc, GlobalReAlloc, GlobalFree",
         [] {
             HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
             if (!h) return true;
             HGLOBAL g = GlobalReAlloc(h, 100000, GMEM_MOVEABLE | GMEM_ZEROINIT);
             if (g) h = g;
             return GlobalFree(h) == 0 && GlobalSize(h) == 0;
         }},
        {"many blocks (the handle table grows)",
         [] {
             static HGLOBAL hs[3000];  // the test's own, made before any new fails
             for (HGLOBAL &h : hs) h = GlobalAlloc(GMEM_MOVEABLE, 8);
             for (HGLOBAL h : hs)
                 if (h) GlobalFree(h);
             return LiveCount(Live::GlobalBlocks) == 0;
         }},
        {"LocalAlloc",
         [] {
             HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 64);
             return !h || LocalFree(h) == 0;
         }},
        {"OpenFile and reading",
         [] {
             OFSTRUCT of;
             HFILE hf = OpenFile("text.txt", &of, OF_READ);
             if (hf == HFILE_ERROR) return of.nErrCode != 0;
             char buf[32] = {};
             bool read = _lread(hf, buf, sizeof buf) == 10 && std::string(buf) == "some text\n";
             return _lclose(hf) == 0 && read;
         }},
        {"_lopen and _lcreat",
         [] {
             HFILE a = _lopen("text.txt", READ);
             HFILE b = _lcreat("new.bin", 0);
             if (a != HFILE_ERROR) _lclose(a);
             if (b != HFILE_ERROR) _lclose(b);
             return LiveCount(Live::Files) == 0;
         }},
        {"profile reading",
         [] {
             char buf[16];
             int n = GetPrivateProfileString("A", "x", "d", buf, sizeof buf, "test.ini");
             UINT v = GetPrivateProfileInt("A", "x", 5, "test.ini");
             return ((n == 1 && std::string(buf) == "1") || (n == 1 && std::string(buf) == "d")) && (v == 1 || v == 5);
         }},
        {"profile writing",
         [] {
             BOOL ok = WritePrivateProfileString("A", "y", "2", "test.ini");
             char buf[16];
             GetPrivateProfileString("A", "y", "none", buf, sizeof buf, "test.ini");
             WritePrivateProfileString("A", "y", nullptr, "test.ini");
             return ok ? std::string(buf) == "2" || std::string(buf) == "none" : true;
         }},
        {"LoadLibrary, LoadIcon, LoadCursor",
         [&kprobe] {
             HINSTANCE h = LoadLibrary(kprobe.c_str());
             if (h >= 32) {
                 LoadIcon(h, MAKEINTRESOURCE(101));
                 FreeLibrary(h);
             }
             LoadIcon(0, IDI_APPLICATION);
             LoadCursor(0, IDC_ARROW);
             return (h == 0 || h >= 32) && LiveCount(Live::Libraries) == 0;
         }},
        {"directory search",
         [] {
             find_t fi;
             unsigned r = _dos_findfirst("*.*", _A_NORMAL, &fi);
             while (r == 0) r = _dos_findnext(&fi);
             return true;
         }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        EXPECT_GT(Sweep(what, call), 0) << what << " makes no allocation to fail";
        EXPECT_EQ(LiveCount(Live::Files), 0u);
        EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    }
}

}  // namespace
