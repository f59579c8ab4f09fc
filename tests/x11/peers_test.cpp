// vekfilt among other programs on a private X server: peers that send
// garbage or vanish mid-request, and the clipboard text when vekfilt quits,
// with and without a clipboard manager. vekfilt sorts with veksort; xclip
// and xpeer are the others.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class VekfiltAmongPeers : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::copy_file(Bin() + "/veksort.dll", dir_.File("veksort.dll"));
    }
    void TearDown() override { EndServer(); }
    void EndServer() {
        if (!server_ || !server_->Ok()) return;
        // Whatever keeps a clipboard ends with the display.
        std::string display = StopServer();
        EXPECT_TRUE(WaitFor([&] { return Ours(display).empty(); }, 10s)) << "left behind: " << Ours(display).size();
    }

    // vekfilt, once it has converted a first copy.
    Process StartVekfilt(const std::map<std::string, std::string> &more = {}) {
        std::map<std::string, std::string> env = env_;
        for (const auto &[k, v] : more) env[k] = v;
        Process p({Bin() + "/vekfilt"}, env, dir_.Path());
        EXPECT_NE(Icon().id, 0u) << p.Err();
        Copy("2\n1\n");
        EXPECT_EQ(PasteWhen("1\n2\n"), "1\n2\n") << p.Err();
        return p;
    }
    // vekfilt's icon, once it shows.
    Win Icon() {
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 10s);
        return w.empty() ? Win{} : w[0];
    }
    Process StartPeer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{Bin() + "/x11_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process(argv, env_);
    }
    Result RunPeer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{Bin() + "/x11_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        return xtest::Run(argv, env_, 120s);
    }

    std::vector<pid_t> Ours(const std::string &display) { return OurPrograms(display, dir_.Path()); }
    // What each process is, for a failure to say.
    static std::string Describe(const std::vector<pid_t> &pids) {
        std::string out;
        for (pid_t p : pids) {
            std::string dir = "/proc/" + std::to_string(p);
            std::string cmd = ReadFile(dir + "/cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            out += std::to_string(p) + ": " + cmd + "| " + ReadFile(dir + "/stat").substr(0, 60) + "\n";
        }
        return out;
    }
    // What keeps the clipboard after `vekfilt` quit.
    std::vector<pid_t> Keepers(const Process &vekfilt) {
        std::vector<pid_t> k = Ours(server_->Display());
        std::erase(k, vekfilt.pid());
        return k;
    }
};

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Requests that cannot be served fail on the X server: a MULTIPLE naming
// properties that are no atoms, requestors whose windows are gone before
// the answer. Those are the other program's errors. vekfilt keeps
// converting and prints none of them; traced, a few summary lines. With
// VEK_X11_TRACE=0, nothing is traced, on the clipboard or the windows.
TEST_F(VekfiltAmongPeers, ErrorsOtherProgramsCauseAreNotPrinted) {
    struct Case {
        const char *trace;
        size_t maxLines;
    } cases[] = {{"0", 0}, {"1", 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("VEK_X11_TRACE=") + c.trace);
        Process vekfilt = StartVekfilt({{"VEK_X11_TRACE", c.trace}});
        EXPECT_EQ(RunPeer({"garbage-multiple", "20000"}).status, 0);
        EXPECT_EQ(RunPeer({"gone-requestors", "500"}).status, 0);
        // A drag over the icon, which tracing tells of.
        Win icon = Icon();
        XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, FileUri(dir_.File("copy.txt")) + "\r\n");
        // Its errors have come back to it once it converted the next copy.
        Copy("4\n3\n");
        EXPECT_EQ(PasteWhen("3\n4\n"), "3\n4\n") << vekfilt.Err();
        std::string err = vekfilt.Err();
        if (c.maxLines == 0) {
            EXPECT_EQ(err.size(), 0u) << err.substr(0, 300);
        } else {
            size_t lines = Count(err, "caused by another program");
            EXPECT_GE(lines, 1u);
            EXPECT_LE(lines, c.maxLines) << err.size() << " bytes on standard error";
            EXPECT_EQ(Count(err, "\nX_"), 0u) << "printed by the toolkit's handler";
        }
        vekfilt.Signal(SIGTERM);
        EXPECT_EQ(vekfilt.Wait(10s), 0);
        Copy("reset\n");  // the keeper goes, for the next case
    }
}

// Quitting, however, leaves the user's text on the clipboard: a process of
// vekfilt's keeps serving it, in every text target (STRING when Latin-1
// holds it), until another program copies or the display closes. vekfilt
// itself is gone at once.
TEST_F(VekfiltAmongPeers, QuittingLeavesTheTextOnTheClipboard) {
    std::string xdotool = Which("xdotool");
    struct Case {
        const char *name;
        bool close;  // from the icon's menu, else SIGTERM
        std::string copied, kept;
        std::string latin1;  // the STRING, "" when Latin-1 cannot hold it
        bool copyAfter;      // another program copies, else the display closes
    } cases[] = {
        {"SIGTERM, Latin-1 text, then a copy", false, "b\n×\na\n", "a\nb\n×\n", "a\nb\n\xD7\n", true},
        {"Close, Japanese text, then a copy", true, "日本\n漢字\n", "漢字\n日本\n", "", true},
        {"SIGTERM, then the display closes", false, "y\nx\n", "x\ny\n", "x\ny\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.close && xdotool.empty()) continue;
        if (!server_) { ASSERT_TRUE(StartServer()); }
        Process vekfilt = StartVekfilt();
        Copy(c.copied);
        ASSERT_EQ(PasteWhen(c.kept), c.kept) << vekfilt.Err();
        if (c.close) {
            Win icon = Icon();
            Hands hands(xdotool, env_);
            ASSERT_TRUE(hands.ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2));
            ASSERT_TRUE(hands.Key({"c"}));
        } else {
            vekfilt.Signal(SIGTERM);
        }
        EXPECT_EQ(vekfilt.Wait(10s), 0) << vekfilt.Err();
        EXPECT_EQ(Paste(), c.kept);
        EXPECT_EQ(Paste("TEXT"), c.kept);
        if (c.latin1.empty()) {
            EXPECT_FALSE(Paste("STRING").Ok()) << "a STRING Latin-1 cannot hold";
        } else {
            EXPECT_EQ(Paste("STRING"), c.latin1);
        }
        std::string targets = Paste("TARGETS").text;
        EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos) << targets;
        EXPECT_EQ(targets.find("STRING\n", targets.find("UTF8_STRING\n") + 12) != std::string::npos, !c.latin1.empty())
            << targets;
        std::vector<pid_t> keepers = Keepers(vekfilt);
        ASSERT_EQ(keepers.size(), 1u) << Describe(keepers);
        // Named so in ps, top and killall.
        EXPECT_EQ(ReadFile("/proc/" + std::to_string(keepers[0]) + "/comm"), "vekfilt-keeper\n");
        EXPECT_EQ(vekfilt.Err().find("win16"), std::string::npos) << vekfilt.Err();  // nothing lost, nothing to say
        if (c.copyAfter) {
            Copy("new\n");
            EXPECT_TRUE(WaitFor([&] { return Keepers(vekfilt).empty(); }, 10s));
            EXPECT_EQ(Paste(), "new\n");
        } else {
            EndServer();  // so does the keeper
        }
    }
}

// A clipboard manager that takes the text when asked leaves nothing to
// keep; one that cannot take it, or never answers (waited for a short
// while, shortened here), leaves it to the keeper. The one that saves is
// given all the time it may need on a busy machine.
TEST_F(VekfiltAmongPeers, AClipboardManagerTakesTheTextElseTheKeeperDoes) {
    struct Case {
        const char *mode;
        size_t keepers;
        std::map<std::string, std::string> env;
    } cases[] = {{"save", 0, {{kManagerMs, "10000"}}}, {"refuse", 1, {}}, {"silent", 1, {{kManagerMs, "200"}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Process manager = StartPeer({"manager", c.mode});
        ASSERT_TRUE(WaitFor([&] { return manager.Err().find("ready") != std::string::npos; }, 10s)) << manager.Err();
        Process vekfilt = StartVekfilt(c.env);
        Copy("q\np\n");
        ASSERT_EQ(PasteWhen("p\nq\n"), "p\nq\n") << vekfilt.Err();
        vekfilt.Signal(SIGTERM);
        EXPECT_EQ(vekfilt.Wait(10s), 0) << vekfilt.Err();
        EXPECT_EQ(Paste(), "p\nq\n");
        EXPECT_EQ(Keepers(vekfilt).size(), c.keepers);
        EXPECT_EQ(Count(manager.Err(), "saved 4\n"), c.keepers ? 0u : 1u) << manager.Err();
        manager.Signal(SIGTERM);
        manager.Wait(10s);
        Copy("reset\n");
        EXPECT_TRUE(WaitFor([&] { return Keepers(vekfilt).empty(); }, 10s));
    }
}

}  // namespace
