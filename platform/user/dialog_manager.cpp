// The dialog manager: the keyboard of a dialog.
//
//   Tab, Shift+Tab   the focus goes round the tab stops, in template order
//   Enter            the focused push button, else the default one
//                    (DM_GETDEFID), else IDOK
//   Esc              IDCANCEL, unless there is a Cancel button and it is
//                    disabled
//   Alt+letter       the control whose label carries that access key; a
//                    letter alone does the same while the focus is on a
//                    control that takes no characters (a button)
//
// Access keys are written "&X" in English labels ("&&" is a plain "&"), and
// in Japanese ones as the group "(", 0x1E, the Latin letter, 0x1F, the
// half-width katakana, ")": the Latin letter is the key, and the katakana
// (what a kana keyboard types) works too.
#include "control.h"
#include "dialog.h"
#include "window_internal.h"

namespace win16 {

namespace {

unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c; }

bool HasAccessKey(const std::string &text, unsigned char key) {
    key = Upper(key);
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        if (c == '&' && i + 1 < text.size()) {
            if (text[i + 1] == '&') {
                i += 2;
                continue;
            }
            return CharLen(text, i + 1) == 1 && Upper((unsigned char)text[i + 1]) == key;
        }
        if (c == 0x1E && i + 1 < text.size()) {
            if (Upper((unsigned char)text[i + 1]) == key) return true;
            if (i + 3 < text.size() && text[i + 2] == 0x1F && (unsigned char)text[i + 3] == key) return true;
        }
        i += CharLen(text, i);
    }
    return false;
}

bool IsLabel(HWND hwnd) {
    if (IsClass(hwnd, kStaticClass))
        return !(StyleOf(hwnd) & SS_NOPREFIX) && (StyleOf(hwnd) & kControlTypeMask) <= SS_RIGHT;
    return IsClass(hwnd, kButtonClass) && ButtonKind(hwnd) == BS_GROUPBOX;
}

bool CarriesLabel(HWND hwnd) { return IsLabel(hwnd) || IsClass(hwnd, kButtonClass); }

// The control a label stands for: the next one after it that can take the
// focus and is no label itself.
HWND LabelTarget(const std::vector<HWND> &kids, size_t at) {
    for (size_t i = at + 1; i < kids.size(); ++i) {
        HWND h = kids[i];
        if (IsLabel(h)) continue;
        if (IsWindowVisible(h) && IsWindowEnabled(h)) return h;
    }
    return 0;
}

bool AccessKey(HWND hwndDlg, unsigned char key) {
    std::vector<HWND> kids = DialogControls(hwndDlg);
    size_t n = kids.size();
    if (!n) return false;
    // Search from the control after the focus, so a key that several labels
    // share moves on from one to the next.
    size_t at = n - 1;
    HWND focus = GetFocus();
    for (size_t i = 0; i < n; ++i)
        if (focus && InDialog(focus, kids[i])) at = i;
    for (size_t k = 1; k <= n; ++k) {
        size_t i = (at + k) % n;
        HWND h = kids[i];
        if (!CarriesLabel(h) || !IsWindowVisible(h)) continue;
        if (!HasAccessKey(CoreText(h), key)) continue;
        if (IsLabel(h)) {
            HWND target = LabelTarget(kids, i);
            if (!target) continue;
            FocusControl(target);
            return true;
        }
        if (!IsWindowEnabled(h)) continue;
        if (!IsPushButton(h)) FocusControl(h);
        ButtonClicked(h);
        return true;
    }
    return false;
}

// Enter: the focused push button, or the default one.
void PressDefault(HWND hwndDlg) {
    HWND focus = GetFocus();
    HWND btn = 0;
    int id;
    if (focus && GetParent(focus) == hwndDlg && IsPushButton(focus)) {
        btn = focus;
        id = GetDlgCtrlID(focus);
    } else {
        LRESULT def = SendMessage(hwndDlg, DM_GETDEFID, 0, 0);
        id = HIWORD(def) == DC_HASDEFID ? (int)(int16_t)LOWORD(def) : IDOK;
        btn = GetDlgItem(hwndDlg, id);
    }
    if (btn && !IsWindowEnabled(btn)) return;
    SendMessage(hwndDlg, WM_COMMAND, (WPARAM)id, MAKELPARAM(btn, BN_CLICKED));
}

void PressCancel(HWND hwndDlg) {
    HWND btn = GetDlgItem(hwndDlg, IDCANCEL);
    if (btn && !IsWindowEnabled(btn)) return;
    SendMessage(hwndDlg, WM_COMMAND, IDCANCEL, MAKELPARAM(btn, BN_CLICKED));
}

// A drop-down list that is open takes Enter and Esc to close itself.
bool CloseOpenList(HWND hwndDlg) {
    HWND focus = GetFocus();
    if (!focus || !InDialog(focus, hwndDlg) || !IsClass(focus, kComboBoxClass)) return false;
    ControlRec *rec = FindControl(focus);
    if (!rec || !rec->dropped) return false;
    ComboDropDown(focus, false);
    return true;
}

}  // namespace

}  // namespace win16

using namespace win16;

BOOL IsDialogMessage(HWND hwndDlg, MSG FAR *lpmsg) {
    if (!lpmsg || !GetWindow(hwndDlg, "IsDialogMessage")) return FALSE;
    if (!lpmsg->hwnd || !InDialog(lpmsg->hwnd, hwndDlg)) return FALSE;
    HWND target = lpmsg->hwnd;
    LRESULT code = target != hwndDlg ? SendMessage(target, WM_GETDLGCODE, 0, (LPARAM)lpmsg) : 0;
    switch (lpmsg->message) {
    case WM_KEYDOWN:
        switch (lpmsg->wParam) {
        case VK_TAB:
            if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
            if (HWND next = NextTabItem(hwndDlg, GetFocus(), Dialogs().shiftDown)) FocusControl(next);
            return TRUE;
        case VK_RETURN:
            if (code & DLGC_WANTALLKEYS) break;
            if (!CloseOpenList(hwndDlg)) PressDefault(hwndDlg);
            return TRUE;
        case VK_ESCAPE:
            if (!CloseOpenList(hwndDlg)) PressCancel(hwndDlg);
            return TRUE;
        default: break;
        }
        break;
    case WM_CHAR: {
        BYTE ch = (BYTE)lpmsg->wParam;
        if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
        if (ch <= 0x20) break;
        AccessKey(hwndDlg, ch);
        return TRUE;
    }
    case WM_SYSCHAR:
        // Alt+letter belongs to the dialog whatever the focus holds; a key no
        // label carries is dropped.
        AccessKey(hwndDlg, (BYTE)lpmsg->wParam);
        return TRUE;
    default: break;
    }
    TranslateMessage(lpmsg);
    DispatchMessage(lpmsg);
    return TRUE;
}
