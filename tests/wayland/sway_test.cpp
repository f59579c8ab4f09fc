// vekfilt on a headless sway, with a Wayland window (weston-flower) holding
// the focus: copies by Wayland programs (wl-copy, and wlpeer, which
// misbehaves on purpose) and by X programs through Xwayland, read back
// with wl-paste. vekfilt sorts with veksort.
//
// sway refuses to run as root, and its Xwayland then admits only sway's
// user: as root, sway, vekfilt and the clients all run as nobody, from
// copies of the programs in a directory of the test's.
#include <gtest/gtest.h>

#include "../x11/xenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using namespace xtest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class OnSway : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"sway", "weston-flower", "wl-copy", "wl-paste", "swaymsg", "python3"})
            if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed: no Wayland desktop to test on";
        if (getuid() == 0) {
            if (Which("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed: sway cannot run as root";
            as_ = {Which("setpriv"), "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                   "--clear-groups"};
        }
        for (const char *p : {"vekfilt", "veksort.dll"})
            if (access((Bin() + "/" + p).c_str(), R_OK) != 0) GTEST_SKIP() << "no " << p;
        // Everything the other user runs or writes, in one place of its own.
        Own(dir_.Path());
        bin_ = dir_.File("bin");
        fs::create_directory(bin_);
        for (const char *p : {"vekfilt", "libwin16.so", "veksort.dll", "wayland_peer", "wayland_bell_ear"})
            fs::copy_file(Bin() + "/" + p, bin_ + "/" + p);
        fs::permissions(bin_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(Bin() + "/veksort.dll", dir_.File("veksort.dll"));
        run_ = dir_.File("run");
        fs::create_directory(run_);
        fs::create_directory(dir_.File("win"));
        WriteFile(dir_.File("sway.conf"),
                  "xwayland enable\n"
                  "exec sh -c 'echo \"$DISPLAY\" > " +
                      run_ +
                      "/display'\n"
                      "exec weston-flower\n");
        for (const std::string &p : {run_, dir_.File("win"), dir_.File("sway.conf"), dir_.File("veksort.dll")}) Own(p);
        fs::permissions(run_, fs::perms::owner_all);

        env_ = {{"XDG_RUNTIME_DIR", run_},        {"HOME", dir_.Path()},
                {"WLR_BACKENDS", "headless"},     {"WLR_RENDERER", "pixman"},
                {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WAYLAND_DISPLAY", "\x01unset"},
                {"DISPLAY", "\x01unset"},         {"VEK_BACKEND", "\x01unset"},
                {"WINDIR", dir_.File("win")},     {"LANG", "C"}};
        // The leak checker's suppressions, where the other user can read them.
        if (const char *lsan = std::getenv("LSAN_OPTIONS")) {
            std::string o = lsan;
            size_t at = o.find("suppressions=");
            if (at != std::string::npos) {
                size_t from = at + std::strlen("suppressions="), to = o.find(':', from);
                std::string copy = dir_.File("lsan.supp");
                fs::copy_file(o.substr(from, to == std::string::npos ? to : to - from), copy);
                Own(copy);
                env_["LSAN_OPTIONS"] = o.replace(from, to == std::string::npos ? to : to - from, copy);
            }
        }
        sway_ = Start({Which("sway"), "-c", dir_.File("sway.conf")});
        std::string socket;
        bool up = WaitFor(
            [&] {
                for (const auto &e : fs::directory_iterator(run_)) {
                    std::string n = e.path().filename();
                    if (n.rfind("wayland-", 0) == 0 && n.find('.') == std::string::npos) socket = n;
                    if (n.rfind("sway-ipc.", 0) == 0) env_["SWAYSOCK"] = e.path();
                }
                return !socket.empty() && env_.count("SWAYSOCK") && !ReadFile(run_ + "/display").empty();
            },
            15s);
        ASSERT_TRUE(up) << "sway did not start: " << sway_.Err();
        env_["WAYLAND_DISPLAY"] = socket;
        std::string display = ReadFile(run_ + "/display");
        env_["DISPLAY"] = display.substr(0, display.find('\n'));
        ASSERT_TRUE(WaitFor([&] { return Focused() == kFlower; }, 15s)) << "weston-flower has no focus";
    }

    void TearDown() override {
        // vekfilt ends as asked, with nothing for the sanitizers to say.
        if (vekfilt_.Running()) {
            vekfilt_.Signal(SIGTERM);
            EXPECT_EQ(vekfilt_.Wait(10s), 0) << vekfilt_.Err();
        }
        EXPECT_EQ(vekfilt_.Err().find("Sanitizer"), std::string::npos) << vekfilt_.Err();
        vekfilt_ = Process();
        if (sway_.pid() > 0) {
            kill(-sway_.pid(), SIGTERM);
            sway_.Wait(10s);
        }
        // What keeps the selection ends with the compositor.
        EXPECT_TRUE(WaitFor([&] { return Ours().empty(); }, 10s)) << "left behind: " << Ours().size();
    }

    static void Own(const std::string &path) {
        if (getuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << path;
    }

    Process Start(std::vector<std::string> argv, const std::map<std::string, std::string> &more = {}) {
        argv.insert(argv.begin(), as_.begin(), as_.end());
        std::map<std::string, std::string> env = env_;
        for (const auto &[k, v] : more) env[k] = v;
        return Process(argv, env, dir_.Path());
    }
    Result Do(std::vector<std::string> argv, const std::string &stdinFile = "") {
        argv.insert(argv.begin(), as_.begin(), as_.end());
        return xtest::Run(argv, env_, 30s, stdinFile);
    }

    // The app_id (Wayland) or class (X) of the window with the focus.
    std::string Focused() {
        Result r = xtest::Run(
            {Which("sh"), "-c",
             Which("swaymsg") + " -t get_tree | " + Which("python3") +
                 " -c 'import json,sys\n"
                 "def walk(n):\n"
                 "  if n.get(\"focused\") and n.get(\"type\") in (\"con\", \"floating_con\"):\n"
                 "    print(n.get(\"app_id\") or (n.get(\"window_properties\") or {}).get(\"instance\"))\n"
                 "  for c in n.get(\"nodes\", []) + n.get(\"floating_nodes\", []): walk(c)\n"
                 "walk(json.load(sys.stdin))'"},
            env_, 10s);
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void FocusFlower() {
        xtest::Run({Which("swaymsg"), "[app_id=\"" + kFlower + "\"] focus"}, env_, 10s);
        ASSERT_TRUE(WaitFor([&] { return Focused() == kFlower; }, 5s)) << Focused();
    }

    // vekfilt, once its icon shows and it has converted a first copy; the
    // focus then goes back to the Wayland window.
    void StartVekfilt(const std::map<std::string, std::string> &more = {}) {
        vekfilt_ = Start({bin_ + "/vekfilt"}, more);
        ASSERT_TRUE(WaitFor([&] { return Tree().find("\"vekicon\"") != std::string::npos; }, 15s)) << vekfilt_.Err();
        FocusFlower();
        Copy("2\n1\n");
        ASSERT_EQ(PasteWhen("1\n2\n", 10s), "1\n2\n") << vekfilt_.Err();
    }
    std::string Tree() { return xtest::Run({Which("swaymsg"), "-t", "get_tree"}, env_, 10s).out; }

    void Copy(const std::string &utf8, const std::vector<std::string> &args = {}) {
        std::string f = dir_.File("copy.txt");
        WriteFile(f, utf8);
        Own(f);
        std::vector<std::string> argv{Which("wl-copy")};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = Do(argv, f);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Paste(const std::string &type = "text/plain;charset=utf-8") {
        Result r = Do({Which("wl-paste"), "-n", "-t", type});
        return r.status == 0 ? r.out : "<no " + type + ": " + r.err + ">";
    }
    std::string PasteWhen(const std::string &want, std::chrono::milliseconds limit) {
        std::string got;
        WaitFor([&] { return (got = Paste()) == want; }, limit);
        return got;
    }

    // The tests' own Wayland client; it tells what happens on its stderr.
    Process Peer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{bin_ + "/wayland_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Start(argv);
    }
    Process Offer(const std::string &mode, const std::string &text, const std::vector<std::string> &types) {
        std::string f = dir_.File("offer.txt");
        WriteFile(f, text);
        Own(f);
        std::vector<std::string> args{"offer", mode, f};
        args.insert(args.end(), types.begin(), types.end());
        Process p = Peer(args);
        EXPECT_TRUE(WaitFor([&] { return p.Err().find("ready") != std::string::npos; }, 10s)) << p.Err();
        return p;
    }
    static size_t Count(const std::string &s, const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }

    // vekfilt and what it left, by the executable the test copied.
    std::vector<pid_t> Ours() {
        std::vector<pid_t> out;
        std::string exe = fs::canonical(bin_ + "/vekfilt").string();
        for (const auto &e : fs::directory_iterator("/proc")) {
            pid_t pid = std::atoi(e.path().filename().c_str());
            std::error_code ec;
            if (pid <= 0 || fs::read_symlink(e.path() / "exe", ec).string() != exe) continue;
            std::string stat = ReadFile((e.path() / "stat").string());
            size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
            out.push_back(pid);
        }
        return out;
    }

    const std::string kFlower = "org.freedesktop.weston.flower";
    TempDir dir_;
    std::vector<std::string> as_;
    std::string bin_, run_;
    std::map<std::string, std::string> env_;
    Process sway_, vekfilt_;
};

// Today's fault: on sway a Wayland program's copy reaches Xwayland only
// once an X window has the focus, so vekfilt converted nothing while the
// user worked in Wayland windows.
TEST_F(OnSway, WaylandCopyIsConvertedWhileAWaylandWindowHasTheFocus) {
    StartVekfilt();
    ASSERT_EQ(Focused(), kFlower);
    Copy("pear\napple\nfig\n");
    EXPECT_EQ(PasteWhen("apple\nfig\npear\n", 2s), "apple\nfig\npear\n") << vekfilt_.Err();
    EXPECT_EQ(Focused(), kFlower) << "vekfilt's window took the focus";
    // Served as the programs of both kinds ask for it, and marked as ours.
    std::string types = Do({Which("wl-paste"), "-l"}).out;
    for (const char *t :
         {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT", "application/x-vekfilt-owner"})
        EXPECT_NE(types.find(std::string(t) + "\n"), std::string::npos) << t << " in " << types;
}

// One copy, one conversion: the selection changes twice (the copy, the
// result) and then stays; Xwayland's mirror of it is not converted again.
TEST_F(OnSway, OneCopyGivesOneConversion) {
    StartVekfilt();
    std::string log = dir_.File("changes");
    WriteFile(log, "");
    Own(log);
    Process watch = Start({Which("wl-paste"), "--watch", Which("sh"), "-c", "cat > /dev/null; echo >> " + log});
    size_t before = 0;
    // Its first run is for the selection there already.
    ASSERT_TRUE(WaitFor([&] { return (before = ReadFile(log).size()) > 0; }, 5s));
    Copy("b\na\n");
    EXPECT_EQ(PasteWhen("a\nb\n", 2s), "a\nb\n");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(ReadFile(log).size() - before, 2u) << vekfilt_.Err();
}

// An X program's copy, through Xwayland, is converted as before, and both
// sides see the result.
TEST_F(OnSway, X11CopyIsStillConverted) {
    if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    StartVekfilt();
    // The X program has the focus, as a user's copy in it gives it: sway
    // takes an X selection from the X program with the focus only.
    xtest::Run({Which("swaymsg"), "[instance=\"vekicon\"] focus"}, env_, 10s);
    ASSERT_TRUE(WaitFor([&] { return Focused() == "vekicon"; }, 5s)) << Focused();
    std::string f = dir_.File("x.txt");
    WriteFile(f, "y\nx\n");
    Own(f);
    ASSERT_EQ(Do({Which("xclip"), "-selection", "clipboard", "-i", f}).status, 0);
    EXPECT_EQ(PasteWhen("x\ny\n", 5s), "x\ny\n") << vekfilt_.Err();
    std::string x;
    WaitFor([&] { return (x = Do({Which("xclip"), "-selection", "clipboard", "-o"}).out) == "x\ny\n"; }, 5s);
    EXPECT_EQ(x, "x\ny\n");
}

// A password manager's copy, a file manager's and an image are never read
// by vekfilt: their owner keeps the selection with all its types. Nor is
// the primary selection.
TEST_F(OnSway, SecretsFilesAndImagesAreLeftAlone) {
    StartVekfilt();
    struct Case {
        const char *what;
        std::vector<std::string> types;
    } cases[] = {
        {"a password manager's copy", {"text/plain;charset=utf-8", "x-kde-passwordManagerHint"}},
        {"a file manager's copy", {"text/uri-list", "x-special/gnome-copied-files", "text/plain;charset=utf-8"}},
        {"KDE's cut files", {"application/x-kde-cutselection", "text/uri-list", "text/plain;charset=utf-8"}},
        {"an image beside a text", {"image/png", "text/plain;charset=utf-8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Process peer = Offer("normal", "file:///z\nfile:///a\n", c.types);
        // A copy after it, converted, shows vekfilt has judged this one.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Paste(), "file:///z\nfile:///a\n");
        EXPECT_EQ(Count(peer.Err(), "send "), 1u) << "read by another than wl-paste: " << peer.Err();
        Copy("2\n1\n");
        EXPECT_EQ(PasteWhen("1\n2\n", 2s), "1\n2\n");
        EXPECT_EQ(Count(peer.Err(), "send "), 1u) << peer.Err();
        EXPECT_EQ(peer.Wait(5s), 0) << "its selection was not cancelled";
    }
    // The primary selection is no copy: vekfilt neither converts nor owns it.
    Copy("z\ny\n", {"--primary"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Do({Which("wl-paste"), "-n", "--primary"}).out, "z\ny\n");
    EXPECT_EQ(Paste(), "1\n2\n");
}

// A rich text is read and converted, its other types going as on X11; one
// whose result is the text itself stays with its owner, HTML and all.
TEST_F(OnSway, AnUnchangedResultLeavesTheOwner) {
    StartVekfilt();
    const std::vector<std::string> rich{"text/html", "text/plain;charset=utf-8"};
    {
        Process peer = Offer("normal", "a\nb\n", rich);
        ASSERT_TRUE(WaitFor([&] { return Count(peer.Err(), "send ") == 1; }, 5s)) << peer.Err();
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(peer.Running()) << "its selection was taken: " << peer.Err();
        EXPECT_NE(Do({Which("wl-paste"), "-l"}).out.find("text/html\n"), std::string::npos);
    }
    Process peer = Offer("normal", "b\na\n", rich);
    EXPECT_EQ(PasteWhen("a\nb\n", 2s), "a\nb\n");
    EXPECT_EQ(peer.Wait(5s), 0) << "its selection was not cancelled";
    EXPECT_EQ(Do({Which("wl-paste"), "-l"}).out.find("text/html"), std::string::npos);
}

// Quitting keeps the text: a keeper owns it until another copy comes.
TEST_F(OnSway, QuittingKeepsTheText) {
    StartVekfilt();
    Copy("cherry\nbanana\n");
    ASSERT_EQ(PasteWhen("banana\ncherry\n", 2s), "banana\ncherry\n");
    pid_t pid = vekfilt_.pid();
    vekfilt_.Signal(SIGTERM);
    ASSERT_EQ(vekfilt_.Wait(10s), 0) << vekfilt_.Err();
    EXPECT_EQ(Paste(), "banana\ncherry\n");
    std::vector<pid_t> keepers = Ours();
    std::erase(keepers, pid);
    ASSERT_EQ(keepers.size(), 1u);
    EXPECT_EQ(Count(Do({Which("wl-paste"), "-l"}).out, "application/x-vekfilt-owner"), 1u);
    // Another copy takes the selection, and the keeper goes.
    Copy("later\n");
    EXPECT_TRUE(WaitFor([&] { return Ours().empty(); }, 5s));
    EXPECT_EQ(Paste(), "later\n");
}

// Sources that never write, close at once, or write without end, and a
// reader that stops reading: vekfilt gives each up and the next copy is
// converted.
TEST_F(OnSway, HostileSourcesAreGivenUp) {
    StartVekfilt();
    Process ear = Start({bin_ + "/wayland_bell_ear"});
    ASSERT_TRUE(WaitFor([&] { return ear.Err().find("listening") != std::string::npos; }, 5s)) << ear.Err();
    {
        SCOPED_TRACE("a source that never writes, and a new copy meanwhile");
        Process peer = Offer("silent", "", {"text/plain;charset=utf-8"});
        ASSERT_TRUE(WaitFor([&] { return Count(peer.Err(), "send ") == 1; }, 5s)) << peer.Err();
        Copy("d\nc\n");
        EXPECT_EQ(PasteWhen("c\nd\n", 2s), "c\nd\n") << vekfilt_.Err();
        // The read the new copy made moot rings no bell.
        EXPECT_EQ(Count(ear.Err(), "bell"), 0u);
    }
    {
        SCOPED_TRACE("a source that never writes, alone: its 10 s are up, and the bell rings");
        Process peer = Offer("silent", "", {"text/plain;charset=utf-8"});
        ASSERT_TRUE(WaitFor([&] { return Count(peer.Err(), "send ") == 1; }, 5s)) << peer.Err();
        EXPECT_TRUE(WaitFor([&] { return vekfilt_.Err().find("for 10 s; given up") != std::string::npos; }, 15s));
        EXPECT_TRUE(WaitFor([&] { return Count(ear.Err(), "bell") == 1; }, 5s)) << ear.Err();
        Copy("f\ne\n");
        EXPECT_EQ(PasteWhen("e\nf\n", 2s), "e\nf\n") << vekfilt_.Err();
    }
    {
        SCOPED_TRACE("a source that closes at once");
        Process peer = Offer("early", "", {"UTF8_STRING"});
        ASSERT_TRUE(WaitFor([&] { return Count(peer.Err(), "send ") == 1; }, 5s)) << peer.Err();
        Copy("h\ng\n");
        EXPECT_EQ(PasteWhen("g\nh\n", 2s), "g\nh\n") << vekfilt_.Err();
    }
    {
        SCOPED_TRACE("a reader that stops reading a large text of ours");
        std::string big;
        for (int i = 9999; i >= 0; --i) big += "line " + std::to_string(100000 + i) + " of a text to sort\n";
        Copy(big);
        ASSERT_TRUE(WaitFor([&] { return Paste().substr(0, 12) == "line 100000 "; }, 5s));
        Process stall = Peer({"stall"});
        ASSERT_TRUE(WaitFor([&] { return stall.Err().find("stalled") != std::string::npos; }, 5s));
        Copy("j\ni\n");
        EXPECT_EQ(PasteWhen("i\nj\n", 2s), "i\nj\n") << vekfilt_.Err();
    }
    EXPECT_TRUE(vekfilt_.Running());
}

// A source that writes without end is cut at the fetch ceiling, a quarter
// of the address space vekfilt may use (lowered with prlimit once it runs).
TEST_F(OnSway, EndlessSourceStopsAtTheCeiling) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs its own address space";
#endif
    if (Which("prlimit").empty()) GTEST_SKIP() << "prlimit is not installed";
    // Heavy: in the list of tests that take one lock (tests/CMakeLists.txt).
    StartVekfilt();
    std::string status = ReadFile("/proc/" + std::to_string(vekfilt_.pid()) + "/status");
    size_t at = status.find("VmSize:");
    ASSERT_NE(at, std::string::npos);
    long long rest = std::atoll(status.c_str() + at + 7) * 1024;
    long long limit = rest + (1ll << 30);
    // As vekfilt's own user, who may lower its limits.
    Result r = Do({Which("prlimit"), "--pid", std::to_string(vekfilt_.pid()), "--as=" + std::to_string(limit)});
    ASSERT_EQ(r.status, 0) << r.err;
    Process ear = Start({bin_ + "/wayland_bell_ear"});
    ASSERT_TRUE(WaitFor([&] { return ear.Err().find("listening") != std::string::npos; }, 5s)) << ear.Err();
    Process peer = Offer("endless", "", {"text/plain;charset=utf-8"});
    // Cut at the ceiling, or given up where the room ran out before it.
    EXPECT_TRUE(WaitFor(
        [&] {
            std::string e = vekfilt_.Err();
            return e.find("larger than the fetch ceiling") != std::string::npos ||
                   e.find("out of memory; another program's clipboard text given up") != std::string::npos;
        },
        60s))
        << vekfilt_.Err();
    EXPECT_TRUE(WaitFor([&] { return peer.Err().find("reader gone") != std::string::npos; }, 10s)) << peer.Err();
    EXPECT_TRUE(WaitFor([&] { return Count(ear.Err(), "bell") == 1; }, 5s)) << ear.Err();
    Copy("l\nk\n");
    EXPECT_EQ(PasteWhen("k\nl\n", 5s), "k\nl\n") << vekfilt_.Err();
}

// Beside a tool that rewrites every copy (here, reversing its lines), the
// two hand the selection back and forth a few rounds at most.
TEST_F(OnSway, RewritingToolLoopIsBounded) {
    StartVekfilt();
    Process rewriter = Peer({"rewrite", "40"});
    ASSERT_TRUE(WaitFor([&] { return rewriter.Err().find("ready") != std::string::npos; }, 5s));
    Copy("m\nn\no\n");
    std::string log;
    // Settled: no round for 3 s.
    for (size_t last = SIZE_MAX; (log = rewriter.Err()).size() != last;) {
        last = log.size();
        std::this_thread::sleep_for(3s);
    }
    EXPECT_LE(Count(log, "round "), 4u) << log;
    EXPECT_TRUE(vekfilt_.Running());
    rewriter = Process();
    Copy("q\np\n");
    EXPECT_EQ(PasteWhen("p\nq\n", 2s), "p\nq\n") << vekfilt_.Err();
}

}  // namespace
