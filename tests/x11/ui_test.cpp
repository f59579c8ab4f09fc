// The windows on a real X server: the keyboard focus where the layer has
// it, radio buttons, the icon's place after a drag, and the end of the
// session when the server goes away.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class X11Ui : public X11Test {
protected:
    void SetUp() override {
        xdotool_ = Which("xdotool");
        if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed";
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        hands_ = Hands(xdotool_, env_);
    }

    // x11_uiprog in one of its modes.
    Process StartProgram(const std::string &mode) {
        WriteFile(Ini(), "[ui]\nmode=" + mode + "\n");
        return Process({Bin() + "/x11_uiprog"}, env_, dir_.Path());
    }
    std::string Ini() const { return dir_.File("x11ui.ini"); }
    std::string Value(const std::string &section, const std::string &key) const {
        return IniValue(Ini(), section, key);
    }

    void Do(const std::vector<std::string> &args) { ASSERT_TRUE(hands_.Do(args)) << "xdotool failed"; }
    void ClickAt(int x, int y) { ASSERT_TRUE(hands_.ClickAt(x, y)) << "xdotool failed"; }
    // `count` windows of ours; the widest (a dialog) last.
    std::vector<Win> WaitWindows(size_t count) {
        std::vector<Win> w;
        WaitFor([&] { return (w = Windows(dpy_)).size() == count; }, 10s);
        return w;
    }

    std::string xdotool_;
    Hands hands_;
};

// The test dialog's controls, in dialog units (2 pixels each way with the
// system font): the centre of a control at (x, y, cx, cy).
struct Spot {
    int x, y;
};
Spot At(const Win &dlg, int x, int y, int cx, int cy) { return {dlg.x + 2 * x + cx, dlg.y + 2 * y + cy}; }

TEST_F(X11Ui, TypingGoesWhereTheLayerPutsTheFocusAndClicksMoveItThere) {
    Process prog = StartProgram("dialog");
    std::vector<Win> wins = WaitWindows(2);
    ASSERT_EQ(wins.size(), 2u) << "no dialog\n" << prog.Err();
    Win dlg = wins.back();
    Spot second = At(dlg, 36, 20, 70, 12);
    // The pointer rests on the dialog (no window manager gives it the keyboard).
    Do({"mousemove", std::to_string(dlg.x + 8), std::to_string(dlg.y + 2 * 76)});

    // The first tab stop has the focus as the dialog opens; Tab and Shift+Tab
    // move it the dialog manager's way, which selects the whole field.
    Do({"type", "abc"});
    Do({"key", "Tab"});
    Do({"type", "de"});
    Do({"key", "shift+Tab"});
    Do({"type", "Y"});
    // A click into the second field, right of its text: typing goes on there.
    ClickAt(second.x + 60, second.y);
    Do({"type", "f"});
    // The auto radio button takes the check from its group; the plain one
    // is only told of the click.
    Spot beta = At(dlg, 4, 52, 50, 12), gamma = At(dlg, 4, 64, 50, 12);
    ClickAt(beta.x - 40, beta.y);
    ClickAt(gamma.x - 40, gamma.y);
    // A letter alone, off an edit field, is an access key: "&First" gives
    // the focus to its field, whole text selected.
    Do({"key", "f"});
    Do({"type", "g"});
    Do({"key", "Return"});

    ASSERT_EQ(prog.Wait(10s), 0) << prog.Err();
    EXPECT_EQ(Value("dialog", "result"), "1");
    EXPECT_EQ(Value("dialog", "first"), "g");
    EXPECT_EQ(Value("dialog", "second"), "def");
    EXPECT_EQ(Value("dialog", "radios"), "010");
    EXPECT_EQ(Value("dialog", "gamma"), "1");
    // The layer heard of every move, the click's too.
    EXPECT_EQ(Value("dialog", "focus"), "101,102,101,102,101");
}

TEST_F(X11Ui, SpaceWorksTheButtonTheLayerFocused) {
    // A message box gives the focus to its default button, here the second.
    Process prog = StartProgram("box");
    std::vector<Win> wins = WaitWindows(2);
    ASSERT_EQ(wins.size(), 2u) << "no message box\n" << prog.Err();
    Win box = wins.back();
    Do({"mousemove", std::to_string(box.x + 4), std::to_string(box.y + 4)});
    Do({"key", "space"});
    ASSERT_EQ(prog.Wait(10s), 0) << prog.Err();
    EXPECT_EQ(Value("box", "result"), "7");  // IDNO
}

TEST_F(X11Ui, TheLayerKnowsWhereTheIconWasDragged) {
    Process prog = StartProgram("icon");
    std::vector<Win> wins = WaitWindows(1);
    ASSERT_EQ(wins.size(), 1u) << prog.Err();
    Win icon = wins[0];
    auto place = [](const Win &w) { return std::to_string(w.x) + "," + std::to_string(w.y); };
    // Where the icon was put first is the layer's place too.
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == place(icon); }, 10s)) << ReadFile(Ini());

    int cx = icon.x + icon.w / 2, cy = icon.y + icon.h / 2;
    Do({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1"});
    Do({"mousemove", std::to_string(cx + 60), std::to_string(cy - 100)});
    Do({"mousemove", std::to_string(cx + 150), std::to_string(cy - 200)});
    Do({"mouseup", "1"});
    Win dropped = icon;
    dropped.x += 150;
    dropped.y -= 200;
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == place(dropped); }, 10s)) << ReadFile(Ini());
    std::vector<Win> now = Windows(dpy_);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(place(now[0]), place(dropped));
    EXPECT_FALSE(PopupShown(dpy_));

    // Moved as a window manager moves it. The layer hears of it after
    // everything the drag made: one place for the whole drag.
    XMoveWindow(dpy_, icon.id, 300, 200);
    XFlush(dpy_);
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == "300,200"; }, 10s)) << ReadFile(Ini());
    EXPECT_EQ(Value("icon", "moves"), "3");

    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(10s), 0) << prog.Err();
}

// Move from the icon's menu: with no window manager to move it, the icon
// takes the arrow keys itself, a step each, and the layer hears of each
// place; Esc puts it back where the move began, Enter lets it go.
TEST_F(X11Ui, MoveFromTheMenuMovesTheIconByTheArrowKeys) {
    Process prog = StartProgram("icon");
    std::vector<Win> wins = WaitWindows(1);
    ASSERT_EQ(wins.size(), 1u) << prog.Err();
    Win icon = wins[0];
    auto place = [](int x, int y) { return std::to_string(x) + "," + std::to_string(y); };
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == place(icon.x, icon.y); }, 10s)) << ReadFile(Ini());
    auto where = [&] {
        std::vector<Win> w = Windows(dpy_);
        return w.empty() ? std::string() : place(w[0].x, w[0].y);
    };
    auto chooseMove = [&] {
        std::vector<Win> w = Windows(dpy_);
        ASSERT_FALSE(w.empty());
        ClickAt(w[0].x + w[0].w / 2, w[0].y + w[0].h / 2);
        ASSERT_TRUE(WaitFor([&] { return PopupShown(dpy_); }, 5s));
        Do({"key", "m"});
        // The first step shows that the icon has the keys.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::string before = where();
                Do({"key", "Right"});
                return where() != before;
            },
            10s));
    };

    chooseMove();
    int x = icon.x + 8, y = icon.y;
    Do({"key", "Right", "Down", "Down", "Return"});
    x += 8;
    y += 16;
    ASSERT_TRUE(WaitFor([&] { return where() == place(x, y); }, 10s)) << where();
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == place(x, y); }, 10s)) << ReadFile(Ini());
    // Let go, the keys no longer move it: the menu a click then opens has
    // come after them.
    Do({"key", "Left"});
    ClickAt(x + icon.w / 2, y + icon.h / 2);
    ASSERT_TRUE(WaitFor([&] { return PopupShown(dpy_); }, 5s));
    EXPECT_EQ(where(), place(x, y));
    Do({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return !PopupShown(dpy_); }, 5s));

    chooseMove();
    Do({"key", "Up", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return where() == place(x, y); }, 10s)) << where();
    ASSERT_TRUE(WaitFor([&] { return Value("icon", "place") == place(x, y); }, 10s)) << ReadFile(Ini());

    prog.Signal(SIGTERM);
    EXPECT_EQ(prog.Wait(10s), 0) << prog.Err();
}

// The X server this test started: its child named Xvfb (each test runs in
// a process of its own).
pid_t ServerPid() {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = ReadFile(e.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(Xvfb)") == std::string::npos) continue;
        // pid (comm) state ppid ...
        if (std::atoi(stat.c_str() + close + 4) == getpid()) return std::atoi(stat.c_str());
    }
    return 0;
}

TEST_F(X11Ui, WhenTheServerGoesTheModulesAreToldAndTheProgramFails) {
    if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
    std::filesystem::copy_file(Bin() + "/probe.dll", dir_.File("probe.dll"));
    Process vekfilt({Bin() + "/vekfilt"}, env_, dir_.Path());
    ASSERT_EQ(WaitWindows(1).size(), 1u) << vekfilt.Err();
    std::string ini = dir_.File("vekfilt.ini");
    ASSERT_TRUE(WaitFor([&] { return IniValue(ini, "probe.log", "1").rfind("REGISTER", 0) == 0; }, 10s))
        << ReadFile(ini);

    pid_t server = ServerPid();
    ASSERT_GT(server, 0);
    // Our own connections go first: Xlib would end this process with them.
    Disconnect();
    kill(server, SIGKILL);

    EXPECT_EQ(vekfilt.Wait(20s), 1) << vekfilt.Err();
    // It ended with its session, not by the ten seconds' bound of a session that hangs.
    EXPECT_EQ(vekfilt.Err().find("did not end"), std::string::npos) << vekfilt.Err();
    std::vector<std::string> calls;
    int n = std::atoi(IniValue(ini, "probe.log", "Count").c_str());
    for (int i = 1; i <= n; ++i) calls.push_back(IniValue(ini, "probe.log", std::to_string(i)));
    ASSERT_GE(calls.size(), 3u) << ReadFile(ini);
    EXPECT_EQ(calls[calls.size() - 2].rfind("GOODNIGHT", 0), 0u) << ReadFile(ini);
    EXPECT_EQ(calls.back().rfind("DELETE", 0), 0u) << ReadFile(ini);
}

}  // namespace
