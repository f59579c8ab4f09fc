// vekfilt's entry, its main window (the icon on the desktop) and the system
// menu, which carries the program's only commands.
#include <windows.h>
#include <shellapi.h>

#include "dllman.h"
#include "hostwin.h"
#include "resource.h"

HINSTANCE hInstHost;

// Set by the first of WM_CLOSE, WM_DESTROY, WM_QUERYENDSESSION and
// WM_ENDSESSION: the modules are told and unloaded exactly once.
static WORD fShutDown;

// Modal dialogs of the host now open, and an end asked for inside one.
static WORD cModalDepth;
static WORD fShutDownPending;

static char szUiText[256];

static const char szMainClass[] = "vekfilt";

// The platform's system menu has nine items; the three appended at creation
// follow them, the Enable item last.
#define POS_ENABLEITEM 11

LPSTR LoadUiText(UINT idString) {
    UINT id = hostState.japaneseUi ? idString : idString + IDS_ENGLISH;
    if (LoadString(hInstHost, id, szUiText, sizeof szUiText) <= 0)
        szUiText[0] = '\0';
    return szUiText;
}

cDllMan FAR *CurrentDll(LPHOSTSTATE lpState) {
    if (lpState->entries == NULL || lpState->current >= lpState->count)
        return NULL;
    return &lpState->entries[lpState->current];
}

static BOOL RegisterMainClass(HINSTANCE hInstance) {
    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MAINWNDPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIcon(hInstance, MAKEINTRESOURCE(IDI_VEKFILT));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = szMainClass;
    return RegisterClass(&wc) != 0;
}

int PASCAL WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    (void)lpszCmdLine;
    (void)nCmdShow;  // the host always starts as an icon
    hInstHost = hInstance;

    if (!hPrevInstance && !RegisterMainClass(hInstance))
        return 0;

    // The creation text is a placeholder: WM_CREATE shows the first filter's
    // name instead.
    HWND hwnd = CreateWindow(szMainClass, "veknkf", WS_SYSMENU, 10, 10,
                             GetSystemMetrics(SM_CXSCREEN) - 200,
                             GetSystemMetrics(SM_CYSCREEN) / 2 - 50, 0, 0, hInstance, NULL);
    if (!hwnd)
        return 0;
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    UpdateWindow(hwnd);

    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return msg.wParam;
}

static void CreateMainWindow(HWND hwnd) {
    HMENU hMenu = GetSystemMenu(hwnd, FALSE);

    hostState.current = 0;
    hostState.enabled = 1;
    hostState.alwaysOnTop = 0;

    // The system's own first item (Restore) tells the language of the
    // session: a Japanese system starts it with a double-byte character.
    char szFirst[50];
    szFirst[0] = '\0';
    if (GetMenuString(hMenu, 0, szFirst, sizeof szFirst, MF_BYPOSITION) <= 0)
        szFirst[0] = '\0';
    hostState.japaneseUi = (BYTE)szFirst[0] >= 0x7F ? 1 : 0;

    EnableMenuItem(hMenu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(hMenu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);

    AppendMenu(hMenu, MF_SEPARATOR, 0, NULL);
    AppendMenu(hMenu, MF_STRING, IDM_ABOUT, LoadUiText(IDS_ABOUTMENU));
    AppendMenu(hMenu, MF_STRING, IDM_ENABLE, LoadUiText(IDS_ENABLED));
    DrawMenuBar(hwnd);

    hostState.hwndViewer = CreateClipViewer(hwnd, &hostState);
    if (!hostState.hwndViewer) {
        PostMessage(hwnd, WM_CLOSE, 0, 0);
        return;
    }
    hostState.hwndNextViewer = SetClipboardViewer(hostState.hwndViewer);

    if (!BuildFilterTable(hwnd, hostState.hwndViewer))
        PostMessage(hwnd, WM_CLOSE, 0, 0);
}

static void ShutDown(void) {
    if (fShutDown)
        return;
    if (cModalDepth) {
        // The quit message ends the open dialogs (a module's included);
        // the shutdown follows once the last of them has returned.
        if (!fShutDownPending) {
            fShutDownPending = 1;
            PostQuitMessage(0);
        }
        return;
    }
    fShutDown = 1;

    FreeFilterTable();
    // Notifications that still arrive find no table and are only passed on.
    hostState.entries = NULL;
    hostState.count = 0;

    if (hostState.hwndViewer)
        ChangeClipboardChain(hostState.hwndViewer, hostState.hwndNextViewer);
    PostQuitMessage(0);
}

void BeginModal(void) { cModalDepth++; }

BOOL EndModal(void) {
    if (--cModalDepth == 0 && fShutDownPending) {
        fShutDownPending = 0;
        ShutDown();
    }
    return fShutDown != 0;
}

static void ToggleEnable(void) {
    hostState.enabled = hostState.enabled ? 0 : 1;
    cDllMan FAR *pDll = CurrentDll(&hostState);
    if (!pDll)
        return;
    if (hostState.enabled)
        pDll->GoodMorning();
    else
        pDll->GoodNight();
}

// The Enable item is made afresh each time a menu opens, so that both its
// text and its check mark follow the switch.
static void RefreshEnableItem(HWND hwnd) {
    HMENU hMenu = GetSystemMenu(hwnd, FALSE);
    DeleteMenu(hMenu, POS_ENABLEITEM, MF_BYPOSITION);
    AppendMenu(hMenu, MF_STRING, IDM_ENABLE,
               LoadUiText(hostState.enabled ? IDS_ENABLED : IDS_DISABLED));
    CheckMenuItem(hMenu, IDM_ENABLE,
                  MF_BYCOMMAND | (hostState.enabled ? MF_CHECKED : MF_UNCHECKED));
}

LRESULT CALLBACK _export MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateMainWindow(hwnd);
        return 1;

    case WM_CLOSE:
    case WM_DESTROY:
    case WM_QUERYENDSESSION:
        ShutDown();
        return 1;

    case WM_ENDSESSION:
        // The session ends (also when the layer is told to stop): leave
        // cleanly even if no WM_QUERYENDSESSION came first.
        if (wParam)
            ShutDown();
        return 0;

    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_SIZE:
        case SC_MINIMIZE:
        case SC_MAXIMIZE:
        case SC_RESTORE:
            return 1;  // the host lives as an icon
        case IDM_ENABLE:
            ToggleEnable();
            return 1;
        case IDM_ABOUT:
            if (CurrentDll(&hostState))
                RunAboutDialog(hwnd, &hostState);
            return 1;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);

    case WM_INITMENUPOPUP:
        RefreshEnableItem(hwnd);
        return 1;

    case WM_DROPFILES: {
        HDROP hDrop = (HDROP)wParam;
        cDllMan FAR *pDll = CurrentDll(&hostState);
        if (pDll && pDll->IsModeOn(MODE_DROP))
            DropFiles(hwnd, hDrop, &hostState);
        DragFinish(hDrop);
        return 1;
    }
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}
