// A program for the UI tests. What it does is chosen in x11ui.ini, [ui]
// mode: "icon" only shows its icon, "dialog" opens the test dialog, "box" a
// Yes/No message box whose default is No. It writes what it saw back to
// x11ui.ini: the icon's place at each WM_MOVE, the dialog's fields and
// buttons at OK, the box's answer; the dialog and the box end the program.
#include <windows.h>

#include <string.h>

#define IDC_FIRST 101
#define IDC_SECOND 102
#define IDC_ALPHA 103
#define IDC_BETA 104
#define IDC_GAMMA 105

static const char szIni[] = "x11ui.ini";
static HINSTANCE g_inst;
static int g_moves, g_gammaClicks;
static char g_focusLog[256];

static void PutInt(const char *section, const char *key, int n) {
    char s[16];
    wsprintf(s, "%d", n);
    WritePrivateProfileString(section, key, s, szIni);
}

static BOOL CALLBACK DlgProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_INITDIALOG: CheckRadioButton(h, IDC_ALPHA, IDC_BETA, IDC_ALPHA); return TRUE;
    case WM_COMMAND:
        if (HIWORD(l) == EN_SETFOCUS) {
            // Which field the focus went to, in order.
            char id[8];
            wsprintf(id, g_focusLog[0] ? ",%d" : "%d", (int)w);
            if (strlen(g_focusLog) + strlen(id) < sizeof g_focusLog) strcat(g_focusLog, id);
            WritePrivateProfileString("dialog", "focus", g_focusLog, szIni);
            return TRUE;
        }
        if (w == IDC_GAMMA && HIWORD(l) == BN_CLICKED) {
            // A plain radio button: told, never checked.
            PutInt("dialog", "gamma", ++g_gammaClicks);
            return TRUE;
        }
        if (w == IDOK || w == IDCANCEL) {
            char t[64];
            GetDlgItemText(h, IDC_FIRST, t, sizeof t);
            WritePrivateProfileString("dialog", "first", t, szIni);
            GetDlgItemText(h, IDC_SECOND, t, sizeof t);
            WritePrivateProfileString("dialog", "second", t, szIni);
            wsprintf(t, "%u%u%u", IsDlgButtonChecked(h, IDC_ALPHA), IsDlgButtonChecked(h, IDC_BETA),
                     IsDlgButtonChecked(h, IDC_GAMMA));
            WritePrivateProfileString("dialog", "radios", t, szIni);
            PutInt("dialog", "result", (int)w);
            EndDialog(h, (int)w);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

static LRESULT CALLBACK MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_MOVE: {
        // One key for the place, so that a reader never sees half of it.
        RECT r;
        char place[32];
        GetWindowRect(h, &r);
        PutInt("icon", "moves", ++g_moves);
        wsprintf(place, "%d,%d", r.left, r.top);
        WritePrivateProfileString("icon", "place", place, szIni);
        return 0;
    }
    case WM_USER: {
        char mode[16];
        GetPrivateProfileString("ui", "mode", "icon", mode, sizeof mode, szIni);
        if (!strcmp(mode, "dialog")) {
            DialogBox(g_inst, MAKEINTRESOURCE(100), h, (DLGPROC)DlgProc);
            DestroyWindow(h);
        } else if (!strcmp(mode, "box")) {
            PutInt("box", "result", MessageBox(h, "Go on?", "uiprog", MB_YESNO | MB_DEFBUTTON2));
            DestroyWindow(h);
        }
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProc(h, m, w, l);
}

int PASCAL WinMain(HINSTANCE hInst, HINSTANCE hPrev, LPSTR lpCmd, int nShow) {
    (void)hPrev;
    (void)lpCmd;
    (void)nShow;
    g_inst = hInst;
    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = MainProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "X11UiTest";
    wc.hIcon = LoadIcon(0, IDI_APPLICATION);
    if (!RegisterClass(&wc)) return 0;
    HWND h = CreateWindow("X11UiTest", "uitest", WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZE, 0, 0, 100, 100, 0, 0, hInst,
                          NULL);
    if (!h) return 0;
    ShowWindow(h, SW_SHOWMINNOACTIVE);
    PostMessage(h, WM_USER, 0, 0);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}
