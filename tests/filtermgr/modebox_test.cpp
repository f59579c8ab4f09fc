// IsModeOn with a mode that is neither drop nor clipboard: a system-modal
// stop box, seen and closed through the desktop harness, then 0.
#include <windows.h>

#include <win16/image.h>
#include <win16/session.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include "dllman.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

LRESULT TestWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

int TestWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = TestWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "ModeBoxTest";
    RegisterClass(&wc);
    CreateWindow("ModeBoxTest", "main", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                 0, 0, hInstance, nullptr);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
    return 0;
}

const Win16Module kImage = {WIN16_MODULE_MAGIC, "MODEBOX", "", 0, 0, nullptr, nullptr, TestWinMain, nullptr};

TEST(IsModeOn, BadModeShowsTheErrorBoxAndGivesZero) {
    win16::testing::Desktop desk;
    desk.Start([] { return win16::RunProgram(&kImage, "", SW_HIDE); });
    win16::testing::DialogDriver dlg(desk);

    for (WORD mode : {0, 3, 0xFFFF}) {
        SCOPED_TRACE(mode);
        auto result = std::make_shared<int>(-1);
        desk.Do([result, mode] {
            cDllMan dm;
            dm.info.canDrop = dm.info.canClipboard = 1;
            dm.dropOn = dm.clipboardOn = 1;
            *result = dm.IsModeOn(mode);
        });
        auto box = dlg.Top();
        ASSERT_TRUE(box.has_value());
        EXPECT_TRUE(box->messageBox);
        EXPECT_EQ(box->text, "error");
        EXPECT_EQ(box->caption, "cDllMan::IsModeOn");
        EXPECT_EQ(box->mbStyle, 0x1010u);
        EXPECT_EQ(box->owner, 0);
        EXPECT_EQ(*result, -1);  // still inside the box
        dlg.PressEnter();
        EXPECT_EQ(dlg.Depth(), 0);
        EXPECT_EQ(*result, 0);
    }
    desk.Do([] { PostQuitMessage(0); });
    EXPECT_EQ(desk.WaitExit(), 0);
}

}  // namespace
