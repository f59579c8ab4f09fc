// Classes and windows.
#include "window_internal.h"

#include "user/backend.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace win16 {

void RegisterDialogClasses();  // control.cpp

namespace {

// The desktop window is no table entry, so that it never counts as a live
// window; its value lies below the first value the table gives out.
constexpr HWND kDesktop = 0x0010;

// GWL_WNDPROC is 32 bits wide and procedures are not: the window long of a
// procedure is a cookie that CallWindowProc and SetWindowLong understand.
constexpr uintptr_t kCookieBase = 0x7F000000u;

int Clamp16(int v) { return std::clamp(v, -32768, 32767); }

RECT MakeRect(int x, int y, int cx, int cy) {
    RECT r;
    r.left = static_cast<int16_t>(Clamp16(x));
    r.top = static_cast<int16_t>(Clamp16(y));
    r.right = static_cast<int16_t>(Clamp16(x + cx));
    r.bottom = static_cast<int16_t>(Clamp16(y + cy));
    return r;
}

struct Insets {
    int left, top, right, bottom;
};

Insets NonClient(const Window &w) {
    if (w.style & WS_MINIMIZE) return {0, 0, 0, 0};
    int frame = 0;
    if (w.style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME);
    else if ((w.exStyle & WS_EX_DLGMODALFRAME) || (w.style & WS_CAPTION) == WS_DLGFRAME)
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (w.style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    int caption = (w.style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) - 1 : 0;
    return {frame, frame + caption, frame, frame};
}

WndClass *FindClass(const char *name, HINSTANCE hinst) {
    if (!name) return nullptr;
    UserState &u = User();
    WndClass *global = nullptr, *system = nullptr;
    bool byAtom = IS_INTRESOURCE(name);
    for (auto &c : u.classes) {
        bool match = byAtom ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)) : SameName(c->name, name);
        if (!match) continue;
        if (c->system) {
            if (!system) system = c.get();
        } else if (c->hInstance == hinst) {
            return c.get();
        } else if ((c->style & CS_GLOBALCLASS) && !global) {
            global = c.get();
        }
    }
    return global ? global : system;
}

ATOM AddClass(const WNDCLASS &wc, bool system) {
    if (!wc.lpszClassName || !wc.lpfnWndProc || wc.cbClsExtra < 0 || wc.cbWndExtra < 0) return 0;
    if (IS_INTRESOURCE(wc.lpszClassName) || !*wc.lpszClassName) return 0;
    UserState &u = User();
    for (auto &c : u.classes) {
        if (!SameName(c->name, wc.lpszClassName)) continue;
        // A name is taken for the same instance, and among the classes that
        // every instance sees.
        bool everyone = system || (wc.style & CS_GLOBALCLASS);
        bool theirs = c->system || (c->style & CS_GLOBALCLASS);
        if (everyone ? theirs : (!c->system && c->hInstance == wc.hInstance)) return 0;
    }
    auto c = std::make_unique<WndClass>();
    c->atom = u.nextAtom++;
    c->name = wc.lpszClassName;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->cbClsExtra = wc.cbClsExtra;
    c->cbWndExtra = wc.cbWndExtra;
    c->hInstance = wc.hInstance;
    c->hIcon = wc.hIcon;
    c->hCursor = wc.hCursor;
    c->hbrBackground = wc.hbrBackground;
    if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName)) c->menuName = wc.lpszMenuName;
    c->system = system;
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    ATOM atom = c->atom;
    u.classes.push_back(std::move(c));
    return atom;
}

WORD ProcCookie(WNDPROC p) {
    UserState &u = User();
    for (size_t i = 0; i < u.procCookies.size(); ++i)
        if (u.procCookies[i] == p) return static_cast<WORD>(i);
    u.procCookies.push_back(p);
    return static_cast<WORD>(u.procCookies.size() - 1);
}

LONG CookieOf(WNDPROC p) {
    if (!p) return 0;
    return static_cast<LONG>(kCookieBase + ProcCookie(p));
}

}  // namespace

// Resolves a cookie from GetWindowLong back into the procedure; a real
// procedure pointer passes through.
WNDPROC ResolveProc(WNDPROC p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    if (v >= kCookieBase && v < kCookieBase + 0x10000) {
        UserState &u = User();
        size_t i = v - kCookieBase;
        if (i < u.procCookies.size()) return u.procCookies[i];
    }
    return p;
}

WNDPROC ProcFromLong(LONG l) {
    uintptr_t v = static_cast<uint32_t>(l);
    if (v >= kCookieBase && v < kCookieBase + 0x10000) {
        UserState &u = User();
        size_t i = v - kCookieBase;
        if (i < u.procCookies.size()) return u.procCookies[i];
    }
    return nullptr;
}

bool SameName(const std::string &a, const char *b) { return b && strcasecmp(a.c_str(), b) == 0; }

UserState::UserState() {
    desktop = std::make_unique<Window>();
    desktop->hwnd = kDesktop;
    desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    desktop->rect = MakeRect(0, 0, S().options.screenWidth, S().options.screenHeight);
    backend = MakeHeadlessBackend();
    input = std::make_shared<InputQueue>();
}

UserState::~UserState() {
    // The session is going: no messages, no calls into program code, and
    // nothing that looks for the session (it is no longer current). The
    // objects behind live handles go here; the kernel frees the blocks.
    for (Window *w : liveWindows) delete w;
    for (Menu *m : liveMenus) delete m;
}

Window *PeekWindow(HWND h) {
    if (h == kDesktop) return User().desktop.get();
    return Handles().Peek<Window>(h, Kind::Window);
}

Window *GetWindow(HWND h, const char *api) {
    if (h == kDesktop) return User().desktop.get();
    return Handles().Get<Window>(h, Kind::Window, api);
}

RECT ScreenRect(const Window &w) {
    RECT r = w.rect;
    if (w.style & WS_CHILD) {
        if (Window *p = PeekWindow(w.parent)) {
            RECT pc = ClientScreenRect(*p);
            OffsetRect(&r, pc.left, pc.top);
        }
    }
    return r;
}

RECT ClientScreenRect(const Window &w) {
    RECT r = ScreenRect(w);
    Insets in = NonClient(w);
    r.left = static_cast<int16_t>(r.left + in.left);
    r.top = static_cast<int16_t>(r.top + in.top);
    r.right = static_cast<int16_t>(std::max<int>(r.left, r.right - in.right));
    r.bottom = static_cast<int16_t>(std::max<int>(r.top, r.bottom - in.bottom));
    return r;
}

ATOM RegisterSystemClass(const WNDCLASS &wc) { return AddClass(wc, true); }

std::vector<HWND> ChildWindows(HWND parent) {
    Window *w = PeekWindow(parent);
    return w ? w->children : std::vector<HWND>{};
}

void SetWindowTextDirect(HWND h, const char *text) {
    Window *w = PeekWindow(h);
    if (!w) return;
    w->text = text && !IS_INTRESOURCE(text) ? text : "";
    CurrentBackend().WindowChanged(h, WindowChange::Text);
}

LayerTask::LayerTask() : saved_(User().currentTask) { User().currentTask = 0; }
LayerTask::~LayerTask() { User().currentTask = saved_; }

void EndTaskWindows(HINSTANCE task) {
    UserState &u = User();
    // Newest first, so owned popups (made after their owners) go first.
    std::vector<HWND> mine;
    for (HWND h : u.topLevel)
        if (Window *w = PeekWindow(h); w && w->task == task) mine.push_back(h);
    for (auto it = mine.rbegin(); it != mine.rend(); ++it)
        if (IsWindow(*it)) DestroyWindow(*it);
    // The task's classes go with it; classes that still have windows of
    // another task stay.
    std::erase_if(u.classes, [&](const std::unique_ptr<WndClass> &c) {
        return !c->system && c->hInstance == task && c->windows == 0;
    });
}

}  // namespace win16

using namespace win16;

extern "C" {

HWND GetDesktopWindow(void) { return kDesktop; }

ATOM RegisterClass(const WNDCLASS FAR *lpwc) {
    if (!lpwc) return 0;
    return AddClass(*lpwc, false);
}

BOOL UnregisterClass(LPCSTR lpszClassName, HINSTANCE hinst) {
    UserState &u = User();
    for (auto it = u.classes.begin(); it != u.classes.end(); ++it) {
        WndClass &c = **it;
        if (c.system || c.hInstance != hinst) continue;
        bool match = IS_INTRESOURCE(lpszClassName)
                         ? c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(lpszClassName))
                         : SameName(c.name, lpszClassName);
        if (!match) continue;
        if (c.windows > 0) return FALSE;
        u.classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL GetClassInfo(HINSTANCE hinst, LPCSTR lpszClassName, WNDCLASS FAR *lpwc) {
    WndClass *c = FindClass(lpszClassName, hinst);
    if (!c || !lpwc) return FALSE;
    lpwc->style = c->style;
    lpwc->lpfnWndProc = c->proc;
    lpwc->cbClsExtra = c->cbClsExtra;
    lpwc->cbWndExtra = c->cbWndExtra;
    lpwc->hInstance = c->hInstance;
    lpwc->hIcon = c->hIcon;
    lpwc->hCursor = c->hCursor;
    lpwc->hbrBackground = c->hbrBackground;
    lpwc->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
    lpwc->lpszClassName = c->name.c_str();
    return TRUE;
}

HWND CreateWindow(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hwndParent, HMENU hmenu, HINSTANCE hinst, void FAR *lpvParam) {
    return CreateWindowEx(0, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight, hwndParent, hmenu, hinst,
                          lpvParam);
}

HWND CreateWindowEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hwndParent, HMENU hmenu, HINSTANCE hinst, void FAR *lpvParam) {
    UserState &u = User();
    WndClass *cls = FindClass(lpszClassName, hinst);
    if (!cls) {
        // The control and dialog classes exist from the start of a session;
        // they are registered the first time anyone asks for a class.
        RegisterDialogClasses();
        cls = FindClass(lpszClassName, hinst);
    }
    if (!cls) return 0;
    bool child = dwStyle & WS_CHILD;
    Window *parent = nullptr;
    if (hwndParent) {
        parent = GetWindow(hwndParent, "CreateWindow");
        if (!parent) return 0;
    } else if (child) {
        return 0;  // a child needs a parent
    }

    auto w = std::make_unique<Window>();
    w->cls = cls;
    w->proc = cls->proc;
    w->hInstance = hinst;
    w->task = u.currentTask;
    w->style = dwStyle;
    w->exStyle = dwExStyle;
    // An overlapped window always has a caption.
    if (!child && !(dwStyle & WS_POPUP)) w->style |= WS_CAPTION | WS_CLIPSIBLINGS;
    w->text = lpszWindowName && !IS_INTRESOURCE(lpszWindowName) ? lpszWindowName : "";
    w->extra.assign(static_cast<size_t>(cls->cbWndExtra), 0);
    if (child) {
        w->parent = hwndParent;
        w->id = hmenu;
    } else {
        w->owner = hwndParent == kDesktop ? 0 : hwndParent;
        // An owner is a top-level window: the owner of a child's popup is
        // the child's top-level ancestor.
        while (Window *o = PeekWindow(w->owner)) {
            if (!(o->style & WS_CHILD)) break;
            w->owner = o->parent;
        }
        w->menu = hmenu;
    }

    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    if (x == CW_USEDEFAULT) {
        if (child) {
            x = y = 0;
        } else {
            int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CXFRAME);
            x = y = step * (u.defaultPlacement++ % 8);
        }
    }
    if (nWidth == CW_USEDEFAULT) {
        if (child) {
            nWidth = nHeight = 0;
        } else {
            nWidth = sw * 3 / 4;
            nHeight = sh * 3 / 4;
        }
    }
    w->rect = MakeRect(x, y, std::max(nWidth, 0), std::max(nHeight, 0));
    w->normalRect = w->rect;

    Window *raw = w.get();
    HWND h = Handles().Add(Kind::Window, raw);
    if (!h) return 0;
    raw->hwnd = h;
    u.liveWindows.insert(w.release());
    ++cls->windows;
    if (child)
        parent->children.push_back(h);
    else
        u.topLevel.push_back(h);
    if (raw->style & WS_MINIMIZE) raw->rect = MakeRect(0, sh - 36, 36, 36);
    CurrentBackend().WindowCreated(h);

    CREATESTRUCT cs{};
    cs.lpCreateParams = lpvParam;
    cs.hInstance = hinst;
    cs.hMenu = hmenu;
    cs.hwndParent = hwndParent;
    cs.cx = static_cast<int16_t>(raw->rect.right - raw->rect.left);
    cs.cy = static_cast<int16_t>(raw->rect.bottom - raw->rect.top);
    cs.x = raw->rect.left;
    cs.y = raw->rect.top;
    cs.style = static_cast<LONG>(raw->style);
    cs.lpszName = lpszWindowName;
    cs.lpszClass = lpszClassName;
    cs.dwExStyle = dwExStyle;
    if (!SendMessage(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        if (IsWindow(h)) DestroyWindow(h);
        return 0;
    }
    if (!IsWindow(h)) return 0;
    if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        if (IsWindow(h)) DestroyWindow(h);
        return 0;
    }
    if (!IsWindow(h)) return 0;
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    if (hwnd == kDesktop) return FALSE;
    Window *w = GetWindow(hwnd, "DestroyWindow");
    if (!w) return FALSE;
    if (w->destroying) return FALSE;
    w->destroying = true;
    UserState &u = User();

    // Owned windows go before their owner.
    if (!(w->style & WS_CHILD)) {
        std::vector<HWND> owned;
        for (HWND t : u.topLevel)
            if (Window *o = PeekWindow(t); o && o->owner == hwnd && !o->destroying) owned.push_back(t);
        for (auto it = owned.rbegin(); it != owned.rend(); ++it)
            if (IsWindow(*it)) DestroyWindow(*it);
    }
    if (w->style & WS_VISIBLE) {
        w->style &= ~WS_VISIBLE;
        CurrentBackend().WindowChanged(hwnd, WindowChange::Hidden);
    }
    if (u.focus == hwnd) u.focus = 0;
    if (u.active == hwnd) u.active = 0;

    SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Children in creation order, each with its own children.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids)
        if (Window *c = PeekWindow(k); c && !c->destroying) DestroyWindow(k);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);

    // The window may have been looked at again during the messages; it
    // is still the same object, for nothing frees it but this function.
    ClipboardWindowGone(hwnd);
    DropPostedMessages(hwnd);
    u.toPaint.erase(hwnd);
    DestroyWindowMenus(*w);
    if (u.focus == hwnd) u.focus = 0;
    if (u.active == hwnd) u.active = 0;
    if (w->style & WS_CHILD) {
        if (Window *p = PeekWindow(w->parent)) std::erase(p->children, hwnd);
    } else {
        std::erase(u.topLevel, hwnd);
    }
    --w->cls->windows;
    CurrentBackend().WindowDestroyed(hwnd);
    Handles().Remove(hwnd);
    u.liveWindows.erase(w);
    delete w;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return PeekWindow(hwnd) != nullptr; }

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
    Window *w = GetWindow(hwnd, "ShowWindow");
    if (!w || hwnd == kDesktop) return FALSE;
    bool wasVisible = w->style & WS_VISIBLE;
    bool show = nCmdShow != SW_HIDE;
    DWORD oldStyle = w->style;
    auto restore = [&] {
        if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) w->rect = w->normalRect;
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    };
    switch (nCmdShow) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        if (!(w->style & WS_MINIMIZE)) {
            if (!(w->style & WS_MAXIMIZE)) w->normalRect = w->rect;
            w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
            int sh = GetSystemMetrics(SM_CYSCREEN);
            w->rect = MakeRect(0, sh - 36, 36, 36);
        }
        break;
    case SW_SHOWMAXIMIZED:
        if (!(w->style & WS_MAXIMIZE)) {
            if (!(w->style & WS_MINIMIZE)) w->normalRect = w->rect;
            w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
            int f = (w->style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : 0;
            w->rect = MakeRect(-f, -f, GetSystemMetrics(SM_CXSCREEN) + 2 * f, GetSystemMetrics(SM_CYSCREEN) + 2 * f);
        }
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: restore(); break;
    default: break;
    }
    if (show != wasVisible) {
        SendMessage(hwnd, WM_SHOWWINDOW, show, 0);
        if (!IsWindow(hwnd)) return wasVisible;
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        CurrentBackend().WindowChanged(hwnd, show ? WindowChange::Shown : WindowChange::Hidden);
        if (!show && User().focus == hwnd) User().focus = 0;
    }
    if ((oldStyle ^ w->style) & (WS_MINIMIZE | WS_MAXIMIZE)) {
        CurrentBackend().WindowChanged(hwnd, WindowChange::State);
        RECT c;
        GetClientRect(hwnd, &c);
        SendMessage(hwnd, WM_SIZE,
                    (w->style & WS_MINIMIZE)   ? 1
                    : (w->style & WS_MAXIMIZE) ? 2
                                               : 0,
                    MAKELPARAM(c.right, c.bottom));
    }
    return wasVisible;
}

void UpdateWindow(HWND hwnd) {
    if (!GetWindow(hwnd, "UpdateWindow")) return;
    if (!User().toPaint.erase(hwnd)) return;
    SendMessage(hwnd, WM_PAINT, 0, 0);
}

BOOL IsWindowVisible(HWND hwnd) {
    // Visible means this window and every ancestor are shown.
    Window *w = PeekWindow(hwnd);
    while (w) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        w = PeekWindow(w->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd) {
    Window *w = PeekWindow(hwnd);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    Window *w = PeekWindow(hwnd);
    return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL fEnable) {
    Window *w = GetWindow(hwnd, "EnableWindow");
    if (!w) return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (static_cast<bool>(fEnable) == !wasDisabled) return wasDisabled;
    if (fEnable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (!fEnable && User().focus == hwnd) SetFocus(0);
    CurrentBackend().WindowChanged(hwnd, WindowChange::Enabled);
    SendMessage(hwnd, WM_ENABLE, fEnable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window *w = PeekWindow(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

void SetWindowText(HWND hwnd, LPCSTR lpsz) {
    if (!GetWindow(hwnd, "SetWindowText")) return;
    SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpsz ? lpsz : ""));
}

int GetWindowText(HWND hwnd, LPSTR lpsz, int cbMax) {
    if (!GetWindow(hwnd, "GetWindowText")) {
        if (lpsz && cbMax > 0) *lpsz = 0;
        return 0;
    }
    if (!lpsz || cbMax <= 0) return 0;
    return static_cast<int>(
        SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(std::min(cbMax, 0xFFFF)), reinterpret_cast<LPARAM>(lpsz)));
}

int GetWindowTextLength(HWND hwnd) {
    if (!GetWindow(hwnd, "GetWindowTextLength")) return 0;
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

WORD GetWindowWord(HWND hwnd, int nOffset) {
    Window *w = GetWindow(hwnd, "GetWindowWord");
    if (!w) return 0;
    switch (nOffset) {
    case GWW_HINSTANCE: return w->hInstance;
    case GWW_ID: return w->id;
    case GWW_HWNDPARENT: return (w->style & WS_CHILD) ? w->parent : w->owner;
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 2 <= w->extra.size()) {
        WORD v;
        std::memcpy(&v, &w->extra[static_cast<size_t>(nOffset)], 2);
        return v;
    }
    return 0;
}

WORD SetWindowWord(HWND hwnd, int nOffset, WORD nVal) {
    Window *w = GetWindow(hwnd, "SetWindowWord");
    if (!w) return 0;
    WORD old = 0;
    switch (nOffset) {
    case GWW_HINSTANCE:
        old = w->hInstance;
        w->hInstance = nVal;
        return old;
    case GWW_ID:
        old = w->id;
        w->id = nVal;
        return old;
    case GWW_HWNDPARENT:
        if (w->style & WS_CHILD) return 0;  // children change parents with SetParent
        old = w->owner;
        w->owner = nVal;
        return old;
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 2 <= w->extra.size()) {
        std::memcpy(&old, &w->extra[static_cast<size_t>(nOffset)], 2);
        std::memcpy(&w->extra[static_cast<size_t>(nOffset)], &nVal, 2);
    }
    return old;
}

LONG GetWindowLong(HWND hwnd, int nOffset) {
    Window *w = GetWindow(hwnd, "GetWindowLong");
    if (!w) return 0;
    switch (nOffset) {
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_WNDPROC: return CookieOf(w->proc);
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 4 <= w->extra.size()) {
        LONG v;
        std::memcpy(&v, &w->extra[static_cast<size_t>(nOffset)], 4);
        return v;
    }
    return 0;
}

LONG SetWindowLong(HWND hwnd, int nOffset, LONG nVal) {
    Window *w = GetWindow(hwnd, "SetWindowLong");
    if (!w) return 0;
    LONG old = 0;
    switch (nOffset) {
    case GWL_STYLE: {
        old = static_cast<LONG>(w->style);
        w->style = static_cast<DWORD>(nVal);
        if ((static_cast<DWORD>(old) ^ w->style) & WS_VISIBLE)
            CurrentBackend().WindowChanged(hwnd, (w->style & WS_VISIBLE) ? WindowChange::Shown : WindowChange::Hidden);
        return old;
    }
    case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(nVal);
        if ((static_cast<DWORD>(old) ^ w->exStyle) & WS_EX_ACCEPTFILES)
            CurrentBackend().WindowChanged(hwnd, WindowChange::AcceptFiles);
        return old;
    case GWL_WNDPROC: {
        WNDPROC p = ProcFromLong(nVal);
        if (!p) return 0;  // only a value GetWindowLong gave can be set back
        old = CookieOf(w->proc);
        w->proc = p;
        return old;
    }
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 4 <= w->extra.size()) {
        std::memcpy(&old, &w->extra[static_cast<size_t>(nOffset)], 4);
        std::memcpy(&w->extra[static_cast<size_t>(nOffset)], &nVal, 4);
    }
    return old;
}

WORD GetClassWord(HWND hwnd, int nOffset) {
    Window *w = GetWindow(hwnd, "GetClassWord");
    if (!w || !w->cls) return 0;
    WndClass &c = *w->cls;
    switch (nOffset) {
    case GCW_HBRBACKGROUND: return c.hbrBackground;
    case GCW_HCURSOR: return c.hCursor;
    case GCW_HICON: return c.hIcon;
    case GCW_HMODULE: return c.hInstance;
    case GCW_CBWNDEXTRA: return static_cast<WORD>(c.cbWndExtra);
    case GCW_CBCLSEXTRA: return static_cast<WORD>(c.cbClsExtra);
    case GCW_STYLE: return c.style;
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 2 <= c.extra.size()) {
        WORD v;
        std::memcpy(&v, &c.extra[static_cast<size_t>(nOffset)], 2);
        return v;
    }
    return 0;
}

WORD SetClassWord(HWND hwnd, int nOffset, WORD wNewWord) {
    Window *w = GetWindow(hwnd, "SetClassWord");
    if (!w || !w->cls) return 0;
    WndClass &c = *w->cls;
    WORD old = 0;
    switch (nOffset) {
    case GCW_HBRBACKGROUND:
        old = c.hbrBackground;
        c.hbrBackground = wNewWord;
        return old;
    case GCW_HCURSOR:
        old = c.hCursor;
        c.hCursor = wNewWord;
        return old;
    case GCW_HICON:
        old = c.hIcon;
        c.hIcon = wNewWord;
        // Every window of the class shows the new icon.
        Handles().ForEach(Kind::Window, [&](WORD h, void *obj) {
            if (static_cast<Window *>(obj)->cls == &c) CurrentBackend().WindowChanged(h, WindowChange::Icon);
        });
        return old;
    case GCW_STYLE:
        old = c.style;
        c.style = wNewWord;
        return old;
    default: break;
    }
    if (nOffset >= 0 && static_cast<size_t>(nOffset) + 2 <= c.extra.size()) {
        std::memcpy(&old, &c.extra[static_cast<size_t>(nOffset)], 2);
        std::memcpy(&c.extra[static_cast<size_t>(nOffset)], &wNewWord, 2);
    }
    return old;
}

int GetClassName(HWND hwnd, LPSTR lpszClassName, int cchClassName) {
    Window *w = GetWindow(hwnd, "GetClassName");
    if (!lpszClassName || cchClassName <= 0) return 0;
    *lpszClassName = 0;
    if (!w || !w->cls) return 0;
    size_t n = std::min(w->cls->name.size(), static_cast<size_t>(cchClassName - 1));
    std::memcpy(lpszClassName, w->cls->name.data(), n);
    lpszClassName[n] = 0;
    return static_cast<int>(n);
}

HWND GetParent(HWND hwnd) {
    Window *w = GetWindow(hwnd, "GetParent");
    if (!w) return 0;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND FindWindow(LPCSTR lpszClassName, LPCSTR lpszWindow) {
    for (HWND h : User().topLevel) {
        Window *w = PeekWindow(h);
        if (!w || w->destroying) continue;
        if (lpszClassName) {
            bool match = IS_INTRESOURCE(lpszClassName)
                             ? w->cls->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(lpszClassName))
                             : SameName(w->cls->name, lpszClassName);
            if (!match) continue;
        }
        if (lpszWindow && w->text != lpszWindow) continue;
        return h;
    }
    return 0;
}

HWND SetFocus(HWND hwnd) {
    UserState &u = User();
    HWND old = u.focus;
    if (hwnd && !GetWindow(hwnd, "SetFocus")) return 0;
    if (hwnd == old) return old;
    u.focus = hwnd;
    if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd && IsWindow(hwnd) && u.focus == hwnd) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    CurrentBackend().FocusChanged(old, u.focus);
    return old;
}

HWND GetFocus(void) { return User().focus; }

HWND SetActiveWindow(HWND hwnd) {
    UserState &u = User();
    if (!GetWindow(hwnd, "SetActiveWindow")) return 0;
    HWND old = u.active;
    u.active = hwnd;
    return old;
}

HWND GetActiveWindow(void) { return User().active; }

void GetWindowRect(HWND hwnd, RECT FAR *lprc) {
    Window *w = GetWindow(hwnd, "GetWindowRect");
    if (!lprc) return;
    if (!w) {
        SetRectEmpty(lprc);
        return;
    }
    *lprc = ScreenRect(*w);
}

void GetClientRect(HWND hwnd, RECT FAR *lprc) {
    Window *w = GetWindow(hwnd, "GetClientRect");
    if (!lprc) return;
    SetRectEmpty(lprc);
    if (!w) return;
    RECT c = ClientScreenRect(*w);
    lprc->right = static_cast<int16_t>(c.right - c.left);
    lprc->bottom = static_cast<int16_t>(c.bottom - c.top);
}

namespace {
// Moves and sizes a window (coordinates relative to its parent's client
// area), telling it when its place or size changed.
void Place(Window *w, int x, int y, int cx, int cy) {
    HWND h = w->hwnd;
    RECT old = w->rect;
    RECT now = MakeRect(x, y, std::max(cx, 0), std::max(cy, 0));
    if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) {
        // Not shown until it is restored.
        w->normalRect = now;
        return;
    }
    w->rect = now;
    w->normalRect = now;
    bool moved = old.left != now.left || old.top != now.top;
    bool sized = old.right - old.left != now.right - now.left || old.bottom - old.top != now.bottom - now.top;
    if (moved || sized) CurrentBackend().WindowChanged(h, WindowChange::Moved);
    if (moved) {
        RECT c = ClientScreenRect(*w);
        SendMessage(h, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
    }
    if (sized && IsWindow(h)) {
        RECT c;
        GetClientRect(h, &c);
        SendMessage(h, WM_SIZE, 0, MAKELPARAM(c.right, c.bottom));
    }
}
}  // namespace

BOOL MoveWindow(HWND hwnd, int nLeft, int nTop, int nWidth, int nHeight, BOOL /*fRepaint*/) {
    Window *w = GetWindow(hwnd, "MoveWindow");
    if (!w || hwnd == kDesktop) return FALSE;
    Place(w, nLeft, nTop, nWidth, nHeight);
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND hwndInsertAfter, int x, int y, int cx, int cy, UINT fuFlags) {
    Window *w = GetWindow(hwnd, "SetWindowPos");
    if (!w || hwnd == kDesktop) return FALSE;
    UserState &u = User();
    if (!(fuFlags & SWP_NOZORDER) && !(w->style & WS_CHILD)) {
        bool wasTop = w->exStyle & WS_EX_TOPMOST;
        if (hwndInsertAfter == HWND_TOPMOST)
            w->exStyle |= WS_EX_TOPMOST;
        else if (hwndInsertAfter == HWND_NOTOPMOST)
            w->exStyle &= ~WS_EX_TOPMOST;
        else if (hwndInsertAfter != HWND_TOP && hwndInsertAfter != HWND_BOTTOM &&
                 !GetWindow(hwndInsertAfter, "SetWindowPos"))
            return FALSE;
        if (wasTop != static_cast<bool>(w->exStyle & WS_EX_TOPMOST) || hwndInsertAfter == HWND_TOP ||
            hwndInsertAfter == HWND_TOPMOST)
            CurrentBackend().WindowChanged(hwnd, WindowChange::ZOrder);
    }
    RECT r = w->rect;
    if (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) r = w->normalRect;
    int nx = (fuFlags & SWP_NOMOVE) ? r.left : x;
    int ny = (fuFlags & SWP_NOMOVE) ? r.top : y;
    int ncx = (fuFlags & SWP_NOSIZE) ? r.right - r.left : cx;
    int ncy = (fuFlags & SWP_NOSIZE) ? r.bottom - r.top : cy;
    if (!(fuFlags & SWP_NOMOVE) || !(fuFlags & SWP_NOSIZE)) Place(w, nx, ny, ncx, ncy);
    if (!IsWindow(hwnd)) return TRUE;
    if ((fuFlags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
        w->style |= WS_VISIBLE;
        CurrentBackend().WindowChanged(hwnd, WindowChange::Shown);
    } else if ((fuFlags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
        w->style &= ~WS_VISIBLE;
        if (u.focus == hwnd) u.focus = 0;
        CurrentBackend().WindowChanged(hwnd, WindowChange::Hidden);
    }
    return TRUE;
}

void InvalidateRect(HWND hwnd, const RECT FAR * /*lprc*/, BOOL /*fErase*/) {
    UserState &u = User();
    if (!hwnd) {
        for (Window *w : u.liveWindows)
            if (!w->destroying) u.toPaint.insert(w->hwnd);
        return;
    }
    if (Window *w = GetWindow(hwnd, "InvalidateRect"); w && hwnd != GetDesktopWindow()) u.toPaint.insert(hwnd);
}

void ValidateRect(HWND hwnd, const RECT FAR * /*lprc*/) {
    if (!hwnd) return;
    if (GetWindow(hwnd, "ValidateRect")) User().toPaint.erase(hwnd);
}

}  // extern "C"

namespace win16 {
void MoveIcon(HWND hwnd, int x, int y) {
    Window *w = PeekWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || !(w->style & WS_MINIMIZE)) return;
    RECT old = w->rect;
    if (old.left == x && old.top == y) return;
    w->rect = MakeRect(x, y, old.right - old.left, old.bottom - old.top);
    CurrentBackend().WindowChanged(hwnd, WindowChange::Moved);
    RECT c = ClientScreenRect(*w);
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
}
}  // namespace win16
