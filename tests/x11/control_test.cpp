// vekfilt as a panel user meets it, on a private X server: the window
// manager's close of the icon, the requests of the command line to the
// running copy (filter, Enable, undo, status), the filter chosen at start,
// and the icon kept inside the work area the panels leave.
#include <gtest/gtest.h>

#include "x11/acts.h"
#include "x11/commands.h"
#include "xtest.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// What a copy takes as a request, and nothing else: the text a client
// leaves on its window is outside input.
TEST(ControlRequest, OnlyKnownRequestsAreTaken) {
    using win16::x11::ParseRequest;
    struct Case {
        std::string text;
        bool taken;
    } cases[] = {
        {"status\n", true},
        {"filter\nvekuniq", true},
        {"toggle\n", true},
        {"filter\n", false},
        {"status\nx", false},
        {"status", false},
        {"rm\n-rf", false},
        {"", false},
        {std::string("filter\nve\0k", 11), false},
        {"STATUS\n", false},
    };
    for (const Case &c : cases) EXPECT_EQ(ParseRequest(c.text).has_value(), c.taken) << c.text;
    std::optional<win16::x11::DesktopRequest> r = ParseRequest(
        win16::x11::RequestText({"filter", "Network Kanji Filter", false, ""}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->argument, "Network Kanji Filter");
}

TEST(ControlRequest, AFilterIsNamedByItsShortNameFileOrTitle) {
    using win16::x11::NamesModule;
    EXPECT_TRUE(NamesModule("nkf", "nkf", "veknkf"));
    EXPECT_TRUE(NamesModule("VekNkf", "nkf", "veknkf"));
    EXPECT_TRUE(NamesModule("veknkf.dll", "nkf", "veknkf"));
    EXPECT_FALSE(NamesModule("vek", "nkf", "veknkf"));
    EXPECT_FALSE(NamesModule("", "", ""));
    std::vector<std::string> titles = {"Network Kanji Filter", "sort filter v. 0.0.0.4"};
    EXPECT_EQ(win16::x11::TitleIndex("network kanji filter", titles), 0);
    EXPECT_EQ(win16::x11::TitleIndex("sort", titles), -1);
}

class Control : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        env_["HOME"] = dir_.File("home");
        std::filesystem::create_directory(dir_.File("home"));
        std::filesystem::create_directory(Here());
        for (const char *m : {"veksort.dll", "vekuniq.dll", "veknkf.dll"})
            std::filesystem::copy_file(Bin() + "/" + m, Here() + "/" + m);
    }
    void TearDown() override { program_.reset(); }

    std::string Here() const { return dir_.File("prog"); }

    // Starts vekfilt with `args`; true once its icon shows.
    bool Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), Bin() + "/vekfilt");
        program_ = std::make_unique<Process>(args, env_, Here());
        return WaitFor(
                   [&] {
                       std::vector<Win> w = Windows(dpy_);
                       if (!w.empty()) icon_ = w.front();
                       return !w.empty() || !program_->Running();
                   },
                   30s) &&
               icon_.id;
    }

    // vekfilt run again with a request, to its end.
    Result Ask(const std::vector<std::string> &args) {
        std::vector<std::string> argv{Bin() + "/vekfilt"};
        argv.insert(argv.end(), args.begin(), args.end());
        return xtest::Run(argv, env_, 60s);
    }
    std::string StatusText() { return Ask({"--status"}).out; }

    bool StatusHas(const std::string &part) {
        return WaitFor([&] { return StatusText().find(part) != std::string::npos; }, 30s);
    }

    std::unique_ptr<Process> program_;
    Win icon_;
};

// Alt+F4 or `wmctrl -c` on the icon: the window manager's close is the
// icon's Close, so vekfilt ends instead of converting on out of sight.
TEST_F(Control, TheWindowManagersCloseOfTheIconEndsIt) {
    ASSERT_TRUE(Start()) << program_->Err();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = icon_.id;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, icon_.id, False, NoEventMask, &ev);
    XFlush(dpy_);
    EXPECT_EQ(program_->Wait(30s), 0) << program_->Err();
    EXPECT_NE(Ask({"--status"}).status, 0);
}

// The requests of the command line act on the running copy as the menu
// and the dialog would, and --status tells what they left.
TEST_F(Control, RequestsActOnTheRunningCopy) {
    ASSERT_TRUE(Start()) << program_->Err();

    // A filter by its short name, its file's name and its title.
    struct Case {
        const char *name, *caption;
    } cases[] = {
        {"vekuniq", "vekuniq"}, {"veknkf", "nkf"}, {"sort filter v. 0.0.0.4", "veksort"}, {"VEKUNIQ", "vekuniq"}};
    for (const Case &c : cases) {
        Result r = Ask({"--filter", c.name});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, std::string("filter: ") + c.caption + "\n");
        EXPECT_TRUE(WaitFor([&] { return Title(dpy_, icon_.id) == c.caption; }, 30s)) << c.name;
    }
    // A name that is none: told, with the filters there are, and the one
    // current stays.
    Result bad = Ask({"--filter", "vekbogus"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Network Kanji Filter"), std::string::npos) << bad.err;
    EXPECT_NE(StatusText().find("filter: vekuniq\n"), std::string::npos);

    // Enable as the menu switches it: off, the copy is left as it was.
    Result off = Ask({"--toggle"});
    EXPECT_EQ(off.out, "disabled\n") << off.err;
    Copy("b\nb\na\n");
    EXPECT_TRUE(StatusHas("last copy: left as it was: the filter is off"));
    EXPECT_EQ(PasteWhen("b\nb\na\n"), "b\nb\na\n");
    EXPECT_EQ(Ask({"--disable"}).out, "disabled\n");
    EXPECT_EQ(Ask({"--enable"}).out, "enabled\n");
    EXPECT_NE(StatusText().find("enabled: yes\n"), std::string::npos);

    // Converted, then undone: the text as copied comes back and stays; the
    // next copy by another program is converted again.
    Copy("a\na\nb\n");
    EXPECT_EQ(PasteWhen("a\nb\n"), "a\nb\n");
    EXPECT_TRUE(StatusHas("last copy: converted\n"));
    Result undo = Ask({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(PasteWhen("a\na\nb\n"), "a\na\nb\n");
    EXPECT_NE(StatusText().find("put back as it was copied"), std::string::npos);
    EXPECT_EQ(Ask({"--undo"}).status, 1);  // once
    EXPECT_EQ(PasteWhen("a\na\nb\n"), "a\na\nb\n");
    Copy("c\nc\n");
    EXPECT_EQ(PasteWhen("c\n"), "c\n");

    // FLTK made nothing of its own in the home directory.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("home/.fltk")));
}

// A client that sends nonsense, or names a window that is gone, gets no
// act and leaves vekfilt answering the next request.
TEST_F(Control, ARequestThatIsNoneChangesNothing) {
    ASSERT_TRUE(Start()) << program_->Err();
    ASSERT_EQ(Ask({"--status"}).status, 0);
    Atom claim = XInternAtom(dpy_, "_WIN16_VEKFILT_S0", False);
    Window owner = XGetSelectionOwner(dpy_, claim);
    ASSERT_TRUE(owner);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy_, owner, XInternAtom(dpy_, "_WIN16_CONTROL", False), 0, 1, False, XA_WINDOW, &type,
                                 &format, &n, &after, &data),
              Success);
    ASSERT_TRUE(data && n == 1);
    Window control = static_cast<Window>(*reinterpret_cast<long *>(data));
    XFree(data);

    Window me = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    Atom request = XInternAtom(dpy_, "_WIN16_REQUEST", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    const std::string texts[] = {"disable", "format\nc:", std::string("filter\nveksort\0x", 17), "toggle\n",
                                 std::string(70000, 'x')};
    auto send = [&](Window from) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = control;
        ev.xclient.message_type = request;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(from);
        XSendEvent(dpy_, control, False, NoEventMask, &ev);
    };
    for (const std::string &t : texts) {
        XChangeProperty(dpy_, me, request, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char *>(t.data()),
                        static_cast<int>(t.size()));
        send(me);
    }
    send(0x7FFFFF);  // no window
    XFlush(dpy_);
    Result r = Ask({"--status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("enabled: yes\n"), std::string::npos) << r.out;
    EXPECT_TRUE(program_->Running());
}

// While About and settings is open the icon's window takes no menu, and
// so no request that goes through it; the dialog carries the module's
// icon and offers no maximize.
TEST_F(Control, WhileADialogIsOpenRequestsWait) {
    std::string xdotool = Which("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(Start({"--filter", "vekuniq"})) << program_->Err();
    ASSERT_TRUE(StatusHas("filter: vekuniq"));
    Hands hands(xdotool, env_);
    ASSERT_TRUE(hands.ClickAt(icon_.x + icon_.w / 2, icon_.y + icon_.h / 2));
    ASSERT_TRUE(WaitFor([&] { return PopupShown(dpy_) && KeyboardGrabbed(dpy_); }, 30s));
    hands.Key({"a"});
    std::vector<Win> w;
    ASSERT_TRUE(WaitFor([&] { return (w = Windows(dpy_)).size() == 2; }, 30s));
    Window dialog = w.back().id;  // the widest

    Result r = Ask({"--toggle"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dialog"), std::string::npos) << r.err;
    EXPECT_EQ(Ask({"--filter", "veksort"}).status, 1);
    EXPECT_NE(StatusText().find("a dialog is open"), std::string::npos) << StatusText();

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(dpy_, dialog, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy_, dialog, XInternAtom(dpy_, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                       &n, &after, &data);
    ASSERT_TRUE(data && n == 2);
    EXPECT_EQ(reinterpret_cast<long *>(data)[0], 32);  // the module's 32 x 32 icon
    XFree(data);

    // The pointer rests on the dialog (no window manager gives it the keyboard).
    ASSERT_TRUE(hands.Do({"mousemove", std::to_string(w.back().x + 8), std::to_string(w.back().y + 8)}));
    hands.Key({"Escape"});  // Cancel
    EXPECT_TRUE(WaitFor([&] { return Windows(dpy_).size() == 1; }, 30s));
    EXPECT_EQ(Ask({"--toggle"}).out, "disabled\n");
}

// The options that end at once, and the requests with no copy running.
TEST_F(Control, WithoutARunningCopy) {
    Result help = Ask({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--toggle"), std::string::npos);
    EXPECT_EQ(Ask({"--version"}).status, 0);
    for (const char *r : {"--status", "--toggle", "--enable", "--disable", "--undo"}) {
        Result got = Ask({r});
        EXPECT_EQ(got.status, 1) << r;
        EXPECT_NE(got.err.find("not running"), std::string::npos) << r << ": " << got.err;
    }
    EXPECT_EQ(Ask({"--bogus"}).status, 2);
    EXPECT_EQ(Ask({"--filter"}).status, 2);
    EXPECT_EQ(Ask({"--status", "--toggle"}).status, 2);
    EXPECT_TRUE(Windows(dpy_).empty());
}

// The first module found is no longer the one every login starts with.
TEST_F(Control, AFilterAskedForAtStartIsCurrent) {
    ASSERT_TRUE(Start({"--filter", "vekuniq"})) << program_->Err();
    EXPECT_TRUE(WaitFor([&] { return Title(dpy_, icon_.id) == "vekuniq"; }, 30s)) << Title(dpy_, icon_.id);
    EXPECT_TRUE(StatusHas("filter: vekuniq\n"));
    Copy("x\nx\n");
    EXPECT_EQ(PasteWhen("x\n"), "x\n");
}

// The icon starts inside the work area the panels leave, and moves back
// into it when a panel takes more.
TEST_F(Control, TheIconKeepsInsideTheWorkArea) {
    Window root = DefaultRootWindow(dpy_);
    auto setArea = [&](long x, long y, long w, long h) {
        long area[4] = {x, y, w, h};
        XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(area), 4);
        XFlush(dpy_);
    };
    int sw = DisplayWidth(dpy_, 0), sh = DisplayHeight(dpy_, 0);
    setArea(0, 0, sw, sh - 40);  // a panel at the bottom
    ASSERT_TRUE(Start()) << program_->Err();
    EXPECT_LE(icon_.y + icon_.h, sh - 40);
    setArea(100, 30, sw - 100, sh - 200);  // panels left, top and a taller one at the bottom
    auto inside = [&] {
        std::vector<Win> w = Windows(dpy_);
        return !w.empty() && w[0].x >= 100 && w[0].y >= 30 && w[0].y + w[0].h <= sh - 170;
    };
    EXPECT_TRUE(WaitFor(inside, 30s));
}

}  // namespace
