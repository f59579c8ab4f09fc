// A filter module that meddles with the clipboard from inside CONVERT, as a
// module that yields or talks to the clipboard itself would.
//
// [hostile] in the profile says what CONVERT does besides upper-casing the
// text it was given into a new block:
//   Convert=upper   nothing else
//   Convert=write   puts "written by the module\r\n" on the clipboard first
//                   (open, empty, set, close), the first time only
//   Convert=hold    opens the clipboard and leaves it open
// [hostile.log] Count= the CONVERTs so far, Depth= the deepest nesting seen.
#include <windows.h>

#include <string.h>

#include "skeleton.h"
#include "vekfilt.h"

namespace {

const char szSection[] = "hostile";
const char szLog[] = "hostile.log";
int nDepth;
BOOL fWritten;

void CountCall(LPCSTR lpszProfile) {
    char sz[16];
    int n = (int)GetPrivateProfileInt(szLog, "Count", 0, lpszProfile) + 1;
    wsprintf(sz, "%d", n);
    WritePrivateProfileString(szLog, "Count", sz, lpszProfile);
    if (nDepth > (int)GetPrivateProfileInt(szLog, "Depth", 0, lpszProfile)) {
        wsprintf(sz, "%d", nDepth);
        WritePrivateProfileString(szLog, "Depth", sz, lpszProfile);
    }
}

}  // namespace

extern "C" {

WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo) {
    if (lpInfo->cbSize != FILTERINFO_SIZE) return 0;
    lstrcpy(lpInfo->szTitle, "hostile");
    lstrcpy(lpInfo->szName, "hostile");
    lstrcpy(lpInfo->szAbout, "meddles with the clipboard");
    lpInfo->hIcon = LoadIcon(hInstModule, MAKEINTRESOURCE(101));
    lpInfo->clipFormat = CF_TEXT;
    lpInfo->hasSetting = 0;
    lpInfo->canDrop = 1;
    lpInfo->dropOn = 1;
    lpInfo->canClipboard = 1;
    lpInfo->clipboardOn = 1;
    return 1;
}

HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode) {
    ++nDepth;
    CountCall(lpInfo->szProfile);
    char szWhat[16];
    GetPrivateProfileString(szSection, "Convert", "upper", szWhat, sizeof szWhat, lpInfo->szProfile);
    if (!lstrcmp(szWhat, "write") && !fWritten) {
        fWritten = TRUE;
        if (OpenClipboard(0)) {
            EmptyClipboard();
            static const char szNew[] = "written by the module\r\n";
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof szNew);
            if (h) {
                lstrcpy((LPSTR)GlobalLock(h), szNew);
                GlobalUnlock(h);
                if (!SetClipboardData(CF_TEXT, h)) GlobalFree(h);
            }
            CloseClipboard();
        }
    } else if (!lstrcmp(szWhat, "hold")) {
        OpenClipboard(0);
    }

    HGLOBAL hOut = 0;
    DWORD cb = GlobalSize(hText);
    const char *lpIn = (const char *)GlobalLock(hText);
    if (lpIn) {
        hOut = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb + 1);
        char *lpOut = hOut ? (char *)GlobalLock(hOut) : 0;
        if (lpOut) {
            for (DWORD i = 0; i < cb && lpIn[i]; ++i)
                lpOut[i] = lpIn[i] >= 'a' && lpIn[i] <= 'z' ? (char)(lpIn[i] - 'a' + 'A') : lpIn[i];
            GlobalUnlock(hOut);
        }
        GlobalUnlock(hText);
    }
    --nDepth;
    if (!hOut) return hText;
    GlobalFree(hText);
    return hOut;
}

WORD WINAPI _export SETTING(LPFILTERINFO, LPCSTR) { return 1; }
WORD WINAPI _export GOODNIGHT(LPFILTERINFO) { return 1; }
WORD WINAPI _export GOODMORNING(LPFILTERINFO) { return 1; }
WORD WINAPI _export DELETE(LPFILTERINFO) { return 1; }

}  // extern "C"
