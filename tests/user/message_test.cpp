#include "fixture.h"

using namespace win16;

namespace {

using Messages_ = UserTest;

TEST_F(Messages_, PostedMessagesComeInOrderAndQuitComesLast) {
    RegisterRecorder();
    HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
    PostMessage(a, WM_USER + 1, 1, 0);
    PostQuitMessage(3);
    PostMessage(b, WM_USER + 2, 2, 0);
    PostMessage(0, WM_USER + 3, 3, 0);  // to the queue itself

    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    // Filters: a window, a range.
    ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 3, WM_USER + 3, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, 0);

    std::vector<UINT> got;
    while (GetMessage(&m, 0, 0, 0)) {
        got.push_back(m.message);
        DispatchMessage(&m);
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 3);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));  // the quit was taken
    EXPECT_EQ(Messages(a).back(), WM_USER + 1u);
}

TEST_F(Messages_, PostedMessagesOfADestroyedWindowAreDropped) {
    RegisterRecorder();
    HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
    PostMessage(a, WM_USER, 0, 0);
    PostMessage(b, WM_USER, 0, 0);
    DestroyWindow(a);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, b);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
}

TEST_F(Messages_, SendMessageIsADirectReentrantCall) {
    RegisterRecorder();
    HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
    std::vector<std::string> trace;
    handler = [&](HWND h, UINT m, WPARAM w, LPARAM, LRESULT &r) {
        if (m != WM_USER) return false;
        trace.push_back((h == a ? "a" : "b") + std::to_string(w));
        if (w < 3)
            r = SendMessage(h == a ? b : a, WM_USER, static_cast<WPARAM>(w + 1), 0) + 1;
        else
            r = 100;
        trace.push_back("end" + std::to_string(w));
        return true;
    };
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 103);
    EXPECT_EQ(trace, (std::vector<std::string>{"a0", "b1", "a2", "b3", "end3", "end2", "end1", "end0"}));
}

TEST_F(Messages_, DefaultWindowProcedure) {
    RegisterRecorder();
    HWND h = Make(WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(DefWindowProc(h, WM_QUERYENDSESSION, 0, 0), TRUE);
    SetWindowText(h, "new text");
    EXPECT_EQ(GetWindowTextLength(h), 8);
    char buf[4];
    EXPECT_EQ(SendMessage(h, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf)), 3);
    EXPECT_STREQ(buf, "new");

    struct Case {
        UINT cmd;
        bool iconic, zoomed;
    } cases[] = {{SC_MINIMIZE, true, false}, {SC_MAXIMIZE, false, true}, {SC_RESTORE, false, false},
                 {SC_MOVE, false, false},    {SC_SIZE, false, false},    {SC_MINIMIZE | 2, true, false}};
    for (const Case &c : cases) {
        SendMessage(h, WM_SYSCOMMAND, static_cast<WPARAM>(c.cmd), 0);
        EXPECT_EQ(IsIconic(h), c.iconic) << std::hex << c.cmd;
        EXPECT_EQ(IsZoomed(h), c.zoomed) << std::hex << c.cmd;
    }

    calls.clear();
    SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);  // closes through WM_CLOSE
    EXPECT_FALSE(IsWindow(h));
    auto msgs = Messages(h);
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], static_cast<UINT>(WM_CLOSE));
}

TEST_F(Messages_, TranslateMessageMakesTheCharacterTheNextMessage) {
    RegisterRecorder();
    HWND h = Make(WS_POPUP);
    PostMessage(h, WM_KEYDOWN, 'A', 0);
    PostMessage(h, WM_KEYDOWN, VK_DOWN, 0);  // no character
    PostMessage(h, WM_USER, 0, 0);
    std::vector<std::pair<UINT, WPARAM>> got;
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        got.emplace_back(m.message, m.wParam);
        TranslateMessage(&m);
    }
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{
                       {WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYDOWN, VK_DOWN}, {WM_USER, 0}}));
}

TEST_F(Messages_, PaintComesOnceWhenTheQueueIsEmpty) {
    RegisterRecorder();
    HWND h = Make(WS_POPUP);
    handler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT &r) {
        r = 0;
        return m == WM_PAINT;  // does not validate
    };
    InvalidateRect(h, nullptr, TRUE);
    PostMessage(h, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    DispatchMessage(&m);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));

    InvalidateRect(h, nullptr, TRUE);
    calls.clear();
    UpdateWindow(h);
    EXPECT_EQ(Messages(h), std::vector<UINT>{WM_PAINT});
    UpdateWindow(h);  // nothing left to paint
    EXPECT_EQ(calls.size(), 1u);
    InvalidateRect(h, nullptr, TRUE);
    ValidateRect(h, nullptr);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

}  // namespace
