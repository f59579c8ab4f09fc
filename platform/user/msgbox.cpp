// MessageBox: a modal dialog of our own, laid out from the text and the
// buttons asked for, centred on the screen, run by the same modal loop and
// dialog manager as every dialog.
//
// Esc and the close box give IDCANCEL where there is a Cancel button and IDOK
// in a box whose only button is OK; in the other boxes (Yes/No,
// Abort/Retry/Ignore) they do nothing, the user has to choose. The box makes
// no sound of its own: MessageBeep is the program's to call.
#include "control.h"
#include "dialog.h"

#include <algorithm>
#include <string>
#include <vector>

namespace win16 {

namespace {

struct ButtonText {
    int id;
    const char *en;
    const char *ja;  // code page 932
};

const ButtonText kButtons[] = {
    {IDOK, "OK", "OK"},
    {IDCANCEL, "Cancel", "\xB7\xAC\xDD\xBE\xD9"},  // kyanseru
    {IDABORT, "&Abort", "\x92\x86\x8E~(&A)"},      // chuushi
    {IDRETRY, "&Retry",
     "\x8D\xC4\x8E\x8E\x8D"
     "s(&R)"},                                      // saishikou
    {IDIGNORE, "&Ignore", "\x96\xB3\x8E\x8B(&I)"},  // mushi
    {IDYES, "&Yes", "\x82\xCD\x82\xA2(&Y)"},        // hai
    {IDNO, "&No", "\x82\xA2\x82\xA2\x82\xA6(&N)"},  // iie
};

const char *TextOf(int id) {
    for (const ButtonText &b : kButtons)
        if (b.id == id) return JapaneseSession() ? b.ja : b.en;
    return "";
}

std::vector<int> ButtonsOf(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

LPCSTR IconOf(UINT style) {
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return "#32513";
    case MB_ICONQUESTION: return "#32514";
    case MB_ICONEXCLAMATION: return "#32515";
    case MB_ICONASTERISK: return "#32516";
    default: return nullptr;
    }
}

BOOL MessageBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    DialogRec *rec = FindDialog(hwnd);
    if (!rec) return FALSE;
    std::vector<int> buttons = ButtonsOf(rec->mbStyle);
    switch (msg) {
    case WM_INITDIALOG: {
        size_t def = (rec->mbStyle & MB_DEFMASK) >> 8;
        if (def >= buttons.size()) def = 0;
        if (!(rec->mbStyle & MB_NOFOCUS))
            if (HWND h = GetDlgItem(hwnd, buttons[def])) SetFocus(h);
        return FALSE;
    }
    case WM_COMMAND: {
        int id = wParam;
        if (id == IDCANCEL && std::find(buttons.begin(), buttons.end(), IDCANCEL) == buttons.end()) {
            if (buttons.size() == 1 && buttons[0] == IDOK) EndDialog(hwnd, IDOK);
            return TRUE;
        }
        if (std::find(buttons.begin(), buttons.end(), id) != buttons.end()) EndDialog(hwnd, id);
        return TRUE;
    }
    default: return FALSE;
    }
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

}  // namespace

}  // namespace win16

using namespace win16;

int MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) {
    std::string text = lpszText ? lpszText : "";
    std::string caption = lpszTitle ? lpszTitle : (JapaneseSession() ? "\x83G\x83\x89\x81[" : "Error");
    std::vector<int> buttons = ButtonsOf(fuStyle);
    LPCSTR icon = IconOf(fuStyle);

    // Layout in dialog units (a character is 4 x 8 of them): icon at the
    // left, text beside it, the buttons centred in a row underneath.
    const int margin = 8, iconSize = 16, btnW = 40, btnH = 14, gap = 6;
    std::vector<std::string> lines = Lines(text);
    size_t longest = 0;
    for (const std::string &l : lines) longest = std::max(longest, l.size());
    int textX = icon ? margin + iconSize + margin : margin;
    int textW = (int)std::min<size_t>(longest, 4000) * 4;
    int textH = (int)std::min<size_t>(lines.size(), 4000) * 8;
    int rowW = (int)buttons.size() * btnW + ((int)buttons.size() - 1) * gap;
    int screenW = GetSystemMetrics(SM_CXSCREEN) / 2, screenH = GetSystemMetrics(SM_CYSCREEN) / 2;
    int cx = std::max({textX + textW + margin, rowW + 2 * margin, 80});
    cx = std::min(cx, std::max(screenW - 8, rowW + 2 * margin));
    int bodyH = std::max(textH, icon ? iconSize : 0);
    int cy = margin + bodyH + margin + btnH + margin;
    cy = std::min(cy, std::max(screenH - 24, btnH + 3 * margin));

    std::vector<Win16DlgItem> items;
    if (icon) {
        items.push_back(
            {0xFFFF, kStaticClass, icon, WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, iconSize, iconSize});
    }
    int textY = margin + (bodyH - std::min(textH, bodyH)) / 2;
    items.push_back({0xFFFF, kStaticClass, text.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX,
                     (int16_t)textX, (int16_t)textY, (int16_t)std::max(0, cx - textX - margin),
                     (int16_t)std::min(textH, bodyH)});
    size_t def = (fuStyle & MB_DEFMASK) >> 8;
    if (def >= buttons.size()) def = 0;
    int bx = (cx - rowW) / 2, by = cy - margin - btnH;
    for (size_t i = 0; i < buttons.size(); ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                      (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        items.push_back({(WORD)buttons[i], kButtonClass, TextOf(buttons[i]), style,
                         (int16_t)(bx + (int)i * (btnW + gap)), (int16_t)by, btnW, btnH});
    }

    Win16Dialog tmpl{};
    tmpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | ((fuStyle & MB_SYSTEMMODAL) ? DS_SYSMODAL : 0);
    // Centred: the window adds its frame and caption to the client area.
    int winW = cx * 2 + 2 * GetSystemMetrics(SM_CXDLGFRAME);
    int winH = cy * 2 + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    tmpl.x = (int16_t)(std::max(0, GetSystemMetrics(SM_CXSCREEN) - winW) / 2 / 2);
    tmpl.y = (int16_t)(std::max(0, GetSystemMetrics(SM_CYSCREEN) - winH) / 2 / 2);
    tmpl.cx = (int16_t)cx;
    tmpl.cy = (int16_t)cy;
    tmpl.caption = caption.c_str();
    tmpl.nitems = (WORD)items.size();
    tmpl.items = items.data();

    DialogRec preset;
    preset.messageBox = true;
    preset.mbText = text;
    preset.mbCaption = caption;
    preset.mbStyle = fuStyle;
    preset.defId = (WORD)buttons[def];

    HWND owner = TopLevelOf(hwndParent);
    if (owner && !IsWindow(owner)) owner = 0;
    DWORD exStyle = (fuStyle & MB_SYSTEMMODAL) ? WS_EX_TOPMOST : 0;
    HWND focus = GetFocus();
    HWND hDlg = CreateDialogFromTemplate(0, tmpl, owner, MessageBoxProc, 0, preset, exStyle);
    if (!hDlg) return 0;
    return RunModalDialog(hDlg, owner, focus);
}
