// COMBOBOX: a list with a selection, shown as a drop-down list
// (CBS_DROPDOWNLIST), a drop-down list under an edit field (CBS_DROPDOWN) or
// a list always open under an edit field (CBS_SIMPLE).
//
// A drop-down list without an edit field shows the selected item and nothing
// else: its window text is that item's text, kept up to date here, and
// WM_SETTEXT on it is refused (CB_ERR) and changes nothing, as a program
// cannot put a text there that is not an item.
//
// Sorted lists (CBS_SORT) keep their items in the order of lstrcmpi, the
// system's case-insensitive comparison; an item equal to others goes after
// them, so equal items stay in the order they were added.
#include "control.h"
#include "dialog.h"

#include <algorithm>
#include <cstring>

namespace win16 {

namespace {

enum ComboKind { kSimple = 1, kDropDown = 2, kDropDownList = 3 };

int KindOf(HWND hwnd) {
    int k = (int)(StyleOf(hwnd) & 0x03);
    return k == 0 ? kSimple : k;
}

bool HasEdit(HWND hwnd) { return KindOf(hwnd) != kDropDownList; }

ControlRec &Rec(HWND hwnd) { return ControlOf(hwnd, ControlRec::Type::ComboBox); }

// The text shown above the list follows the selection. With an edit field
// only a new selection writes it; without one it always is the selection.
void ShowSelection(HWND hwnd, ControlRec &rec, bool selectionMoved) {
    if (!HasEdit(hwnd)) {
        SetCoreText(hwnd, rec.cur >= 0 ? rec.items[(size_t)rec.cur].text : std::string());
    } else if (selectionMoved) {
        SetCoreText(hwnd, rec.cur >= 0 ? rec.items[(size_t)rec.cur].text : std::string());
        rec.selStart = 0;
        rec.selEnd = CoreText(hwnd).size();
    }
}

bool ValidIndex(const ControlRec &rec, int i) { return i >= 0 && (size_t)i < rec.items.size(); }

int Find(const ControlRec &rec, int start, const std::string &prefix) {
    int n = (int)rec.items.size();
    if (n == 0) return CB_ERR;
    int first = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        if (PrefixMatchI(rec.items[(size_t)i].text, prefix)) return i;
    }
    return CB_ERR;
}

std::string Arg(LPARAM lParam) { return lParam ? std::string((const char *)lParam) : std::string(); }

int Insert(ControlRec &rec, int at, std::string text) {
    ListItem item;
    item.text = std::move(text);
    rec.items.insert(rec.items.begin() + at, std::move(item));
    if (rec.cur >= at) ++rec.cur;
    return at;
}

}  // namespace

void ComboDropDown(HWND hwnd, bool open) {
    ControlRec &rec = Rec(hwnd);
    if (KindOf(hwnd) == kSimple || rec.dropped == open) return;
    if (open) {
        // The owner hears of it before the list shows, so it can fill it.
        NotifyParent(hwnd, CBN_DROPDOWN);
        Rec(hwnd).dropped = true;
    } else {
        rec.dropped = false;
        NotifyParent(hwnd, CBN_CLOSEUP);
    }
}

void ComboUserSelect(HWND hwnd, int index) {
    ControlRec &rec = Rec(hwnd);
    if (!ValidIndex(rec, index)) return;
    rec.cur = index;
    ShowSelection(hwnd, rec, true);
    NotifyParent(hwnd, CBN_SELCHANGE);
}

LRESULT ComboBoxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        NewControl(hwnd, ControlRec::Type::ComboBox);
        if (!HasEdit(hwnd)) SetCoreText(hwnd, {});
        return 0;
    case WM_DESTROY:
    case WM_NCDESTROY: DropControl(hwnd); break;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | (HasEdit(hwnd) ? DLGC_HASSETSEL : 0);
    case WM_SETTEXT:
        if (!HasEdit(hwnd)) return CB_ERR;
        Rec(hwnd).selStart = Rec(hwnd).selEnd = 0;
        break;
    case WM_CHAR: {
        ControlRec &rec = Rec(hwnd);
        BYTE ch = (BYTE)wParam;
        if (HasEdit(hwnd)) {
            if (ch == VK_BACK)
                EditType(hwnd, rec, {}, true, CBN_EDITUPDATE, CBN_EDITCHANGE, 0);
            else if (ch >= 0x20)
                EditType(hwnd, rec, std::string(1, (char)ch), false, CBN_EDITUPDATE, CBN_EDITCHANGE, 0);
            return 0;
        }
        // A letter picks the next item that starts with it.
        if (ch > 0x20) {
            int i = Find(rec, rec.cur, std::string(1, (char)ch));
            if (i != CB_ERR && i != rec.cur) ComboUserSelect(hwnd, i);
        }
        return 0;
    }
    case WM_KEYDOWN: {
        ControlRec &rec = Rec(hwnd);
        int n = (int)rec.items.size();
        if (n == 0) return 0;
        if (wParam == VK_DOWN) {
            int i = rec.cur < 0 ? 0 : rec.cur + 1;
            if (i < n) ComboUserSelect(hwnd, i);
        } else if (wParam == VK_UP) {
            if (rec.cur > 0) ComboUserSelect(hwnd, rec.cur - 1);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (GetFocus() != hwnd) SetFocus(hwnd);
        ComboDropDown(hwnd, !Rec(hwnd).dropped);
        return 0;
    case WM_SETFOCUS:
        Rec(hwnd).focused = true;
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        Rec(hwnd).focused = false;
        ComboDropDown(hwnd, false);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;

    case CB_ADDSTRING: {
        ControlRec &rec = Rec(hwnd);
        std::string text = Arg(lParam);
        size_t at = rec.items.size();
        if (StyleOf(hwnd) & CBS_SORT) {
            // After every item that sorts before or equal to it.
            size_t lo = 0, hi = rec.items.size();
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                if (lstrcmpi(rec.items[mid].text.c_str(), text.c_str()) <= 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            at = lo;
        }
        return Insert(rec, (int)at, std::move(text));
    }
    case CB_INSERTSTRING: {
        ControlRec &rec = Rec(hwnd);
        int at = (int16_t)wParam;
        if (at < 0) at = (int)rec.items.size();
        if ((size_t)at > rec.items.size()) return CB_ERR;
        return Insert(rec, at, Arg(lParam));
    }
    case CB_DELETESTRING: {
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        if (!ValidIndex(rec, i)) return CB_ERR;
        rec.items.erase(rec.items.begin() + i);
        if (rec.cur == i) {
            rec.cur = -1;
            ShowSelection(hwnd, rec, false);
        } else if (rec.cur > i) {
            --rec.cur;
        }
        return (LRESULT)rec.items.size();
    }
    case CB_RESETCONTENT: {
        ControlRec &rec = Rec(hwnd);
        rec.items.clear();
        rec.cur = -1;
        ShowSelection(hwnd, rec, true);
        return CB_OKAY;
    }
    case CB_GETCOUNT: return (LRESULT)Rec(hwnd).items.size();
    case CB_GETCURSEL: return Rec(hwnd).cur;
    case CB_SETCURSEL: {
        // -1, or an index past the end, leaves no selection; both answer
        // CB_ERR. No notification: the program chose, not the user.
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        rec.cur = ValidIndex(rec, i) ? i : -1;
        ShowSelection(hwnd, rec, true);
        return rec.cur >= 0 ? rec.cur : CB_ERR;
    }
    case CB_GETLBTEXT: {
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        if (!ValidIndex(rec, i) || !lParam) return CB_ERR;
        const std::string &t = rec.items[(size_t)i].text;
        std::memcpy((char *)lParam, t.c_str(), t.size() + 1);
        return (LRESULT)t.size();
    }
    case CB_GETLBTEXTLEN: {
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        if (!ValidIndex(rec, i)) return CB_ERR;
        return (LRESULT)rec.items[(size_t)i].text.size();
    }
    case CB_FINDSTRING: return Find(Rec(hwnd), (int16_t)wParam, Arg(lParam));
    case CB_SELECTSTRING: {
        ControlRec &rec = Rec(hwnd);
        int i = Find(rec, (int16_t)wParam, Arg(lParam));
        if (i != CB_ERR) {
            rec.cur = i;
            ShowSelection(hwnd, rec, true);
        }
        return i;
    }
    case CB_SHOWDROPDOWN: ComboDropDown(hwnd, wParam != 0); return TRUE;
    case CB_GETDROPPEDSTATE: return Rec(hwnd).dropped ? TRUE : FALSE;
    case CB_SETITEMDATA: {
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        if (!ValidIndex(rec, i)) return CB_ERR;
        rec.items[(size_t)i].data = (DWORD)lParam;
        return CB_OKAY;
    }
    case CB_GETITEMDATA: {
        ControlRec &rec = Rec(hwnd);
        int i = (int16_t)wParam;
        if (!ValidIndex(rec, i)) return CB_ERR;
        return (LRESULT)rec.items[(size_t)i].data;
    }
    case CB_LIMITTEXT:
        if (!HasEdit(hwnd)) return CB_ERR;
        Rec(hwnd).limit = wParam;
        return TRUE;
    case CB_GETEDITSEL: {
        if (!HasEdit(hwnd)) return CB_ERR;
        ControlRec &rec = Rec(hwnd);
        return MAKELONG(std::min<size_t>(rec.selStart, 0xFFFF), std::min<size_t>(rec.selEnd, 0xFFFF));
    }
    case CB_SETEDITSEL: {
        if (!HasEdit(hwnd)) return CB_ERR;
        ControlRec &rec = Rec(hwnd);
        size_t len = CoreText(hwnd).size();
        WORD start = LOWORD(lParam), end = HIWORD(lParam);
        rec.selStart = start == 0xFFFF ? len : std::min<size_t>(start, len);
        rec.selEnd = end == 0xFFFF ? len : std::min<size_t>(end, len);
        if (rec.selStart > rec.selEnd) std::swap(rec.selStart, rec.selEnd);
        return TRUE;
    }
    case kCbUserPick: {
        // The user picks an item: from the open list, which then closes.
        int i = (int16_t)wParam;
        if (!ValidIndex(Rec(hwnd), i)) return CB_ERR;
        if (GetFocus() != hwnd) SetFocus(hwnd);
        ComboUserSelect(hwnd, i);
        ComboDropDown(hwnd, false);
        return i;
    }
    case kCbUserDrop:
        if (wParam && GetFocus() != hwnd) SetFocus(hwnd);
        ComboDropDown(hwnd, wParam != 0);
        return TRUE;
    case CB_GETDROPPEDCONTROLRECT:
        if (lParam) GetWindowRect(hwnd, (RECT *)lParam);
        return CB_OKAY;
    default: break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace win16
