// veknkf in the host, end to end: vekfilt finds it, lists it, starts with
// both of its paths off, and converts clipboard text and dropped files once
// the user switches them on in the host's dialog.
#include <windows.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <gtest/gtest.h>

#include "moddir.h"
#include "resource.h"

#include <algorithm>
#include <string>

namespace {

#define ESC "\x1B"

TEST(NkfInHost, ConvertsClipboardAndDropsOnceSwitchedOn) {
    vektest::ModuleDir dir;
    dir.Add("veknkf.dll", "veknkf.dll");
    win16::testing::DesktopOptions o;
    o.currentDir = dir.Mods();
    o.windowsDir = dir.Win();
    win16::testing::Desktop desk(o);
    ASSERT_TRUE(desk.StartProgram(vektest::BinDir() + "/vekfilt.prog.so"));

    HWND hwndMain = 0;
    for (HWND h : desk.TopLevelWindows())
        if (desk.Caption(h) == "nkf") hwndMain = h;
    ASSERT_NE(hwndMain, 0) << "the main window shows the module's short name";
    EXPECT_FALSE(desk.AcceptsFiles(hwndMain)) << "the drop path starts off";

    const std::string euc = "\xA4\xA2\r\n", sjis = "\x82\xA0\r\n";
    ASSERT_TRUE(desk.SetClipboardText(euc));
    EXPECT_EQ(desk.ClipboardText(), euc) << "the clipboard path starts off";

    ASSERT_TRUE(desk.ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
    win16::testing::DialogDriver dlg(desk);
    auto about = dlg.Top();
    ASSERT_TRUE(about && !about->messageBox);
    const auto &list = (*about)[IDC_FILTERLIST];
    EXPECT_NE(std::find(list.items.begin(), list.items.end(), "Network Kanji Filter"), list.items.end());
    EXPECT_EQ(list.text, "Network Kanji Filter");
    EXPECT_EQ((*about)[IDC_ABOUTTEXT].text.rfind("vek nkf for Windows 0.04\n", 0), 0u);
    EXPECT_FALSE((*about)[IDC_SETTING].visible) << "no settings";
    EXPECT_EQ((*about)[IDC_CLIPBOARD].check, 0);
    EXPECT_EQ((*about)[IDC_DROP].check, 0);
    EXPECT_TRUE(dlg.Click(IDC_CLIPBOARD));
    EXPECT_TRUE(dlg.Click(IDC_DROP));
    dlg.PressEnter();
    ASSERT_FALSE(dlg.Top());

    // JIS, EUC and Shift-JIS lines, through the clipboard.
    ASSERT_TRUE(desk.SetClipboardText(ESC "$B$\"" ESC "(B\r\n" + euc + sjis));
    EXPECT_EQ(desk.ClipboardText(), sjis + sjis + sjis);

    // And a dropped file.
    std::string file = dir.Root() + "/jis.txt";
    dir.WriteFile(file, "a" ESC "$B0!" ESC "(Jb\r\n");
    EXPECT_TRUE(desk.AcceptsFiles(hwndMain));
    ASSERT_TRUE(desk.DropFiles(hwndMain, {file}));
    EXPECT_EQ(desk.ClipboardText(),
              "a\x88\x9F"
              "b\r\n");
    EXPECT_TRUE(desk.Beeps().empty());
}

}  // namespace
