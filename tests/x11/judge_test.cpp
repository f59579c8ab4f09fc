// The real vekfilt (sorting) on a private X server beside other programs
// (judge_peer.cpp): each copy is judged by what its owner offers before it
// is taken, the clipboard always answers, and the bridge's memory and time
// stay bounded by what the other side really does.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "peer_fixture.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class Judge : public PeerFixture {
protected:
    Judge() : PeerFixture("x11_judge_peer") {}

    // The number after "round " in the peer's report.
    long Rounds() {
        std::string s = PeerSaid();
        return s.rfind("round ", 0) == 0 ? std::atol(s.c_str() + 6) : -1;
    }
    // Waits for a round after round `before` (the peer answering the copy
    // just made), then until its rounds have stood still for a second.
    long RoundsWhenQuiet(long before = 0) {
        WaitFor([&] { return Rounds() > before; }, 60s);
        long last = -2;
        auto since = std::chrono::steady_clock::now();
        WaitFor(
            [&] {
                long now = Rounds();
                if (now != last) since = std::chrono::steady_clock::now();
                last = now;
                return std::chrono::steady_clock::now() - since >= 1s;
            },
            60s);
        return last;
    }

    // The acts vekfilt's desktop has done, as its icon tells them.
    long Handled() {
        std::vector<Win> w = Windows(dpy_);
        if (w.empty()) return -1;
        Atom a = XInternAtom(dpy_, "_WIN16_HANDLED", False), type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        long v = 0;
        if (XGetWindowProperty(dpy_, w.front().id, a, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                Success &&
            data && n == 1)
            v = *reinterpret_cast<long *>(data);
        if (data) XFree(data);
        return v;
    }
};

// ---- what a copy is ----

struct LeftCase {
    const char *mode;
    const char *text;
    const char *asked;  // what vekfilt asked the owner for, in order
};

// A password manager's copy, a file manager's, an image, and a text with
// HTML that the filter leaves as it is: each stays with its owner, whose
// other formats stay too; what is not text is not even read.
TEST_F(Judge, CopiesThatAreNotOursToChangeStayWithTheirOwner) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    const LeftCase cases[] = {
        {"secret", "s3cret\nb\n", "ready\nasked TARGETS"},
        {"files", "/tmp/b\n/tmp/a\n", "ready\nasked TARGETS"},
        {"image", "b\na\n", "ready\nasked TARGETS"},
        {"html", "a\nb\n", "ready\nasked TARGETS\nasked UTF8_STRING"},
    };
    for (const LeftCase &c : cases) {
        SCOPED_TRACE(c.mode);
        size_t bells = ear_->Count(), changes = clip_.Claims();
        long handled = Handled();
        ASSERT_TRUE(StartPeer(c.mode, c.text)) << peer_->Err();
        // Once the desktop has dealt with the copy, a copy after it shows
        // that nothing else came of it: three changes of owner (the peer,
        // xclip, vekfilt with the sorted text), none for vekfilt taking the
        // peer's copy.
        ASSERT_TRUE(WaitFor([&] { return Handled() > handled; }, 20s)) << vekfilt_->Err();
        EXPECT_TRUE(peer_->Running()) << "the owner lost the clipboard";
        Copy("d\nc\n");
        EXPECT_EQ(PasteWhen("c\nd\n"), "c\nd\n") << vekfilt_->Err();
        EXPECT_EQ(clip_.Claims(), changes + 3);
        EXPECT_EQ(PeerSaid(), c.asked);
        EXPECT_EQ(ear_->Count(), bells);
        peer_.reset();
    }
}

struct TextCase {
    const char *mode;
    const char *text;
    const char *sorted;
};

// An owner of STRING alone or of text/plain alone is converted; one that
// refuses the UTF-8 it offers is asked again, not taken at its escapes.
TEST_F(Judge, TheBestTextOfferedIsTaken) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    const TextCase cases[] = {
        {"string", "b\na\n", "a\nb\n"},
        {"plain", "漢字\nb\n", "b\n漢字\n"},
        {"refuse", "い\nあ\n", "あ\nい\n"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.mode);
        size_t bells = ear_->Count();
        ASSERT_TRUE(StartPeer(c.mode, c.text)) << peer_->Err();
        EXPECT_EQ(PasteWhen(c.sorted), c.sorted) << PeerSaid() << "\n" << vekfilt_->Err();
        EXPECT_EQ(ear_->Count(), bells);
        peer_.reset();
    }
}

// ---- programs that answer every copy ----

// Beside a program that takes the clipboard back at once, whatever comes
// of the race, the clipboard answers, and with the sorted text.
TEST_F(Judge, BesideAProgramThatTakesTheClipboardBackItAlwaysAnswers) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    ASSERT_TRUE(StartPeer("takeback")) << peer_->Err();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::string number = std::to_string(run);
        std::string text = "c" + number + "\nb\na\n";
        long before = Rounds();
        Copy(text);
        RoundsWhenQuiet(before);
        EXPECT_EQ(Paste(), Sorted(text)) << vekfilt_->Err();
    }
    EXPECT_EQ(ear_->Count(), 0u) << vekfilt_->Err();
}

// Beside another transformer (one that reverses the lines of every copy),
// the two stop handing the clipboard back and forth after a few rounds;
// the clipboard answers, and the user's next copy is converted.
TEST_F(Judge, BesideAnotherTransformerTheRoundsAreFew) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    ASSERT_TRUE(StartPeer("rewrite")) << peer_->Err();
    size_t before = clip_.Claims();
    Copy("b\nc\na\n");
    long rounds = RoundsWhenQuiet();
    // vekfilt's own takes: the changes of owner but xclip's and the peer's.
    long takes = static_cast<long>(clip_.Claims() - before) - 1 - rounds;
    std::cout << "[ figure ] the transformer's rounds: " << rounds << ", vekfilt's takes: " << takes << "\n";
    EXPECT_GE(rounds, 1);
    // A few (the transformer alone would go on for 40): three as a rule,
    // one or two more where its answer to an older take of vekfilt's
    // crosses a newer one under load, which is then no answer to it.
    EXPECT_LE(rounds, 6) << vekfilt_->Err();
    std::string now = Paste().text;
    EXPECT_TRUE(now == "a\nb\nc\n" || now == "c\nb\na\n") << now;
    peer_.reset();
    ConvertsAFreshCopy();
}

// ---- serving ----

// A requestor that asks twice on one property before it reads the first
// answer gets two whole answers, one after the other.
TEST_F(Judge, TwoRequestsOnOnePropertyAreEachAnsweredWhole) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    std::string text = Lines(301000), sorted = Sorted(text);
    Copy(text);
    ASSERT_TRUE(PasteWhen(sorted, 60s) == sorted) << vekfilt_->Err();
    ASSERT_TRUE(StartPeer("twice")) << peer_->Err();
    std::string want = "got " + std::to_string(sorted.size()) + " " + std::to_string(sorted.size());
    EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 30s));
    EXPECT_EQ(PeerSaid(), want);
    EXPECT_TRUE(Paste() == sorted);
}

// A MULTIPLE request of a million pairs: answered at once, others served
// meanwhile, and no memory kept for it.
TEST_F(Judge, AHugeMultipleRequestCostsLittle) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    std::string text = Lines(301000), sorted = Sorted(text);
    Copy(text);
    ASSERT_TRUE(PasteWhen(sorted, 60s) == sorted) << vekfilt_->Err();
    long before = RssMb();
    ASSERT_TRUE(StartPeer("multiple", "", "", 60s)) << peer_->Err();
    // Others are served while it is answered.
    EXPECT_TRUE(Paste() == sorted);
    EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 60s)) << PeerSaid();
    std::cout << "[ figure ] " << PeerSaid() << ", VmRSS " << before << " -> " << RssMb() << " MB\n";
    EXPECT_EQ(PeerSaid().rfind("answered-ms ", 0), 0u) << PeerSaid();
    EXPECT_TRUE(Paste() == sorted);
    if (!kSanitized) { EXPECT_LT(RssMb(), before + 20); }
}

// ---- floods and memory ----

// A hundred thousand owner changes a second for two seconds: no bell for the
// fetches the changes made moot, and the next copy is converted.
TEST_F(Judge, AFloodOfOwnersRingsNoBellAndTheNextCopyComes) {
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    ASSERT_TRUE(StartPeer("flood")) << peer_->Err();
    EXPECT_TRUE(WaitFor([&] { return !peer_->Running(); }, 30s));
    std::string said = PeerSaid();
    auto start = std::chrono::steady_clock::now();
    Copy("b\na\n");
    EXPECT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << vekfilt_->Err();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figure ] flood: " << said << " takes; the next copy converted after " << ms << " ms\n";
    EXPECT_EQ(ear_->Count(), 0u) << vekfilt_->Err();
}

// After a large text is gone, its memory is gone too.
TEST_F(Judge, ALargeTextsMemoryGoesWithIt) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer keeps freed memory";
    ASSERT_TRUE(StartVekfilt()) << vekfilt_->Err();
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n");
    long idle = RssMb();
    std::string text = Lines(60u << 20), sorted = Sorted(text);
    ASSERT_TRUE(clip_.Copy(text, 60s));
    ASSERT_TRUE(WaitFor([&] { return Paste("UTF8_STRING", 60s) == sorted; }, 120s)) << vekfilt_->Err();
    long large = RssMb();
    ConvertsAFreshCopy();
    bool back = WaitFor([&] { return RssMb() < idle + 20; }, 10s);
    std::cout << "[ figure ] VmRSS idle " << idle << " MB, with 60 MB " << large << " MB, after " << RssMb() << " MB\n";
    EXPECT_TRUE(back) << RssMb() << " MB, idle " << idle;
}

// An owner that sends pieces without end is cut at the fetch ceiling (a
// quarter of the address space here), having cost little more than that.
TEST_F(Judge, AnEndlessOwnerCostsLittleMoreThanTheCeiling) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer do not mix";
    std::string prlimit = Which("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "no prlimit";
    const long limit = 2000L << 20;
    ASSERT_TRUE(StartVekfilt(limit)) << vekfilt_->Err();
    long idle = RssMb();
    ASSERT_TRUE(StartPeer("incrforever", "", "x11_hostile_peer")) << peer_->Err();
    EXPECT_TRUE(WaitFor([&] { return ear_->Count() > 0; }, 120s)) << vekfilt_->Err();
    long peak = PeakMb();
    std::cout << "[ figure ] ceiling " << (limit / 4 >> 20) << " MB, peak VmRSS " << peak << " MB (idle " << idle
              << ")\n";
    EXPECT_LE(peak - idle, (limit / 4 >> 20) * 115 / 100);
    ConvertsAFreshCopy();
}

}  // namespace
