// Dialogs from templates, the modal loop, DefDlgProc and the dialog helpers.
//
// Geometry: dialog units come from the system font, whose average character
// is 8 x 16 pixels, so a horizontal unit is 8/4 = 2 pixels and a vertical one
// 16/8 = 2 pixels. A template gives the client area; the dialog's window adds
// its frame and caption, so GetWindowRect reports the size a user sees and
// centring works on it. The template's origin is taken on the screen.
#include "dialog.h"

#include "user/backend.h"
#include "control.h"
#include "kernel/resources.h"
#include "window_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace win16 {

namespace {

constexpr int kBaseX = 8, kBaseY = 16;

int DluX(int x) { return x * kBaseX / 4; }
int DluY(int y) { return y * kBaseY / 8; }

// Pixels the frame and caption add to each side of a client area.
void FrameOf(DWORD style, DWORD exStyle, int &cxFrame, int &cyFrame, int &cyCaption) {
    cxFrame = cyFrame = cyCaption = 0;
    if ((style & DS_MODALFRAME) || (exStyle & WS_EX_DLGMODALFRAME) || (style & WS_CAPTION) == WS_DLGFRAME) {
        cxFrame = GetSystemMetrics(SM_CXDLGFRAME);
        cyFrame = GetSystemMetrics(SM_CYDLGFRAME);
    } else if (style & WS_THICKFRAME) {
        cxFrame = GetSystemMetrics(SM_CXFRAME);
        cyFrame = GetSystemMetrics(SM_CYFRAME);
    } else if (style & WS_BORDER) {
        cxFrame = GetSystemMetrics(SM_CXBORDER);
        cyFrame = GetSystemMetrics(SM_CYBORDER);
    }
    // The caption's lower edge is the frame's upper border: one line fewer.
    if ((style & WS_CAPTION) == WS_CAPTION) cyCaption = GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
}

bool IsEdit(HWND hwnd) { return IsClass(hwnd, kEditClass); }

}  // namespace

DialogRec *FindDialog(HWND hwnd) {
    auto &m = Dialogs().dialogs;
    auto it = m.find(hwnd);
    return it == m.end() ? nullptr : &it->second;
}

HWND TopLevelOf(HWND hwnd) {
    // The desktop owns nobody: a dialog "owned" by it has no owner to
    // disable.
    if (hwnd == GetDesktopWindow()) return 0;
    for (Window *w = PeekWindow(hwnd); w && (w->style & WS_CHILD); w = PeekWindow(w->parent)) {
        if (w->parent == GetDesktopWindow() || !w->parent) break;
        hwnd = w->parent;
    }
    return hwnd;
}

std::vector<HWND> DialogControls(HWND hwndDlg) {
    std::vector<HWND> out;
    for (HWND h : ChildWindows(hwndDlg))
        if (GetWindowLong(h, GWL_STYLE) & WS_CHILD) out.push_back(h);
    return out;
}

bool InDialog(HWND hwnd, HWND hwndDlg) {
    // Quietly: a message may name a window that is already gone.
    for (Window *w = PeekWindow(hwnd); w; w = PeekWindow(w->parent)) {
        if (w->hwnd == hwndDlg) return true;
        if (!(w->style & WS_CHILD)) return false;
    }
    return false;
}

HWND NextTabItem(HWND hwndDlg, HWND from, bool previous) {
    std::vector<HWND> kids = DialogControls(hwndDlg);
    size_t n = kids.size();
    if (n == 0) return 0;
    // Start from the control holding `from` (a control's own child counts
    // as the control).
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (from && InDialog(from, kids[i])) at = i;
    for (size_t k = 1; k <= n; ++k) {
        size_t i;
        if (at == n)
            i = previous ? n - k : k - 1;
        else
            i = previous ? (at + n - k) % n : (at + k) % n;
        // The control's own flags: while the dialog initialises nothing is
        // on the screen yet, but the first tab stop is known.
        DWORD style = (DWORD)GetWindowLong(kids[i], GWL_STYLE);
        if ((style & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE)) return kids[i];
    }
    return 0;
}

void FocusControl(HWND hwndCtl) {
    SetFocus(hwndCtl);
    if (IsEdit(hwndCtl)) SendMessage(hwndCtl, EM_SETSEL, 0, MAKELPARAM(0, 0xFFFF));
}

LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DialogState &d = Dialogs();
    auto it = d.dialogs.find(hwnd);
    if (it == d.dialogs.end() && d.pending) {
        it = d.dialogs.insert_or_assign(hwnd, *d.pending).first;
        d.pending = nullptr;
    }
    DLGPROC proc = it != d.dialogs.end() ? it->second.proc : nullptr;
    LRESULT r = 0;
    if (proc) r = proc(hwnd, msg, wParam, lParam);
    if (!r) r = DefDlgProc(hwnd, msg, wParam, lParam);
    if (msg == WM_DESTROY || msg == WM_NCDESTROY) Dialogs().dialogs.erase(hwnd);
    return r;
}

HWND CreateDialogFromTemplate(HINSTANCE hinst, const Win16Dialog &tmpl, HWND hwndOwner, DLGPROC proc, LPARAM lParamInit,
                              DialogRec preset, DWORD exStyle) {
    RegisterDialogClasses();
    DWORD style = tmpl.style & ~WS_VISIBLE;
    if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
    int cxFrame, cyFrame, cyCaption;
    FrameOf(style, exStyle, cxFrame, cyFrame, cyCaption);
    int width = DluX(tmpl.cx) + 2 * cxFrame;
    int height = DluY(tmpl.cy) + 2 * cyFrame + cyCaption;

    DialogState &d = Dialogs();
    preset.proc = nullptr;  // no procedure calls before the window is whole
    d.pending = &preset;
    HWND hDlg = CreateWindowEx(exStyle, kDialogClass, tmpl.caption ? tmpl.caption : "", style, DluX(tmpl.x),
                               DluY(tmpl.y), width, height, hwndOwner, 0, hinst, nullptr);
    d.pending = nullptr;
    if (!hDlg) return 0;
    DialogRec *rec = FindDialog(hDlg);
    if (!rec) {
        // The window never passed through our procedure: not ours to run.
        DestroyWindow(hDlg);
        return 0;
    }
    rec->proc = proc;

    HFONT font = (HFONT)GetStockObject(SYSTEM_FONT);
    if (tmpl.font) SendMessage(hDlg, WM_SETFONT, font, FALSE);

    WORD defId = 0;
    for (WORD i = 0; i < tmpl.nitems; ++i) {
        const Win16DlgItem &it = tmpl.items[i];
        HWND h = CreateWindowEx(0, it.cls, it.text ? it.text : "", it.style | WS_CHILD, DluX(it.x), DluY(it.y),
                                DluX(it.cx), DluY(it.cy), hDlg, (HMENU)it.id, hinst, nullptr);
        if (!h) {
            DestroyWindow(hDlg);
            return 0;
        }
        SendMessage(h, WM_SETFONT, font, FALSE);
        if (!defId && strcasecmp(it.cls, kButtonClass) == 0 && (it.style & kControlTypeMask) == BS_DEFPUSHBUTTON)
            defId = it.id;
    }
    if ((rec = FindDialog(hDlg)) != nullptr && !rec->defId) rec->defId = defId;

    HWND hwndFocus = NextTabItem(hDlg, 0, false);
    LRESULT wantFocus = SendMessage(hDlg, WM_INITDIALOG, hwndFocus, lParamInit);
    if (!IsWindow(hDlg) || !FindDialog(hDlg)) return 0;
    if (wantFocus && hwndFocus && IsWindow(hwndFocus)) FocusControl(hwndFocus);
    return hDlg;
}

int RunModalDialog(HWND hDlg, HWND hwndOwner, HWND prevFocus) {
    DialogState &d = Dialogs();
    DialogRec *rec = FindDialog(hDlg);
    if (!rec) return -1;
    rec->modal = true;
    d.modal.push_back(hDlg);

    bool disabledOwner = false;
    if (!rec->ended) {
        if (hwndOwner && IsWindowEnabled(hwndOwner)) {
            EnableWindow(hwndOwner, FALSE);
            disabledOwner = true;
        }
        ShowWindow(hDlg, SW_SHOWNORMAL);
        SetActiveWindow(hDlg);
        if (DialogRec *r = FindDialog(hDlg); r && r->messageBox) CurrentBackend().MessageBoxShown(hDlg);
    }

    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg;
    for (;;) {
        rec = FindDialog(hDlg);
        if (!rec || rec->ended) break;
        if (!GetMessage(&msg, 0, 0, 0)) {
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        if (!IsDialogMessage(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // A dialog ended by WM_QUIT or destroyed under our feet gives 0, as if
    // cancelled: nothing the user did was confirmed.
    rec = FindDialog(hDlg);
    int result = (rec && rec->ended) ? rec->result : 0;

    auto &stack = Dialogs().modal;
    for (size_t i = stack.size(); i-- > 0;)
        if (stack[i] == hDlg) {
            stack.erase(stack.begin() + (long)i);
            break;
        }
    // Owner first, so the focus has somewhere to go when the dialog goes.
    if (disabledOwner && IsWindow(hwndOwner)) EnableWindow(hwndOwner, TRUE);
    if (IsWindow(hDlg)) DestroyWindow(hDlg);
    if (!GetActiveWindow() && hwndOwner && IsWindow(hwndOwner)) SetActiveWindow(hwndOwner);
    HWND focus = GetFocus();
    if ((!focus || !IsWindow(focus)) && prevFocus && IsWindow(prevFocus)) SetFocus(prevFocus);
    if (quit) PostQuitMessage((int)(int16_t)quitCode);
    return result;
}

}  // namespace win16

using namespace win16;

LRESULT DefDlgProc(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_INITDIALOG:
    case WM_COMMAND: return 0;
    case WM_CLOSE: {
        // Never destroyed here: closing a dialog means Cancel, which its
        // procedure turns into EndDialog. A disabled Cancel button stops it.
        HWND hwndCancel = GetDlgItem(hwndDlg, IDCANCEL);
        if (hwndCancel && !IsWindowEnabled(hwndCancel)) return 0;
        PostMessage(hwndDlg, WM_COMMAND, IDCANCEL, MAKELPARAM(hwndCancel, BN_CLICKED));
        return 0;
    }
    case DM_GETDEFID: {
        DialogRec *rec = FindDialog(hwndDlg);
        WORD id = rec ? rec->defId : 0;
        return id ? MAKELRESULT(id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        DialogRec *rec = FindDialog(hwndDlg);
        if (!rec) return FALSE;
        HWND oldBtn = rec->defId ? GetDlgItem(hwndDlg, rec->defId) : 0;
        if (oldBtn && IsClass(oldBtn, kButtonClass) && ButtonKind(oldBtn) == BS_DEFPUSHBUTTON)
            SendMessage(oldBtn, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        HWND newBtn = GetDlgItem(hwndDlg, wParam);
        if (newBtn && IsClass(newBtn, kButtonClass) && ButtonKind(newBtn) == BS_PUSHBUTTON)
            SendMessage(newBtn, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        rec->defId = wParam;
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        HWND to = LOWORD(lParam) ? (HWND)wParam : NextTabItem(hwndDlg, GetFocus(), wParam != 0);
        if (to) FocusControl(to);
        return 0;
    }
    case WM_DESTROY:
    case WM_NCDESTROY: break;
    default: break;
    }
    return DefWindowProc(hwndDlg, uMsg, wParam, lParam);
}

int DialogBoxParam(HINSTANCE hinst, LPCSTR lpszDlgTemp, HWND hwndOwner, DLGPROC dlgprc, LPARAM lParamInit) {
    const Win16Dialog *tmpl = FindDialogTemplate(hinst, lpszDlgTemp);
    if (!tmpl) return -1;
    HWND owner = TopLevelOf(hwndOwner);
    HWND focus = GetFocus();
    HWND hDlg = CreateDialogFromTemplate(hinst, *tmpl, owner, dlgprc, lParamInit, DialogRec{}, 0);
    if (!hDlg) return -1;
    return RunModalDialog(hDlg, owner, focus);
}

int DialogBox(HINSTANCE hinst, LPCSTR lpszDlgTemp, HWND hwndOwner, DLGPROC dlgprc) {
    return DialogBoxParam(hinst, lpszDlgTemp, hwndOwner, dlgprc, 0);
}

void EndDialog(HWND hwndDlg, int nResult) {
    if (!GetWindow(hwndDlg, "EndDialog")) return;
    DialogRec *rec = FindDialog(hwndDlg);
    if (!rec) return;
    rec->ended = true;
    rec->result = nResult;
    // The loop may be waiting for a message; give it one to look again.
    if (rec->modal) PostMessage(hwndDlg, WM_NULL, 0, 0);
}

HWND GetDlgItem(HWND hwndDlg, int idControl) {
    if (!GetWindow(hwndDlg, "GetDlgItem")) return 0;
    for (HWND h : DialogControls(hwndDlg))
        if ((WORD)GetDlgCtrlID(h) == (WORD)idControl) return h;
    return 0;
}

int GetDlgCtrlID(HWND hwnd) { return (int16_t)GetWindowWord(hwnd, GWW_ID); }

LRESULT SendDlgItemMessage(HWND hwndDlg, int idDlgItem, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(hwndDlg, idDlgItem);
    return h ? SendMessage(h, uMsg, wParam, lParam) : 0;
}

void SetDlgItemText(HWND hwndDlg, int idControl, LPCSTR lpsz) {
    SendDlgItemMessage(hwndDlg, idControl, WM_SETTEXT, 0, (LPARAM)(lpsz ? lpsz : ""));
}

int GetDlgItemText(HWND hwndDlg, int idControl, LPSTR lpsz, int cbMax) {
    HWND h = GetDlgItem(hwndDlg, idControl);
    if (!h) {
        if (lpsz && cbMax > 0) *lpsz = '\0';
        return 0;
    }
    return GetWindowText(h, lpsz, cbMax);
}

void SetDlgItemInt(HWND hwndDlg, int idControl, UINT uValue, BOOL fSigned) {
    char buf[16];
    if (fSigned)
        snprintf(buf, sizeof buf, "%d", (int)(int16_t)uValue);
    else
        snprintf(buf, sizeof buf, "%u", (unsigned)uValue);
    SetDlgItemText(hwndDlg, idControl, buf);
}

UINT GetDlgItemInt(HWND hwndDlg, int idControl, BOOL FAR *lpfTranslated, BOOL fSigned) {
    if (lpfTranslated) *lpfTranslated = FALSE;
    HWND h = GetDlgItem(hwndDlg, idControl);
    if (!h) return 0;
    std::string text = CoreText(h);
    // Blanks around one number, a sign only when signed; anything else, or
    // a number outside 16 bits, is not a number.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool neg = false;
    if (fSigned && i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    size_t digits = 0;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i++] - '0');
        if (v > 65535) return 0;
        ++digits;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (!digits || i != text.size()) return 0;
    if (neg) v = -v;
    if (fSigned ? (v < -32768 || v > 32767) : v > 65535) return 0;
    if (lpfTranslated) *lpfTranslated = TRUE;
    return (UINT)v;
}

void CheckDlgButton(HWND hwndDlg, int idButton, UINT uCheck) {
    SendDlgItemMessage(hwndDlg, idButton, BM_SETCHECK, uCheck, 0);
}

UINT IsDlgButtonChecked(HWND hwndDlg, int idButton) {
    return (UINT)SendDlgItemMessage(hwndDlg, idButton, BM_GETCHECK, 0, 0);
}

void CheckRadioButton(HWND hwndDlg, int idFirstButton, int idLastButton, int idCheckButton) {
    for (HWND h : DialogControls(hwndDlg)) {
        int id = GetDlgCtrlID(h);
        if (id >= idFirstButton && id <= idLastButton) SendMessage(h, BM_SETCHECK, id == idCheckButton ? 1 : 0, 0);
    }
}

void MapDialogRect(HWND hwndDlg, RECT FAR *lprc) {
    (void)hwndDlg;
    if (!lprc) return;
    lprc->left = (int16_t)DluX(lprc->left);
    lprc->right = (int16_t)DluX(lprc->right);
    lprc->top = (int16_t)DluY(lprc->top);
    lprc->bottom = (int16_t)DluY(lprc->bottom);
}

DWORD GetDialogBaseUnits(void) { return (DWORD)MAKELONG(kBaseX, kBaseY); }
