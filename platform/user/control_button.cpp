// BUTTON: push buttons, check boxes, radio buttons, group boxes.
//
// A plain check box or radio button never changes its own state: a click
// only tells the parent (BN_CLICKED), and the program sets the mark with
// BM_SETCHECK. The automatic kinds change it themselves, before telling.
#include "control.h"

#include "window_internal.h"

#include <cstdlib>

namespace win16 {

namespace {

bool ThreeState(DWORD kind) { return kind == BS_3STATE || kind == BS_AUTO3STATE; }

// The auto radio buttons that share hwnd's group: from the nearest control
// at or before it that starts a group, up to the next one that starts one.
void ClearRadioGroup(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    std::vector<HWND> kids = ChildWindows(parent);
    size_t self = kids.size();
    for (size_t i = 0; i < kids.size(); ++i)
        if (kids[i] == hwnd) self = i;
    if (self == kids.size()) return;
    size_t first = self;
    while (first > 0 && !(StyleOf(kids[first]) & WS_GROUP)) --first;
    for (size_t i = first; i < kids.size(); ++i) {
        if (i > first && (StyleOf(kids[i]) & WS_GROUP)) break;
        if (kids[i] != hwnd && IsClass(kids[i], kButtonClass) && ButtonKind(kids[i]) == BS_AUTORADIOBUTTON)
            SendMessage(kids[i], BM_SETCHECK, 0, 0);
    }
}

}  // namespace

void ButtonClicked(HWND hwnd) {
    DWORD kind = ButtonKind(hwnd);
    if (kind == BS_GROUPBOX) return;
    ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Button);
    switch (kind) {
    case BS_AUTOCHECKBOX: rec.check = rec.check ? 0 : 1; break;
    case BS_AUTO3STATE: rec.check = (WORD)((rec.check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
        rec.check = 1;
        ClearRadioGroup(hwnd);
        break;
    default: break;
    }
    NotifyParent(hwnd, BN_CLICKED);
}

LRESULT ButtonWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: NewControl(hwnd, ControlRec::Type::Button); return 0;
    case WM_DESTROY:
    case WM_NCDESTROY: DropControl(hwnd); break;
    case WM_GETDLGCODE:
        switch (ButtonKind(hwnd)) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON:
        case BS_USERBUTTON:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
        }
    case BM_GETCHECK: return IsCheckable(hwnd) ? ControlOf(hwnd, ControlRec::Type::Button).check : 0;
    case BM_SETCHECK:
        if (IsCheckable(hwnd)) {
            WORD v = wParam;
            if (!ThreeState(ButtonKind(hwnd)) && v > 1) v = 1;
            if (v > 2) v = 2;
            ControlOf(hwnd, ControlRec::Type::Button).check = v;
        }
        return 0;
    case BM_GETSTATE: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Button);
        return (IsCheckable(hwnd) ? rec.check : 0) | (rec.pushed ? 0x0004 : 0) | (rec.focused ? 0x0008 : 0);
    }
    case BM_SETSTATE: ControlOf(hwnd, ControlRec::Type::Button).pushed = wParam != 0; return 0;
    case BM_SETSTYLE: {
        DWORD style = StyleOf(hwnd);
        SetWindowLong(hwnd, GWL_STYLE, (LONG)((style & 0xFFFF0000UL) | wParam));
        if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_SETFOCUS: ControlOf(hwnd, ControlRec::Type::Button).focused = true; return 0;
    case WM_KILLFOCUS: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Button);
        rec.focused = false;
        rec.pushed = false;
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (ButtonKind(hwnd) == BS_GROUPBOX) return 0;
        if (GetFocus() != hwnd) SetFocus(hwnd);
        ControlOf(hwnd, ControlRec::Type::Button).pushed = true;
        return 0;
    case WM_LBUTTONUP: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Button);
        if (!rec.pushed) return 0;
        rec.pushed = false;
        ButtonClicked(hwnd);
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && ButtonKind(hwnd) != BS_GROUPBOX)
            ControlOf(hwnd, ControlRec::Type::Button).pushed = true;
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE) {
            ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Button);
            if (rec.pushed) {
                rec.pushed = false;
                ButtonClicked(hwnd);
            }
        }
        return 0;
    default: break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        ControlRec &rec = NewControl(hwnd, ControlRec::Type::Static);
        const CREATESTRUCT *cs = (const CREATESTRUCT *)lParam;
        if (cs && (cs->style & kControlTypeMask) == SS_ICON && cs->lpszName && *cs->lpszName) {
            // The text names the icon: "#101", "101" or a resource name.
            const char *name = cs->lpszName;
            LPCSTR res = name;
            if (*name == '#') ++name;
            if (*name >= '0' && *name <= '9') res = MAKEINTRESOURCE(atoi(name));
            rec.icon = LoadIcon(cs->hInstance, res);
        }
        return 0;
    }
    case WM_DESTROY:
    case WM_NCDESTROY: DropControl(hwnd); break;
    case WM_GETDLGCODE: return DLGC_STATIC;
    default: break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace win16
