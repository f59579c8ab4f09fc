#include "textbuf.h"

#include <string.h>

BOOL cTextBuf::Init() {
    cbLength = 0;
    hText = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
    return hText != 0;
}

HGLOBAL cTextBuf::Append(LPCSTR lpsz) { return AppendBytes(lpsz, TextLength(lpsz)); }

HGLOBAL cTextBuf::AppendBytes(const char _huge *hpBytes, DWORD cb) {
    if (cb == 0) return hText;
    if (cb >= 0xFFFFFFFFUL - cbLength) return 0;  // no block can hold that much
    // The layer keeps spare room inside the block, so growing to the exact
    // size each time still costs amortised constant time per byte.
    HGLOBAL hNew = GlobalReAlloc(hText, cbLength + cb + 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!hNew) return 0;
    hText = hNew;
    char _huge *hp = (char _huge *)GlobalLock(hText);
    if (!hp) return 0;
    hmemcpy(hp + cbLength, hpBytes, (long)cb);
    hp[cbLength + cb] = '\0';
    cbLength += cb;
    GlobalUnlock(hText);
    return hText;
}

BOOL cLineBuf::Reserve(DWORD cb) {
    if (cb <= cbCap) return TRUE;
    DWORD cbNew = cbCap ? cbCap : 4096;
    while (cbNew < cb) cbNew = cbNew * 2 > cbNew ? cbNew * 2 : cb;
    HGLOBAL hNew;
    if (hBuf) {
        GlobalUnlock(hBuf);
        hNew = GlobalReAlloc(hBuf, cbNew, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!hNew) {
            lpBuf = (LPSTR)GlobalLock(hBuf);
            return FALSE;
        }
    } else {
        hNew = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbNew);
        if (!hNew) return FALSE;
    }
    hBuf = hNew;
    lpBuf = (LPSTR)GlobalLock(hBuf);
    cbCap = cbNew;
    return lpBuf != 0;
}

void cLineBuf::Free() {
    if (hBuf) {
        GlobalUnlock(hBuf);
        GlobalFree(hBuf);
    }
    hBuf = 0;
    cbCap = 0;
    lpBuf = 0;
}

DWORD TextLength(const char _huge *hpText) { return (DWORD)strlen(hpText); }

DWORD LineSpan(const char _huge *hpText, DWORD pos, DWORD cbText) {
    DWORD p = pos;
    while (p < cbText) {
        const char *cr = (const char *)memchr(hpText + p, '\r', cbText - p);
        if (!cr) return cbText - pos;
        p = (DWORD)(cr - hpText) + 1;
        if (p < cbText && hpText[p] == '\n') return p + 1 - pos;
    }
    return cbText > pos ? cbText - pos : 0;
}

DWORD ReadLine(const char _huge *hpText, DWORD pos, cLineBuf &line) {
    // The text's end is its first NUL, wherever that is; only the part from
    // pos on is looked at.
    const char _huge *hp = hpText + pos;
    DWORD n = 0;
    for (;;) {
        char c = hp[n];
        if (c == '\0') break;
        ++n;
        if (c == '\r' && hp[n] == '\n') {
            ++n;
            break;
        }
    }
    if (!line.Reserve(n + 1)) return READLINE_NOMEM;
    hmemcpy(line.Get(), hp, (long)n);
    line.Get()[n] = '\0';
    return n;
}
