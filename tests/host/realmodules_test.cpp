// vekfilt with the three delivered modules side by side.
#include "hostrun.h"

#include <sys/stat.h>

namespace hosttest {
namespace {

class RealModules : public HostRun {
protected:
    DialogDriver dlg{[this](std::function<void()> fn) { desk->Do(std::move(fn)); }};

    bool StartAll() {
        for (const char *m : {"veksort.dll", "vekuniq.dll", "veknkf.dll"}) {
            struct stat st;
            if (stat((vektest::BinDir() + "/" + m).c_str(), &st) != 0) return false;
            dir->Add(m, m);
        }
        return Start();
    }

    // Makes the module titled `title` current through the dialog, its drop
    // path switched on.
    void MakeCurrent(const std::string &title, bool dropOn) {
        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
        ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, title));
        auto top = dlg.Top();
        ASSERT_TRUE(top);
        if (((*top)[IDC_DROP].check == 1) != dropOn) { ASSERT_TRUE(dlg.Click(IDC_DROP)); }
        dlg.PressEnter();
        ASSERT_FALSE(dlg.Top());
    }
};

TEST_F(RealModules, EachConvertsOnItsPathsAndAllLeaveCleanly) {
    if (!StartAll()) GTEST_SKIP() << "the modules are not built";

    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
    auto top = dlg.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[IDC_FILTERLIST].items, (std::vector<std::string>{"Network Kanji Filter", "sort filter v. 0.0.0.4",
                                                                      "vekuniq filter v. 0.1.0.a"}));
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, "Network Kanji Filter"));
    top = dlg.Top();
    ASSERT_TRUE(top);
    EXPECT_FALSE((*top)[IDC_SETTING].visible);
    EXPECT_EQ((*top)[IDC_CLIPBOARD].check, 0);
    dlg.PressEsc();

    MakeCurrent("sort filter v. 0.0.0.4", false);
    EXPECT_EQ(desk->Caption(hwndMain), "veksort");
    ASSERT_TRUE(desk->SetClipboardText("pear\r\napple\r\nfig\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "apple\r\nfig\r\npear\r\n");

    MakeCurrent("vekuniq filter v. 0.1.0.a", true);
    EXPECT_EQ(desk->Caption(hwndMain), "vekuniq");
    ASSERT_TRUE(
        desk->DropFiles(hwndMain, {WriteText("a.txt", "one\r\none\r\n"), WriteText("b.txt", "one\r\ntwo\r\n")}));
    desk->Do([] {});
    // Dropped, made unique, then (the clipboard path being on) once more.
    EXPECT_EQ(desk->ClipboardText(), "one\r\ntwo\r\n");

    // EUC-JP "nihongo" dropped on the kanji filter comes out in Shift-JIS.
    MakeCurrent("Network Kanji Filter", true);
    EXPECT_EQ(desk->Caption(hwndMain), "nkf");
    ASSERT_TRUE(desk->DropFiles(hwndMain, {WriteText("euc.txt", "\xc6\xfc\xcb\xdc\xb8\xec\r\n")}));
    desk->Do([] {});
    EXPECT_EQ(desk->ClipboardText(), "\x93\xfa\x96{\x8c\xea\r\n");
    EXPECT_TRUE(desk->Beeps().empty());

    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    EXPECT_EQ(desk->BadHandleCount(), 0u);
}

}  // namespace
}  // namespace hosttest
