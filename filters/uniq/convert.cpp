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
// result. The text is split as global mode splits it, each line with the
// equal lines right after it (cKeptLines::Scan): the line is kept and its
// repeats dropped, or the other way round. The splitting reads only bytes
// from the lines it has not given yet on, and a run of chosen lines is
// moved only once the next run begins, always toward the start: so nothing
// is moved over bytes still to be read.
HGLOBAL SqueezeAdjacent(HGLOBAL hText, char _huge *hpText, DWORD cbBlock, BOOL fNegative) {
    const int cBatch = 32;
    LINEREF batch[cBatch];
    cKeptLines lines;
    lines.InitLines(hpText, cbBlock);
    DWORD cbOut = 0;
    DWORD runStart = 0, runEnd = 0;  // chosen lines not moved yet
    DWORD pos = 0;
    for (int cIn; (cIn = lines.Scan(batch, cBatch, pos)) != 0;) {
        for (int i = 0; i < cIn; ++i) {
            const LINEREF &line = batch[i];
            DWORD from = line.pos + (fNegative ? line.cbLine : 0);
            DWORD to = fNegative ? from + line.cbRepeats : from + line.cbLine;
            if (from == to) continue;
            if (from != runEnd) {
                if (cbOut != runStart) hmemcpy(hpText + cbOut, hpText + runStart, (long)(runEnd - runStart));
                cbOut += runEnd - runStart;
                runStart = from;
            }
            runEnd = to;
        }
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
// When the kept lines are the result, the index reads them from the result
// (those of the run not copied yet, from the input): there they lie next to
// each other, in a tenth of the memory on a text of many repeats, where in
// the input they lie far apart.
//
// A line and the equal lines right after it are decided at once (the index
// takes them together): they are all repeats if the line is, else all but
// the line. They are taken a batch at a time, in three steps: a batch is
// split into lines and hashed, and the buckets its hashes name are fetched
// from memory; a batch later the kept lines those buckets name are fetched;
// a batch later still its lines are decided one by one, in order. So each
// wait for memory has a batch's work to overlap with.
HGLOBAL CopyGlobal(HGLOBAL hText, const char _huge *hpText, DWORD cbBlock, BOOL fNegative) {
    const int cBatch = 32;
    LINEREF batch[3][cBatch];
    int cInBatch[3] = {0, 0, 0};
    // The result is never longer than the text: its block is made once at
    // the size of the text's block (the index finds where the text ends),
    // and only the pages the chosen lines fill are ever touched; it is
    // trimmed to the result at the end.
    HGLOBAL hOut = cbBlock + 1 > cbBlock ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbBlock + 1) : 0;
    char _huge *hpOut = hOut ? (char _huge *)GlobalLock(hOut) : 0;
    DWORD cbOut = 0;
    cKeptLines kept;
    BOOL fOk = hpOut && kept.Init(hpText, cbBlock, fNegative ? hpText : hpOut);
    if (!fNegative) kept.MovingFrom(0, hpText);
    DWORD runStart = 0, runEnd = 0;  // chosen lines not appended yet
    DWORD pos = 0;
    if (fOk) {
        cInBatch[0] = kept.Scan(batch[0], cBatch, pos);
        cInBatch[1] = kept.Scan(batch[1], cBatch, pos);
        for (int i = 0; i < cInBatch[0]; ++i) kept.Prefetch(batch[0][i]);
    }
    for (int b = 0; fOk && cInBatch[b]; b = b == 2 ? 0 : b + 1) {
        int bNext = b == 2 ? 0 : b + 1, bLast = bNext == 2 ? 0 : bNext + 1;
        cInBatch[bLast] = kept.Scan(batch[bLast], cBatch, pos);
        for (int i = 0; i < cInBatch[bNext]; ++i) kept.Prefetch(batch[bNext][i]);

        const LINEREF *lines = batch[b];
        for (int i = 0; fOk && i < cInBatch[b]; ++i) {
            const LINEREF &line = lines[i];
            BOOL fRepeat = FindLine(kept, line);
            // The chosen bytes: the line unless it repeats a kept one, or
            // the repeats after it and the line if it repeats one.
            DWORD from = line.pos, to = line.pos + line.cbLine;
            if (fNegative) {
                if (!fRepeat) from = to;
                to += line.cbRepeats;
            } else if (fRepeat) {
                to = from;
            }
            if (from != to) {
                if (from != runEnd) {
                    hmemcpy(hpOut + cbOut, hpText + runStart, (long)(runEnd - runStart));
                    cbOut += runEnd - runStart;
                    runStart = from;
                    if (!fNegative) kept.MovingFrom(cbOut, hpText + runStart - cbOut);
                }
                runEnd = to;
            }
            // A kept line lands in the result at its place in its run.
            if (!fRepeat && !kept.Add(fNegative ? line.pos : cbOut + (line.pos - runStart))) fOk = FALSE;
        }
    }
    DWORD cbText = kept.TextLength();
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
    HGLOBAL hSmaller = cbOut < cbBlock ? GlobalReAlloc(hOut, cbOut + 1, GMEM_MOVEABLE) : 0;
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
    // ends with the block, never beyond it. (The splitting finds the NUL as
    // it goes.)
    DWORD cbBlock = GlobalSize(hText);
    if (fGlobal) return CopyGlobal(hText, hpText, cbBlock, fNegative);
    return SqueezeAdjacent(hText, hpText, cbBlock, fNegative);
}
