// vekfilt itself on a private X server, driven with synthetic input
// (xdotool, through XTEST): the icon, its system menu, the settings dialog.
#include <gtest/gtest.h>

#include "xdesk.h"
#include "xenv.h"

#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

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
        hands_ = Hands(xdotool_, env_);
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
    void Do(const std::vector<std::string> &args) { ASSERT_TRUE(hands_.Do(args)); }
    void ClickAt(int x, int y) { ASSERT_TRUE(hands_.ClickAt(x, y)); }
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
    Hands hands_;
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

namespace {

std::string IniValue(const std::string &ini, const std::string &key) {
    std::string text = ReadFile(ini);
    size_t p = text.find("\n" + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    size_t e = text.find_first_of("\r\n", p);
    return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

TEST_F(X11Desktop, FilesDroppedOnTheIconReachTheProgramInOrder) {
    Process prog({Bin() + "/x11_clipprog"}, env_, dir_.Path());
    Win icon = Icon();
    ASSERT_NE(icon.id, 0u) << prog.Err();
    std::string ini = dir_.File("x11test.ini");
    // Percent-encoded spaces and Japanese, a raw path as some sources send,
    // and entries that are no local files, which are left out.
    std::string uris = "file:///tmp/a%20b.txt\r\n"
                       "# a comment\r\n"
                       "file:///tmp/%E6%97%A5%E6%9C%AC.txt\r\n"
                       "http://example.com/x.txt\r\n"
                       "/tmp/raw path.txt\r\n"
                       "file://otherhost/tmp/far.txt\r\n";
    ASSERT_TRUE(XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, uris)) << prog.Err();
    ASSERT_TRUE(WaitFor([&] { return IniValue(ini, "count") == "3"; }, 10s)) << ReadFile(ini);
    EXPECT_EQ(IniValue(ini, "name1"), "/tmp/a b.txt");
    EXPECT_EQ(IniValue(ini, "name2"), "/tmp/日本.txt");
    EXPECT_EQ(IniValue(ini, "name3"), "/tmp/raw path.txt");
}

}  // namespace
