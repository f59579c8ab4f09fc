// CONVERT: removes repeated lines, or keeps only them.
//
// Lines are looked at in place in the input, which stays locked for the
// call, and only the lines of the text that will be returned are moved,
// neighbours as one run. The other text (the repeats when the de-duplicated
// text is asked for, and the other way round) is never built: CONVERT does
// not yield, so the switches cannot change under it, and that text would
// only be freed again.
#include <string.h>

#include "textbuf.h"
#include "uniq.h"

BOOL FindLine(cKeptLines &kept, const LINEREF &line) { return kept.Find(line); }

namespace {

// Adjacent mode needs no memory of its own: the chosen lines are moved
// down over the dropped ones inside the input block, which becomes the
// result. A line equals the last kept line exactly when it equals the line
// just before it (a repeat that is not the text's last line is terminated,
// like the kept line, so it holds the same bytes), and that line's bytes are
// still in place when it is compared: a run of chosen lines is moved only
// once the next run begins, and always toward the start, never past the
// lines not yet looked at.
HGLOBAL SqueezeAdjacent(HGLOBAL hText, char _huge *hpText, DWORD cbText, DWORD cbBlock, BOOL fNegative) {
    DWORD cbOut = 0;
    DWORD runStart = 0, runEnd = 0;  // chosen lines not moved yet
    DWORD posPrev = 0, cbPrev = 0;   // the line before; none at first
    DWORD pos = 0;
    while (pos < cbText) {
        DWORD cbLine = LineSpan(hpText, pos, cbText);
        BOOL fRepeat = cbPrev && IsSameLine(hpText + posPrev, cbPrev, hpText + pos, cbLine);
        if (fRepeat == fNegative) {
            if (pos != runEnd) {
                if (cbOut != runStart) hmemcpy(hpText + cbOut, hpText + runStart, (long)(runEnd - runStart));
                cbOut += runEnd - runStart;
                runStart = pos;
            }
            runEnd = pos + cbLine;
        }
        posPrev = pos;
        cbPrev = cbLine;
        pos += cbLine;
    }
    if (cbOut != runStart) hmemcpy(hpText + cbOut, hpText + runStart, (long)(runEnd - runStart));
    cbOut += runEnd - runStart;

    if (cbOut < cbBlock) {
        hpText[cbOut] = '\0';
        GlobalUnlock(hText);
        // Shrinking gives the size back; if it cannot, the text still ends
        // at its NUL.
        HGLOBAL hSmaller = GlobalReAlloc(hText, cbOut + 1, GMEM_MOVEABLE);
        return hSmaller ? hSmaller : hText;
    }
    // Every byte was kept and the block has no room for a NUL.
    GlobalUnlock(hText);
    HGLOBAL hBigger = GlobalReAlloc(hText, cbBlock + 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!hBigger) MessageBeep(0);
    return hBigger ? hBigger : hText;
}

// Global mode: the kept lines are found through the index and the chosen
// lines copied out to a new text, runs of neighbours at a time. The input
// stays untouched until the result is complete, so a failure gives it back
// as it came; when every line is chosen it is the result.
//
// Lines are taken a batch at a time: the slots of the whole batch, then the
// kept lines they name, are fetched from memory together, before the lines
// are decided one by one in order, so the waits for memory overlap instead
// of coming one after the other.
HGLOBAL CopyGlobal(HGLOBAL hText, const char _huge *hpText, DWORD cbText, DWORD cbBlock, BOOL fNegative) {
    const int cBatch = 16;
    LINEREF batch[cBatch];
    // The result is never longer than the text: its block is made once at
    // that size, and only the pages the chosen lines fill are ever touched;
    // it is trimmed to the result at the end.
    HGLOBAL hOut = cbText + 1 > cbText ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbText + 1) : 0;
    char _huge *hpOut = hOut ? (char _huge *)GlobalLock(hOut) : 0;
    DWORD cbOut = 0;
    cKeptLines kept;
    BOOL fOk = hpOut && kept.Init(hpText);
    DWORD runStart = 0, runEnd = 0;  // chosen lines not appended yet
    DWORD pos = 0;
    while (fOk && pos < cbText) {
        int cLines = kept.Scan(batch, cBatch, pos, cbText);
        for (int i = 0; i < cLines; ++i) kept.Prefetch(batch[i]);

        for (int i = 0; fOk && i < cLines; ++i) {
            const LINEREF &line = batch[i];
            BOOL fRepeat = line.fAsBefore;
            if (!fRepeat) {
                fRepeat = FindLine(kept, line);
                if (!fRepeat && !kept.Add()) fOk = FALSE;
            }
            if (fOk && fRepeat == fNegative) {
                if (line.pos != runEnd) {
                    hmemcpy(hpOut + cbOut, hpText + runStart, (long)(runEnd - runStart));
                    cbOut += runEnd - runStart;
                    runStart = line.pos;
                }
                runEnd = line.pos + line.cbLine;
            }
        }
    }
    kept.Free();
    if (fOk && runStart == 0 && runEnd == cbText && cbText < cbBlock) {
        // Every line was chosen: the text itself, NUL and all, is the
        // result, and a text of one line or of no repeats is not copied.
        GlobalUnlock(hOut);
        GlobalFree(hOut);
        GlobalUnlock(hText);
        HGLOBAL hSmaller = cbText + 1 < cbBlock ? GlobalReAlloc(hText, cbText + 1, GMEM_MOVEABLE) : 0;
        return hSmaller ? hSmaller : hText;
    }
    GlobalUnlock(hText);
    if (!fOk) {
        // Nothing is lost: the user gets the text back as it came.
        if (hOut) {
            if (hpOut) GlobalUnlock(hOut);
            GlobalFree(hOut);
        }
        MessageBeep(0);
        return hText;
    }
    hmemcpy(hpOut + cbOut, hpText + runStart, (long)(runEnd - runStart));
    cbOut += runEnd - runStart;
    hpOut[cbOut] = '\0';
    GlobalUnlock(hOut);
    GlobalFree(hText);
    // Trimming gives the room back; if it cannot, the result still ends at
    // its NUL.
    HGLOBAL hSmaller = cbOut + 1 < cbText + 1 ? GlobalReAlloc(hOut, cbOut + 1, GMEM_MOVEABLE) : 0;
    return hSmaller ? hSmaller : hOut;
}

}  // namespace

extern "C" HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode) {
    (void)lpInfo;
    (void)mode;  // both paths are treated alike
    BOOL fGlobal = UniqSettings.global;
    BOOL fNegative = UniqSettings.negative;
    if (!hText) {
        MessageBeep(0);
        return 0;
    }

    char _huge *hpText = (char _huge *)GlobalLock(hText);
    if (!hpText) {
        MessageBeep(0);
        return hText;
    }
    // The text ends at its first NUL; a block from elsewhere that lacks one
    // ends with the block, never beyond it.
    DWORD cbBlock = GlobalSize(hText);
    const char *lpNul = (const char *)memchr(hpText, '\0', cbBlock);
    DWORD cbText = lpNul ? (DWORD)(lpNul - hpText) : cbBlock;

    if (fGlobal) return CopyGlobal(hText, hpText, cbText, cbBlock, fNegative);
    return SqueezeAdjacent(hText, hpText, cbText, cbBlock, fNegative);
}
