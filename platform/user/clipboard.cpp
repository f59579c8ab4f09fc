// The clipboard and its viewer chain.
#include "window_internal.h"

#include "user/backend.h"
#include "kernel/memory.h"

#include <algorithm>
#include <new>

namespace win16 {

namespace {

ClipboardState &Clip() { return User().clipboard; }

ClipEntry *Entry(UINT format) {
    for (ClipEntry &e : Clip().entries)
        if (e.format == format) return &e;
    return nullptr;
}

void FreeData(HANDLE h) {
    if (!h) return;
    SetClipboardHeld(h, false);
    GlobalFree(h);
}

bool OpenedByCaller() { return Clip().open; }

// A window that can still hear messages: not past its WM_NCDESTROY.
bool Alive(HWND h) {
    Window *w = PeekWindow(h);
    return w && !w->destroying;
}

}  // namespace

void ClipboardWindowGone(HWND h) {
    ClipboardState &c = Clip();
    if (c.owner == h) c.owner = 0;
    if (c.rendering == h) c.rendering = 0;
    // A viewer that never left the chain: the chain goes on without it, as
    // if it had left with its successor.
    auto it = std::find(c.viewers.begin(), c.viewers.end(), h);
    if (it != c.viewers.end()) {
        HWND next = it + 1 != c.viewers.end() ? *(it + 1) : 0;
        ChangeClipboardChain(h, next);
    }
    if (c.open && c.openWindow == h) CloseClipboard();
}

}  // namespace win16

using namespace win16;

extern "C" {

BOOL OpenClipboard(HWND hwnd) {
    ClipboardState &c = Clip();
    if (hwnd && !GetWindow(hwnd, "OpenClipboard")) return FALSE;
    if (c.open) return FALSE;  // held by someone, perhaps the caller itself
    c.open = true;
    c.openWindow = hwnd;
    c.changed = false;
    return TRUE;
}

BOOL CloseClipboard(void) {
    ClipboardState &c = Clip();
    if (!c.open) return FALSE;
    c.open = false;
    c.openWindow = 0;
    if (!c.changed) return TRUE;
    c.changed = false;
    CurrentBackend().ClipboardChanged();
    // Sent, not posted: the first viewer hears of the change now, even
    // while it is still handling the previous one.
    if (!c.viewers.empty() && Alive(c.viewers.front())) SendMessage(c.viewers.front(), WM_DRAWCLIPBOARD, 0, 0);
    return TRUE;
}

BOOL EmptyClipboard(void) {
    ClipboardState &c = Clip();
    if (!c.open) return FALSE;
    HWND previous = c.owner;
    if (previous && IsWindow(previous)) SendMessage(previous, WM_DESTROYCLIPBOARD, 0, 0);
    std::vector<ClipEntry> old;
    old.swap(c.entries);
    for (ClipEntry &e : old) FreeData(e.data);
    c.owner = c.openWindow;
    c.changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hData) {
    ClipboardState &c = Clip();
    bool rendering = c.rendering && c.rendering == c.owner;
    if (!c.open && !rendering) return 0;
    if (!uFormat) return 0;
    if (hData && Handles().KindOf(hData) != Kind::Global) {
        ReportBadHandle("SetClipboardData", hData);
        return 0;
    }
    if (ClipEntry *e = Entry(uFormat)) {
        if (e->data != hData) FreeData(e->data);
        e->data = hData;
    } else {
        // No room for the entry: refused, and the block stays the caller's.
        try {
            c.entries.push_back(ClipEntry{uFormat, hData});
        } catch (const std::bad_alloc &) { return 0; }
    }
    // From now on the block is the clipboard's.
    if (hData) SetClipboardHeld(hData, true);
    if (c.open) c.changed = true;
    return hData ? hData : static_cast<HANDLE>(0);
}

HANDLE GetClipboardData(UINT uFormat) {
    ClipboardState &c = Clip();
    if (!OpenedByCaller()) return 0;
    ClipEntry *e = Entry(uFormat);
    if (!e) return 0;
    if (!e->data && c.owner && IsWindow(c.owner)) {
        // Promised data: the owner renders it now.
        HWND owner = c.owner;
        c.rendering = owner;
        SendMessage(owner, WM_RENDERFORMAT, static_cast<WPARAM>(uFormat), 0);
        c.rendering = 0;
        e = Entry(uFormat);
        if (!e) return 0;
    }
    return e->data;
}

BOOL IsClipboardFormatAvailable(UINT uFormat) { return Entry(uFormat) ? TRUE : FALSE; }

UINT EnumClipboardFormats(UINT uFormat) {
    ClipboardState &c = Clip();
    if (!c.open) return 0;
    if (uFormat == 0) return c.entries.empty() ? 0 : c.entries.front().format;
    for (size_t i = 0; i + 1 < c.entries.size(); ++i)
        if (c.entries[i].format == uFormat) return c.entries[i + 1].format;
    return 0;
}

int CountClipboardFormats(void) { return static_cast<int>(Clip().entries.size()); }

UINT RegisterClipboardFormat(LPCSTR lpszFormatName) {
    if (!lpszFormatName || !*lpszFormatName) return 0;
    ClipboardState &c = Clip();
    for (size_t i = 0; i < c.formatNames.size(); ++i)
        if (SameName(c.formatNames[i], lpszFormatName)) return static_cast<UINT>(0xC000 + i);
    if (c.formatNames.size() >= 0x4000) return 0;
    c.formatNames.emplace_back(lpszFormatName);
    return static_cast<UINT>(0xC000 + c.formatNames.size() - 1);
}

HWND GetClipboardOwner(void) { return Clip().owner; }

HWND GetOpenClipboardWindow(void) {
    ClipboardState &c = Clip();
    return c.open ? c.openWindow : 0;
}

HWND SetClipboardViewer(HWND hwnd) {
    if (!GetWindow(hwnd, "SetClipboardViewer")) return 0;
    ClipboardState &c = Clip();
    HWND previous = c.viewers.empty() ? 0 : c.viewers.front();
    if (previous == hwnd) {
        // Joining twice: handing the window itself back as its successor
        // would make it notify itself for ever. It keeps its place.
        SendMessage(hwnd, WM_DRAWCLIPBOARD, 0, 0);
        return c.viewers.size() > 1 ? c.viewers[1] : static_cast<HWND>(0);
    }
    std::erase(c.viewers, hwnd);
    c.viewers.insert(c.viewers.begin(), hwnd);
    // The new viewer shows what is there right away.
    SendMessage(hwnd, WM_DRAWCLIPBOARD, 0, 0);
    return previous;
}

HWND GetClipboardViewer(void) {
    ClipboardState &c = Clip();
    return c.viewers.empty() ? 0 : c.viewers.front();
}

BOOL ChangeClipboardChain(HWND hwnd, HWND hwndNext) {
    ClipboardState &c = Clip();
    if (!PeekWindow(hwnd) && std::find(c.viewers.begin(), c.viewers.end(), hwnd) == c.viewers.end()) {
        ReportBadHandle("ChangeClipboardChain", hwnd);
        return FALSE;
    }
    if (c.viewers.empty()) return FALSE;
    HWND first = c.viewers.front();
    // The chain as the layer knows it loses the window; the first viewer
    // is told, so the window before the leaving one can link past it.
    auto it = std::find(c.viewers.begin(), c.viewers.end(), hwnd);
    bool wasFirst = it == c.viewers.begin();
    if (it != c.viewers.end()) c.viewers.erase(it);
    if (wasFirst && (c.viewers.empty() || c.viewers.front() != hwndNext)) {
        // The caller names who comes next; believe it.
        auto n = std::find(c.viewers.begin(), c.viewers.end(), hwndNext);
        if (n != c.viewers.end())
            c.viewers.erase(c.viewers.begin(), n);
        else if (hwndNext && IsWindow(hwndNext))
            c.viewers.insert(c.viewers.begin(), hwndNext);
        else
            c.viewers.clear();
    }
    if (Alive(first)) SendMessage(first, WM_CHANGECBCHAIN, hwnd, MAKELPARAM(hwndNext, 0));
    return TRUE;
}

}  // extern "C"
