// EDIT: a single-line (or multi-line) field of any length.
//
// The text lives in the window core like every window's text; the field
// keeps only its selection and limit. Typing replaces the selection and
// tells the parent (EN_UPDATE, EN_CHANGE); setting the text from the
// program (WM_SETTEXT) tells nobody.
#include "control.h"

#include <algorithm>

namespace win16 {

namespace {

void ClampSel(ControlRec &rec, size_t len) {
    rec.selStart = std::min(rec.selStart, len);
    rec.selEnd = std::min(rec.selEnd, len);
    if (rec.selStart > rec.selEnd) std::swap(rec.selStart, rec.selEnd);
}

// The start of the character before byte offset `pos`: scan from the front,
// as a trail byte may look like anything.
size_t PrevChar(const std::string &text, size_t pos) {
    size_t i = 0, prev = 0;
    while (i < pos) {
        prev = i;
        i += CharLen(text, i);
    }
    return prev;
}

}  // namespace

void EditType(HWND hwnd, ControlRec &rec, const std::string &bytes, bool backspace, WORD update, WORD change,
              WORD maxtext) {
    std::string text = CoreText(hwnd);
    ClampSel(rec, text.size());
    size_t from = rec.selStart, to = rec.selEnd;
    if (backspace && from == to) {
        if (from == 0) return;
        from = PrevChar(text, from);
    }
    if (from == to && bytes.empty()) return;
    if (rec.limit && !bytes.empty() && text.size() - (to - from) + bytes.size() > rec.limit) {
        if (maxtext) NotifyParent(hwnd, maxtext);
        return;
    }
    text.replace(from, to - from, bytes);
    SetCoreText(hwnd, text);
    rec.selStart = rec.selEnd = from + bytes.size();
    if (update) NotifyParent(hwnd, update);
    if (change) NotifyParent(hwnd, change);
}

// A typed byte as the field takes it: case folded when the style asks, except
// for the second byte of a double-byte character.
static std::string TypedByte(HWND hwnd, ControlRec &rec, BYTE ch) {
    DWORD style = StyleOf(hwnd);
    bool trail = rec.afterLead;
    rec.afterLead = !trail && ((ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC));
    if (!trail) {
        if ((style & ES_UPPERCASE) && ch >= 'a' && ch <= 'z') ch = (BYTE)(ch - 'a' + 'A');
        if ((style & ES_LOWERCASE) && ch >= 'A' && ch <= 'Z') ch = (BYTE)(ch - 'A' + 'a');
    }
    return std::string(1, (char)ch);
}

LRESULT EditWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: NewControl(hwnd, ControlRec::Type::Edit); return 0;
    case WM_DESTROY:
    case WM_NCDESTROY: DropControl(hwnd); break;
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
               ((StyleOf(hwnd) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Edit);
        rec.selStart = rec.selEnd = 0;
        rec.afterLead = false;
        break;
    }
    case WM_CHAR: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Edit);
        if (StyleOf(hwnd) & ES_READONLY) return 0;
        BYTE ch = (BYTE)wParam;
        if (ch == VK_BACK) {
            rec.afterLead = false;
            EditType(hwnd, rec, {}, true, EN_UPDATE, EN_CHANGE, 0);
        } else if (ch >= 0x20 || rec.afterLead) {
            EditType(hwnd, rec, TypedByte(hwnd, rec, ch), false, EN_UPDATE, EN_CHANGE, EN_MAXTEXT);
        } else if (ch == '\r' && (StyleOf(hwnd) & ES_MULTILINE)) {
            EditType(hwnd, rec, "\r\n", false, EN_UPDATE, EN_CHANGE, EN_MAXTEXT);
        }
        return 0;
    }
    case EM_GETSEL: {
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Edit);
        ClampSel(rec, CoreText(hwnd).size());
        return MAKELONG(std::min<size_t>(rec.selStart, 0xFFFF), std::min<size_t>(rec.selEnd, 0xFFFF));
    }
    case EM_SETSEL: {
        // 16-bit form: start in the low word, end in the high word; an end
        // of 0xFFFF reaches the end of the text, a start of 0xFFFF removes
        // the selection and leaves the caret where it was.
        ControlRec &rec = ControlOf(hwnd, ControlRec::Type::Edit);
        size_t len = CoreText(hwnd).size();
        WORD start = LOWORD(lParam), end = HIWORD(lParam);
        if (start == 0xFFFF) {
            rec.selStart = rec.selEnd;
        } else {
            rec.selStart = start;
            rec.selEnd = end == 0xFFFF ? len : end;
        }
        ClampSel(rec, len);
        return 1;
    }
    case EM_LIMITTEXT: ControlOf(hwnd, ControlRec::Type::Edit).limit = wParam; return 0;
    case WM_SETFOCUS:
        ControlOf(hwnd, ControlRec::Type::Edit).focused = true;
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        ControlOf(hwnd, ControlRec::Type::Edit).focused = false;
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
        if (GetFocus() != hwnd) SetFocus(hwnd);
        return 0;
    default: break;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace win16
