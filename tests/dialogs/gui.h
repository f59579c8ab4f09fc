// A fresh desktop per test whose GUI thread owns a main window and runs the
// message loop; the test hands it work and watches the dialogs it opens
// through the harness's DialogDriver.
#pragma once

#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "dlgres.h"

class GuiTest : public ::testing::Test {
protected:
    static constexpr UINT WM_RUN = WM_USER + 7;  // lParam: a std::function<void()> to run

    virtual const char *Language() const { return "en"; }

    void SetUp() override {
        win16::testing::DesktopOptions o;
        o.language = Language();
        desk = std::make_unique<win16::testing::Desktop>(o);
        Current() = this;
        const char *bin = std::getenv("VEK_BIN");
        std::string path = std::string(bin ? bin : ".") + "/dlgres.dll";
        hinst = LoadLibrary(path.c_str());
        ASSERT_GE(hinst, 32) << path;
        desk->Start([this] { return GuiMain(); });
    }

    void TearDown() override {
        if (desk->Running()) {
            Run([] { PostQuitMessage(0); });
            desk->WaitExit();
        }
        if (hinst >= 32) FreeLibrary(hinst);
        desk.reset();
    }

    // Runs fn on the GUI thread and returns once the thread is idle again.
    void Run(std::function<void()> fn) { desk->Do(std::move(fn)); }
    // Runs fn as a message of the main window, where a program opens its
    // dialogs; returns once the GUI thread is idle (inside the dialog's loop).
    void Send(std::function<void()> fn) {
        auto *job = new std::function<void()>(std::move(fn));
        Run([this, job] { PostMessage(hwndMain, WM_RUN, 0, (LPARAM)job); });
    }

    win16::testing::DialogDriver Driver() { return win16::testing::DialogDriver(*desk); }

    // Every message the main window received, for "other windows keep
    // being served" checks.
    std::vector<UINT> mainMessages;
    bool loopEnded = false;

    std::unique_ptr<win16::testing::Desktop> desk;
    HINSTANCE hinst = 0;
    HWND hwndMain = 0;

    static GuiTest *&Current() {
        static GuiTest *t = nullptr;
        return t;
    }

private:
    int GuiMain() {
        WNDCLASS wc{};
        wc.lpfnWndProc = MainProc;
        wc.hInstance = hinst;
        wc.lpszClassName = "GuiTestMain";
        RegisterClass(&wc);
        hwndMain = CreateWindow("GuiTestMain", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, 0, 0, hinst,
                                nullptr);
        MSG m;
        while (GetMessage(&m, 0, 0, 0)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        loopEnded = true;
        if (IsWindow(hwndMain)) DestroyWindow(hwndMain);
        return (int)m.wParam;
    }

    static LRESULT MainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        GuiTest *t = Current();
        if (h == t->hwndMain || !t->hwndMain) t->mainMessages.push_back(msg);
        if (msg == WM_RUN) {
            auto *job = (std::function<void()> *)l;
            (*job)();
            delete job;
            return 0;
        }
        return DefWindowProc(h, msg, w, l);
    }
};

// A dialog procedure that records what it is told; OK ends with 1, Cancel
// with 0.
struct Command {
    WPARAM id;
    WORD code;
    HWND ctl;
};

class DialogTest : public GuiTest {
protected:
    // A procedure that records what it is told; OK ends with 1, Cancel
    // with 0. `hook` runs first and may take a message (returning true).
    std::function<bool(HWND, UINT, WPARAM, LPARAM, BOOL &)> hook;
    BOOL initReturn = TRUE;
    WPARAM initFocus = 0;
    LPARAM initParam = 0;
    std::vector<Command> commands;
    std::optional<int> result;

    static BOOL Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto *t = static_cast<DialogTest *>(Current());
        BOOL r = FALSE;
        if (t->hook && t->hook(h, m, w, l, r)) return r;
        switch (m) {
        case WM_INITDIALOG:
            t->initFocus = w;
            t->initParam = l;
            return t->initReturn;
        case WM_COMMAND:
            t->commands.push_back({w, HIWORD(l), (HWND)LOWORD(l)});
            if (w == IDOK || w == IDCANCEL) {
                EndDialog(h, w == IDOK ? 1 : 0);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
        }
    }

    void Open(int id = IDD_MAIN, LPARAM param = 1234) {
        Send([this, id, param] { result = DialogBoxParam(hinst, MAKEINTRESOURCE(id), hwndMain, Proc, param); });
    }
    std::vector<WPARAM> Ids(WORD code) const {
        std::vector<WPARAM> out;
        for (const Command &c : commands)
            if (c.code == code) out.push_back(c.id);
        return out;
    }
};
