// The real vekfilt (sorting) on a private X server against a badly behaved
// X client of ours (hostile_peer.cpp), as owner and as requestor of
// CLIPBOARD, and under a lowered address-space limit. Whatever the other
// side does, vekfilt lives, keeps the user's text, keeps its memory, rings
// the bell when a fetch fails, and converts the next copy.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "peer_fixture.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class Hostile : public PeerFixture {
protected:
    Hostile() : PeerFixture("x11_hostile_peer") {}

    // A figure of the peer's report ("sent 5", "at the bell 3"); -1 when not there.
    long PeerFigure(const std::string &name) {
        std::string said = PeerSaid();
        size_t at = said.find(name + " ");
        return at == std::string::npos ? -1 : std::atol(said.c_str() + at + name.size() + 1);
    }

    // Copies with xclip; true once vekfilt has taken the clipboard from it
    // (or `otherwise` holds), so that no paste meets the change of owner.
    // xclip's claim is one change of owner, vekfilt's the next.
    template <class F>
    bool CopyAndWait(const std::string &utf8, F otherwise) {
        size_t before = clip_.Claims();
        if (!clip_.Copy(utf8, 60s)) return false;
        return WaitFor([&] { return clip_.Claims() >= before + 2 || otherwise(); }, 60s);
    }
    bool CopyAndWait(const std::string &utf8) {
        return CopyAndWait(utf8, [] { return false; });
    }
};

// ---- as the owner of CLIPBOARD ----

struct OwnerCase {
    const char *mode;
    bool failed;       // a fetch that fails: one bell, the peer keeps the clipboard
    const char *text;  // otherwise: what vekfilt makes of the peer's text
    bool waitsOut;     // given up only once the patience is out, shortened here
};

void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.mode; }

class HostileOwner : public Hostile, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(HostileOwner, VekfiltLivesAndTheUserKeepsTheText) {
    const OwnerCase &c = GetParam();
    std::map<std::string, std::string> patience;
    if (c.waitsOut) patience[kPatienceMs] = "2000";
    ASSERT_TRUE(StartVekfilt(0, patience)) << vekfilt_->Err();
    long idle = RssMb();
    size_t before = ear_->Count();
    ASSERT_TRUE(StartPeer(c.mode)) << peer_->Err();
    Window peer = Owner();
    if (c.failed) {
        // Given up once the patience is out for an owner that stops, at
        // once for one that answers wrongly. (Until the bridge reads the
        // shortened patience, it is the 10 s of its own.)
        EXPECT_EQ(BellsWhen(before + 1, 30s), before + 1) << vekfilt_->Err();
        EXPECT_EQ(Owner(), peer) << "the owner's text was replaced";
    } else {
        // Pasted once vekfilt has put its result there, so that no paste
        // meets the change of owner.
        EXPECT_TRUE(WaitFor([&] { return Owner() != peer; }, 30s)) << vekfilt_->Err();
        EXPECT_EQ(PasteWhen(c.text), c.text) << vekfilt_->Err();
    }
    ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    if (!kSanitized) { EXPECT_LT(RssMb(), idle + 100); }
    ConvertsAFreshCopy();
    // The fresh copy was fetched after whatever that owner set off: one
    // bell for one failed fetch, none for a text that came.
    EXPECT_EQ(ear_->Count(), before + (c.failed ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileOwner,
                         ::testing::Values(OwnerCase{"silent", true, "", true}, OwnerCase{"format16", true, "", false},
                                           OwnerCase{"format32", true, "", false},
                                           OwnerCase{"wrongtype", true, "", false},
                                           OwnerCase{"incrstop", true, "", true},
                                           OwnerCase{"flood", false, "y\nz\n", false}),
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
        if (c.bells) { EXPECT_EQ(BellsWhen(before + c.bells), before + c.bells) << vekfilt_->Err(); }
        EXPECT_EQ(Paste(), c.text);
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
// address space allowed here), rings, and the memory goes back. The peer
// hears the bell itself and tells what it had sent by then.
TEST_F(Hostile, AnOwnerThatNeverStopsSendingIsCutOff) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer do not mix";
    const long limit = 2000L << 20, ceiling = limit / 4, piece = 1L << 20;
    ASSERT_TRUE(StartVekfilt(limit)) << vekfilt_->Err();
    long idle = RssMb();
    size_t before = ear_->Count();
    ASSERT_TRUE(StartPeer("incrforever")) << peer_->Err();
    Window peer = Owner();
    EXPECT_EQ(BellsWhen(before + 1, 120s), before + 1) << PeerSaid() << "\n" << vekfilt_->Err();
    ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    long atBell = -1;
    ASSERT_TRUE(WaitFor([&] { return (atBell = PeerFigure("at the bell")) >= 0; }, 10s)) << PeerSaid();
    // The piece that would pass the ceiling, and at most one taken unread
    // before the bell.
    EXPECT_LE(atBell, ceiling + 2 * piece) << "fetched past the ceiling";
    EXPECT_GE(atBell, ceiling - piece) << "cut off short of the ceiling";
    std::cout << "[ figure ] sent " << (atBell >> 20) << " MB before the cut, peak RSS " << PeakMb() << " MB\n";
    EXPECT_EQ(Owner(), peer);
    EXPECT_TRUE(WaitFor([&] { return RssMb() < idle + 100; }, 10s)) << RssMb() << " MB, idle " << idle;
    // What it sends on is taken, unread, so that an owner can finish, but
    // only up to the ceiling again: the peer gets that far, and once a
    // fresh copy has been converted, has gone no further.
    EXPECT_TRUE(WaitFor([&] { return PeerFigure("sent") >= 2 * ceiling - piece; }, 60s)) << PeerSaid();
    ConvertsAFreshCopy();
    EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 10s)) << PeerSaid();
    EXPECT_NE(PeerSaid().find("ended"), std::string::npos) << PeerSaid();
    EXPECT_LE(PeerFigure("sent"), 2 * ceiling + 2 * piece) << PeerSaid();
}

// ---- as a requestor of vekfilt's text ----

class HostileRequestor : public Hostile, public ::testing::WithParamInterface<const char *> {};

TEST_P(HostileRequestor, OthersAreServedMeanwhileAndAfter) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    // 15 MB, sorted by vekfilt: what it owns and serves.
    std::string text = Lines(15u << 20), sorted = Sorted(text);
    ASSERT_TRUE(CopyAndWait(text)) << vekfilt_->Err();
    Pasted got;
    ASSERT_TRUE(WaitFor([&] { return (got = Paste()) == sorted; }, 60s)) << got << "\n" << vekfilt_->Err();
    long idle = RssMb();
    ASSERT_TRUE(StartPeer(GetParam())) << peer_->Err();
    // While the peer holds a transfer, or has just asked for a great deal,
    // another client gets the whole text at once.
    EXPECT_TRUE(Paste() == sorted) << vekfilt_->Err();
    if (std::string(GetParam()) != "noread") {
        EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 10s)) << PeerSaid();
        std::cout << "[ figure ] " << GetParam() << ": " << PeerSaid() << "\n";
    }
    // A requestor that takes each piece a little at a time has the whole text too.
    if (std::string(GetParam()) == "partial") { EXPECT_TRUE(ReadFile(Report() + ".text") == sorted) << PeerSaid(); }
    EXPECT_TRUE(Paste() == sorted) << vekfilt_->Err();
    EXPECT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    if (!kSanitized) { EXPECT_LT(RssMb(), idle + 200); }
    ConvertsAFreshCopy();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileRequestor, ::testing::Values("noread", "destroy", "multiple", "partial"),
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
        Pasted now = Paste("UTF8_STRING", 60s);
        EXPECT_TRUE(now == text || now == sorted) << now << "\n" << vekfilt_->Err();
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
        Pasted got;
        ASSERT_TRUE(WaitFor([&] { return (got = Paste("UTF8_STRING", 30s)) == sorted; }, 60s)) << got << "\n"
                                                                                               << vekfilt_->Err();
        Result r = xtest::Run({xsel, "-b", "-o"}, env_, 60s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), sorted.size());
        EXPECT_TRUE(r.out == sorted);
    }
    auto asString = [&] {
        Pasted p = Paste("STRING", 20s);
        return p.Ok() ? p.text : "<refused>";
    };
    auto targets = [&] { return Paste("TARGETS", 20s).text; };
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << vekfilt_->Err();
    EXPECT_EQ(asString(), "a\nb\n");
    EXPECT_NE(targets().find("\nSTRING\n"), std::string::npos) << targets();
    // A text the filter changes: one it leaves as it is stays with xclip.
    Copy("漢字\nb\n");
    ASSERT_EQ(PasteWhen("b\n漢字\n"), "b\n漢字\n") << vekfilt_->Err();
    EXPECT_EQ(asString(), "<refused>");
    std::string t = targets();
    EXPECT_EQ(t.find("\nSTRING\n"), std::string::npos) << t;
    EXPECT_NE(t.find("UTF8_STRING"), std::string::npos) << t;
}

}  // namespace
