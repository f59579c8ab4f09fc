#include "blocks.h"

#include <string.h>

// Files are read in pieces of this size: one _lread moves at most a UINT.
#define READ_PIECE 0x8000u

HGLOBAL ReadWholeFile(LPCSTR lpszFileName) {
    OFSTRUCT of;
    HFILE hf = OpenFile(lpszFileName, &of, OF_READ);
    if (hf == HFILE_ERROR)
        return 0;

    // _llseek answers a LONG; any file below 4 GB fits once read unsigned,
    // and -1 is its error.
    LONG lEnd = _llseek(hf, 0, 2);
    if (lEnd == -1 || (DWORD)lEnd == 0xFFFFFFFFu || _llseek(hf, 0, 0) != 0) {
        _lclose(hf);
        return 0;
    }
    DWORD cbFile = (DWORD)lEnd;

    // One byte more than the file, which the zero fill leaves as the
    // text's NUL: the block is a text as it stands, and joining it to an
    // empty text needs no copy.
    HGLOBAL hText = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbFile + 1);
    if (!hText) {
        _lclose(hf);
        return 0;
    }
    if (cbFile > 0) {
        char _huge *hp = (char _huge *)GlobalLock(hText);
        DWORD cbLeft = cbFile;
        BOOL fOk = hp != 0;
        while (fOk && cbLeft > READ_PIECE) {
            fOk = _lread(hf, hp, READ_PIECE) == READ_PIECE;
            hp += READ_PIECE;
            cbLeft -= READ_PIECE;
        }
        if (fOk)
            fOk = _lread(hf, hp, (UINT)cbLeft) == (UINT)cbLeft;
        GlobalUnlock(hText);
        if (!fOk) {
            _lclose(hf);
            GlobalFree(hText);
            return 0;
        }
    }
    _lclose(hf);
    return hText;
}

// Bytes of the text in a block: up to its first zero byte, or the whole
// block when it holds none.
static DWORD TextLength(HGLOBAL hBlock, DWORD cbBlock) {
    const char _huge *hp = (const char _huge *)GlobalLock(hBlock);
    if (!hp)
        return 0;
    const void *pNul = memchr(hp, 0, cbBlock);
    DWORD cb = pNul ? (DWORD)((const char *)pNul - hp) : cbBlock;
    GlobalUnlock(hBlock);
    return cb;
}

static HGLOBAL FailJoin(HGLOBAL hAccum, HGLOBAL hNew) {
    if (hAccum)
        GlobalFree(hAccum);
    if (hNew)
        GlobalFree(hNew);
    return 0;
}

// The joined text grows in place inside the accumulated block rather than
// in a fresh block each time: the layer grows blocks in amortised constant
// time, so joining many files costs their total size, not its square.
HGLOBAL JoinBlocks(HGLOBAL hAccum, HGLOBAL hNew) {
    if (!hAccum) {
        hAccum = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
        if (!hAccum)
            return FailJoin(0, hNew);
    }
    // No new text (its file was unreadable): the accumulated text stands.
    DWORD cbNew = hNew ? GlobalSize(hNew) : 0;
    if (cbNew == 0)
        return hAccum;
    DWORD cbAccum = GlobalSize(hAccum);
    if (cbAccum == 0)
        return FailJoin(0, hNew);

    DWORD cchAccum = TextLength(hAccum, cbAccum);
    DWORD cchNew = TextLength(hNew, cbNew);

    if (cchAccum == 0) {
        // Nothing to keep of the accumulated text: the new block becomes the
        // result, terminated if its text filled it.
        if (cchNew == cbNew) {
            if (cbNew == 0xFFFFFFFFu)
                return FailJoin(hAccum, hNew);
            HGLOBAL hGrown = GlobalReAlloc(hNew, cbNew + 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (!hGrown)
                return FailJoin(hAccum, hNew);
            hNew = hGrown;
            char _huge *hp = (char _huge *)GlobalLock(hNew);
            hp[cbNew] = 0;
            GlobalUnlock(hNew);
        }
        GlobalFree(hAccum);
        return hNew;
    }

    DWORD cbNeed = cchAccum + cchNew + 1;
    if (cbNeed <= cchAccum)
        return FailJoin(hAccum, hNew);  // past 4 GB
    if (cbNeed > cbAccum) {
        HGLOBAL hGrown = GlobalReAlloc(hAccum, cbNeed, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!hGrown)
            return FailJoin(hAccum, hNew);
        hAccum = hGrown;
    }
    char _huge *hpAccum = (char _huge *)GlobalLock(hAccum);
    const char _huge *hpNew = (const char _huge *)GlobalLock(hNew);
    if (!hpAccum || !hpNew) {
        if (hpAccum)
            GlobalUnlock(hAccum);
        if (hpNew)
            GlobalUnlock(hNew);
        return FailJoin(hAccum, hNew);
    }
    hmemcpy(hpAccum + cchAccum, hpNew, (long)cchNew);
    hpAccum[cchAccum + cchNew] = 0;
    GlobalUnlock(hNew);
    GlobalUnlock(hAccum);
    GlobalFree(hNew);
    return hAccum;
}

HGLOBAL CopyBlock(HGLOBAL hBlock) {
    DWORD cb = hBlock ? GlobalSize(hBlock) : 0;
    if (cb == 0)
        return 0;
    HGLOBAL hCopy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (!hCopy)
        return 0;
    const char _huge *hpFrom = (const char _huge *)GlobalLock(hBlock);
    char _huge *hpTo = (char _huge *)GlobalLock(hCopy);
    if (hpFrom && hpTo)
        hmemcpy(hpTo, hpFrom, (long)cb);
    if (hpFrom)
        GlobalUnlock(hBlock);
    if (hpTo)
        GlobalUnlock(hCopy);
    if (!hpFrom || !hpTo) {
        GlobalFree(hCopy);
        return 0;
    }
    return hCopy;
}
