// The real vekfilt (sorting) on a private X server against a badly behaved
// X client of ours (hostile_peer.cpp), as owner and as requestor of
// CLIPBOARD, and under a lowered address-space limit. Whatever the other
// side does, vekfilt lives, keeps the user's text, keeps its memory, rings
// the bell when a fetch fails, and converts the next copy.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "xdesk.h"
#include "xenv.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A kB figure of /proc/PID/status ("VmRSS", "VmHWM"); -1 when not there.
long StatusKb(pid_t pid, const std::string &key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// A text of `bytes` lines in reverse order; sorted, it reads 000000..
std::string Lines(size_t bytes) {
    std::string s;
    s.reserve(bytes + 32);
    char buf[32];
    for (long i = static_cast<long>(bytes / 16); i >= 0 && s.size() < bytes; --i) {
        std::snprintf(buf, sizeof buf, "%09ld 漢字\n", i);  // 16 bytes
        s += buf;
    }
    return s;
}

std::string Sorted(std::string text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    out.reserve(text.size());
    for (const std::string &l : lines) out += l;
    return out;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        xclip_ = Which("xclip");
        if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        server_ = std::make_unique<XServer>();
        if (!server_->Ok()) GTEST_SKIP() << server_->Why();
        env_ = ProgramEnv(server_->Display(), win_.Path(), "C");
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        ear_ = std::make_unique<BellEar>(server_->Display());
        ASSERT_TRUE(ear_->Ok());
        std::filesystem::copy_file(Bin() + "/veksort.dll", mods_.File("veksort.dll"));
    }
    void TearDown() override {
        peer_.reset();
        vekfilt_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Starts vekfilt, under an address-space limit in bytes when given;
    // true once its icon is up.
    bool StartVekfilt(long asLimit = 0) {
        std::vector<std::string> argv = {Bin() + "/vekfilt"};
        if (asLimit) {
            std::string prlimit = Which("prlimit");
            if (prlimit.empty()) return false;
            argv.insert(argv.begin(), {prlimit, "--as=" + std::to_string(asLimit), "--"});
        }
        vekfilt_ = std::make_unique<Process>(argv, env_, mods_.Path());
        return WaitFor([&] { return !Windows(dpy_).empty() || !vekfilt_->Running(); }, 10s) && vekfilt_->Running();
    }

    void Copy(const std::string &utf8) {
        std::string f = win_.File("copy.txt");
        WriteFile(f, utf8);
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-i", f}, env_, 60s);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Paste(std::chrono::milliseconds limit = 60s) {
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, env_, limit);
        return r.status == 0 ? r.out : "<no paste: " + r.err + ">";
    }
    std::string PasteWhen(const std::string &want, std::chrono::milliseconds limit) {
        std::string got;
        // A paste that meets a change of owner mid-transfer waits forever
        // (xclip has no patience of its own): each try is cut short.
        WaitFor([&] { return (got = Paste(10s)) == want; }, limit);
        return got;
    }

    // Starts the peer in `mode`; true once it reports that it is in place.
    bool StartPeer(const std::string &mode) {
        std::filesystem::remove(Report());
        peer_ = std::make_unique<Process>(std::vector<std::string>{Bin() + "/x11_hostile_peer", mode, Report()}, env_);
        return WaitFor([&] { return !PeerSaid().empty() || !peer_->Running(); }, 10s) && !PeerSaid().empty();
    }
    std::string Report() const { return win_.File("peer.txt"); }
    std::string PeerSaid() {
        std::string s = ReadFile(Report());
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    Window Owner() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False)); }
    // Copies with xclip; true once vekfilt has taken the clipboard from it
    // (or `otherwise` holds), so that no paste meets the change of owner.
    template <class F>
    bool CopyAndWait(const std::string &utf8, F otherwise) {
        Copy(utf8);
        Window xclip = Owner();
        return WaitFor([&] { return Owner() != xclip || otherwise(); }, 60s);
    }
    bool CopyAndWait(const std::string &utf8) {
        return CopyAndWait(utf8, [] { return false; });
    }

    size_t BellsWhen(size_t want, std::chrono::milliseconds limit) {
        size_t got = 0;
        WaitFor([&] { return (got = ear_->Count()) >= want; }, limit);
        return got;
    }

    // vekfilt still runs, and sorts the next copy.
    void ConvertsAFreshCopy() {
        ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
        Copy("b\na\n");
        EXPECT_EQ(PasteWhen("a\nb\n", 10s), "a\nb\n") << vekfilt_->Err();
        EXPECT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    }

    long RssMb() { return StatusKb(vekfilt_->pid(), "VmRSS") / 1024; }
    long PeakMb() { return StatusKb(vekfilt_->pid(), "VmHWM") / 1024; }

    std::string xclip_;
    TempDir mods_, win_;
    std::unique_ptr<XServer> server_;
    std::map<std::string, std::string> env_;
    Display *dpy_ = nullptr;
    std::unique_ptr<BellEar> ear_;
    // Processes are not move-assigned: each is made once.
    std::unique_ptr<Process> vekfilt_, peer_;
};

// ---- as the owner of CLIPBOARD ----

struct OwnerCase {
    const char *mode;
    bool failed;       // a fetch that fails: one bell, the peer keeps the clipboard
    const char *text;  // otherwise: what vekfilt makes of the peer's text
};

void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.mode; }

class HostileOwner : public Hostile, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(HostileOwner, VekfiltLivesAndTheUserKeepsTheText) {
    const OwnerCase &c = GetParam();
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    long idle = RssMb();
    size_t before = ear_->Count();
    ASSERT_TRUE(StartPeer(c.mode)) << peer_->Err();
    Window peer = Owner();
    if (c.failed) {
        // Given up after the patience for a silent owner (10 s), at once
        // for one that answers wrongly.
        EXPECT_EQ(BellsWhen(before + 1, 20s), before + 1) << vekfilt_->Err();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(ear_->Count(), before + 1) << "one bell for one failed fetch";
        EXPECT_EQ(Owner(), peer) << "the owner's text was replaced";
    } else {
        EXPECT_EQ(PasteWhen(c.text, 20s), c.text) << vekfilt_->Err();
        EXPECT_EQ(ear_->Count(), before);
    }
    ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    if (!kSanitized) { EXPECT_LT(RssMb(), idle + 100); }
    ConvertsAFreshCopy();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileOwner,
                         ::testing::Values(OwnerCase{"silent", true, ""}, OwnerCase{"format16", true, ""},
                                           OwnerCase{"format32", true, ""}, OwnerCase{"wrongtype", true, ""},
                                           OwnerCase{"incrstop", true, ""}, OwnerCase{"flood", false, "y\nz\n"}),
                         [](const auto &info) { return std::string(info.param.mode); });

// Copies by a well-behaved owner: malformed UTF-8 is a failed fetch, heard
// once; a text code page 932 cannot hold is no failure and stays silent.
// Either way the owner keeps its text.
TEST_F(Hostile, OneBellForMalformedTextNoneForTextOutsideTheCodePage) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    struct {
        const char *name, *text;
        size_t bells;
    } cases[] = {
        {"malformed UTF-8", "b\xFF\xFE\na\n", 1},
        {"cut inside a character", "b\na\xE6\x97", 1},
        {"a surrogate", "b\n\xED\xA0\x80\n", 1},
        {"no code page 932 form", "smile \xF0\x9F\x98\x80\na\n", 0},
        {"yen sign",
         "\xC2\xA5"
         "100\na\n",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = ear_->Count();
        Copy(c.text);
        if (c.bells) { EXPECT_EQ(BellsWhen(before + c.bells, 10s), before + c.bells) << vekfilt_->Err(); }
        EXPECT_EQ(Paste(10s), c.text);
        // The next copy is converted: the bridge has dealt with this one.
        ConvertsAFreshCopy();
        EXPECT_EQ(ear_->Count(), before + c.bells);
    }
}

// An owner that announces 2 GB, under an address-space limit that could
// not hold it: the announcement is no reason to reserve, nor to fail.
TEST_F(Hostile, AHugeAnnouncedSizeIsNotTakenOnTrust) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer do not mix";
    ASSERT_TRUE(StartVekfilt(1500L << 20)) << vekfilt_->Err();
    ASSERT_TRUE(StartPeer("hugeincr")) << peer_->Err();
    EXPECT_EQ(PasteWhen("a\nb\n", 20s), "a\nb\n") << vekfilt_->Err();
    ConvertsAFreshCopy();
}

// Pieces without end: the fetch stops at the ceiling (a quarter of the
// address space allowed here), rings, and the memory goes back.
TEST_F(Hostile, AnOwnerThatNeverStopsSendingIsCutOff) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer do not mix";
    const long limit = 2000L << 20;
    ASSERT_TRUE(StartVekfilt(limit)) << vekfilt_->Err();
    long idle = RssMb();
    size_t before = ear_->Count();
    ASSERT_TRUE(StartPeer("incrforever")) << peer_->Err();
    Window peer = Owner();
    EXPECT_EQ(BellsWhen(before + 1, 120s), before + 1) << PeerSaid() << "\n" << vekfilt_->Err();
    ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    std::string said = PeerSaid();
    long sent = said.rfind("sent ", 0) == 0 ? std::atol(said.c_str() + 5) : 0;
    EXPECT_LE(sent, limit / 4 + (64L << 20)) << "fetched past the ceiling";
    std::cout << "[ figure ] sent " << (sent >> 20) << " MB before the cut, peak RSS " << PeakMb() << " MB\n";
    EXPECT_EQ(Owner(), peer);
    EXPECT_TRUE(WaitFor([&] { return RssMb() < idle + 100; }, 10s)) << RssMb() << " MB, idle " << idle;
    // What it sends on is taken, unread, so that an owner can finish, but
    // only up to the ceiling again.
    std::this_thread::sleep_for(3s);
    said = PeerSaid();
    EXPECT_LE(said.rfind("sent ", 0) == 0 ? std::atol(said.c_str() + 5) : 0, 2 * (limit / 4) + (64L << 20)) << said;
    ConvertsAFreshCopy();
}

// ---- as a requestor of vekfilt's text ----

class HostileRequestor : public Hostile, public ::testing::WithParamInterface<const char *> {};

TEST_P(HostileRequestor, OthersAreServedMeanwhileAndAfter) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    // 15 MB, sorted by vekfilt: what it owns and serves.
    std::string text = Lines(15u << 20), sorted = Sorted(text);
    ASSERT_TRUE(CopyAndWait(text)) << vekfilt_->Err();
    std::string got;
    ASSERT_TRUE(WaitFor([&] { return (got = Paste(10s)).size() == sorted.size(); }, 60s))
        << got.size() << " of " << sorted.size() << " bytes: " << got.substr(0, 200) << "\n"
        << vekfilt_->Err();
    long idle = RssMb();
    ASSERT_TRUE(StartPeer(GetParam())) << peer_->Err();
    // While the peer holds a transfer, or has just asked for a great deal,
    // another client gets the whole text at once.
    EXPECT_TRUE(Paste(10s) == sorted) << vekfilt_->Err();
    if (std::string(GetParam()) != "noread") {
        EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 10s)) << PeerSaid();
        std::cout << "[ figure ] " << GetParam() << ": " << PeerSaid() << "\n";
    }
    EXPECT_TRUE(Paste(10s) == sorted) << vekfilt_->Err();
    EXPECT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    if (!kSanitized) { EXPECT_LT(RssMb(), idle + 200); }
    ConvertsAFreshCopy();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileRequestor, ::testing::Values("noread", "destroy", "multiple"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace

namespace {

// ---- short of memory ----

// Large copies under address-space limits that give out at different
// stages: the fetch, the programs' clipboard, the filter, the way back to
// UTF-8. Whichever it is, vekfilt lives, the clipboard holds the user's
// text or its sorted form, and a text that was not converted is heard.
TEST_F(Hostile, LargeCopiesShortOfMemoryKeepTheText) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer do not mix";
    std::string text = Lines(80u << 20), sorted = Sorted(text);
    for (long mb : {300, 450, 600, 750}) {
        SCOPED_TRACE(std::to_string(mb) + " MB of address space");
        ASSERT_TRUE(StartVekfilt(mb << 20)) << vekfilt_->Err();
        size_t before = ear_->Count();
        // Settled once vekfilt owns the sorted text or has rung.
        bool settled = CopyAndWait(text, [&] { return ear_->Count() > before; });
        ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
        EXPECT_TRUE(settled) << vekfilt_->Err();
        std::string now = Paste(60s);
        EXPECT_TRUE(now == text || now == sorted) << now.size() << " bytes\n" << vekfilt_->Err();
        if (now != sorted) { EXPECT_GT(ear_->Count(), before) << "a copy left unconverted without a sound"; }
        std::cout << "[ figure ] " << mb << " MB: " << (now == sorted ? "sorted" : "kept, with a bell") << "\n";
        ConvertsAFreshCopy();
        vekfilt_.reset();
    }
}

// ---- other clients ----

// xsel takes a large answer only in pieces; plain STRING is there for
// texts ISO 8859-1 holds, converted ones too.
TEST_F(Hostile, EveryClientGetsTheWholeText) {
    std::string xsel = Which("xsel");
    if (xsel.empty()) GTEST_SKIP() << "xsel is not installed";
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    for (size_t mb : {5, 50}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        std::string text = Lines(mb << 20), sorted = Sorted(text);
        ASSERT_TRUE(CopyAndWait(text)) << vekfilt_->Err();
        ASSERT_TRUE(WaitFor([&] { return Paste(10s).size() == sorted.size(); }, 60s)) << vekfilt_->Err();
        Result r = xtest::Run({xsel, "-b", "-o"}, env_, 60s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), sorted.size());
        EXPECT_TRUE(r.out == sorted);
    }
    auto asString = [&] {
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-t", "STRING", "-o"}, env_, 20s);
        return r.status == 0 ? r.out : "<refused>";
    };
    auto targets = [&] {
        return xtest::Run({xclip_, "-selection", "clipboard", "-t", "TARGETS", "-o"}, env_, 20s).out;
    };
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n", 10s), "a\nb\n") << vekfilt_->Err();
    EXPECT_EQ(asString(), "a\nb\n");
    EXPECT_NE(targets().find("\nSTRING\n"), std::string::npos) << targets();
    Copy("漢字\nb\n");
    ASSERT_EQ(PasteWhen("b\n漢字\n", 10s), "b\n漢字\n") << vekfilt_->Err();
    EXPECT_EQ(asString(), "<refused>");
    std::string t = targets();
    EXPECT_EQ(t.find("\nSTRING\n"), std::string::npos) << t;
    EXPECT_NE(t.find("UTF8_STRING"), std::string::npos) << t;
}

}  // namespace
