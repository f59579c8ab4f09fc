// vekfilt's icon in a panel's tray, on a private X server: as a
// StatusNotifierItem on a private session bus with Debian's watcher, and
// as an XEmbed icon in trayer, started after vekfilt as a panel often is.
#include <gtest/gtest.h>

#include "xdesk.h"
#include "xenv.h"

#include <X11/Xutil.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// The first window of class `name` under `w`, mapped or not.
Window FindClass(Display *d, Window w, const std::string &name) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        bool found = hint.res_name && name == hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (found) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; ++i) found = FindClass(d, kids[i], name);
    if (kids) XFree(kids);
    return found;
}

// The top-level window `w` lies in (a child of the root).
Window TopOf(Display *d, Window w) {
    for (;;) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
        if (kids) XFree(kids);
        if (parent == root) return w;
        w = parent;
    }
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        if (Which("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        server_ = std::make_unique<XServer>();
        if (!server_->Ok()) GTEST_SKIP() << server_->Why();
        env_ = ProgramEnv(server_->Display(), dir_.Path(), "C");
        // No session bus of the user's: one of the test's, or none.
        env_["DBUS_SESSION_BUS_ADDRESS"] = "\x01unset";
        env_["XDG_RUNTIME_DIR"] = dir_.File("run");
        std::filesystem::create_directory(dir_.File("run"));
        std::filesystem::permissions(dir_.File("run"), std::filesystem::perms::owner_all);
        std::filesystem::create_directory(dir_.File("prog"));
        for (const char *m : {"vekuniq.dll", "veksort.dll"})
            std::filesystem::copy_file(Bin() + "/" + m, dir_.File("prog") + "/" + m);
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        hands_ = Hands(Which("xdotool"), env_);
    }
    void TearDown() override {
        program_.reset();
        watcher_.reset();
        if (busPid_ > 0) kill(busPid_, SIGTERM);
        panel_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    bool Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), Bin() + "/vekfilt");
        program_ = std::make_unique<Process>(args, env_, dir_.File("prog"));
        return WaitFor([&] { return !Windows(dpy_).empty() || !program_->Running(); }, 30s) && program_->Running();
    }

    // A session bus of the test's own with the watcher on it.
    bool StartBus() {
        Result r = xtest::Run({Which("dbus-daemon"), "--session", "--fork", "--print-address=1", "--print-pid=1"}, env_,
                              30s);
        std::istringstream out(r.out);
        if (r.status != 0 || !std::getline(out, address_) || !(out >> busPid_)) return false;
        env_["DBUS_SESSION_BUS_ADDRESS"] = address_;
        watcher_ = std::make_unique<Process>(std::vector<std::string>{Which("status-notifier-watcher")}, env_);
        return WaitFor([&] { return Bus({"status", "org.kde.StatusNotifierWatcher"}).status == 0; }, 30s);
    }
    Result Bus(std::vector<std::string> args) {
        args.insert(args.begin(), {Which("busctl"), "--address=" + address_});
        return xtest::Run(args, env_, 30s);
    }
    std::string ItemProperty(const std::string &name) {
        return Bus({"get-property", item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name}).out;
    }

    TempDir dir_;
    std::unique_ptr<XServer> server_;
    std::map<std::string, std::string> env_;
    Display *dpy_ = nullptr;
    Hands hands_;
    std::string address_, item_;
    pid_t busPid_ = -1;
    std::unique_ptr<Process> watcher_, panel_, program_;
};

// With a watcher on the bus the item registers; its title and tooltip
// name the filter, follow it, and ContextMenu opens the icon's menu.
TEST_F(Tray, AStatusNotifierItemWhereAWatcherRuns) {
    for (const char *tool : {"dbus-daemon", "status-notifier-watcher", "busctl"})
        if (Which(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(StartBus()) << address_;
    // With the item registered at once, the icon window may never show.
    program_ = std::make_unique<Process>(
        std::vector<std::string>{Bin() + "/vekfilt", "--filter", "vekuniq", "--tray-only"}, env_, dir_.File("prog"));
    item_ = "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
    ASSERT_TRUE(WaitFor(
        [&] {
            return Bus({"get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
                       .out.find(item_) != std::string::npos;
        },
        30s))
        << program_->Err();
    EXPECT_TRUE(WaitFor([&] { return ItemProperty("Title") == "s \"vekuniq\"\n"; }, 30s)) << ItemProperty("Title");
    EXPECT_NE(ItemProperty("ToolTip").find("\"vekuniq\" \"last copy: none yet\""), std::string::npos)
        << ItemProperty("ToolTip");
    EXPECT_EQ(ItemProperty("IconPixmap").rfind("a(iiay) 1 32 32 4096 ", 0), 0u);

    Result r = xtest::Run({Bin() + "/vekfilt", "--filter", "veksort"}, env_, 60s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(WaitFor([&] { return ItemProperty("Title") == "s \"veksort\"\n"; }, 30s)) << ItemProperty("Title");

    EXPECT_FALSE(PopupShown(dpy_));
    // Asked twice: the second time after the panel's click took the pointer
    // and the keyboard, later than any event vekfilt has seen (the Esc
    // that closed the first): the menu takes both all the same.
    auto menu = [&] {
        return Bus({"call", item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "ii", "200",
                    "150"})
            .status;
    };
    for (int time = 0; time < 2; ++time) {
        if (time == 1) {
            Window root = DefaultRootWindow(dpy_);
            XGrabPointer(dpy_, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
            XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            XUngrabKeyboard(dpy_, CurrentTime);
            XUngrabPointer(dpy_, CurrentTime);
            XSync(dpy_, False);
        }
        EXPECT_EQ(menu(), 0);
        EXPECT_TRUE(WaitFor([&] { return PopupShown(dpy_) && KeyboardGrabbed(dpy_); }, 30s)) << time;
        hands_.Key({"Escape"});
        EXPECT_TRUE(WaitFor([&] { return !PopupShown(dpy_); }, 30s)) << time;
    }

    // --tray-only: the icon window hides while the item is registered, and
    // shows again when the watcher goes.
    EXPECT_TRUE(WaitFor([&] { return Windows(dpy_).empty(); }, 30s));
    watcher_.reset();
    EXPECT_TRUE(WaitFor([&] { return Windows(dpy_).size() == 1; }, 30s));
    EXPECT_TRUE(program_->Running());
}

// No watcher: an XEmbed icon, docked into trayer once it starts after
// vekfilt; its click opens the menu with Undo. With --tray-only the icon
// window hides while the tray shows it, and comes back when the tray goes.
TEST_F(Tray, AnXEmbedIconDocksIntoATrayStartedLater) {
    if (Which("trayer").empty()) GTEST_SKIP() << "trayer is not installed";
    std::string xclip = Which("xclip");
    if (xclip.empty()) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(Start({"--tray-only", "--filter", "vekuniq"})) << program_->Err();
    Window root = DefaultRootWindow(dpy_);
    Window tray = 0;
    ASSERT_TRUE(WaitFor([&] { return (tray = FindClass(dpy_, root, "vektray")) != 0; }, 30s));
    EXPECT_EQ(TopOf(dpy_, tray), tray);   // not docked yet
    EXPECT_EQ(Windows(dpy_).size(), 1u);  // so the icon window shows

    panel_ = std::make_unique<Process>(
        std::vector<std::string>{Which("trayer"), "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "32", "--transparent", "false"},
        env_);
    auto docked = [&] {
        XWindowAttributes a;
        return TopOf(dpy_, tray) != tray && XGetWindowAttributes(dpy_, tray, &a) && a.map_state == IsViewable &&
               a.width >= 16;
    };
    ASSERT_TRUE(WaitFor(docked, 30s)) << program_->Err();
    EXPECT_TRUE(WaitFor([&] { return Windows(dpy_).empty(); }, 30s));

    int x = 0, y = 0;
    Window child;
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, tray, &a);
    XTranslateCoordinates(dpy_, tray, root, a.width / 2, a.height / 2, &x, &y, &child);
    // A copy converted, then undone from the tray's menu.
    WriteFile(dir_.File("copy.txt"), "a\na\n");
    auto paste = [&] { return xtest::Run({xclip, "-selection", "clipboard", "-o"}, env_, 30s).out; };
    ASSERT_EQ(xtest::Run({xclip, "-selection", "clipboard", "-i", dir_.File("copy.txt")}, env_, 30s).status, 0);
    EXPECT_TRUE(WaitFor([&] { return paste() == "a\n"; }, 30s)) << paste();
    hands_.ClickAt(x, y);
    EXPECT_TRUE(WaitFor([&] { return PopupShown(dpy_) && KeyboardGrabbed(dpy_); }, 30s));
    hands_.Key({"u"});  // Undo last conversion
    EXPECT_TRUE(WaitFor([&] { return paste() == "a\na\n"; }, 30s)) << paste();
    hands_.ClickAt(x, y);
    EXPECT_TRUE(WaitFor([&] { return PopupShown(dpy_) && KeyboardGrabbed(dpy_); }, 30s));
    hands_.Key({"Escape"});
    hands_.Do({"mousemove", "10", "300"});  // and the tooltip goes with the pointer
    EXPECT_TRUE(WaitFor([&] { return !PopupShown(dpy_); }, 30s));

    panel_.reset();  // the panel goes
    EXPECT_TRUE(WaitFor([&] { return Windows(dpy_).size() == 1; }, 30s));
    EXPECT_TRUE(program_->Running());
}

// A tray manager of the test's own that docks the icon and then gives it
// the largest size X allows: the icon is drawn at a sane size, vekfilt
// answers on, and its memory stays small.
TEST_F(Tray, AHostileTrayCannotMakeTheIconTakeAScreenful) {
    Window root = DefaultRootWindow(dpy_);
    Window manager = XCreateSimpleWindow(dpy_, root, 0, 0, 100, 40, 0, 0, 0);
    Atom selection = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(dpy_, selection, manager, CurrentTime);
    XMapWindow(dpy_, manager);
    XSync(dpy_, False);
    ASSERT_TRUE(Start()) << program_->Err();
    Window tray = 0;
    ASSERT_TRUE(WaitFor([&] { return (tray = FindClass(dpy_, root, "vektray")) != 0; }, 30s));
    XReparentWindow(dpy_, tray, manager, 0, 0);
    XResizeWindow(dpy_, tray, 32000, 32000);
    XMapWindow(dpy_, tray);
    XSync(dpy_, False);
    Result r = xtest::Run({Bin() + "/vekfilt", "--status"}, env_, 60s);
    EXPECT_EQ(r.status, 0) << r.err << program_->Err();
    ASSERT_TRUE(program_->Running());
    std::string status = ReadFile("/proc/" + std::to_string(program_->pid()) + "/status");
    size_t at = status.find("VmHWM:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(std::stol(status.substr(at + 6)), 512L * 1024) << status.substr(at, 40);  // kB
}

}  // namespace
