#include "fixture.h"

#include <win16/faults.h>

#include <cstring>

using namespace win16;

namespace {

using Clipboard = UserTest;

HGLOBAL Text(const char *s) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::strlen(s) + 1);
    std::strcpy(static_cast<char *>(GlobalLock(h)), s);
    GlobalUnlock(h);
    return h;
}

std::string Read(HGLOBAL h) {
    if (!h) return "<none>";
    std::string s = static_cast<const char *>(GlobalLock(h));
    GlobalUnlock(h);
    return s;
}

TEST_F(Clipboard, OpeningAndOwnership) {
    RegisterRecorder();
    HWND a = Make(WS_POPUP), b = Make(WS_POPUP);
    HGLOBAL x = Text("x");
    EXPECT_EQ(SetClipboardData(CF_TEXT, x), 0);    // not open
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 1u);  // still the caller's
    GlobalFree(x);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());

    ASSERT_TRUE(OpenClipboard(a));
    EXPECT_FALSE(OpenClipboard(b));  // held by a
    EXPECT_FALSE(OpenClipboard(a));  // once
    EXPECT_EQ(GetOpenClipboardWindow(), a);
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), a);
    HGLOBAL first = Text("first");
    EXPECT_EQ(SetClipboardData(CF_TEXT, first), first);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);  // the clipboard's block is no leak
    HGLOBAL second = Text("second");
    EXPECT_EQ(SetClipboardData(CF_TEXT, second), second);  // replaces and frees the first
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    EXPECT_FALSE(GlobalLock(first));
    bad.clear();
    UINT mine = RegisterClipboardFormat("Vek Private");
    EXPECT_GE(mine, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("vek private"), mine);
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);
    SetClipboardData(mine, Text("private"));
    EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
    EXPECT_EQ(EnumClipboardFormats(CF_TEXT), mine);
    EXPECT_EQ(EnumClipboardFormats(mine), 0u);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetOpenClipboardWindow(), 0);
    EXPECT_EQ(CountClipboardFormats(), 2);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_OEMTEXT));
    EXPECT_EQ(GetClipboardData(CF_TEXT), 0);  // only while open

    // Reading leaves the data with the clipboard; emptying tells the owner.
    ASSERT_TRUE(OpenClipboard(b));
    EXPECT_EQ(Read(GetClipboardData(CF_TEXT)), "second");
    EXPECT_EQ(GetClipboardData(CF_OEMTEXT), 0);
    EXPECT_EQ(GetClipboardOwner(), a);
    calls.clear();
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(Messages(a), std::vector<UINT>{WM_DESTROYCLIPBOARD});
    EXPECT_FALSE(GlobalLock(second));
    bad.clear();
    EXPECT_EQ(GetClipboardOwner(), b);
    EXPECT_EQ(CountClipboardFormats(), 0);
    EXPECT_EQ(LiveCount(Live::GlobalBlocks), 0u);
    CloseClipboard();

    // Bad data handles are refused.
    OpenClipboard(a);
    EXPECT_EQ(SetClipboardData(CF_TEXT, a), 0);
    EXPECT_EQ(bad.size(), 1u);
    CloseClipboard();

    // The owner and the opener may go away.
    OpenClipboard(a);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, Text("kept"));
    DestroyWindow(a);
    EXPECT_EQ(GetOpenClipboardWindow(), 0);
    EXPECT_EQ(GetClipboardOwner(), 0);
    ASSERT_TRUE(OpenClipboard(b));
    EXPECT_EQ(Read(GetClipboardData(CF_TEXT)), "kept");
    CloseClipboard();
}

// Viewers that record what they hear and pass it on, as a well-behaved
// viewer does.
struct Chain {
    std::map<HWND, HWND> next;
    std::vector<std::string> log;
    int depth = 0;
};

TEST_F(Clipboard, ViewerChainNotifications) {
    RegisterRecorder();
    Chain chain;
    HWND v1 = Make(WS_POPUP), v2 = Make(WS_POPUP), other = Make(WS_POPUP);
    std::function<void()> insideFirst;
    handler = [&](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT &r) {
        std::string name = h == v1 ? "v1" : h == v2 ? "v2" : "?";
        if (m == WM_DRAWCLIPBOARD) {
            chain.log.push_back(name + " draw " + std::to_string(chain.depth));
            ++chain.depth;
            if (h == v2 && insideFirst) {
                auto f = std::move(insideFirst);
                insideFirst = nullptr;
                f();
            }
            if (chain.next[h]) SendMessage(chain.next[h], m, w, l);
            --chain.depth;
            r = 0;
            return true;
        }
        if (m == WM_CHANGECBCHAIN) {
            chain.log.push_back(name + " change " + std::to_string(w) + " " + std::to_string(LOWORD(l)));
            if (w == chain.next[h])
                chain.next[h] = LOWORD(l);
            else if (chain.next[h])
                SendMessage(chain.next[h], m, w, l);
            r = 0;
            return true;
        }
        return false;
    };
    EXPECT_EQ(GetClipboardViewer(), 0);
    chain.next[v1] = SetClipboardViewer(v1);
    EXPECT_EQ(chain.next[v1], 0);
    chain.next[v2] = SetClipboardViewer(v2);
    EXPECT_EQ(chain.next[v2], v1);
    EXPECT_EQ(GetClipboardViewer(), v2);
    // (v2 cannot pass its first one on: it learns its successor only after.)
    EXPECT_EQ(chain.log, (std::vector<std::string>{"v1 draw 0", "v2 draw 0"}));
    EXPECT_EQ(SetClipboardViewer(v2), v1);  // joining again makes no loop
    EXPECT_EQ(GetClipboardViewer(), v2);

    // A close without a change tells nobody; a change is told down the chain.
    chain.log.clear();
    OpenClipboard(other);
    CloseClipboard();
    EXPECT_TRUE(chain.log.empty());
    OpenClipboard(other);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, Text("one"));
    CloseClipboard();
    EXPECT_EQ(chain.log, (std::vector<std::string>{"v2 draw 0", "v1 draw 1"}));

    // The first viewer changes the clipboard while it handles the change:
    // the new change is reported at once, nested inside.
    chain.log.clear();
    insideFirst = [&] {
        ASSERT_TRUE(OpenClipboard(v2));
        EmptyClipboard();
        SetClipboardData(CF_TEXT, Text("converted"));
        CloseClipboard();
    };
    OpenClipboard(other);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, Text("two"));
    CloseClipboard();
    EXPECT_EQ(chain.log, (std::vector<std::string>{"v2 draw 0", "v2 draw 1", "v1 draw 2", "v1 draw 1"}));

    // Leaving: the first viewer is told, and passes it to whom it concerns.
    chain.log.clear();
    HWND v3 = Make(WS_POPUP);
    chain.next[v3] = SetClipboardViewer(v3);  // v3 -> v2 -> v1
    chain.log.clear();
    EXPECT_TRUE(ChangeClipboardChain(v2, v1));
    EXPECT_EQ(chain.log, (std::vector<std::string>{"? change " + std::to_string(v2) + " " + std::to_string(v1)}));
    EXPECT_EQ(chain.next[v3], v1);
    EXPECT_EQ(GetClipboardViewer(), v3);
    // The first viewer leaving makes the next one first.
    EXPECT_TRUE(ChangeClipboardChain(v3, v1));
    EXPECT_EQ(GetClipboardViewer(), v1);
    chain.log.clear();
    OpenClipboard(other);
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(chain.log, (std::vector<std::string>{"v1 draw 0"}));

    // A first viewer destroyed without leaving: the chain goes on.
    chain.next[v2] = SetClipboardViewer(v2);  // v2 -> v1
    DestroyWindow(v2);
    EXPECT_EQ(GetClipboardViewer(), v1);
    DestroyWindow(v1);
    EXPECT_EQ(GetClipboardViewer(), 0);
    EXPECT_TRUE(bad.empty());
}

}  // namespace
