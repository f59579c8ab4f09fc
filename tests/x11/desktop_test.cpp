// vekfilt itself on a private X server, driven with synthetic input
// (xdotool, through XTEST): the icon, its system menu, the settings dialog.
#include "xenv.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

std::string Bin() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : ".";
}

struct Win {
    Window id = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

// The mapped top-level windows of class "vekicon" (icons and dialogs), widest last.
std::vector<Win> Windows(Display *d) {
    std::vector<Win> out;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XClassHint hint{};
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
        if (!XGetClassHint(d, kids[i], &hint)) continue;
        bool ours = hint.res_name && std::string(hint.res_name) == "vekicon";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (ours) out.push_back(Win{kids[i], a.x, a.y, a.width, a.height});
    }
    if (kids) XFree(kids);
    std::sort(out.begin(), out.end(), [](const Win &a, const Win &b) { return a.w < b.w; });
    return out;
}

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        xclip_ = Which("xclip");
        xdotool_ = Which("xdotool");
        if (xclip_.empty() || xdotool_.empty()) GTEST_SKIP() << "xclip or xdotool is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        server_ = std::make_unique<XServer>();
        if (!server_->Ok()) GTEST_SKIP() << server_->Why();
        for (const char *m : {"veksort.dll", "vekuniq.dll"})
            std::filesystem::copy_file(Bin() + "/" + m, dir_.File(m));
        env_ = {{"DISPLAY", server_->Display()},
                {"WINDIR", dir_.Path()},
                {"VEK_BACKEND", "\x01unset"},
                {"LANG", "C"},
                {"LSAN_OPTIONS", "suppressions=" VEK_LSAN_SUPPRESSIONS}};
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    void Copy(const std::string &utf8) {
        std::string f = dir_.File("copy.txt");
        WriteFile(f, utf8);
        ASSERT_EQ(xtest::Run({xclip_, "-selection", "clipboard", "-i", f}, env_, 30s).status, 0);
    }
    std::string Paste() { return xtest::Run({xclip_, "-selection", "clipboard", "-o"}, env_, 30s).out; }
    std::string PasteWhen(const std::string &want) {
        std::string got;
        WaitFor([&] { return (got = Paste()) == want; }, 10s);
        return got;
    }
    void Do(const std::vector<std::string> &args) {
        std::vector<std::string> argv{xdotool_};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(xtest::Run(argv, env_, 10s).status, 0);
        std::this_thread::sleep_for(300ms);
    }
    void ClickAt(int x, int y) { Do({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    Win Icon() {
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 10s);
        return w.empty() ? Win{} : w.front();
    }
    // The module that converts now, told by what it makes of a test text.
    std::string CurrentModule() {
        Copy("b\nb\na\n");
        std::string got;
        WaitFor([&] { return (got = Paste()) != "b\nb\na\n"; }, 10s);
        return got == "a\nb\nb\n" ? "sort" : got == "b\na\n" ? "uniq" : "none: " + got;
    }

    std::string xclip_, xdotool_;
    TempDir dir_;
    std::unique_ptr<XServer> server_;
    std::map<std::string, std::string> env_;
    Display *dpy_ = nullptr;
};

TEST_F(X11Desktop, MenuTogglesEnableAndTheDialogChoosesAFilter) {
    Process vekfilt({Bin() + "/vekfilt"}, env_, dir_.Path());
    Win icon = Icon();
    ASSERT_NE(icon.id, 0u) << "no icon appeared\n" << vekfilt.Err();
    std::string first = CurrentModule();
    ASSERT_TRUE(first == "sort" || first == "uniq") << first;

    // Enable off through the menu's access key: the clipboard is left alone.
    ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2);
    Do({"key", "e"});
    Copy("d\nc\n");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(Paste(), "d\nc\n");
    // And on again.
    ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2);
    Do({"key", "e"});
    Copy("y\ny\nx\n");
    std::string want = first == "sort" ? "x\ny\ny\n" : "y\nx\n";
    EXPECT_EQ(PasteWhen(want), want) << vekfilt.Err();

    // The settings dialog: the other filter from the list, then Enter (OK).
    ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2);
    Do({"key", "a"});
    std::vector<Win> wins;
    ASSERT_TRUE(WaitFor([&] { return (wins = Windows(dpy_)).size() >= 2; }, 10s)) << "no dialog";
    Win dlg = wins.back();
    EXPECT_EQ(dlg.w, 420);  // 210 dialog units of the system font
    ClickAt(dlg.x + 100, dlg.y + 119);  // the filter list
    Do({"key", "Down", "Return"});
    Do({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return Windows(dpy_).size() == 1; }, 10s)) << "the dialog stayed";
    EXPECT_EQ(CurrentModule(), first == "sort" ? "uniq" : "sort");

    vekfilt.Signal(SIGTERM);
    EXPECT_EQ(vekfilt.Wait(10s), 0) << vekfilt.Err();
}

}  // namespace
