// A clipboard viewer that marks every text another program puts on the
// clipboard: "> " before it, so a test can see that the text went through a
// program and came back. It counts what it was shown in x11test.ini.
#include <windows.h>
#include <shellapi.h>

#include <string.h>

static HWND g_main, g_next;
static int g_draws;

// The first bytes of the text the program was given, in hex.
static void NoteHead(const char _huge *s, DWORD n) {
    char hex[40];
    DWORD i;
    for (i = 0; i < n && i < 16 && s[i]; ++i) wsprintf(hex + 2 * i, "%02X", (unsigned char)s[i]);
    hex[2 * i] = 0;
    WritePrivateProfileString("clip", "head", hex, "x11test.ini");
}

static void Note(const char *what) {
    char n[16];
    wsprintf(n, "%d", ++g_draws);
    WritePrivateProfileString("clip", "last", what, "x11test.ini");
    WritePrivateProfileString("clip", "draws", n, "x11test.ini");
}

static void Mark(HWND h) {
    if (GetClipboardOwner() == h || !OpenClipboard(h)) return;
    HANDLE src = GetClipboardData(CF_TEXT);
    if (!src) {
        CloseClipboard();
        Note("none");
        return;
    }
    DWORD n = GlobalSize(src);
    HGLOBAL dst = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, n + 2);
    if (!dst) {
        CloseClipboard();
        Note("nomem");
        return;
    }
    char _huge *d = (char _huge *)GlobalLock(dst);
    const char _huge *s = (const char _huge *)GlobalLock(src);
    d[0] = '>';
    d[1] = ' ';
    hmemcpy(d + 2, s, n);
    NoteHead(s, n);
    GlobalUnlock(src);
    GlobalUnlock(dst);
    EmptyClipboard();
    SetClipboardData(CF_TEXT, dst);
    CloseClipboard();
    Note("text");
}

static LRESULT MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
    case WM_CREATE: DragAcceptFiles(h, TRUE); return 0;
    case WM_DRAWCLIPBOARD:
        Mark(h);
        if (g_next) SendMessage(g_next, m, w, l);
        return 0;
    case WM_CHANGECBCHAIN:
        if ((HWND)w == g_next)
            g_next = (HWND)LOWORD(l);
        else if (g_next)
            SendMessage(g_next, m, w, l);
        return 0;
    case WM_DROPFILES: {
        // The names as the program is given them, in x11test.ini.
        HDROP d = (HDROP)w;
        UINT count = DragQueryFile(d, 0xFFFF, NULL, 0);
        char key[16], name[260];
        for (UINT i = 0; i < count; ++i) {
            DragQueryFile(d, i, name, sizeof name);
            wsprintf(key, "name%u", i + 1);
            WritePrivateProfileString("drop", key, name, "x11test.ini");
        }
        DragFinish(d);
        wsprintf(key, "%u", count);
        WritePrivateProfileString("drop", "count", key, "x11test.ini");
        return 0;
    }
    case WM_DESTROY:
        ChangeClipboardChain(h, g_next);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

int PASCAL WinMain(HINSTANCE hInst, HINSTANCE hPrev, LPSTR lpCmd, int nShow) {
    (void)hPrev;
    (void)lpCmd;
    (void)nShow;
    WNDCLASS wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = MainProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "X11ClipTest";
    wc.hIcon = LoadIcon(0, IDI_APPLICATION);
    if (!RegisterClass(&wc)) return 0;
    g_main = CreateWindow("X11ClipTest", "cliptest", WS_OVERLAPPED | WS_SYSMENU | WS_MINIMIZE, 0, 0, 100, 100, 0, 0,
                          hInst, NULL);
    if (!g_main) return 0;
    ShowWindow(g_main, SW_SHOWMINNOACTIVE);
    g_next = SetClipboardViewer(g_main);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}
