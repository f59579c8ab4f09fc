#include "win16/testing/dialogs.h"

#include "user/person.h"

#include <gtest/gtest.h>

namespace win16::testing {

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
        std::optional<::win16::DialogView> v = person::ViewDialog(person::TopDialog());
        if (!v) return std::nullopt;
        return DialogView(std::move(*v));
    });
}

int DialogDriver::Depth() {
    return Query<int>([] { return person::DialogDepth(); });
}

namespace {

enum class Outcome { Done, NoDialog, NoControl, WrongKind, NoItem, Refused };

bool Report(Outcome o, const char *action, int id, const std::string &detail = {}) {
    switch (o) {
    case Outcome::Done: return true;
    case Outcome::Refused: return false;
    case Outcome::NoDialog: ADD_FAILURE() << action << ": no dialog is open"; return false;
    case Outcome::NoControl: ADD_FAILURE() << action << ": the dialog on top has no control " << id; return false;
    case Outcome::WrongKind: ADD_FAILURE() << action << ": control " << id << " is " << detail; return false;
    case Outcome::NoItem:
        ADD_FAILURE() << action << ": control " << id << " has no item \"" << detail << "\"";
        return false;
    }
    return false;
}

// The control `id` of the dialog on top, and what kind it is.
Outcome Find(int id, HWND &ctl, std::string &cls) {
    HWND hDlg = person::TopDialog();
    if (!hDlg) return Outcome::NoDialog;
    ctl = GetDlgItem(hDlg, id);
    if (!ctl) return Outcome::NoControl;
    char name[32] = {};
    GetClassName(ctl, name, sizeof name);
    cls = name;
    return Outcome::Done;
}

// What a person's act gave: done, or refused by the rules of input.
Outcome Acted(bool done) { return done ? Outcome::Done : Outcome::Refused; }

}  // namespace

bool DialogDriver::Click(int id) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND ctl;
        std::string cls;
        if ((o = Find(id, ctl, cls)) == Outcome::Done) o = Acted(person::Click(ctl));
    });
    return Report(o, "Click", id);
}

bool DialogDriver::Choose(int id, const std::string &itemText) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND ctl;
        std::string cls;
        if ((o = Find(id, ctl, cls)) != Outcome::Done) return;
        if (cls != "COMBOBOX") {
            o = Outcome::WrongKind;
            return;
        }
        std::optional<::win16::DialogView> dlg = person::ViewDialog(person::TopDialog());
        for (const ControlView &c : dlg->controls) {
            if (c.hwnd != ctl) continue;
            for (size_t i = 0; i < c.items.size(); ++i)
                if (c.items[i] == itemText) {
                    o = Acted(person::PickItem(ctl, static_cast<int>(i)));
                    return;
                }
        }
        o = Outcome::NoItem;
    });
    return Report(o, "Choose", id, o == Outcome::NoItem ? itemText : "no combo box");
}

bool DialogDriver::OpenList(int id, bool open) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND ctl;
        std::string cls;
        if ((o = Find(id, ctl, cls)) != Outcome::Done) return;
        o = cls != "COMBOBOX" ? Outcome::WrongKind : Acted(person::OpenList(ctl, open));
    });
    return Report(o, "OpenList", id, "no combo box");
}

bool DialogDriver::Type(int id, const std::string &text) {
    Outcome o = Outcome::Done;
    run_([&] {
        HWND ctl;
        std::string cls;
        if ((o = Find(id, ctl, cls)) != Outcome::Done) return;
        o = cls != "EDIT" && cls != "COMBOBOX" ? Outcome::WrongKind : Acted(person::TypeOver(ctl, text));
    });
    return Report(o, "Type", id, "no edit field");
}

void DialogDriver::Key(UINT message, WPARAM wParam, bool withUp, bool shift) {
    bool open = true;
    run_([&] {
        HWND hDlg = person::TopDialog();
        if (!hDlg) {
            open = false;
            return;
        }
        person::PressKey(hDlg, message, wParam, withUp, shift);
    });
    if (shift) run_([] { person::ReleaseShift(); });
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
        HWND hDlg = person::TopDialog();
        if (!hDlg) {
            open = false;
            return;
        }
        person::CloseWindow(hDlg);
    });
    if (!open) ADD_FAILURE() << "CloseFromSystemMenu with no dialog open";
}

}  // namespace win16::testing
