// A person at the desktop: the views and acts every desktop shares.
#include "user/person.h"

#include "control.h"
#include "dialog.h"
#include "kernel/resources.h"
#include "user/backend.h"
#include "window_internal.h"

#include <cstring>

namespace win16::person {

// ---- views ----

std::string WindowText(HWND hwnd) { return CoreText(hwnd); }

std::optional<WindowView> ViewWindow(HWND hwnd) {
    Window *w = PeekWindow(hwnd);
    if (!w || !hwnd) return std::nullopt;
    WindowView v;
    v.hwnd = hwnd;
    v.parent = w->parent;
    v.owner = w->owner;
    v.instance = w->hInstance;
    v.cls = w->cls ? w->cls->name : std::string();
    v.text = w->text;
    v.rect = ScreenRect(*w);
    v.style = w->style;
    v.exStyle = w->exStyle;
    v.visible = IsWindowVisible(hwnd) != 0;
    v.enabled = !(w->style & WS_DISABLED);
    v.iconic = (w->style & WS_MINIMIZE) != 0;
    v.topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
    v.acceptFiles = (w->exStyle & WS_EX_ACCEPTFILES) != 0;
    v.icon = w->cls ? w->cls->hIcon : 0;
    v.image = v.icon ? IconImage(v.icon) : nullptr;
    return v;
}

std::vector<MenuItemView> MenuItems(HMENU hmenu) {
    std::vector<MenuItemView> r;
    Menu *m = PeekMenu(hmenu);
    if (!m) return r;
    for (const MenuItem &it : m->items) {
        MenuItemView i;
        i.id = it.id;
        i.text = it.text;
        i.checked = it.flags & MF_CHECKED;
        i.greyed = it.flags & (MF_GRAYED | MF_DISABLED);
        i.separator = it.flags & MF_SEPARATOR;
        i.popup = it.flags & MF_POPUP;
        r.push_back(std::move(i));
    }
    return r;
}

namespace {

ControlView::Kind KindOf(const ControlRec &rec, DWORD style) {
    switch (rec.type) {
    case ControlRec::Type::Button:
        switch (style & kControlTypeMask) {
        case BS_DEFPUSHBUTTON: return ControlView::Kind::DefButton;
        case BS_GROUPBOX: return ControlView::Kind::GroupBox;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return ControlView::Kind::RadioButton;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: return ControlView::Kind::CheckBox;
        default: return ControlView::Kind::PushButton;
        }
    case ControlRec::Type::Static: return ControlView::Kind::Static;
    case ControlRec::Type::Edit: return ControlView::Kind::Edit;
    case ControlRec::Type::ComboBox: return ControlView::Kind::ComboBox;
    }
    return ControlView::Kind::Other;
}

ControlView ViewControl(HWND h) {
    ControlView v;
    v.hwnd = h;
    v.id = GetDlgCtrlID(h);
    char cls[32];
    GetClassName(h, cls, sizeof cls);
    v.cls = cls;
    v.text = CoreText(h);
    v.style = (DWORD)GetWindowLong(h, GWL_STYLE);
    if (IsCheckable(h)) v.check = (int)SendMessage(h, BM_GETCHECK, 0, 0);
    v.enabled = IsWindowEnabled(h);
    v.visible = IsWindowVisible(h);
    v.focused = GetFocus() == h;
    GetWindowRect(h, &v.rect);
    auto &controls = Dialogs().controls;
    if (auto it = controls.find(h); it != controls.end()) {
        const ControlRec &rec = it->second;
        v.kind = KindOf(rec, v.style);
        if (rec.type == ControlRec::Type::Edit) {
            v.selStart = std::min(rec.selStart, v.text.size());
            v.selEnd = std::min(rec.selEnd, v.text.size());
        }
        if (rec.type == ControlRec::Type::ComboBox) {
            for (const ListItem &item : rec.items) v.items.push_back(item.text);
            v.selection = rec.cur;
            v.dropped = rec.dropped;
        }
    }
    return v;
}

}  // namespace

std::optional<DialogView> ViewDialog(HWND h) {
    const DialogRec *rec = FindDialog(h);
    Window *w = PeekWindow(h);
    if (!rec || !w) return std::nullopt;
    DialogView v;
    v.hwnd = h;
    v.owner = GetParent(h);
    v.caption = CoreText(h);
    v.rect = ScreenRect(*w);
    v.client = ClientScreenRect(*w);
    v.style = w->style & ~(WS_VISIBLE | WS_DISABLED);
    v.visible = IsWindowVisible(h) != 0;
    v.enabled = !(w->style & WS_DISABLED);
    for (HWND c : DialogControls(h)) v.controls.push_back(ViewControl(c));
    HWND focus = GetFocus();
    if (focus && focus != h && InDialog(focus, h)) {
        while (focus && GetParent(focus) != h) focus = GetParent(focus);
        v.focus = focus;
    }
    if (rec->messageBox) {
        v.messageBox = true;
        v.text = rec->mbText;
        v.mbStyle = rec->mbStyle;
    }
    v.depth = DialogDepth();
    return v;
}

HWND TopDialog() {
    auto &stack = Dialogs().modal;
    for (size_t i = stack.size(); i-- > 0;)
        if (IsWindow(stack[i])) return stack[i];
    return 0;
}

int DialogDepth() {
    int n = 0;
    for (HWND m : Dialogs().modal)
        if (IsWindow(m)) ++n;
    return n;
}

HWND TopLevel(HWND h) {
    Window *w = PeekWindow(h);
    while (w && w->parent) {
        h = w->parent;
        w = PeekWindow(h);
    }
    return w ? h : 0;
}

HWND DialogOf(HWND h) {
    HWND top = TopLevel(h);
    return top && FindDialog(top) ? top : 0;
}

std::optional<std::string> ClipboardText(UINT format) {
    std::optional<std::string> r;
    ReadClipboardText(format, [&](std::string_view text) { r.emplace(text); });
    return r;
}

bool ReadClipboardText(UINT format, const std::function<void(std::string_view text)> &read) {
    HANDLE h = GetClipboardData(format);
    if (!h) return false;
    DWORD size = GlobalSize(h);
    const char *p = static_cast<const char *>(GlobalLock(h));
    if (!p) return false;
    struct Unlock {
        HANDLE h;
        ~Unlock() { GlobalUnlock(h); }
    } unlock{h};
    read(std::string_view(p, strnlen(p, size)));
    return true;
}

// ---- another program ----

HGLOBAL NewText(const std::string &text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(text.size() + 1));
    if (!h) return 0;
    char *p = static_cast<char *>(GlobalLock(h));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    GlobalUnlock(h);
    return h;
}

Copied OtherProgramCopies(HWND owner, HGLOBAL text, UINT format) {
    if (!OpenClipboard(owner)) {
        if (text) GlobalFree(text);
        return Copied::Busy;
    }
    EmptyClipboard();
    Copied r = Copied::Done;
    if (text && !SetClipboardData(format, text)) {
        GlobalFree(text);
        r = Copied::NoMemory;
    }
    CloseClipboard();
    return r;
}

// ---- the rules ----

bool Usable(HWND h) {
    if (!h || !IsWindowVisible(h)) return false;
    for (Window *w = PeekWindow(h); w; w = w->parent ? PeekWindow(w->parent) : nullptr)
        if (w->style & WS_DISABLED) return false;
    return true;
}

// ---- acts ----

HMENU OpenSystemMenu(HWND hwnd) {
    if (!Usable(hwnd)) return 0;
    HMENU m = GetSystemMenu(hwnd, FALSE);
    if (!m) return 0;
    SendMessage(hwnd, WM_INITMENU, m, 0);
    if (!IsWindow(hwnd)) return 0;
    SendMessage(hwnd, WM_INITMENUPOPUP, m, MAKELPARAM(0, TRUE));
    if (!IsWindow(hwnd)) return 0;
    return GetSystemMenu(hwnd, FALSE);
}

bool ChooseMenuItem(HWND hwnd, UINT id) {
    if (!Usable(hwnd)) return false;
    HMENU m = GetSystemMenu(hwnd, FALSE);
    if (!m) return false;
    UINT state = GetMenuState(m, id, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) return false;
    PostMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
    return true;
}

void IconMoved(HWND hwnd, int x, int y) {
    if (!IsWindow(hwnd)) return;
    if (User().moving == hwnd) User().moving = 0;
    MoveIcon(hwnd, x, y);
}

void StartMove(HWND hwnd) {
    if (!Usable(hwnd) || TopLevel(hwnd) != hwnd) return;
    User().moving = hwnd;
    CurrentBackend().MoveStarted(hwnd);
}

HWND Moving() { return IsWindow(User().moving) ? User().moving : 0; }

bool MoveTo(HWND hwnd, int x, int y) {
    if (!hwnd || Moving() != hwnd) return false;
    User().moving = 0;
    if (IsIconic(hwnd)) {
        MoveIcon(hwnd, x, y);
    } else {
        RECT r;
        GetWindowRect(hwnd, &r);
        MoveWindow(hwnd, x, y, r.right - r.left, r.bottom - r.top, TRUE);
    }
    return true;
}

bool CloseWindow(HWND hwnd) {
    if (!Usable(hwnd)) return false;
    // The menu is initialised as when it opens, then its Close chosen.
    PostMessage(hwnd, WM_INITMENU, GetSystemMenu(hwnd, FALSE), 0);
    PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

bool Click(HWND ctl) {
    if (!Usable(ctl)) return false;
    PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
    PostMessage(ctl, WM_LBUTTONUP, 0, 0);
    return true;
}

bool Focus(HWND ctl) {
    if (!Usable(ctl)) return false;
    if (GetFocus() != ctl) PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
    return true;
}

bool PickItem(HWND ctl, int index) {
    if (!Usable(ctl) || !IsClass(ctl, kComboBoxClass)) return false;
    PostMessage(ctl, kCbUserPick, static_cast<WPARAM>(index), 0);
    return true;
}

bool OpenList(HWND ctl, bool open) {
    if (!Usable(ctl) || !IsClass(ctl, kComboBoxClass)) return false;
    PostMessage(ctl, kCbUserDrop, open ? 1 : 0, 0);
    return true;
}

bool TypeOver(HWND ctl, const std::string &text) {
    if (!Usable(ctl)) return false;
    bool edit = IsClass(ctl, kEditClass);
    if (!edit && !IsClass(ctl, kComboBoxClass)) return false;
    PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
    PostMessage(ctl, WM_LBUTTONUP, 0, 0);
    PostMessage(ctl, edit ? EM_SETSEL : CB_SETEDITSEL, 0, MAKELPARAM(0, 0xFFFF));
    if (text.empty()) PostMessage(ctl, WM_CHAR, VK_BACK, 0);
    for (char c : text) PostMessage(ctl, WM_CHAR, (BYTE)c, 0);
    return true;
}

bool EditText(HWND ctl, const std::string &text) {
    if (!Usable(ctl)) return false;
    SetWindowText(ctl, text.c_str());
    return true;
}

bool PressKey(HWND dlg, UINT message, WPARAM key, bool withUp, bool shift) {
    if (!Usable(dlg)) return false;
    HWND to = GetFocus();
    if (!to || !InDialog(to, dlg)) to = dlg;
    Dialogs().shiftDown = shift;
    PostMessage(to, message, key, 0);
    if (withUp) PostMessage(to, WM_KEYUP, key, 0);
    return true;
}

void ReleaseShift() { Dialogs().shiftDown = false; }

}  // namespace win16::person
