// How vekfilt's session ends, and starts, with the clipboard in other
// programs' hands: a copy made while the keeper starts, a filter that never
// returns or crashes, the text on the clipboard when vekfilt starts. The
// filter is stuck.dll, which loops, crashes or aborts on the texts that
// begin with those words and upper-cases the others; xclip is the other
// program.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class SessionEnd : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    }
    void TearDown() override {
        if (!server_ || !server_->Ok()) return;
        std::string display = StopServer();
        EXPECT_TRUE(WaitFor([&] { return Ours(display).empty(); }, 10s)) << "left behind: " << Ours(display).size();
    }

    // vekfilt with `module` as its only filter.
    Process Start(const std::string &module, const std::map<std::string, std::string> &more = {}) {
        std::filesystem::remove(dir_.File("stuck.dll"));
        std::filesystem::remove(dir_.File("veksort.dll"));
        std::filesystem::copy_file(Bin() + "/" + module, dir_.File(module));
        std::map<std::string, std::string> env = env_;
        for (const auto &[k, v] : more) env[k] = v;
        Process p({Bin() + "/vekfilt"}, env, dir_.Path());
        EXPECT_NE(Icon().id, 0u) << p.Err();
        return p;
    }
    // vekfilt's icon, once it shows.
    Win Icon() {
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 20s);
        return w.empty() ? Win{} : w[0];
    }
    // Drops a file holding `text` on the icon.
    void DropText(const std::string &text) {
        std::string f = dir_.File("dropped.txt");
        WriteFile(f, text);
        Win icon = Icon();
        ASSERT_TRUE(XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, FileUri(f) + "\r\n"));
    }

    std::vector<pid_t> Ours(const std::string &display) const { return OurPrograms(display, dir_.Path()); }
    std::vector<pid_t> Keepers(const Process &vekfilt) {
        std::vector<pid_t> k = Ours(server_->Display());
        std::erase(k, vekfilt.pid());
        return k;
    }
    // The children `pid` started, from any of its threads.
    static std::vector<pid_t> Children(pid_t pid) {
        std::vector<pid_t> out;
        std::error_code ec;
        for (const auto &t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream in(t.path() / "children");
            for (pid_t c; in >> c;) out.push_back(c);
        }
        return out;
    }
    static size_t VmRssMb(pid_t pid) {
        std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
        return 0;
    }
    Window Owner() { return XGetSelectionOwner(dpy_, clipboard_); }

    Atom clipboard_ = None;
};

// A copy another program makes while vekfilt's keeper starts stands: the
// keeper takes the clipboard with vekfilt's own time, which the server
// refuses after a newer copy. The keeper is caught before it can take the
// clipboard (stopped as it starts); a round where it was quicker than the
// test tells nothing and is done again.
TEST_F(SessionEnd, ACopyMadeWhileTheKeeperStartsStands) {
    int rounds = 0;
    for (int attempt = 0; attempt < 20 && rounds < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        Process vekfilt = Start("veksort.dll");
        Copy("b\na\n");
        ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << vekfilt.Err();
        Window ours = Owner();
        vekfilt.Signal(SIGTERM);
        pid_t keeper = -1;
        bool ended = false;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             keeper < 0 && !ended && std::chrono::steady_clock::now() < until;) {
            std::vector<pid_t> c = Children(vekfilt.pid());
            if (!c.empty()) {
                keeper = c[0];
                kill(keeper, SIGSTOP);
            } else {
                ended = !vekfilt.Running();
            }
        }
        if (keeper < 0 && ended) {
            // The keeper started, took the text and vekfilt ended between
            // two looks (the test was not given the core meanwhile): a
            // round that tells nothing, but the text must be kept.
            std::printf("attempt %d: vekfilt ended before its keeper was seen\n", attempt);
            EXPECT_EQ(vekfilt.Wait(0s), 0) << vekfilt.Err();
            EXPECT_EQ(Paste(), "a\nb\n") << "the text was not kept";
        } else {
            ASSERT_GT(keeper, 0) << "no keeper started in 10 s, vekfilt still runs: " << vekfilt.Err();
            Window now = Owner();
            bool inTime = now == ours || now == None;
            if (inTime) Copy("newer\n");
            kill(keeper, SIGCONT);
            EXPECT_EQ(vekfilt.Wait(10s), 0) << vekfilt.Err();
            if (inTime) {
                ++rounds;
                std::this_thread::sleep_for(300ms);  // time for a keeper to take it, if it would
                EXPECT_EQ(Paste(), "newer\n");
                EXPECT_TRUE(WaitFor([&] { return Keepers(vekfilt).empty(); }, 10s)) << "the keeper stays";
            }
        }
        Copy("reset\n");  // a keeper goes, for the next round
        ASSERT_TRUE(WaitFor([&] { return Keepers(vekfilt).empty(); }, 10s));
    }
    EXPECT_EQ(rounds, 3) << "the keeper was never caught before it took the clipboard";
}

// A filter that never returns: SIGTERM still ends vekfilt within a few
// seconds, and the text vekfilt owns goes to the keeper. One that crashes
// ends vekfilt (by its signal), and the text vekfilt owns is kept as well.
// A copy's conversion runs while the copy is the other program's; a drop's
// runs while vekfilt owns its last result.
TEST_F(SessionEnd, AFilterThatHangsOrCrashesLosesNoText) {
    struct Case {
        const char *name;
        const char *text;
        bool drop;  // dropped on the icon, else copied
        bool term;  // SIGTERM ends it, else it ends by itself
        const char *kept;
        size_t keepers;
    } cases[] = {
        {"a copy that hangs", "loop\n", false, true, "loop\n", 0},
        {"a drop that hangs", "loop\n", true, true, "ABC\n", 1},
        {"a copy that crashes", "crash\n", false, false, "crash\n", 0},
        {"a drop that crashes", "crash\n", true, false, "ABC\n", 1},
        {"a drop that aborts", "abort\n", true, false, "ABC\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Process vekfilt = Start("stuck.dll");
        // The text the case before left is converted first, as vekfilt
        // starts.
        if (&c != cases) { ASSERT_EQ(PasteWhen("RESET\n"), "RESET\n") << vekfilt.Err(); }
        Copy("abc\n");
        ASSERT_EQ(PasteWhen("ABC\n"), "ABC\n") << vekfilt.Err();
        if (c.drop) {
            ASSERT_NO_FATAL_FAILURE(DropText(c.text));
        } else {
            Copy(c.text);
        }
        if (c.term) {
            std::this_thread::sleep_for(500ms);  // well inside the conversion
            ASSERT_TRUE(vekfilt.Running()) << vekfilt.Err();
            auto asked = std::chrono::steady_clock::now();
            vekfilt.Signal(SIGTERM);
            EXPECT_NE(vekfilt.Wait(10s), -1) << "still running";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 7s);
        } else {
            int status = vekfilt.Wait(20s);
            EXPECT_NE(status, -1) << "still running";
            EXPECT_NE(status, 0) << vekfilt.Err();
        }
        EXPECT_EQ(PasteWhen(c.kept, 10s), c.kept) << vekfilt.Err();
        EXPECT_EQ(Keepers(vekfilt).size(), c.keepers) << vekfilt.Err();
        Copy("reset\n");
        ASSERT_TRUE(WaitFor([&] { return Keepers(vekfilt).empty(); }, 10s));
    }
}

// While a filter is stuck, every new copy is still fetched, but only the
// latest waits for it: five copies of 40 MB leave vekfilt's memory near
// one of them.
TEST_F(SessionEnd, WhileAFilterIsStuckOnlyTheLatestCopyWaits) {
    // A checking build keeps what is freed for a while; not here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string noQuarantine = std::string(asan ? asan : "") +
                               ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    Process vekfilt = Start("stuck.dll", {{"VEK_X11_TRACE", "1"}, {"ASAN_OPTIONS", noQuarantine}});
    Copy("loop\n");
    ASSERT_TRUE(WaitFor([&] { return vekfilt.Err().find("converted:") != std::string::npos; }, 10s));
    size_t before = VmRssMb(vekfilt.pid());
    std::string line(99, 'x');
    line += '\n';
    std::string big;
    big.reserve(40u << 20);
    while (big.size() < (40u << 20)) big += line;
    auto Conversions = [&] {
        std::string err = vekfilt.Err();
        size_t n = 0;
        for (size_t at = err.find("converted:"); at != std::string::npos; at = err.find("converted:", at + 1)) ++n;
        return n;
    };
    size_t peak = 0;
    for (int i = 1; i <= 5; ++i) {
        big[0] = static_cast<char>('a' + i);
        Copy(big);
        ASSERT_TRUE(WaitFor([&] { return Conversions() >= size_t(1 + i); }, 60s)) << "copy " << i;
        peak = std::max(peak, VmRssMb(vekfilt.pid()));
    }
    std::this_thread::sleep_for(500ms);
    size_t after = VmRssMb(vekfilt.pid());
    std::printf("VmRSS: %zu MB at the start, %zu MB after five 40 MB copies (%zu MB at most between them)\n", before,
                after, peak);
    EXPECT_LT(after, before + 110) << "VmRSS " << before << " -> " << after << " MB";
    vekfilt.Signal(SIGTERM);
    EXPECT_NE(vekfilt.Wait(10s), -1) << "still running";
}

// The text on the clipboard when vekfilt starts is converted, once vekfilt
// is ready for it, however quickly its owner answers (xclip answers at
// once). Each round starts a new vekfilt on a new copy.
TEST_F(SessionEnd, TheTextOnTheClipboardAtTheStartIsConverted) {
    for (int round = 0; round < 8; ++round) {
        std::string number = std::to_string(round);
        SCOPED_TRACE("round " + number);
        std::string copied = "b" + number + "\na" + number + "\n";
        std::string sorted = "a" + number + "\nb" + number + "\n";
        Copy(copied);
        Process vekfilt = Start("veksort.dll");
        EXPECT_EQ(PasteWhen(sorted, 10s), sorted) << vekfilt.Err();
        vekfilt.Signal(SIGTERM);
        EXPECT_EQ(vekfilt.Wait(10s), 0) << vekfilt.Err();
    }
}

}  // namespace
