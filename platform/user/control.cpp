// Shared pieces of the control classes and their registration.
#include "control.h"

#include "window_internal.h"

#include <cstring>
#include <strings.h>

namespace win16 {

LRESULT ButtonWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT DialogWndProc(HWND, UINT, WPARAM, LPARAM);

void RegisterDialogClasses() {
    DialogState &d = Dialogs();
    if (d.classesRegistered) return;
    d.classesRegistered = true;
    struct {
        const char *name;
        WNDPROC proc;
    } const classes[] = {
        {kButtonClass, ButtonWndProc},     {kStaticClass, StaticWndProc}, {kEditClass, EditWndProc},
        {kComboBoxClass, ComboBoxWndProc}, {kDialogClass, DialogWndProc},
    };
    for (const auto &c : classes) {
        WNDCLASS wc{};
        wc.lpfnWndProc = c.proc;
        wc.lpszClassName = c.name;
        wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
        RegisterSystemClass(wc);
    }
}

ControlRec *FindControl(HWND hwnd) {
    auto &m = Dialogs().controls;
    auto it = m.find(hwnd);
    return it == m.end() ? nullptr : &it->second;
}

ControlRec &ControlOf(HWND hwnd, ControlRec::Type type) {
    auto &m = Dialogs().controls;
    auto it = m.find(hwnd);
    if (it == m.end() || it->second.type != type) {
        ControlRec rec;
        rec.type = type;
        it = m.insert_or_assign(hwnd, std::move(rec)).first;
    }
    return it->second;
}

ControlRec &NewControl(HWND hwnd, ControlRec::Type type) {
    ControlRec rec;
    rec.type = type;
    return Dialogs().controls.insert_or_assign(hwnd, std::move(rec)).first->second;
}

void DropControl(HWND hwnd) { Dialogs().controls.erase(hwnd); }

void NotifyParent(HWND hwndCtl, WORD code) {
    HWND parent = GetParent(hwndCtl);
    if (!parent) return;
    SendMessage(parent, WM_COMMAND, (WPARAM)GetDlgCtrlID(hwndCtl), MAKELPARAM(hwndCtl, code));
}

std::string CoreText(HWND hwnd) {
    Window *w = PeekWindow(hwnd);
    return w ? w->text : std::string();
}

void SetCoreText(HWND hwnd, const std::string &text) { SetWindowTextDirect(hwnd, text.c_str()); }

bool IsClass(HWND hwnd, const char *cls) {
    char name[32];
    int n = GetClassName(hwnd, name, sizeof name);
    return n > 0 && strcasecmp(name, cls) == 0;
}

bool IsPushButton(HWND hwnd) {
    if (!IsClass(hwnd, kButtonClass)) return false;
    DWORD k = ButtonKind(hwnd);
    return k == BS_PUSHBUTTON || k == BS_DEFPUSHBUTTON || k == BS_USERBUTTON || k == BS_OWNERDRAW;
}

bool IsCheckable(HWND hwnd) {
    if (!IsClass(hwnd, kButtonClass)) return false;
    switch (ButtonKind(hwnd)) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_AUTORADIOBUTTON: return true;
    default: return false;
    }
}

static bool LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

size_t CharLen(const std::string &text, size_t i) {
    if (i + 1 < text.size() && LeadByte((unsigned char)text[i])) return 2;
    return 1;
}

bool PrefixMatchI(const std::string &text, const std::string &prefix) {
    if (prefix.size() > text.size()) return false;
    size_t i = 0;
    while (i < prefix.size()) {
        size_t n = CharLen(prefix, i);
        if (n == 2) {
            if (text.compare(i, 2, prefix, i, 2) != 0) return false;
        } else {
            unsigned char a = (unsigned char)text[i], b = (unsigned char)prefix[i];
            if (a >= 'A' && a <= 'Z') a = (unsigned char)(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = (unsigned char)(b - 'A' + 'a');
            if (a != b) return false;
            // A lead byte in the text against a single byte of the prefix:
            // the text's character is longer, so it does not match.
            if (CharLen(text, i) == 2) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace win16
