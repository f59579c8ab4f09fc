// The two roads text takes to the current filter: clipboard changes, seen by
// a hidden window in the clipboard viewer chain, and files dropped on the
// icon. Both end with the filter's result on the clipboard.
//
// The user's text is never lost here: the clipboard is emptied only when a
// result is in hand and the clipboard is open for writing it, and every
// failure on the way is heard.
#include <windows.h>
#include <shellapi.h>

#include "blocks.h"
#include "dllman.h"
#include "hostwin.h"

static const char szViewerClass[] = "ClipVIewer";

// Null until the main window hands its state over (WM_SETHOSTSTATE).
static LPHOSTSTATE lpHostState;

// Set while the viewer writes a result to the clipboard. The platform tells
// the chain about that write at once, from inside CloseClipboard, so the
// notification arriving meanwhile is our own result: it is passed on but not
// converted again. A drop's write happens outside, and is converted.
static BOOL fWritingResult;

// Set while a module converts. A module that yields, or writes the
// clipboard itself, lets the clipboard change meanwhile: that change is
// passed on but not converted, since a module's CONVERT is not re-entrant,
// and a clipboard result made from the older text is dropped rather than
// put over the newer one.
static BOOL fConverting;
static BOOL fChangedMeanwhile;

// A module may run a message loop inside CONVERT (a message box, a yield):
// an end asked for meanwhile waits until CONVERT has returned, as it waits
// for the dialogs, since unloading the module would pull its code from
// under it. The result is the user's text, so it still goes where it was
// going.
static HGLOBAL ConvertOnce(cDllMan FAR *pDll, HGLOBAL hText, ConvertMode mode) {
    fConverting = TRUE;
    fChangedMeanwhile = FALSE;
    BeginModal();
    HGLOBAL hResult = pDll->Convert(hText, mode);
    EndModal();
    fConverting = FALSE;
    return hResult;
}

HWND CreateClipViewer(HWND hwndMain, LPHOSTSTATE lpState) {
    HINSTANCE hInstance = (HINSTANCE)GetWindowWord(hwndMain, GWW_HINSTANCE);

    // Registered on every start, without looking for an earlier copy: a
    // second copy of the host is refused here and closes itself.
    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = CLIPVIEWWNDPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = 0;
    wc.hCursor = 0;
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = szViewerClass;
    if (!RegisterClass(&wc))
        return 0;

    // "vekclipview" and "dayo" in code page 932; the window is never shown.
    HWND hwnd = CreateWindow(szViewerClass, "vekclipview\x82\xbe\x82\xe6", WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                             hInstance, NULL);
    if (!hwnd)
        return 0;
    SendMessage(hwnd, WM_SETHOSTSTATE, 0, (LPARAM)lpState);
    return hwnd;
}

// Puts a result on the clipboard as the only data, for window hwndOwner.
// The result belongs to the clipboard afterwards, or is freed when it cannot
// go there; in that case the clipboard keeps what it had.
static void PutResult(HWND hwndOwner, UINT uFormat, HGLOBAL hResult) {
    if (!OpenClipboard(hwndOwner)) {
        GlobalFree(hResult);
        MessageBeep(0);
        return;
    }
    EmptyClipboard();
    if (!SetClipboardData(uFormat, hResult)) {
        GlobalFree(hResult);
        MessageBeep(0);
    }
    CloseClipboard();
}

// A module without CONVERT would take the text and give nothing back: it is
// not handed any, and the user hears that nothing was converted.
static BOOL CanConvert(cDllMan FAR *pDll) {
    if (pDll->hModule && GetProcAddress(pDll->hModule, FILTER_CONVERT))
        return TRUE;
    MessageBeep(0);
    return FALSE;
}

static void ConvertClipboard(HWND hwndViewer, LPHOSTSTATE lpState) {
    cDllMan FAR *pDll = CurrentDll(lpState);
    UINT uFormat = pDll->info.clipFormat;

    if (!IsClipboardFormatAvailable(uFormat))
        return;
    if (!lpState->enabled)
        return;
    if (!CanConvert(pDll))
        return;

    // The clipboard's block stays the clipboard's: the module gets a copy.
    if (!OpenClipboard(hwndViewer)) {
        MessageBeep(0);
        return;
    }
    HGLOBAL hData = GetClipboardData(uFormat);
    HGLOBAL hCopy = hData ? CopyBlock(hData) : 0;
    CloseClipboard();
    if (!hCopy) {
        MessageBeep(0);
        return;
    }

    HGLOBAL hResult = ConvertOnce(pDll, hCopy, MODE_CLIPBOARD);
    if (!hResult) {
        // No result to show for it: the clipboard keeps the user's text.
        MessageBeep(0);
        return;
    }
    if (fChangedMeanwhile) {
        // The text it was made from is no longer the clipboard's.
        GlobalFree(hResult);
        MessageBeep(0);
        return;
    }

    fWritingResult = TRUE;
    PutResult(hwndViewer, uFormat, hResult);
    fWritingResult = FALSE;
}

static void OnDrawClipboard(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    LPHOSTSTATE lpState = lpHostState;
    if (fConverting)
        fChangedMeanwhile = TRUE;
    else if (!fWritingResult && CurrentDll(lpState) &&
             CurrentDll(lpState)->IsModeOn(MODE_CLIPBOARD))
        ConvertClipboard(hwnd, lpState);
    if (lpState->hwndNextViewer)
        SendMessage(lpState->hwndNextViewer, WM_DRAWCLIPBOARD, wParam, lParam);
}

LRESULT CALLBACK _export CLIPVIEWWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        return 1;

    case WM_SETHOSTSTATE:
        lpHostState = (LPHOSTSTATE)lParam;
        return 1;

    case WM_DRAWCLIPBOARD:
        if (!lpHostState)
            break;
        OnDrawClipboard(hwnd, wParam, lParam);
        return 1;

    case WM_CHANGECBCHAIN:
        // wParam leaves the chain, LOWORD(lParam) followed it. If it was our
        // next viewer, its follower becomes our next; otherwise the news
        // travels on down the chain.
        if (!lpHostState)
            break;
        if ((HWND)wParam == lpHostState->hwndNextViewer)
            lpHostState->hwndNextViewer = (HWND)LOWORD(lParam);
        else if (lpHostState->hwndNextViewer)
            SendMessage(lpHostState->hwndNextViewer, WM_CHANGECBCHAIN, wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// One file's text, or 0 when it cannot be read. The name is asked for at its
// full length: a name cut short would open another file, or none.
static HGLOBAL ReadDroppedFile(HDROP hDrop, UINT iFile) {
    UINT cchName = DragQueryFile(hDrop, iFile, NULL, 0);
    HGLOBAL hName = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)cchName + 1);
    if (!hName)
        return 0;
    LPSTR lpszName = (LPSTR)GlobalLock(hName);
    DragQueryFile(hDrop, iFile, lpszName, cchName + 1);
    HGLOBAL hText = ReadWholeFile(lpszName);
    GlobalUnlock(hName);
    GlobalFree(hName);
    return hText;
}

void DropFiles(HWND hwndMain, HDROP hDrop, LPHOSTSTATE lpState) {
    UINT cFiles = DragQueryFile(hDrop, 0xFFFF, NULL, 0);
    if (cFiles == 0)
        return;
    cDllMan FAR *pDll = CurrentDll(lpState);
    if (!CanConvert(pDll))
        return;

    // The files' texts in the order the platform numbers them, nothing
    // between them. A file that cannot be read is left out, and heard.
    HGLOBAL hText = 0;
    BOOL fAnyRead = FALSE;
    for (UINT iFile = 0; iFile < cFiles; iFile++) {
        HGLOBAL hFile = ReadDroppedFile(hDrop, iFile);
        if (!hFile)
            MessageBeep(0);
        else
            fAnyRead = TRUE;
        hText = JoinBlocks(hText, hFile);
        if (!hText) {
            MessageBeep(0);
            return;
        }
    }
    // Not one file could be read: there is no text to give the module, and
    // the clipboard keeps the user's.
    if (!fAnyRead) {
        GlobalFree(hText);
        return;
    }

    HGLOBAL hResult = ConvertOnce(pDll, hText, MODE_DROP);
    if (!hResult) {
        MessageBeep(0);
        return;
    }
    // Drops always give plain text, whatever the module reads from the
    // clipboard.
    PutResult(hwndMain, CF_TEXT, hResult);
}
