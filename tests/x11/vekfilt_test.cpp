// The real vekfilt on a private X server, as a user's desktop meets it:
// what its icon window tells the window manager, the texts other programs
// copy, what it says when it cannot run, and that it sleeps while nothing
// happens.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xutil.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// The first mapped window of class "vekicon" anywhere under `w`: under a
// window manager that reparents, the icon sits inside a frame.
Window FindIcon(Display *d, Window w) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        bool ours = hint.res_name && std::string(hint.res_name) == "vekicon";
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        if (ours && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; ++i) found = FindIcon(d, kids[i]);
    if (kids) XFree(kids);
    return found;
}

class Vekfilt : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directory(Here());
    }
    void TearDown() override {
        program_.reset();
        // Connections to Xwayland go before weston does.
        clip_ = Xclip();
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
        weston_.reset();
    }

    // Where the program runs, with its modules.
    std::string Here() const { return dir_.File("prog"); }

    // Starts vekfilt with `modules` beside it; true once its icon shows.
    bool Start(const std::vector<std::string> &modules) {
        for (const std::string &m : modules)
            std::filesystem::copy_file(Bin() + "/" + m, Here() + "/" + m,
                                       std::filesystem::copy_options::overwrite_existing);
        program_ = std::make_unique<Process>(std::vector<std::string>{Bin() + "/vekfilt"}, env_, Here());
        return WaitFor([&] { return (icon_ = FindIcon(dpy_, DefaultRootWindow(dpy_))) || !program_->Running(); },
                       30s) &&
               icon_;
    }

    void ExpectMenuAtTheIcon(Window icon);

    std::unique_ptr<Process> weston_;  // outlives dpy_ when it serves it
    std::unique_ptr<Process> program_;
    Window icon_ = 0;
};

// Punctuation as the EUC-JP and ISO-2022-JP decoders write it is sorted
// like any text and pasted back as it was copied, in either form; a text
// with both forms of one character is left as it was.
TEST_F(Vekfilt, JapanesePunctuationIsConvertedAndKeepsItsForm) {
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    struct Case {
        const char *what, *in, *out;
    } const cases[] = {
        {"the decoders' forms", "b 〜 − ‖\na ¢ £ ¬ —\n", "a ¢ £ ¬ —\nb 〜 − ‖\n"},
        {"the table's forms", "b ～ －\na ￠ ―\n", "a ￠ ―\nb ～ －\n"},
        {"both forms of the tilde: left alone", "b 〜\na ～\n", "b 〜\na ～\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Copy(c.in);
        EXPECT_EQ(PasteWhen(c.out), c.out) << program_->Err();
    }
}

// What xprop tells of the icon window's properties, one line each.
std::string Props(const std::map<std::string, std::string> &env, Window w) {
    Result r = xtest::Run(
        {Which("xprop"), "-id", std::to_string(w), "_NET_WM_STATE", "_NET_WM_DESKTOP", "WM_CLASS", "_NET_WM_ICON"}, env,
        30s);
    return r.out.substr(0, r.out.find("Icon (") + 20);
}

// Whether a window manager frames a window mapped now (within a limit).
bool FramesWindows(Display *d) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    bool framed = false;
    for (int i = 0; i < 30 && !framed; ++i) {
        XUnmapWindow(d, w);
        XMapWindow(d, w);
        framed = WaitFor(
            [&] {
                Window root, parent = 0, *kids = nullptr;
                unsigned n = 0;
                if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) XFree(kids);
                return parent != 0 && parent != root;
            },
            1s);
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    return framed;
}

// A window's place and size in root coordinates.
Win RootGeometry(Display *d, Window w) {
    XWindowAttributes a{};
    Window child;
    Win g{w};
    if (XGetWindowAttributes(d, w, &a)) {
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
        g.w = a.width;
        g.h = a.height;
    }
    return g;
}

// A click on the icon opens its menu right at it: above it here, since the
// icon sits at the bottom of the screen, and at its left edge.
void Vekfilt::ExpectMenuAtTheIcon(Window iconWindow) {
    std::string xdotool = Which("xdotool");
    if (xdotool.empty()) {
        std::printf("xdotool is not installed: the menu's place is not checked\n");
        return;
    }
    Win icon = RootGeometry(dpy_, iconWindow);
    ASSERT_TRUE(Hands(xdotool, env_).ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2));
    // The menu: a window of its own over the root, past the window manager.
    Win menu;
    ASSERT_TRUE(WaitFor(
        [&] {
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n);
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state == IsViewable && a.override_redirect &&
                    a.width > 50 && a.height > 50)
                    menu = RootGeometry(dpy_, kids[i]);
            }
            if (kids) XFree(kids);
            return menu.id != 0;
        },
        30s));
    EXPECT_EQ(menu.x, icon.x);
    EXPECT_LE(menu.y + menu.h, icon.y);
    EXPECT_GE(menu.y + menu.h, icon.y - 4) << "the menu ends " << icon.y - menu.y - menu.h << " px above the icon";
}

// The icon stays off the taskbar and the pager and on every desktop, and
// gives the window manager its picture; with a window manager (openbox)
// and without one, where the properties are the program's to write.
TEST_F(Vekfilt, TheIconWindowKeepsOffTheTaskbarOnEveryDesktop) {
    if (Which("xprop").empty()) GTEST_SKIP() << "xprop is not installed";
    for (bool wm : {false, true}) {
        SCOPED_TRACE(wm ? "openbox" : "no window manager");
        std::unique_ptr<Process> openbox;
        if (wm) {
            if (Which("openbox").empty()) {
                std::printf("openbox is not installed: the window manager's side is not checked\n");
                break;
            }
            program_.reset();
            // The server has let the first one go.
            ASSERT_TRUE(WaitFor([&] { return !FindIcon(dpy_, DefaultRootWindow(dpy_)); }, 30s));
            openbox = std::make_unique<Process>(std::vector<std::string>{Which("openbox")}, env_, dir_.Path());
            ASSERT_TRUE(WaitFor(
                [&] {
                    return xtest::Run({Which("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"}, env_, 30s)
                               .out.find("window id") != std::string::npos;
                },
                30s))
                << openbox->Err();
            // It tells of itself before it frames the windows mapped then:
            // a window of ours, mapped again until it is framed, shows that
            // it does now.
            ASSERT_TRUE(FramesWindows(dpy_)) << openbox->Err();
        }
        ASSERT_TRUE(Start({"veksort.dll"}))
            << program_->Err()
            << xtest::Run({"/bin/sh", "-c",
                           "for w in $(xwininfo -root -tree | grep vekicon | awk '{print $1}'); do xwininfo -id $w | "
                           "grep -e Window -e 'Map State'; xprop -id $w WM_STATE _NET_WM_STATE WM_HINTS; done"},
                          env_, 30s)
                   .out
            << (openbox ? "openbox " + std::string(openbox->Running() ? "runs" : "has ended") + ": " + openbox->Err()
                        : "");
        Window icon = icon_;
        std::string props;
        bool ok = WaitFor(
            [&] {
                props = Props(env_, icon);
                return props.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos &&
                       props.find("4294967295") != std::string::npos;
            },
            30s);
        EXPECT_TRUE(ok) << props;
        EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
        // openbox keeps "on every desktop" in the desktop number alone.
        if (!wm) { EXPECT_NE(props.find("_NET_WM_STATE_STICKY"), std::string::npos) << props; }
        EXPECT_NE(props.find("WM_CLASS(STRING) = \"vekicon\", \"Vekicon\""), std::string::npos) << props;
        EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props;
        if (wm) ExpectMenuAtTheIcon(icon);
    }
}

// What keeps a thread of `pid` from sleeping until an event comes, by its
// /proc syscall line ("NR ARG1 ... ARG6 SP PC"): "" when it waits without
// a time limit, else what it does (runs, or waits with one).
std::string TimedWait(const std::string &line) {
    std::istringstream in(line);
    std::string nr;
    unsigned long long a[6] = {};
    if (!(in >> nr) || nr == "running") return "running";
    for (auto &arg : a) in >> std::hex >> arg;
    struct Wait {
        int nr;
        const char *name;
        int timeout;   // the argument (from 1) that holds the time limit, 0: none
        bool pointer;  // a pointer (null: no limit), else an int (-1: none)
    };
    static const Wait waits[] = {
#if defined(__x86_64__)
        {0, "read", 0, false},
        {7, "poll", 3, false},
        {23, "select", 5, true},
        {34, "pause", 0, false},
        {61, "wait4", 0, false},
        {128, "rt_sigtimedwait", 3, true},
        {130, "rt_sigsuspend", 0, false},
        {202, "futex", 4, true},
        {232, "epoll_wait", 4, false},
        {270, "pselect6", 5, true},
        {271, "ppoll", 3, true},
        {281, "epoll_pwait", 4, false},
#elif defined(__aarch64__)
        {63, "read", 0, false},
        {72, "pselect6", 5, true},
        {73, "ppoll", 3, true},
        {22, "epoll_pwait", 4, false},
        {98, "futex", 4, true},
        {137, "rt_sigtimedwait", 3, true},
        {133, "rt_sigsuspend", 0, false},
        {260, "wait4", 0, false},
#endif
    };
    for (const Wait &w : waits) {
        if (std::to_string(w.nr) != nr) continue;
        if (!w.timeout) return "";
        unsigned long long t = a[w.timeout - 1];
        bool unlimited = w.pointer ? t == 0 : static_cast<int>(t) < 0;
        return unlimited ? "" : std::string(w.name) + " with a time limit";
    }
    return "system call " + nr;
}

// Why `pid` would wake with nothing happening: a thread waiting with a
// time limit, an armed timer; "" when nothing would wake it.
std::string WhatWakes(pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid), why;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(proc + "/task", ec)) {
        std::string line = ReadFile(task.path().string() + "/syscall");
        std::string w = TimedWait(line);
        if (!w.empty()) why += "thread " + task.path().filename().string() + ": " + w + " (" + line + ")\n";
    }
    if (ec) why += "no " + proc + "/task\n";
    if (!ReadFile(proc + "/timers").empty()) why += "a POSIX timer\n";
    for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        if (std::filesystem::read_symlink(fd.path(), ec).string() != "anon_inode:[timerfd]") continue;
        std::string info = ReadFile(proc + "/fdinfo/" + fd.path().filename().string());
        if (info.find("it_value: (0, 0)") == std::string::npos) why += "an armed timerfd\n";
    }
    return why;
}

// Nothing happening, nothing wakes the program: each of its threads waits
// for an event without a time limit, and no timer runs. Nothing polls.
TEST_F(Vekfilt, SleepsWhileNothingHappens) {
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "the system calls of this machine are not known here";
#endif
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << program_->Err();
    // Once the paste's last answers and the icon's redraws are done.
    std::string why;
    EXPECT_TRUE(WaitFor([&] { return (why = WhatWakes(program_->pid())).empty(); }, 10s)) << why;
    // Still awake to what happens.
    Copy("d\nc\n");
    EXPECT_EQ(PasteWhen("c\nd\n"), "c\nd\n") << program_->Err();
}

// Started where there is no module, it ends at once and says why; a
// session that ran says nothing of the kind when it ends.
TEST_F(Vekfilt, SaysWhyItEndsWhereThereIsNoModule) {
    Process alone({Bin() + "/vekfilt"}, env_, Here());
    EXPECT_EQ(alone.Wait(20s), 0) << alone.Err();
    EXPECT_NE(alone.Err().find("vekfilt: ended at its start: nothing matches " +
                               std::filesystem::canonical(Here()).string() + "/*.dll"),
              std::string::npos)
        << alone.Err();

    ASSERT_TRUE(Start({"vekuniq.dll"})) << program_->Err();
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->Wait(20s), 0) << program_->Err();
    EXPECT_EQ(program_->Err().find("ended at its start"), std::string::npos) << program_->Err();
}

// On Wayland, vekfilt is an X11 program of the compositor's Xwayland:
// weston nested in the private X server, wl-copy and wl-paste the Wayland
// program. A Wayland copy comes back converted, and an X11 program's copy
// pastes converted on the Wayland side.
TEST_F(Vekfilt, ConvertsForWaylandProgramsThroughXwayland) {
    for (const char *tool : {"weston", "Xwayland", "wl-copy", "wl-paste"})
        if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed: Wayland is not checked";
    std::string runtime = dir_.File("runtime");
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::string socket = "vektest-" + std::to_string(getpid());
    std::string log = dir_.File("weston.log");
    // Not headless: that backend fails on the first X11 selection.
    weston_ = std::make_unique<Process>(
        std::vector<std::string>{Which("weston"), "--backend=x11-backend.so", "--use-pixman", "--xwayland",
                                 "--socket=" + socket, "--log=" + log, "--width=800", "--height=600"},
        std::map<std::string, std::string>{{"DISPLAY", server_->Display()}, {"XDG_RUNTIME_DIR", runtime}}, dir_.Path());
    const std::string kListening = "xserver listening on display ";
    std::string xwayland;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string text = ReadFile(log);
            size_t at = text.find(kListening);
            if (at == std::string::npos) return false;
            size_t end = text.find_first_not_of(":0123456789", at + kListening.size());
            xwayland = text.substr(at + kListening.size(), end - at - kListening.size());
            return true;
        },
        30s))
        << ReadFile(log);

    XCloseDisplay(dpy_);
    dpy_ = XOpenDisplay(xwayland.c_str());
    ASSERT_TRUE(dpy_) << "cannot open Xwayland's " << xwayland << "\n" << ReadFile(log);
    env_ = ProgramEnv(xwayland, dir_.Path(), "C");
    clip_ = Xclip(env_, dir_.Path());
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();

    std::map<std::string, std::string> wayland = {{"WAYLAND_DISPLAY", socket}, {"XDG_RUNTIME_DIR", runtime}};
    auto pasteWhen = [&](const std::string &want) {
        std::string got;
        WaitFor(
            [&] {
                Result r = xtest::Run({Which("wl-paste"), "-n"}, wayland, 30s);
                got = r.status == 0 ? r.out : "";
                return got == want;
            },
            30s);
        return got;
    };
    std::string f = dir_.File("wayland.txt");
    WriteFile(f, "pear\napple\n");
    Result copied = xtest::Run({Which("wl-copy")}, wayland, 30s, f);
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(pasteWhen("apple\npear\n"), "apple\npear\n") << program_->Err() << ReadFile(log);

    Copy("fig\ndate\n");  // xclip, an X11 program of Xwayland's
    EXPECT_EQ(pasteWhen("date\nfig\n"), "date\nfig\n") << program_->Err() << ReadFile(log);
}

// The display going away ends the program, though nothing polls for it.
TEST_F(Vekfilt, EndsWhenTheDisplayGoesAway) {
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    StopServer();
    EXPECT_EQ(program_->Wait(20s), 1) << program_->Err();
    EXPECT_NE(program_->Err().find("display went away"), std::string::npos) << program_->Err();
    // It ended with its session, not by the ten seconds' bound of a session that hangs.
    EXPECT_EQ(program_->Err().find("did not end"), std::string::npos) << program_->Err();
}

}  // namespace

// A drop's result goes back to the X side with the dropped files' own line
// ends, whatever the text copied before it had; the program reads CR LF
// from either kind of file.
TEST_F(Vekfilt, ADropsResultKeepsTheLineEndsOfItsFiles) {
    ASSERT_TRUE(Start({"probe.dll"})) << program_->Err();
    XWindowAttributes at{};
    ASSERT_TRUE(XGetWindowAttributes(dpy_, icon_, &at));
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy_, icon_, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    struct Case {
        const char *what, *copied, *pasted, *file, *result;
    } const cases[] = {
        {"LF file after a CR LF copy", "a\r\nb\r\n", "A\r\nB\r\n", "c\nd\n", "C\nD\n"},
        {"CR LF file after an LF copy", "e\nf\n", "E\nF\n", "g\r\nh\r\n", "G\r\nH\r\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Copy(c.copied);
        ASSERT_EQ(PasteWhen(c.pasted), c.pasted) << program_->Err();
        std::string f = dir_.File("dropped" + std::to_string(n++) + ".txt");
        WriteFile(f, c.file);
        ASSERT_TRUE(XdndDrop(dpy_, icon_, x + 10, y + 10, FileUri(f) + "\r\n")) << program_->Err();
        EXPECT_EQ(PasteWhen(c.result), c.result) << program_->Err();
    }
}
