// Menus and the system menu.
#include "window_internal.h"

#include "user/backend.h"

#include <algorithm>
#include <cstring>

namespace win16 {

namespace {

struct StdItem {
    UINT id;  // 0: a separator
    const char *en;
    const char *ja;  // code page 932
};

// The system menu of every window with WS_SYSMENU: nine items. Programs
// read the first item's text to learn the system's language, so the
// Japanese Restore item starts with a double-byte character.
const StdItem kSystemMenu[] = {
    {SC_RESTORE, "&Restore",
     "\x8C\xB3\x82\xCC\x83T\x83"
     "C\x83Y\x82\xC9\x96\xDF\x82\xB7(&R)"},      // 元のサイズに戻す(&R)
    {SC_MOVE, "&Move", "\x88\xDA\x93\xAE(&M)"},  // 移動(&M)
    {SC_SIZE, "&Size",
     "\x83T\x83"
     "C\x83Y\x95\xCF\x8DX(&S)"},  // サイズ変更(&S)
    {SC_MINIMIZE, "Mi&nimize",
     "\x83"
     "A\x83"
     "C\x83R\x83\x93\x89\xBB(&N)"},                              // アイコン化(&N)
    {SC_MAXIMIZE, "Ma&ximize", "\x8D\xC5\x91\xE5\x89\xBB(&X)"},  // 最大化(&X)
    {0, nullptr, nullptr},
    {SC_CLOSE, "&Close\tAlt+F4", "\x95\xC2\x82\xB6\x82\xE9(&C)\tAlt+F4"},  // 閉じる(&C)
    {0, nullptr, nullptr},
    {SC_TASKLIST, "S&witch To...\tCtrl+Esc",
     "\x83^\x83X\x83N\x82\xCC\x90\xD8\x82\xE8\x91\xD6\x82\xA6(&W)...\tCtrl+Esc"},  // タスクの切り替え(&W)...
};

HMENU NewMenu(bool popup) {
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    HMENU h = Handles().Add(Kind::Menu, m.get());
    if (!h) return 0;
    m->hmenu = h;
    User().liveMenus.insert(m.release());
    return h;
}

void FreeMenu(Menu *m) {
    // Popups go with the menu that holds them.
    for (MenuItem &it : m->items)
        if (it.flags & MF_POPUP)
            if (Menu *sub = PeekMenu(it.id)) FreeMenu(sub);
    Handles().Remove(m->hmenu);
    User().liveMenus.erase(m);
    delete m;
}

void FillSystemMenu(Menu &m) {
    bool ja = S().japanese;
    m.items.clear();
    for (const StdItem &s : kSystemMenu) {
        MenuItem it;
        if (!s.id) {
            it.flags = MF_SEPARATOR;
        } else {
            it.id = s.id;
            it.text = ja ? s.ja : s.en;
        }
        m.items.push_back(std::move(it));
    }
}

// The item `idItem` names, by position or by command (searching popups);
// `owner` receives the menu that holds it.
MenuItem *Find(Menu *m, UINT idItem, UINT flags, Menu **owner, size_t *pos) {
    if (flags & MF_BYPOSITION) {
        if (idItem >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        if (pos) *pos = idItem;
        return &m->items[idItem];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem &it = m->items[i];
        if (it.flags & MF_POPUP) {
            if (Menu *sub = PeekMenu(it.id))
                if (MenuItem *r = Find(sub, idItem, flags, owner, pos)) return r;
            continue;
        }
        if (!(it.flags & MF_SEPARATOR) && it.id == idItem) {
            if (owner) *owner = m;
            if (pos) *pos = i;
            return &it;
        }
    }
    return nullptr;
}

// What the caller asked for, as an item.
MenuItem MakeItem(UINT fuFlags, UINT idNewItem, LPCSTR lpNewItem) {
    MenuItem it;
    it.flags = fuFlags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_BITMAP | MF_OWNERDRAW |
                          MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP);
    it.id = idNewItem;
    if (!(it.flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && lpNewItem && !IS_INTRESOURCE(lpNewItem))
        it.text = lpNewItem;
    if (it.flags & MF_SEPARATOR) it.id = 0;
    return it;
}

bool ValidPopup(UINT fuFlags, UINT id) { return !(fuFlags & MF_POPUP) || PeekMenu(static_cast<HMENU>(id)) != nullptr; }

void MenuChanged(Menu *m) {
    if (m->systemOf) CurrentBackend().WindowChanged(m->systemOf, WindowChange::Menu);
}

}  // namespace

Menu *PeekMenu(HMENU h) { return Handles().Peek<Menu>(h, Kind::Menu); }
Menu *GetMenu(HMENU h, const char *api) { return Handles().Get<Menu>(h, Kind::Menu, api); }

void DestroyWindowMenus(Window &w) {
    if (Menu *m = PeekMenu(w.sysMenu)) FreeMenu(m);
    w.sysMenu = 0;
    if (Menu *m = PeekMenu(w.menu)) FreeMenu(m);
    w.menu = 0;
}

}  // namespace win16

using namespace win16;

extern "C" {

HMENU GetSystemMenu(HWND hwnd, BOOL fRevert) {
    Window *w = GetWindow(hwnd, "GetSystemMenu");
    if (!w || !(w->style & WS_SYSMENU) || hwnd == GetDesktopWindow()) return 0;
    if (fRevert) {
        // Back to the standard menu; the changed copy is gone.
        if (Menu *m = PeekMenu(w->sysMenu)) FreeMenu(m);
        w->sysMenu = 0;
        CurrentBackend().WindowChanged(hwnd, WindowChange::Menu);
        return 0;
    }
    if (!w->sysMenu) {
        HMENU h = NewMenu(true);
        if (!h) return 0;
        Menu *m = PeekMenu(h);
        m->systemOf = hwnd;
        FillSystemMenu(*m);
        w->sysMenu = h;
    }
    return w->sysMenu;
}

HMENU CreateMenu(void) { return NewMenu(false); }
HMENU CreatePopupMenu(void) { return NewMenu(true); }

BOOL DestroyMenu(HMENU hmenu) {
    Menu *m = GetMenu(hmenu, "DestroyMenu");
    if (!m || m->systemOf) return FALSE;  // a system menu goes with its window
    for (Window *w : User().liveWindows)
        if (w->menu == hmenu) w->menu = 0;
    FreeMenu(m);
    return TRUE;
}

BOOL AppendMenu(HMENU hmenu, UINT fuFlags, UINT idNewItem, LPCSTR lpNewItem) {
    Menu *m = GetMenu(hmenu, "AppendMenu");
    if (!m || !ValidPopup(fuFlags, idNewItem)) return FALSE;
    m->items.push_back(MakeItem(fuFlags, idNewItem, lpNewItem));
    MenuChanged(m);
    return TRUE;
}

BOOL InsertMenu(HMENU hmenu, UINT idItem, UINT fuFlags, UINT idNewItem, LPCSTR lpNewItem) {
    Menu *m = GetMenu(hmenu, "InsertMenu");
    if (!m || !ValidPopup(fuFlags, idNewItem)) return FALSE;
    MenuItem it = MakeItem(fuFlags, idNewItem, lpNewItem);
    if (fuFlags & MF_BYPOSITION) {
        // Past the end (or -1): appended.
        size_t pos = std::min<size_t>(idItem, m->items.size());
        m->items.insert(m->items.begin() + static_cast<ptrdiff_t>(pos), std::move(it));
    } else {
        Menu *owner = nullptr;
        size_t pos = 0;
        if (!Find(m, idItem, fuFlags, &owner, &pos)) return FALSE;
        owner->items.insert(owner->items.begin() + static_cast<ptrdiff_t>(pos), std::move(it));
    }
    MenuChanged(m);
    return TRUE;
}

BOOL ModifyMenu(HMENU hmenu, UINT idItem, UINT fuFlags, UINT idNewItem, LPCSTR lpNewItem) {
    Menu *m = GetMenu(hmenu, "ModifyMenu");
    if (!m || !ValidPopup(fuFlags, idNewItem)) return FALSE;
    MenuItem *it = Find(m, idItem, fuFlags, nullptr, nullptr);
    if (!it) return FALSE;
    // A popup replaced by something else is destroyed with the old item.
    if ((it->flags & MF_POPUP) && !((fuFlags & MF_POPUP) && idNewItem == it->id))
        if (Menu *sub = PeekMenu(it->id)) FreeMenu(sub);
    *it = MakeItem(fuFlags, idNewItem, lpNewItem);
    MenuChanged(m);
    return TRUE;
}

namespace {
BOOL Take(HMENU hmenu, UINT idItem, UINT fuFlags, bool destroy, const char *api) {
    Menu *m = GetMenu(hmenu, api);
    if (!m) return FALSE;
    Menu *owner = nullptr;
    size_t pos = 0;
    MenuItem *it = Find(m, idItem, fuFlags, &owner, &pos);
    if (!it) return FALSE;
    if (destroy && (it->flags & MF_POPUP))
        if (Menu *sub = PeekMenu(it->id)) FreeMenu(sub);
    owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(pos));
    MenuChanged(m);
    return TRUE;
}
}  // namespace

BOOL DeleteMenu(HMENU hmenu, UINT idItem, UINT fuFlags) { return Take(hmenu, idItem, fuFlags, true, "DeleteMenu"); }
BOOL RemoveMenu(HMENU hmenu, UINT idItem, UINT fuFlags) { return Take(hmenu, idItem, fuFlags, false, "RemoveMenu"); }

BOOL EnableMenuItem(HMENU hmenu, UINT idEnableItem, UINT uEnable) {
    Menu *m = GetMenu(hmenu, "EnableMenuItem");
    if (!m) return -1;
    MenuItem *it = Find(m, idEnableItem, uEnable, nullptr, nullptr);
    if (!it) return -1;
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    MenuChanged(m);
    return static_cast<BOOL>(old);
}

DWORD CheckMenuItem(HMENU hmenu, UINT idCheckItem, UINT uCheck) {
    Menu *m = GetMenu(hmenu, "CheckMenuItem");
    if (!m) return static_cast<DWORD>(-1);
    MenuItem *it = Find(m, idCheckItem, uCheck, nullptr, nullptr);
    if (!it) return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
    MenuChanged(m);
    return old;
}

int GetMenuString(HMENU hmenu, UINT idItem, LPSTR lpsz, int cbMax, UINT fuFlags) {
    Menu *m = GetMenu(hmenu, "GetMenuString");
    if (lpsz && cbMax > 0) *lpsz = 0;
    if (!m) return 0;
    MenuItem *it = Find(m, idItem, fuFlags, nullptr, nullptr);
    if (!it || (it->flags & MF_SEPARATOR)) return 0;
    if (!lpsz || cbMax <= 0) return 0;
    size_t n = std::min(it->text.size(), static_cast<size_t>(cbMax - 1));
    std::memcpy(lpsz, it->text.data(), n);
    lpsz[n] = 0;
    return static_cast<int>(n);
}

int GetMenuItemCount(HMENU hmenu) {
    Menu *m = GetMenu(hmenu, "GetMenuItemCount");
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU hmenu, int pos) {
    Menu *m = GetMenu(hmenu, "GetMenuItemID");
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
    const MenuItem &it = m->items[static_cast<size_t>(pos)];
    if (it.flags & MF_POPUP) return static_cast<UINT>(-1);
    return it.id;
}

UINT GetMenuState(HMENU hmenu, UINT idItem, UINT fuFlags) {
    Menu *m = GetMenu(hmenu, "GetMenuState");
    if (!m) return static_cast<UINT>(-1);
    MenuItem *it = Find(m, idItem, fuFlags, nullptr, nullptr);
    if (!it) return static_cast<UINT>(-1);
    UINT state = it->flags & 0xFF;
    if (it->flags & MF_SEPARATOR) state |= MF_SEPARATOR;
    if (it->flags & MF_POPUP) {
        // A popup's state carries its item count in the high byte.
        Menu *sub = PeekMenu(it->id);
        state = (state & 0xFF) | MF_POPUP;
        state |= static_cast<UINT>((sub ? std::min<size_t>(sub->items.size(), 0xFF) : 0) << 8);
    }
    return state;
}

void DrawMenuBar(HWND hwnd) {
    if (GetWindow(hwnd, "DrawMenuBar")) CurrentBackend().WindowChanged(hwnd, WindowChange::Menu);
}

}  // extern "C"
