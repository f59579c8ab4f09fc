#include "fixture.h"

#include <win16/faults.h>

using namespace win16;

namespace {

using Menus = UserTest;

std::string Text(HMENU m, UINT item, UINT flags, int cb = 100) {
    char buf[100] = "x";
    int n = GetMenuString(m, item, buf, cb, flags);
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    return buf;
}

TEST_F(Menus, SystemMenuHasNineStandardItems) {
    for (const char *lang : {"en", "ja"}) {
        Start(lang);
        RegisterRecorder();
        HWND h = Make(WS_SYSMENU);
        HMENU m = GetSystemMenu(h, FALSE);
        ASSERT_NE(m, 0) << lang;
        EXPECT_EQ(GetSystemMenu(h, FALSE), m);
        ASSERT_EQ(GetMenuItemCount(m), 9);
        const UINT ids[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE, 0, SC_TASKLIST};
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(GetMenuItemID(m, i), ids[i]) << lang << i;
            EXPECT_EQ((GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) != 0, ids[i] == 0);
        }
        std::string restore = Text(m, 0, MF_BYPOSITION);
        std::string close = Text(m, SC_CLOSE, MF_BYCOMMAND);
        if (std::string(lang) == "en") {
            EXPECT_EQ(restore, "&Restore");
            EXPECT_EQ(close, "&Close\tAlt+F4");
            EXPECT_EQ(Text(m, SC_TASKLIST, MF_BYCOMMAND), "S&witch To...\tCtrl+Esc");
        } else {
            // The first byte is a lead byte of code page 932.
            unsigned char b = static_cast<unsigned char>(restore[0]);
            EXPECT_TRUE((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) << int(b);
            EXPECT_NE(restore.find("(&R)"), std::string::npos);
            EXPECT_NE(close.find("\tAlt+F4"), std::string::npos);
        }
        EXPECT_EQ(GetSystemMenu(Make(WS_POPUP), FALSE), 0);  // no WS_SYSMENU, no menu
    }
}

TEST_F(Menus, EditsAndTheirResults) {
    RegisterRecorder();
    HWND h = Make(WS_SYSMENU);
    HMENU m = GetSystemMenu(h, FALSE);
    // Previous state, -1 for a missing item.
    EXPECT_EQ(EnableMenuItem(m, SC_RESTORE, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(m, SC_RESTORE, MF_GRAYED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(m, 0x1234, MF_GRAYED), -1);
    EXPECT_EQ(GetMenuState(m, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(m, 0, MF_BYPOSITION | MF_ENABLED), MF_GRAYED);

    EXPECT_TRUE(AppendMenu(m, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenu(m, MF_STRING, 0xFF20, "&About"));
    EXPECT_TRUE(AppendMenu(m, MF_STRING, 0xFF10, "&Enable"));
    EXPECT_EQ(GetMenuItemCount(m), 12);
    EXPECT_EQ(CheckMenuItem(m, 0xFF10, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(CheckMenuItem(m, 0xFF10, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(m, 0x4444, MF_CHECKED), static_cast<DWORD>(-1));

    // Strings: cut to cbMax - 1, nothing for a separator.
    EXPECT_EQ(Text(m, 0xFF20, MF_BYCOMMAND, 4), "&Ab");
    EXPECT_EQ(Text(m, 9, MF_BYPOSITION), "");
    EXPECT_EQ(Text(m, 99, MF_BYPOSITION), "");

    EXPECT_TRUE(DeleteMenu(m, 11, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(m), 11);
    EXPECT_TRUE(InsertMenu(m, 0xFF20, MF_BYCOMMAND | MF_STRING, 0xFF30, "Before"));
    EXPECT_EQ(GetMenuItemID(m, 10), 0xFF30u);
    EXPECT_TRUE(InsertMenu(m, 0xFFFF, MF_BYPOSITION | MF_STRING, 0xFF40, "Last"));
    EXPECT_EQ(GetMenuItemID(m, 12), 0xFF40u);
    EXPECT_FALSE(InsertMenu(m, 0x7777, MF_BYCOMMAND, 1, "x"));
    EXPECT_TRUE(ModifyMenu(m, 0xFF40, MF_BYCOMMAND | MF_STRING | MF_CHECKED, 0xFF41, "Changed"));
    EXPECT_EQ(Text(m, 0xFF41, MF_BYCOMMAND), "Changed");
    EXPECT_TRUE(GetMenuState(m, 0xFF41, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(RemoveMenu(m, 0xFF41, MF_BYCOMMAND));
    EXPECT_FALSE(RemoveMenu(m, 0xFF41, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(m, 0xFF41, MF_BYCOMMAND), static_cast<UINT>(-1));

    // Reverting gives the standard menu back.
    EXPECT_EQ(GetSystemMenu(h, TRUE), 0);
    HMENU fresh = GetSystemMenu(h, FALSE);
    EXPECT_EQ(GetMenuItemCount(fresh), 9);
    EXPECT_EQ(GetMenuState(fresh, SC_RESTORE, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DrawMenuBar(h);
    EXPECT_TRUE(bad.empty());
}

TEST_F(Menus, PopupsAndHandles) {
    HMENU bar = CreateMenu();
    HMENU pop = CreatePopupMenu();
    ASSERT_TRUE(bar && pop);
    EXPECT_TRUE(AppendMenu(pop, MF_STRING, 5, "Five"));
    EXPECT_TRUE(AppendMenu(bar, MF_POPUP, pop, "&File"));
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) >> 8, 1u);  // one item inside
    EXPECT_EQ(Text(bar, 5, MF_BYCOMMAND), "Five");            // commands are found inside popups
    EXPECT_EQ(LiveCount(Live::Menus), 2u);
    EXPECT_TRUE(DestroyMenu(bar));  // and its popup
    EXPECT_EQ(LiveCount(Live::Menus), 0u);
    EXPECT_EQ(GetMenuItemCount(pop), -1);
    EXPECT_EQ(bad.size(), 1u);

    RegisterRecorder();
    HWND h = Make(WS_SYSMENU);
    GetSystemMenu(h, FALSE);
    EXPECT_EQ(LiveCount(Live::Menus), 1u);
    DestroyWindow(h);  // the system menu goes with its window
    EXPECT_EQ(LiveCount(Live::Menus), 0u);
}

}  // namespace
