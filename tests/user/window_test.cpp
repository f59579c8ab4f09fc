#include "fixture.h"

#include <win16/faults.h>

#include "user/window_internal.h"

#include <cstring>

using namespace win16;

namespace {

using Windows = UserTest;

TEST_F(Windows, ClassRegistrationFailures) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = 0x100;
    wc.lpszClassName = "Main";
    ATOM a = RegisterClass(&wc);
    EXPECT_NE(a, 0);
    EXPECT_EQ(RegisterClass(&wc), 0);  // already registered for this instance
    wc.lpszClassName = "MAIN";
    EXPECT_EQ(RegisterClass(&wc), 0);  // names are case-insensitive
    wc.hInstance = 0x200;
    EXPECT_NE(RegisterClass(&wc), 0);  // another instance has its own
    wc.lpfnWndProc = nullptr;
    wc.lpszClassName = "NoProc";
    EXPECT_EQ(RegisterClass(&wc), 0);

    HWND h = CreateWindow("main", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0x100, nullptr);
    ASSERT_NE(h, 0);
    EXPECT_FALSE(UnregisterClass("Main", 0x100));  // a window still uses it
    DestroyWindow(h);
    EXPECT_TRUE(UnregisterClass("Main", 0x100));
    EXPECT_FALSE(UnregisterClass("Main", 0x100));
    EXPECT_EQ(CreateWindow("Main", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0x100, nullptr), 0);
    EXPECT_EQ(CreateWindow("Nowhere", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0x100, nullptr), 0);
}

TEST_F(Windows, CreationSendsNcCreateThenCreateWithTheCreateStruct) {
    RegisterRecorder();
    int param = 7;
    std::string seenName;
    handler = [&](HWND, UINT m, WPARAM, LPARAM l, LRESULT &) {
        if (m == WM_CREATE) {
            auto *cs = reinterpret_cast<CREATESTRUCT *>(l);
            EXPECT_EQ(cs->lpCreateParams, &param);
            EXPECT_EQ(cs->x, 10);
            EXPECT_EQ(cs->cy, 200);
            EXPECT_EQ(cs->hInstance, 0x100);
            seenName = cs->lpszName;
        }
        return false;
    };
    HWND h = CreateWindowEx(WS_EX_TOPMOST, "Rec", "Caption", WS_POPUP | WS_SYSMENU, 10, 20, 300, 200, 0, 0, 0x100,
                            &param);
    ASSERT_NE(h, 0);
    auto msgs = Messages(h);
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], WM_NCCREATE);
    EXPECT_EQ(msgs[1], WM_CREATE);
    EXPECT_EQ(seenName, "Caption");
    EXPECT_EQ(GetWindowWord(h, GWW_HINSTANCE), 0x100);
    EXPECT_EQ(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLong(h, GWL_STYLE)) & WS_SYSMENU, WS_SYSMENU);
    char buf[32];
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Caption");
    EXPECT_EQ(GetWindowText(h, buf, 4), 3);  // cut to the buffer, terminated
    EXPECT_STREQ(buf, "Cap");
    EXPECT_EQ(FindWindow("rec", nullptr), h);
    EXPECT_EQ(FindWindow(nullptr, "Caption"), h);
    EXPECT_EQ(FindWindow("Rec", "Other"), 0);
}

TEST_F(Windows, CreateFailingInWmCreateDestroysTheWindow) {
    RegisterRecorder();
    HWND made = 0;
    handler = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT &r) {
        if (m == WM_CREATE) {
            made = h;
            r = -1;
            return true;
        }
        return false;
    };
    size_t before = LiveCount(Live::Windows);
    EXPECT_EQ(Make(), 0);
    ASSERT_NE(made, 0);
    EXPECT_FALSE(IsWindow(made));
    auto msgs = Messages(made);
    EXPECT_EQ(msgs.back(), WM_NCDESTROY);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), WM_DESTROY), msgs.end());
    EXPECT_EQ(LiveCount(Live::Windows), before);
}

TEST_F(Windows, DestroyGoesParentFirstThenChildrenThenOwnedPopupsAreGone) {
    RegisterRecorder();
    HWND top = Make();
    HWND kid1 = CreateWindow("Rec", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, top, 11, 0x100, nullptr);
    HWND kid2 = CreateWindow("Rec", "", WS_CHILD, 0, 0, 5, 5, top, 12, 0x100, nullptr);
    HWND owned = CreateWindow("Rec", "", WS_POPUP, 0, 0, 5, 5, top, 0, 0x100, nullptr);
    ASSERT_TRUE(top && kid1 && kid2 && owned);
    EXPECT_EQ(GetWindowWord(kid2, GWW_ID), 12);
    EXPECT_EQ(GetParent(kid1), top);
    EXPECT_EQ(GetParent(owned), top);  // a popup's parent is its owner
    EXPECT_EQ(GetWindowWord(owned, GWW_HWNDPARENT), top);
    EXPECT_EQ(ChildWindows(top), (std::vector<HWND>{kid1, kid2}));
    EXPECT_EQ(CreateWindow("Rec", "", WS_CHILD, 0, 0, 5, 5, 0, 1, 0x100, nullptr), 0);  // no parent

    calls.clear();
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> seq;
    for (const Call &c : calls)
        if (c.msg == WM_DESTROY || c.msg == WM_NCDESTROY) seq.emplace_back(c.hwnd, c.msg);
    std::vector<std::pair<HWND, UINT>> want = {{owned, WM_DESTROY},  {owned, WM_NCDESTROY}, {top, WM_DESTROY},
                                               {kid1, WM_DESTROY},   {kid1, WM_NCDESTROY},  {kid2, WM_DESTROY},
                                               {kid2, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(seq, want);
    for (HWND h : {top, kid1, kid2, owned}) EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(bad.size(), 1u);  // the stale handle was reported
    EXPECT_EQ(LiveCount(Live::Windows), 0u);
}

TEST_F(Windows, PlacementAndState) {
    RegisterRecorder();
    HWND h = CreateWindow("Rec", "", WS_SYSMENU, 10, 10, 440, 190, 0, 0, 0x100, nullptr);
    ASSERT_NE(h, 0);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 450);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_FALSE(ShowWindow(h, SW_SHOWMINIMIZED));  // was hidden
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(IsIconic(h));
    EXPECT_TRUE(ShowWindow(h, SW_RESTORE));
    EXPECT_FALSE(IsIconic(h));
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 200);

    // An overlapped window has a caption: the client area is smaller.
    RECT c;
    GetClientRect(h, &c);
    EXPECT_EQ(c.left, 0);
    EXPECT_LT(c.bottom, 190);
    EXPECT_GT(c.bottom, 150);

    EXPECT_TRUE(MoveWindow(h, 100, 50, 200, 100, FALSE));
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.bottom, 150);
    OffsetRect(&r, -100, -50);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 200);

    EXPECT_TRUE(SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right, 300);
    EXPECT_TRUE(SetWindowPos(h, HWND_NOTOPMOST, 5, 6, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(h));
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 205);

    EXPECT_FALSE(EnableWindow(h, FALSE));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, TRUE));  // was disabled
    EXPECT_TRUE(IsWindowEnabled(h));

    // A child lives in its parent's client coordinates.
    HWND kid = CreateWindow("Rec", "", WS_CHILD, 3, 4, 10, 10, h, 1, 0x100, nullptr);
    RECT kr, pc;
    GetWindowRect(kid, &kr);
    GetClientRect(h, &pc);
    RECT pw;
    GetWindowRect(h, &pw);
    EXPECT_GT(kr.left, pw.left + 3 - 1);
    EXPECT_EQ(kr.right - kr.left, 10);
}

TEST_F(Windows, DefaultPositionsAndSystemMetrics) {
    RegisterRecorder();
    HWND h = CreateWindow("Rec", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0x100, nullptr);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_LE(r.right, 640);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);

    SessionOptions o;
    o.screenWidth = 1024;
    o.screenHeight = 768;
    StartSession(o);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

TEST_F(Windows, WindowAndClassWords) {
    WNDCLASS wc{};
    wc.lpfnWndProc = &UserTest::Proc;
    wc.hInstance = 0x100;
    wc.lpszClassName = "Words";
    wc.cbWndExtra = 8;
    wc.hIcon = 0x1234;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    ASSERT_NE(RegisterClass(&wc), 0);
    EXPECT_NE(wc.hbrBackground, 0);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), wc.hbrBackground);
    EXPECT_NE(GetStockObject(BLACK_BRUSH), wc.hbrBackground);
    EXPECT_EQ(GetStockObject(9), 0);
    EXPECT_TRUE(DeleteObject(wc.hbrBackground));

    HWND h = CreateWindow("Words", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0x100, nullptr);
    EXPECT_EQ(GetClassWord(h, GCW_HICON), 0x1234);
    EXPECT_EQ(SetClassWord(h, GCW_HICON, 0x4321), 0x1234);
    EXPECT_EQ(GetClassWord(h, GCW_HICON), 0x4321);
    EXPECT_EQ(GetClassWord(h, GCW_HBRBACKGROUND), wc.hbrBackground);
    EXPECT_EQ(SetWindowLong(h, 4, 0x11223344), 0);
    EXPECT_EQ(GetWindowLong(h, 4), 0x11223344);
    EXPECT_EQ(SetWindowWord(h, 0, 0xBEEF), 0);
    EXPECT_EQ(GetWindowWord(h, 0), 0xBEEF);
    EXPECT_EQ(GetWindowLong(h, 6), 0);  // past the extra bytes

    // Subclassing through the 32-bit window long.
    LONG old = GetWindowLong(h, GWL_WNDPROC);
    ASSERT_NE(old, 0);
    static WNDPROC previous;
    previous = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(static_cast<uint32_t>(old)));
    calls.clear();
    EXPECT_EQ(CallWindowProc(previous, h, WM_USER, 1, 2), 0);
    EXPECT_EQ(Messages(h), std::vector<UINT>{WM_USER});
    char name[16];
    EXPECT_EQ(GetClassName(h, name, sizeof name), 5);
    EXPECT_STREQ(name, "Words");
}

TEST_F(Windows, DesktopAndFocus) {
    HWND d = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(d));
    RECT r;
    GetWindowRect(d, &r);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(LiveCount(Live::Windows), 0u);  // the desktop is no program's window

    RegisterRecorder();
    HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
    EXPECT_EQ(SetFocus(a), 0);
    calls.clear();
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_EQ(Messages(a), std::vector<UINT>{WM_KILLFOCUS});
    EXPECT_EQ(Messages(b), std::vector<UINT>{WM_SETFOCUS});
    DestroyWindow(b);
    EXPECT_EQ(GetFocus(), 0);
}

}  // namespace
