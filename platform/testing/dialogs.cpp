#include "win16/testing/dialogs.h"

#include "user/control.h"
#include "user/dialog.h"
#include "user/window_internal.h"

#include <gtest/gtest.h>

namespace win16::testing {

namespace {

HWND TopDialog() {
    auto &stack = Dialogs().modal;
    for (size_t i = stack.size(); i-- > 0;)
        if (IsWindow(stack[i])) return stack[i];
    return 0;
}

// Where a key goes: the focus when it lies in the dialog, else the dialog.
HWND KeyTarget(HWND hDlg) {
    HWND f = GetFocus();
    return f && InDialog(f, hDlg) ? f : hDlg;
}

ControlView ViewOf(HWND h) {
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
    if (const ControlRec *rec = FindControl(h); rec && rec->type == ControlRec::Type::ComboBox) {
        for (const ListItem &it : rec->items) v.items.push_back(it.text);
        v.selection = rec->cur;
        v.dropped = rec->dropped;
    }
    return v;
}

}  // namespace

const ControlView *DialogView::Find(int id) const {
    for (const ControlView &c : controls)
        if ((WORD)c.id == (WORD)id) return &c;
    return nullptr;
}

const ControlView &DialogView::operator[](int id) const {
    if (const ControlView *c = Find(id)) return *c;
    ADD_FAILURE() << "dialog \"" << caption << "\" has no control " << id;
    static const ControlView none;
    return none;
}

std::optional<DialogView> DialogDriver::Top() {
    return Query<std::optional<DialogView>>([]() -> std::optional<DialogView> {
        HWND h = TopDialog();
        if (!h) return std::nullopt;
        DialogView v;
        v.hwnd = h;
        v.owner = GetParent(h);
        v.caption = CoreText(h);
        GetWindowRect(h, &v.rect);
        DWORD style = (DWORD)GetWindowLong(h, GWL_STYLE);
        v.style = style & ~(WS_VISIBLE | WS_DISABLED);
        v.visible = style & WS_VISIBLE;
        v.enabled = !(style & WS_DISABLED);
        for (HWND c : DialogControls(h)) v.controls.push_back(ViewOf(c));
        if (const DialogRec *rec = FindDialog(h); rec && rec->messageBox) {
            v.messageBox = true;
            v.text = rec->mbText;
            v.mbStyle = rec->mbStyle;
        }
        for (HWND m : Dialogs().modal)
            if (IsWindow(m)) ++v.depth;
        return v;
    });
}

int DialogDriver::Depth() {
    return Query<int>([] {
        int n = 0;
        for (HWND m : Dialogs().modal)
            if (IsWindow(m)) ++n;
        return n;
    });
}

namespace {

enum class Outcome { Done, NoDialog, NoControl, WrongKind, NoItem, Refused };

bool Report(Outcome o, const char *action, int id, const std::string &detail = {}) {
    switch (o) {
    case Outcome::Done:
        return true;
    case Outcome::Refused:
        return false;
    case Outcome::NoDialog:
        ADD_FAILURE() << action << ": no dialog is open";
        return false;
    case Outcome::NoControl:
        ADD_FAILURE() << action << ": the dialog on top has no control " << id;
        return false;
    case Outcome::WrongKind:
        ADD_FAILURE() << action << ": control " << id << " is " << detail;
        return false;
    case Outcome::NoItem:
        ADD_FAILURE() << action << ": control " << id << " has no item \"" << detail << "\"";
        return false;
    }
    return false;
}

// The control `id` of the dialog on top, usable by a person.
Outcome Usable(int id, HWND &hDlg, HWND &ctl) {
    hDlg = TopDialog();
    if (!hDlg) return Outcome::NoDialog;
    ctl = GetDlgItem(hDlg, id);
    if (!ctl) return Outcome::NoControl;
    if (!IsWindowEnabled(ctl) || !IsWindowVisible(ctl)) return Outcome::Refused;
    return Outcome::Done;
}

}  // namespace

bool DialogDriver::Click(int id) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND hDlg, ctl;
        if ((o = Usable(id, hDlg, ctl)) != Outcome::Done) return;
        PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
        PostMessage(ctl, WM_LBUTTONUP, 0, 0);
    });
    return Report(o, "Click", id);
}

bool DialogDriver::Choose(int id, const std::string &itemText) {
    Outcome o = Outcome::Done;
    std::string kind;
    run_([&] {
        HWND hDlg, ctl;
        if ((o = Usable(id, hDlg, ctl)) != Outcome::Done) return;
        const ControlRec *rec = FindControl(ctl);
        if (!rec || rec->type != ControlRec::Type::ComboBox) {
            o = Outcome::WrongKind;
            kind = "no combo box";
            return;
        }
        for (size_t i = 0; i < rec->items.size(); ++i)
            if (rec->items[i].text == itemText) {
                PostMessage(ctl, kCbUserPick, (WPARAM)i, 0);
                return;
            }
        o = Outcome::NoItem;
    });
    return Report(o, "Choose", id, o == Outcome::NoItem ? itemText : kind);
}

bool DialogDriver::OpenList(int id, bool open) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND hDlg, ctl;
        if ((o = Usable(id, hDlg, ctl)) != Outcome::Done) return;
        if (!IsClass(ctl, kComboBoxClass)) {
            o = Outcome::WrongKind;
            return;
        }
        PostMessage(ctl, kCbUserDrop, open ? 1 : 0, 0);
    });
    return Report(o, "OpenList", id, "no combo box");
}

bool DialogDriver::Type(int id, const std::string &text) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND hDlg, ctl;
        if ((o = Usable(id, hDlg, ctl)) != Outcome::Done) return;
        bool edit = IsClass(ctl, kEditClass);
        if (!edit && !IsClass(ctl, kComboBoxClass)) {
            o = Outcome::WrongKind;
            return;
        }
        PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
        PostMessage(ctl, WM_LBUTTONUP, 0, 0);
        PostMessage(ctl, edit ? EM_SETSEL : CB_SETEDITSEL, 0, MAKELPARAM(0, 0xFFFF));
        if (text.empty()) PostMessage(ctl, WM_CHAR, VK_BACK, 0);
        for (char c : text) PostMessage(ctl, WM_CHAR, (BYTE)c, 0);
    });
    return Report(o, "Type", id, "no edit field");
}

void DialogDriver::Key(UINT message, WPARAM wParam, bool withUp, bool shift) {
    bool open = true;
    run_([&] {
        HWND hDlg = TopDialog();
        if (!hDlg) {
            open = false;
            return;
        }
        Dialogs().shiftDown = shift;
        HWND to = KeyTarget(hDlg);
        PostMessage(to, message, wParam, 0);
        if (withUp) PostMessage(to, WM_KEYUP, wParam, 0);
    });
    if (shift) run_([] { Dialogs().shiftDown = false; });
    if (!open) ADD_FAILURE() << "key pressed with no dialog open";
}

void DialogDriver::PressEnter() { Key(WM_KEYDOWN, VK_RETURN, true, false); }
void DialogDriver::PressEsc() { Key(WM_KEYDOWN, VK_ESCAPE, true, false); }
void DialogDriver::PressTab(bool shift) { Key(WM_KEYDOWN, VK_TAB, true, shift); }
void DialogDriver::PressSpace() { Key(WM_KEYDOWN, VK_SPACE, true, false); }
void DialogDriver::PressAlt(char key) { Key(WM_SYSCHAR, (BYTE)key, false, false); }
void DialogDriver::PressChar(char key) { Key(WM_CHAR, (BYTE)key, false, false); }

void DialogDriver::CloseFromSystemMenu() {
    bool open = true;
    run_([&] {
        HWND hDlg = TopDialog();
        if (!hDlg) {
            open = false;
            return;
        }
        // The menu is initialised as when it opens, then its Close chosen.
        PostMessage(hDlg, WM_INITMENU, GetSystemMenu(hDlg, FALSE), 0);
        PostMessage(hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    if (!open) ADD_FAILURE() << "CloseFromSystemMenu with no dialog open";
}

}  // namespace win16::testing
