// A small program: a window with a few system-menu commands, a modal loop
// of its own, drops shown in its caption, and a result that tells how many
// times this copy of its code has run.
#include <windows.h>
#include <shellapi.h>

#include <string.h>

#define IDM_MODAL 0xFF50
#define IDM_GREY 0xFF60
#define IDM_BEEP 0xFF70

static int g_runs;   // 1 on every fresh load
static int g_ended;  // WM_ENDSESSION said the session ends
static HWND g_main;

static LRESULT ModalProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

static void RunModal(HWND owner) {
    HWND box = CreateWindow("TinyModal", "Modal", WS_POPUP | WS_SYSMENU | WS_VISIBLE, 0, 0, 100, 50, owner, 0,
                            (HINSTANCE)GetWindowWord(owner, GWW_HINSTANCE), NULL);
    if (!box) return;
    EnableWindow(owner, FALSE);
    MSG msg;
    while (IsWindow(box) && GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    EnableWindow(owner, TRUE);
}

static LRESULT MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_CREATE: {
        HMENU s = GetSystemMenu(h, FALSE);
        AppendMenu(s, MF_SEPARATOR, 0, NULL);
        AppendMenu(s, MF_STRING, IDM_MODAL, "&Modal");
        AppendMenu(s, MF_STRING | MF_GRAYED, IDM_GREY, "&Grey");
        AppendMenu(s, MF_STRING, IDM_BEEP, "&Beep");
        DragAcceptFiles(h, TRUE);
        return 0;
    }
    case WM_INITMENUPOPUP: CheckMenuItem(GetSystemMenu(h, FALSE), IDM_BEEP, MF_CHECKED); return 0;
    case WM_SYSCOMMAND:
        switch (w & 0xFFF0) {
        case IDM_MODAL: RunModal(h); return 0;
        case IDM_BEEP:
            MessageBeep(0);
            MessageBeep(MB_ICONEXCLAMATION);
            return 0;
        }
        break;
    case WM_DROPFILES: {
        HDROP d = (HDROP)w;
        char caption[400], name[80];
        UINT n = DragQueryFile(d, 0xFFFF, NULL, 0);
        caption[0] = 0;
        for (UINT i = 0; i < n; ++i) {
            DragQueryFile(d, i, name, sizeof name);
            lstrcat(caption, name);
            lstrcat(caption, ";");
        }
        DragFinish(d);
        SetWindowText(h, caption);
        return 0;
    }
    case WM_ENDSESSION:
        if (w) g_ended = 1;
        return 0;
    case WM_DESTROY: PostQuitMessage(7); return 0;
    }
    return DefWindowProc(h, m, w, l);
}

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    (void)hPrevInstance;
    ++g_runs;
    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = MainProc;
    wc.hInstance = hInstance;
    wc.hbrBackground = GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = "TinyMain";
    if (!RegisterClass(&wc)) return 1;
    wc.lpfnWndProc = ModalProc;
    wc.lpszClassName = "TinyModal";
    if (!RegisterClass(&wc)) return 2;
    g_main = CreateWindow("TinyMain", lpszCmdLine[0] ? lpszCmdLine : "Tiny", WS_SYSMENU, 10, 10, 200, 100, 0, 0,
                          hInstance, NULL);
    if (!g_main) return 3;
    ShowWindow(g_main, nCmdShow);
    UpdateWindow(g_main);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return msg.wParam + 10 * g_runs + 100 * g_ended;
}
