// A fresh session per test, with bad handles collected instead of failing.
#pragma once

#include <windows.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct Call {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class UserTest : public ::testing::Test {
protected:
    void SetUp() override { Start("en"); }
    void TearDown() override { win16::EndSession(); }

    void Start(const char *language) {
        win16::SessionOptions o;
        o.language = language;
        o.windowsDir = "/nonexistent";
        o.onBadHandle = [this](const char *api, WORD h) { bad.emplace_back(api, h); };
        win16::StartSession(o);
        Current() = this;
        calls.clear();
        handler = nullptr;
    }

    // A class whose procedure records every message and asks `handler`
    // first (a result other than nullopt is returned without DefWindowProc).
    void RegisterRecorder(const char *name = "Rec", HINSTANCE hinst = 0x100) {
        WNDCLASS wc{};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = hinst;
        wc.lpszClassName = name;
        ASSERT_NE(RegisterClass(&wc), 0);
    }
    HWND Make(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = 0, const char *cls = "Rec") {
        return CreateWindow(cls, "title", style, 10, 20, 300, 200, parent, 0, 0x100, nullptr);
    }
    std::vector<UINT> Messages(HWND h) const {
        std::vector<UINT> r;
        for (const Call &c : calls)
            if (c.hwnd == h) r.push_back(c.msg);
        return r;
    }

    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        UserTest *t = Current();
        t->calls.push_back({h, m, w, l});
        if (t->handler) {
            LRESULT r = 0;
            if (t->handler(h, m, w, l, r)) return r;
        }
        return DefWindowProc(h, m, w, l);
    }
    static UserTest *&Current() {
        static UserTest *t = nullptr;
        return t;
    }

    std::vector<Call> calls;
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT &)> handler;
    std::vector<std::pair<std::string, WORD>> bad;
};
