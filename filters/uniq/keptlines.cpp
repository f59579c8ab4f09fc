// The line equality, and the index of kept lines that global mode looks
// each line up in.
//
// It keys a line by its bytes without the closing CR LF. For the lines of
// one text that is exactly IsSameLine's equality: a terminated line holds its
// only CR LF at its end, and the one line that may lack it is the last, so
// "abc" CR LF and an unterminated "abc" share the key "abc" while two
// terminated lines share a key only when they are the same bytes.
//
// The slots are open-addressed, found by a keyed hash of the key. The text
// comes from anyone who can put text on the clipboard, so the hash must not
// let them choose lines that share a slot: a fixed hash lets many distinct
// lines pile up in one run of slots, and every look-up then walks that run,
// which makes the call quadratic. Each index draws a fresh random key, and
// SipHash's outputs cannot be foreseen without it.
#include <string.h>

#include "siphash.h"
#include "textbuf.h"
#include "uniq.h"

BOOL IsSameLine(const char _huge *hpLine1, DWORD cbLine1, const char _huge *hpLine2, DWORD cbLine2) {
    if (cbLine1 == cbLine2) return memcmp(hpLine1, hpLine2, cbLine1) == 0;
    if (cbLine1 + 2 == cbLine2)
        return hpLine2[cbLine1] == '\r' && hpLine2[cbLine1 + 1] == '\n' && memcmp(hpLine1, hpLine2, cbLine1) == 0;
    if (cbLine2 + 2 == cbLine1)
        return hpLine1[cbLine2] == '\r' && hpLine1[cbLine2 + 1] == '\n' && memcmp(hpLine1, hpLine2, cbLine2) == 0;
    return FALSE;
}

namespace {

const DWORD cSlotsFirst = 1024;

// Should the system have no random bytes to give, a key still differs from
// run to run and from call to call: the clock, where the index and this
// library lie in memory, and a count of the keys drawn. Weaker, but nothing
// fails for want of it.
void DrawKey(SIPKEY &key, const void *lpSelf) {
    if (GenRandom(&key, sizeof key)) return;
    static uint64_t cDrawn;
    key.k0 = ((uint64_t)GetTickCount() << 32) ^ (uint64_t)(uintptr_t)lpSelf ^ ++cDrawn;
    key.k1 = (uint64_t)(uintptr_t)&cDrawn ^ (cDrawn * 0x9E3779B97F4A7C15ull);
}

}  // namespace

BOOL cKeptLines::Init(const char _huge *hpTextIn) {
    Free();
    hpText = hpTextIn;
    posScanned = cbScanned = 0;
    DrawKey(key, this);
    hSlots = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cSlotsFirst * sizeof(Slot));
    if (!hSlots) return FALSE;
    lpSlots = (Slot *)GlobalLock(hSlots);
    if (!lpSlots) {
        Free();
        return FALSE;
    }
    cSlots = cSlotsFirst;
    cLines = 0;
    return TRUE;
}

void cKeptLines::Free() {
    if (hSlots) {
        if (lpSlots) GlobalUnlock(hSlots);
        GlobalFree(hSlots);
    }
    hSlots = 0;
    lpSlots = 0;
    cSlots = 0;
    cLines = 0;
}

namespace {

DWORD KeyLength(const char _huge *hpLine, DWORD cbLine) {
    if (cbLine >= 2 && hpLine[cbLine - 2] == '\r' && hpLine[cbLine - 1] == '\n') return cbLine - 2;
    return cbLine;
}

// The bytes of a key after its last whole word, as SipHash's last word
// takes them. `cbReadable`: how many bytes from `hp` on lie in the text.
uint64_t TailBytes(const char _huge *hp, DWORD cb, DWORD cbReadable) {
    DWORD cbTail = cb & 7;
    if (!cbTail) return 0;
    if (cb >= 8) return SipLoad8(hp + cb - 8) >> (8 * (8 - cbTail));
    if (cbReadable >= 8) return SipLoad8(hp) & (~0ull >> (64 - 8 * cbTail));
    uint64_t tail = 0;
    for (DWORD i = 0; i < cbTail; ++i) tail |= (uint64_t)(unsigned char)hp[i] << (8 * i);
    return tail;
}

// SipHash-1-3 of two keys at once. One key's rounds wait on each other, so
// a second key's rounds fill the time between them.
void HashTwo(const SIPKEY &key, const char _huge *hp1, DWORD cb1, DWORD cbReadable1, uint64_t &h1,
             const char _huge *hp2, DWORD cb2, DWORD cbReadable2, uint64_t &h2) {
    cSipState s1(key), s2(key);
    DWORD cbWords1 = cb1 & ~7u, cbWords2 = cb2 & ~7u;
    DWORD cbBoth = cbWords1 < cbWords2 ? cbWords1 : cbWords2;
    DWORD i = 0;
    for (; i < cbBoth; i += 8) {
        s1.Word<1>(SipLoad8(hp1 + i));
        s2.Word<1>(SipLoad8(hp2 + i));
    }
    for (DWORD j = i; j < cbWords1; j += 8) s1.Word<1>(SipLoad8(hp1 + j));
    for (DWORD j = i; j < cbWords2; j += 8) s2.Word<1>(SipLoad8(hp2 + j));
    uint64_t t1 = TailBytes(hp1, cb1, cbReadable1), t2 = TailBytes(hp2, cb2, cbReadable2);
    h1 = s1.Finish<1, 3>(t1, cb1);
    h2 = s2.Finish<1, 3>(t2, cb2);
}

}  // namespace

// A line equal to the one before needs no hash: it is a repeat whatever else
// was kept (the line before is kept or equal to a kept line), and that line
// is at hand, unlike a kept line far back. Runs of equal lines are common,
// so only the others are hashed, two at a time.
int cKeptLines::Scan(LINEREF *lpLines, int cMax, DWORD &pos, DWORD cbText) {
    int cLines = 0, cToHash = 0;
    LINEREF *toHash[2];
    for (; cLines < cMax && pos < cbText; ++cLines) {
        LINEREF &line = lpLines[cLines];
        line.pos = pos;
        line.cbLine = LineSpan(hpText, pos, cbText);
        line.cbKey = KeyLength(hpText + pos, line.cbLine);
        line.fAsBefore = cbScanned && IsSameLine(hpText + posScanned, cbScanned, hpText + pos, line.cbLine);
        posScanned = pos;
        cbScanned = line.cbLine;
        pos += line.cbLine;
        if (line.fAsBefore) continue;
        toHash[cToHash++] = &line;
        if (cToHash == 2) {
            HashPair(*toHash[0], *toHash[1], cbText);
            cToHash = 0;
        }
    }
    if (cToHash) {
        LINEREF &line = *toHash[0];
        line.hash = (DWORD)SipHash<1, 3>(key, hpText + line.pos, line.cbKey);
        __builtin_prefetch(&lpSlots[line.hash & (cSlots - 1)]);
    }
    return cLines;
}

void cKeptLines::HashPair(LINEREF &a, LINEREF &b, DWORD cbText) const {
    uint64_t ha, hb;
    HashTwo(key, hpText + a.pos, a.cbKey, cbText - a.pos, ha, hpText + b.pos, b.cbKey, cbText - b.pos, hb);
    a.hash = (DWORD)ha;
    b.hash = (DWORD)hb;
    __builtin_prefetch(&lpSlots[a.hash & (cSlots - 1)]);
    __builtin_prefetch(&lpSlots[b.hash & (cSlots - 1)]);
}

void cKeptLines::Prefetch(const LINEREF &line) const {
    if (line.fAsBefore) return;
    const Slot &s = lpSlots[line.hash & (cSlots - 1)];
    if (s.posNext) __builtin_prefetch(hpText + (s.posNext - 1));
}

BOOL cKeptLines::Find(const LINEREF &line) {
    lpLast = &line;
    const char _huge *hpLine = hpText + line.pos;
    DWORD mask = cSlots - 1;
    for (DWORD i = line.hash & mask;; i = (i + 1) & mask) {
        const Slot &s = lpSlots[i];
        if (!s.posNext) {
            iSlotLast = i;
            return FALSE;
        }
        // The kept line lies before this one and is terminated; its key
        // equals this line's when the bytes agree and its CR LF follows
        // right after them. (A key holds no CR LF, so a shorter kept line
        // cannot agree past its end; all bytes read lie before this line.)
        const char _huge *hpKept = hpText + (s.posNext - 1);
        if (s.hash == line.hash && memcmp(hpKept, hpLine, line.cbKey) == 0 && hpKept[line.cbKey] == '\r' &&
            hpKept[line.cbKey + 1] == '\n')
            return TRUE;
    }
}

BOOL cKeptLines::Grow() {
    DWORD cSlotsNew = cSlots * 2;
    if (cSlotsNew <= cSlots || cSlotsNew > 0xFFFFFFFFul / sizeof(Slot)) return FALSE;
    HGLOBAL hNew = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cSlotsNew * sizeof(Slot));
    if (!hNew) return FALSE;
    Slot *lpNew = (Slot *)GlobalLock(hNew);
    if (!lpNew) {
        GlobalFree(hNew);
        return FALSE;
    }
    DWORD mask = cSlotsNew - 1;
    for (DWORD j = 0; j < cSlots; ++j) {
        if (!lpSlots[j].posNext) continue;
        DWORD i = lpSlots[j].hash & mask;
        while (lpNew[i].posNext) i = (i + 1) & mask;
        lpNew[i] = lpSlots[j];
    }
    GlobalUnlock(hSlots);
    GlobalFree(hSlots);
    hSlots = hNew;
    lpSlots = lpNew;
    cSlots = cSlotsNew;
    return TRUE;
}

BOOL cKeptLines::Add() {
    // At most half full, so that a miss ends after a few slots.
    if ((cLines + 1) * 2 > cSlots) {
        if (!Grow()) return FALSE;
        DWORD mask = cSlots - 1;
        iSlotLast = lpLast->hash & mask;
        while (lpSlots[iSlotLast].posNext) iSlotLast = (iSlotLast + 1) & mask;
    }
    Slot &s = lpSlots[iSlotLast];
    s.hash = lpLast->hash;
    s.posNext = lpLast->pos + 1;
    ++cLines;
    return TRUE;
}

uint64_t cKeptLines::SlotsPassed() const {
    uint64_t cPassed = 0;
    DWORD mask = cSlots - 1;
    for (DWORD i = 0; i < cSlots; ++i)
        if (lpSlots[i].posNext) cPassed += (i - lpSlots[i].hash) & mask;
    return cPassed;
}
