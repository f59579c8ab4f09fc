// SETTING's message box, seen and closed through the desktop harness: owned
// by the record's hwndOwner, the profile name it was passed as its text.
#include <windows.h>
#include <vekfilt.h>
#include <win16/image.h>
#include <win16/session.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND hwndHost;  // the window SETTING is told to own its box by
const char *lpszPassed;

LRESULT HostWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

// A host in miniature: a window, the module registered, then SETTING.
int HostWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = HostWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "NkfSettingHost";
    RegisterClass(&wc);
    hwndHost = CreateWindow("NkfSettingHost", "host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, 0, 0, hInstance, nullptr);
    HINSTANCE hLib = LoadLibrary(".\\veknkf.dll");
    if (hLib < 32) return -2;
    FILTERINFO fi;
    memset(&fi, 0, sizeof fi);
    fi.cbSize = FILTERINFO_SIZE;
    strcpy(fi.szProfile, VEKFILT_PROFILE);
    fi.language = win16::JapaneseSession() ? UI_JAPANESE : UI_ENGLISH;
    auto pfnRegister = (REGISTERPROC)GetProcAddress(hLib, FILTER_REGISTER);
    auto pfnSetting = (SETTINGPROC)GetProcAddress(hLib, FILTER_SETTING);
    int result = -3;
    if (pfnRegister && pfnSetting && pfnRegister(&fi)) {
        fi.hwndOwner = hwndHost;
        result = pfnSetting(&fi, lpszPassed);
    }
    FreeLibrary(hLib);
    DestroyWindow(hwndHost);
    return result;
}

const Win16Module kHost = {WIN16_MODULE_MAGIC, "NKFHOST", "", 0, 0, nullptr, nullptr, HostWinMain, nullptr};

TEST(NkfSetting, ABoxWithTheProfileNameOwnedByTheHostWindow) {
    for (const char *language : {"en", "ja"}) {
        for (const char *profile : {VEKFILT_PROFILE, "other.ini"}) {
            win16::testing::DesktopOptions o;
            o.language = language;
            if (const char *bin = std::getenv("VEK_BIN")) o.currentDir = bin;
            win16::testing::Desktop desk(o);
            lpszPassed = profile;
            desk.Start([] { return win16::RunProgram(&kHost, "", SW_SHOWNORMAL); });
            win16::testing::DialogDriver dlg(desk);
            auto box = dlg.Top();
            ASSERT_TRUE(box && box->messageBox) << language << " " << profile;
            EXPECT_EQ(box->text, profile);
            EXPECT_EQ(box->caption, "setting for nkf");
            EXPECT_EQ(box->mbStyle, (UINT)MB_OK);
            EXPECT_EQ(box->owner, hwndHost);
            EXPECT_EQ(box->depth, 1);
            EXPECT_NE(box->Find(IDOK), nullptr);
            EXPECT_EQ(box->Find(IDCANCEL), nullptr);
            EXPECT_TRUE(dlg.ClickButton(IDOK));
            EXPECT_EQ(desk.WaitExit(), 1) << "SETTING returns 1";
            EXPECT_FALSE(dlg.Top());
            EXPECT_EQ(desk.LiveCount(win16::Live::Libraries), 0u);
        }
    }
}

}  // namespace
