// CONVERT: Japanese text in JIS, EUC or Shift-JIS, in any mix from line to
// line, to Shift-JIS.
//
// One pass over the input. At most one byte is held back (the first half of
// a two-byte character). A line's code is decided from its first telling
// byte; a line that starts with a character that is valid both as EUC and as
// Shift-JIS (lead 0xE0-0xFF, trail 0xA1-0xFF) is decided by reading ahead at
// most 32 characters (LookAhead only looks: the bytes are then read in the
// code it chose). Every character leaves through pfnOut: PutJis writes a JIS
// (or EUC) pair as Shift-JIS, PutSjis turns a Shift-JIS pair into JIS and
// hands it to PutJis, so both roads share one piece of arithmetic.
//
// A decision is checked against its line, at no cost while the line reads
// well: at the first spot the decided code cannot read (a lead without its
// trail, a byte the code never uses, a single shift cut short), the line
// from where it was decided to its end is read again in the other code, if
// that code reads all of it. Otherwise the spot becomes one geta mark and
// the next byte is read as usual, so no space, digit or line end is lost to
// a broken pair. Lines with an escape (ESC, or a bare "$B") stay as decided.
//
// What the text already holds is never spoilt: a line end always comes out,
// whatever byte was held before it; a Shift-JIS line comes out as it went in
// (half-width katakana and the lead bytes 0xF0-0xFC too); EUC's single
// shifts take only their own bytes; the single-byte escapes ESC ( B, J and I
// select a set and are not written; and a bare "$B" only starts kanji when
// a "(J" closes it on the same line.
//
// Speed: the input is locked once for the whole call. The result is written
// over the input, behind the read position: every rule gives at most as many
// bytes as it reads, but for a geta mark in place of one lone byte. The
// block the input came in is the result, trimmed to it; bytes that come out
// as they went in are not written at all, so a page of Shift-JIS or ASCII
// text is never touched (a mapped file's page is then never copied). A
// second block, as large as any result of this input can be (two bytes for
// every input byte, plus a terminator), is made at the start but left
// untouched: where the output would overtake the input, what was written
// moves there and the conversion goes on in it (and for a text below 256 MB,
// already at its first byte that comes out changed: cbInPlaceFrom says
// why). Made first, it also means
// that a call that cannot have memory fails before it changed a byte, and
// gives the text back as it came. The common cases (plain bytes, pairs on a
// decided line, JIS pairs) are taken a run at a time with the same effect as
// the rules byte by byte; and where the processor has SSE2, lines of
// Shift-JIS, of EUC and of JIS with its escapes, and lines of plain bytes,
// are taken 64 bytes at a time (a line's decision by its first telling
// byte too), again with the same effect. GetInByte and PutOutByte keep
// their meaning; only their cost changes.
//
// Written over, the input no longer holds the bytes of the current line
// that the line check may read again. Since the line was decided, only
// bytes of the same length as the input's have been written for it (plain
// bytes, and pairs that come out unchanged or, on an EUC line, through the
// pair arithmetic, which can be undone); so the line's bytes are had back
// from the output when the check needs them. What would write otherwise (a
// single shift's katakana, a JIS X 0212 character) settles the check first,
// from the line ahead, and an escape settles it as failing.
#include <windows.h>
#include <vekfilt.h>

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define AHEAD_MAX 32  // look-ahead window, in characters

#define CH_LF 0x0A
#define CH_CR 0x0D
#define CH_ESC 0x1B
#define CH_SS2 0x8E  // EUC: a half-width katakana follows
#define CH_SS3 0x8F  // EUC: a JIS X 0212 pair follows

// A character that cannot be read, or a JIS X 0212 one that code page 932
// lacks, becomes the geta mark, here as its JIS pair.
#define GETA_J1 0x22
#define GETA_J2 0x2E

#define NO_POS 0xFFFFFFFFul

static inline BOOL IsLineEnd(int c) { return c == CH_CR || c == CH_LF; }
static inline BOOL IsKana(int c) { return c >= 0xA1 && c <= 0xDF; }

// An output routine takes (first, second): first 0 means the single byte
// `second`, first -1 means the end of the text, anything else a pair.
typedef int16_t (*OUTPROC)(int16_t first, int16_t second);

// ---- module state, rebuilt by every CONVERT ----
static BOOL fDecided;       // the current line's code is decided
static OUTPROC pfnBaseOut;  // PutJis
static OUTPROC pfnOut;      // PutJis (JIS, EUC, undecided) or PutSjis
static HGLOBAL hOut;        // the output block; 0 until writing starts
static DWORD cbOut;         // bytes written so far
static DWORD posIn;         // read position in the input
static BOOL fAtEnd;         // the input's NUL has been read

// The input, locked by CONVERT for the whole call.
static const BYTE _huge *hpIn;
static DWORD cbIn;  // the block's size, as GlobalSize reports it
// The text ends at its first NUL, or at the block's end. It is not searched
// for beforehand: every rule, run, wide step and look-ahead stops at a NUL
// as it comes to it, and reads ahead (never past the block) only bytes
// that decide nothing once a NUL lies before them.

// The output while it is written: locked, cbRoom bytes large; in place, the
// input's own bytes.
static BYTE _huge *hpOut;
static DWORD cbRoom;
static DWORD cbFirstRoom;  // the size hOut is made with
static BOOL fOutFailed;    // an output allocation failed: the call gives up
// Writing over the input: hOut (hpSpare) is then the spare block, untouched
// until the output would overtake the input.
static BOOL fInPlace;
static BYTE _huge *hpSpare;
static DWORD cbWrittenIn;  // after moving out: the input bytes written over
// Bytes behind posIn that are to be read again (a byte given back after a
// geta mark): the output must leave them.
static DWORD cbHold;

// LineAheadHas remembers its last answer for its last pattern: from where
// it searched up to where it stopped (the match, or the line's end), the
// answer stands, as posIn only grows. Without this, a long line full of
// "$B" and no "(J" would be searched to its end once per "$B".
static LPCSTR lpszSought;
static DWORD posSoughtFrom;  // where the remembered search started
static DWORD posSoughtTo;    // where it stopped: at the match, or the line's end
static BOOL fFound;

// Where the current line's code was decided, for reading the line again in
// the other code: the input position (NO_POS when the line cannot be read
// again: it was decided in kanji mode or under an escape-less shift), the
// output written up to there, and whether the line was checked already.
static DWORD posDecided;
static DWORD cbOutDecided;
static BOOL fLineChecked;
// Where the last look-ahead that found nothing telling stopped: a line whose
// look-ahead would start before that is read as EUC, as that window had it,
// without reading ahead again.
static DWORD posAheadUntold;

static void ResetIo(void) {
    posIn = 0;
    cbOut = 0;
    hOut = 0;
    fAtEnd = 0;
    hpIn = NULL;
    cbIn = 0;
    hpOut = NULL;
    cbRoom = 0;
    cbFirstRoom = 0;
    fOutFailed = 0;
    fInPlace = 0;
    hpSpare = NULL;
    cbWrittenIn = 0;
    cbHold = 0;
    lpszSought = NULL;
    posSoughtFrom = 0;
    posSoughtTo = 0;
    fFound = 0;
    posDecided = NO_POS;
    cbOutDecided = 0;
    fLineChecked = 0;
    posAheadUntold = 0;
}

// Locks the input for the call and measures it.
static void OpenInput(HGLOBAL hIn) {
    hpIn = (const BYTE _huge *)GlobalLock(hIn);
    cbIn = hpIn ? GlobalSize(hIn) : 0;
    // The spare block: room for the longest result this block can give (a
    // geta mark for every byte, and the NUL), so that once the output has
    // moved there it never needs to grow: a growth that failed then could
    // give back neither the text, written over, nor all of its conversion.
    // Its pages are not touched unless the output moves there. (Past 2 GB
    // no block holds that much; it then grows as far as a block can.)
    unsigned long long cbLongest = 2ull * cbIn + 1;
    cbFirstRoom = cbLongest < 0xFFFFFFFFull ? (DWORD)cbLongest : 0xFFFFFFFFul;
}

// Whether the text ends at pos (which it does not before).
static inline BOOL TextEndsAt(DWORD pos) { return pos >= cbIn || hpIn[pos] == 0; }

static void CloseInput(HGLOBAL hIn) {
    if (hpIn) GlobalUnlock(hIn);
    hpIn = NULL;
}

// The block stays locked from CONVERT's start; the handle only names it.
static inline int16_t GetInByte(HGLOBAL hIn) {
    (void)hIn;
    if (fAtEnd || posIn >= cbIn) return -1;
    BYTE b = hpIn[posIn++];
    if (b == 0) fAtEnd = 1;
    return b;
}

static inline int16_t PeekInByte(HGLOBAL hIn) {
    (void)hIn;
    if (posIn >= cbIn) return -1;
    return hpIn[posIn];
}

// Whether lpszPattern occurs from posIn on, before the line ends (at the
// next CR or LF) and before the first NUL. Patterns are constant texts
// without line ends: the remembered answer is keyed by the pointer.
static BOOL LineAheadHas(HGLOBAL hIn, LPCSTR lpszPattern) {
    (void)hIn;
    DWORD cbPattern = (DWORD)lstrlen(lpszPattern);
    if (cbPattern == 0) return 1;
    if (lpszPattern == lpszSought && posSoughtFrom <= posIn && posIn <= posSoughtTo) return fFound;
    lpszSought = lpszPattern;
    posSoughtFrom = posIn;
    fFound = 0;
    const BYTE first = (BYTE)lpszPattern[0];
    DWORD pos = posIn;
    for (; pos < cbIn; ++pos) {
        BYTE b = hpIn[pos];
        if (IsLineEnd(b) || b == 0) break;
        if (b == first && cbIn - pos >= cbPattern && memcmp(hpIn + pos, lpszPattern, cbPattern) == 0) {
            fFound = 1;
            break;
        }
    }
    posSoughtTo = pos;
    return fFound;
}

// Makes the output block, or doubles it when the first estimate was short.
// On failure the block written so far is kept as it was.
static BOOL GrowOutput(void) {
    if (fOutFailed) return 0;
    if (!hOut) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbFirstRoom ? cbFirstRoom : 1);
        BYTE _huge *hp = h ? (BYTE _huge *)GlobalLock(h) : NULL;
        if (!hp) {
            if (h) GlobalFree(h);
            fOutFailed = 1;
            return 0;
        }
        hOut = h;
        hpOut = hp;
        cbRoom = GlobalSize(h);
        return 1;
    }
    DWORD cbNew = cbRoom * 2;
    if (cbNew <= cbRoom) cbNew = cbRoom + 1;
    GlobalUnlock(hOut);
    HGLOBAL h = GlobalReAlloc(hOut, cbNew, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (h) {
        hOut = h;
        cbRoom = cbNew;
    } else {
        fOutFailed = 1;
    }
    hpOut = (BYTE _huge *)GlobalLock(hOut);
    if (!hpOut) {
        fOutFailed = 1;
        cbRoom = 0;
    }
    return !fOutFailed;
}

// Input bytes from here on are the text's own (or have been had back).
static inline DWORD WrittenIn(void) { return fInPlace ? cbOut : cbWrittenIn; }

// The output would overtake the input: what was written moves to the spare
// block, and the conversion goes on there.
static void MoveOut(void) {
    memcpy(hpSpare, hpOut, cbOut);
    cbWrittenIn = cbOut;
    hpOut = hpSpare;
    fInPlace = 0;
}

// Below this size a text's output leaves the input at the first byte that
// comes out changed: measured through vekpipe on EUC text (mapped files,
// two cores), writing over the input copies each 4 KB page of the file as
// it is first written, which cost 1.2-1.5x a fresh block of 2 MB pages at
// 30-250 MB, and 0.55x at 1 and 2 GB, where the fresh block's pages cost
// the more the larger it is. Text that comes out unchanged (Shift-JIS,
// ASCII) stays in place at every size. (The tests' copy of the module, and
// the fuzz tree's, write over the input at every size.)
#ifndef VEKNKF_IN_PLACE_FROM
#define VEKNKF_IN_PLACE_FROM (256ul << 20)
#endif
static DWORD cbInPlaceFrom = VEKNKF_IN_PLACE_FROM;

// Before the first byte that comes out changed: a text below that size
// moves out now.
static inline void BeforeChange(void) {
    if (!fInPlace || cbIn >= cbInPlaceFrom) return;
    MoveOut();
}

static inline int16_t PutOutByte(int16_t b) {
    if (fInPlace) {
        if (cbOut + cbHold >= posIn) {
            MoveOut();
        } else if (hpOut[cbOut] == (BYTE)b) {
            // A byte that comes out as it went in is not written: its page
            // stays the input's.
            ++cbOut;
            return b;
        } else {
            BeforeChange();
            if (fInPlace) {
                hpOut[cbOut++] = (BYTE)b;
                return b;
            }
        }
    }
    if (cbOut >= cbRoom && !GrowOutput()) return -1;
    hpOut[cbOut++] = (BYTE)b;
    return b;
}

// The pair arithmetic, shared by the output routines and the run loop.
// EUC pairs are JIS pairs with the top bits set: masking serves both.
static inline BYTE SjisLead(int first) {
    int j1 = first & 0x7F;
    return (BYTE)(((j1 - 1) >> 1) + (j1 <= 0x5E ? 0x71 : 0xB1));
}

static inline BYTE SjisTrail(int first, int second) {
    int j1 = first & 0x7F;
    int j2 = second & 0x7F;
    return (BYTE)(j2 + ((j1 & 1) == 0 ? 0x7E : (j2 < 0x60 ? 0x1F : 0x20)));
}

// Shift-JIS to JIS. Not an inverse for every pair: a lead of 0xF0 and up
// comes out as something else, so PutSjis copies those pairs as they are.
static inline void SjisToJis(int first, int second, int *pj1, int *pj2) {
    int s1 = first & 0xFF;
    int s2 = second & 0xFF;
    int j1 = 2 * s1 - (s1 <= 0x9F ? 0xE1 : 0x161);
    int j2;
    if (s2 < 0x9F) {
        j2 = s2 - (s2 > 0x7F ? 0x20 : 0x1F);
    } else {
        j2 = s2 - 0x7E;
        j1 = j1 + 1;
    }
    *pj1 = (int16_t)j1;
    *pj2 = (int16_t)j2;
}

// Leads of code page 932 that JIS cannot carry: the user-defined area
// (0xF0-0xF9) and the IBM extensions (0xFA-0xFC).
static inline BOOL IsSjisOnlyLead(int first) { return (first & 0xFF) >= 0xF0 && (first & 0xFF) <= 0xFC; }

// A single byte goes out as seven bits. One with its top bit set that would
// come out as NUL, CR or LF (0x80 or 0x8D after an ESC, say) is left out: a
// NUL inside the text would end it there for every reader, and a line end
// made from nothing would split a line in two.
static inline BOOL SingleIsBad(int second) {
    int b = second & 0xFF;
    return b >= 0x80 && ((b & 0x7F) == 0 || IsLineEnd(b & 0x7F));
}

static int16_t PutJis(int16_t first, int16_t second) {
    if (first == -1) return 0;
    if (first == 0) return SingleIsBad(second) ? 0 : PutOutByte(second & 0x7F);
    PutOutByte(SjisLead(first));
    return PutOutByte(SjisTrail(first, second));
}

static int16_t PutSjis(int16_t first, int16_t second) {
    if (first == -1 || first == 0) return pfnBaseOut(first, second);
    if (IsSjisOnlyLead(first)) {
        PutOutByte(first & 0xFF);
        return PutOutByte(second & 0xFF);
    }
    int j1, j2;
    SjisToJis(first, second, &j1, &j2);
    return pfnBaseOut((int16_t)j1, (int16_t)j2);
}

// A half-width katakana, 0xA1-0xDF, written as it is: Shift-JIS holds it as
// that one byte.
static int16_t PutKana(int16_t b) { return PutOutByte(b & 0xFF); }

// The JIS X 0212 characters that code page 932 holds.
struct X0212Char {
    WORD wEuc;   // the pair after SS3
    WORD wSjis;  // its code page 932 pair
};
static const X0212Char aX0212[] = {
#include "x0212_cp932.inc"
};

// The code page 932 pair of the JIS X 0212 character (j1, j2) (EUC bytes),
// or 0 when there is none.
static WORD X0212ToSjis(int j1, int j2) {
    WORD w = (WORD)((j1 << 8) | j2);
    size_t lo = 0, hi = sizeof aX0212 / sizeof aX0212[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (aX0212[mid].wEuc < w)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < sizeof aX0212 / sizeof aX0212[0] && aX0212[lo].wEuc == w ? aX0212[lo].wSjis : 0;
}

static void PutGeta(void) { pfnBaseOut(GETA_J1, GETA_J2); }

static inline BOOL IsEucByte(int c) { return c >= 0xA1 && c <= 0xFE; }
static inline BOOL IsSjisLeadByte(int c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
static inline BOOL IsSjisTrailByte(int c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// How [from, to) reads in a code: as whole characters; as whole characters
// but for a last one cut short by `to` (a line cut at a fixed width); or not.
enum Reading { READS_WHOLE, READS_CUT, READS_BAD };

static Reading ReadsAsEuc(DWORD from, DWORD to) {
    const BYTE _huge *p = hpIn + from, *const pEnd = hpIn + to;
    while (p < pEnd) {
        BYTE c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int cb = c == CH_SS3 ? 3 : 2;
        if (c != CH_SS2 && c != CH_SS3 && !IsEucByte(c)) return READS_BAD;
        for (int i = 1; i < cb; ++i) {
            if (p + i >= pEnd) return READS_CUT;
            if (c == CH_SS2 ? !IsKana(p[i]) : !IsEucByte(p[i])) return READS_BAD;
        }
        p += cb;
    }
    return READS_WHOLE;
}

static Reading ReadsAsSjis(DWORD from, DWORD to) {
    const BYTE _huge *p = hpIn + from, *const pEnd = hpIn + to;
    while (p < pEnd) {
        BYTE c = *p;
        if (c < 0x80 || IsKana(c)) {
            ++p;
            continue;
        }
        if (!IsSjisLeadByte(c)) return READS_BAD;
        if (p + 1 >= pEnd) return READS_CUT;
        if (!IsSjisTrailByte(p[1])) return READS_BAD;
        p += 2;
    }
    return READS_WHOLE;
}

// The line that holds `from` ends at the next CR or LF, or the text's end.
// Whether it holds an escape: ESC, or a bare "$B".
static DWORD LineEndFrom(DWORD from, BOOL *pfEscape) {
    *pfEscape = 0;
    DWORD pos = from;
    for (; pos < cbIn; ++pos) {
        BYTE b = hpIn[pos];
        if (IsLineEnd(b) || b == 0) break;
        if (b == CH_ESC || (b == '$' && pos + 1 < cbIn && hpIn[pos + 1] == 'B')) *pfEscape = 1;
    }
    return pos;
}

// A line whose first telling byte, at `from`, is 0x8F: Shift-JIS by the
// rule, but also EUC's SS3. Whether EUC reads the line whole from there,
// with no escape on it.
static BOOL SingleShiftsEuc(DWORD from) {
    BOOL fEscape;
    DWORD end = LineEndFrom(from, &fEscape);
    return !fEscape && ReadsAsEuc(from, end) == READS_WHOLE;
}

// The line's code is decided at input position `pos`, where output position
// cbOutAt was reached, in a plain state (no kanji mode, shift or set).
static void NoteDecision(DWORD pos, DWORD cbOutAt, BOOL fPlain) {
    posDecided = fPlain ? pos : NO_POS;
    cbOutDecided = cbOutAt;
    fLineChecked = 0;
}

// The output written since the line was decided gave the input back from
// posDecided its own bytes, which the output may have written over: byte for
// byte, as plain bytes and pairs that come out unchanged, or on an EUC line
// as pairs through the pair arithmetic. Puts those input bytes back (the
// output is spoilt meanwhile); whether any had been written over.
static BOOL RestoreLine(void) {
    if (WrittenIn() <= posDecided) return 0;
    BYTE _huge *p = hpOut + cbOutDecided;
    DWORD cb = cbOut - cbOutDecided;
    if (pfnOut != PutSjis) {
        for (DWORD i = 0; i < cb;) {
            if (p[i] < 0x80 || i + 1 >= cb) {
                ++i;
                continue;
            }
            int j1, j2;
            SjisToJis(p[i], p[i + 1], &j1, &j2);
            p[i] = (BYTE)(j1 | 0x80);
            p[i + 1] = (BYTE)(j2 | 0x80);
            i += 2;
        }
    }
    memmove((BYTE _huge *)hpIn + posDecided, p, cb);
    return 1;
}

// After RestoreLine, when the line stays in its code: the output written
// since the decision, made again from the input (behind it, in place).
static void RedoLine(void) {
    const BYTE _huge *in = hpIn + posDecided;
    BYTE _huge *out = hpOut + cbOutDecided;
    DWORD cb = cbOut - cbOutDecided;
    if (pfnOut == PutSjis) {
        memmove(out, in, cb);
        return;
    }
    for (DWORD i = 0; i < cb;) {
        BYTE c = in[i];
        if (c < 0x80 || i + 1 >= cb) {
            out[i++] = c;
            continue;
        }
        BYTE t = in[i + 1];
        out[i] = SjisLead(c);
        out[i + 1] = SjisTrail(c, t);
        i += 2;
    }
}

// The decided code cannot read the line at posIn (other than a last
// character cut short by the line's end, which says nothing of the code).
// Once a line: if the other code reads the line whole from where it was
// decided to its end, the line is read again from there in that code (what
// was written since is taken back) and 1 is returned; else 0, and the line
// stays in its code.
static BOOL ReadLineAgain(void) {
    if (!fDecided || fLineChecked || posDecided == NO_POS) return 0;
    fLineChecked = 1;
    BOOL fRestored = RestoreLine();
    BOOL fEscape;
    DWORD end = LineEndFrom(posDecided, &fEscape);
    BOOL fSjis = pfnOut == PutSjis;
    if (fEscape || (fSjis ? ReadsAsEuc(posDecided, end) : ReadsAsSjis(posDecided, end)) != READS_WHOLE) {
        if (fRestored) RedoLine();
        return 0;
    }
    posIn = posDecided;
    fAtEnd = 0;
    cbOut = cbOutDecided;
    pfnOut = fSjis ? pfnBaseOut : PutSjis;
    return 1;
}

// Before a single shift on an EUC line is written over the input (its
// output is shorter than its bytes, which RestoreLine could not undo): the
// line check is settled now, from the byte at posFrom on. If the code
// cannot read the rest of the line, the check will come, and it is made
// now, with the same result; else no check can come. Whether the line is
// read again (from posDecided, as ReadLineAgain does).
static BOOL SettleLineCheck(DWORD posFrom) {
    if (!fDecided || fLineChecked || posDecided == NO_POS) return 0;
    // An input never written over from the decision on (nor to be) keeps
    // the line for the check as it comes.
    if (!fInPlace && cbWrittenIn <= posDecided) return 0;
    BOOL fEscape;
    DWORD end = LineEndFrom(posFrom, &fEscape);
    Reading r = pfnOut == PutSjis ? ReadsAsSjis(posFrom, end) : ReadsAsEuc(posFrom, end);
    if (fEscape || r != READS_BAD) {
        fLineChecked = 1;
        return 0;
    }
    return ReadLineAgain();
}

// Bytes that end LookAhead's quick step: as a lead, 0x80-0xDF (it tells)
// and the NUL;
// as the trail of a lead from 0xE0 on, 0x80-0xA0 (it tells) and below 0x40
// but for a line end (it trails neither code).
static BYTE abAheadLead[256];
static BYTE abAheadTrail[256];

// Eight bytes at a time: given which of them have the top bit set and
// whether the first is the trail of a lead before them, where the
// characters start that take a trail (a byte from 0x80 on is taken as such
// a lead), how many characters start, and whether the last lead's trail is
// the next word's first byte.
struct AheadWord {
    BYTE bLeads;
    BYTE cStarts;
    BYTE fCarry;
};
static AheadWord aAheadWord[2][256];

// The top bits of eight bytes, as eight bits (byte i to bit i).
static inline unsigned TopBits(uint64_t m) {
    return (unsigned)((((m >> 7) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// The line opens with (first, second), a pair that EUC and Shift-JIS both
// allow, and posIn is just after it. Reads on, without taking anything,
// until a byte tells which code it is, 32 characters are seen or the text
// ends, and gives 1 for Shift-JIS, 0 for EUC (also when undecided). Line
// ends are read past like other bytes, and an undecided window decides the
// lines it reaches into as well.
static BOOL LookAhead(HGLOBAL hIn) {
    (void)hIn;
    if (posIn - 2 < posAheadUntold) return 0;
    int cSeen = 1;
    // The window also ends at the text's NUL, which each step below stops
    // at as it comes.
    const BYTE _huge *p = hpIn + posIn, *const pEnd = hpIn + cbIn;
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Whole words first: a word none of whose characters tells or ends the
    // window is passed by its count. At the first that may, the quick step
    // below takes over from its first character.
    {
        const uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
        unsigned fCarry = 0;
        while (pEnd - p >= 9) {
            uint64_t w;
            memcpy(&w, p, 8);
            if ((w - ones) & ~w & highs) break;  // a NUL
            unsigned mHigh = TopBits(w);
            const AheadWord &aw = aAheadWord[fCarry][mHigh];
            if (cSeen + aw.cStarts >= AHEAD_MAX) break;
            // Leads 0x80-0xDF tell; trails 0x80-0xA0 tell, and trails below
            // 0x40 but for a line end are read by the step below.
            uint64_t mTop3 = w & (w << 1) & (w << 2) & highs;                           // 0xE0-0xFF
            uint64_t mTellLead = (w & highs) & ~mTop3;                                  // 0x80-0xDF
            uint64_t mTellTrail = (w & highs) & ~((w & lows) + 0x5F5F5F5F5F5F5F5Full);  // 0x80-0xA0
            uint64_t xCr = w ^ 0x0D0D0D0D0D0D0D0Dull, xLf = w ^ 0x0A0A0A0A0A0A0A0Aull;
            uint64_t mCr = ~(((xCr & lows) + lows) | xCr) & highs;  // exactly the CRs
            uint64_t mLf = ~(((xLf & lows) + lows) | xLf) & highs;
            uint64_t mLow = ~w & ~(w << 1) & highs & ~mCr & ~mLf;  // below 0x40, no line end
            unsigned leads = aw.bLeads;
            unsigned trails = (leads << 1) & 0xFF;
            if ((TopBits(mTellLead) & leads) | (TopBits(mTellTrail | mLow) & trails)) break;
            if (aw.fCarry && abAheadTrail[p[8]]) break;
            cSeen += aw.cStarts;
            fCarry = aw.fCarry;
            p += 8;
        }
        p += fCarry;
    }
    // The quick step: a character that tells nothing is a byte below 0x80 or
    // a lead from 0xE0 on with a trail that counts; its length is reckoned,
    // not branched on, as the two kinds come in no order the branch
    // predictor could learn. Anything else is for the loop below, which
    // reads from where the quick step stopped.
    while (pEnd - p >= 2 && cSeen < AHEAD_MAX) {
        unsigned c = p[0];
        unsigned fHigh = c >> 7;
        if (abAheadLead[c] | (abAheadTrail[p[1]] & fHigh)) break;
        p += 1 + fHigh;
        ++cSeen;
    }
    if (cSeen >= AHEAD_MAX) {
        posAheadUntold = (DWORD)(p - hpIn);
        return 0;
    }
    while (p < pEnd) {
        if (pEnd - p >= 8 && cSeen + 8 < AHEAD_MAX) {
            // Eight ASCII bytes are eight characters that tell nothing.
            uint64_t w;
            memcpy(&w, p, 8);
            if (((w | ((w - ones) & ~w)) & highs) == 0) {
                p += 8;
                cSeen += 8;
                continue;
            }
        }
        if (*p == 0) break;
        BYTE c = *p++;
        if (c >= 0x80) {
            if (c < 0xE0) return c <= 0x9F;  // a lead that tells
            if (p >= pEnd || *p == 0) break;
            BYTE t = *p++;
            // A byte below 0x40 trails neither code: only a line end counts.
            if (t < 0x40 && !IsLineEnd(t)) continue;
            if (t > 0x7F && t <= 0xA0) return 1;  // a trail that tells
        }
        if (++cSeen >= AHEAD_MAX) break;
    }
    posAheadUntold = (DWORD)(p - hpIn);
    return 0;
}

// ---- wide steps: 64 bytes at a time (SSE2) ----
//
// Each gives exactly what the byte-by-byte runs below give, and stops where
// they would need a rule of the loop; the runs then go on from there. With
// VEKNKF_WIDE 0 (the tests' plain copy) only the byte-by-byte runs remain.
#ifndef VEKNKF_WIDE
#define VEKNKF_WIDE 1
#endif
#if VEKNKF_WIDE && defined(__SSE2__)
#define WIDE 1
#else
#define WIDE 0
#endif

#if WIDE
// Byte i of the result is 0xFF where bit i of m is set, for eight bits.
static uint64_t aExpand8[256];

static void MakeWideTables(void) {
    for (int m = 0; m < 256; ++m) {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i)
            if (m & (1 << i)) w |= 0xFFull << (8 * i);
        aExpand8[m] = w;
    }
}

static inline __m128i Splat(int b) { return _mm_set1_epi8((char)b); }

// 0xFF in the bytes of v that lie in lo-hi.
static inline __m128i InRange(__m128i v, int lo, int hi) {
    __m128i t = _mm_sub_epi8(v, Splat(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, Splat(hi - lo)), t);
}

static inline unsigned Bits(__m128i m) { return (unsigned)_mm_movemask_epi8(m); }

static inline __m128i ExpandBits16(unsigned m) {
    return _mm_set_epi64x((long long)aExpand8[(m >> 8) & 0xFF], (long long)aExpand8[m & 0xFF]);
}

static inline uint64_t LowBits(unsigned n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// In a stretch whose characters start at bit 0, where the bytes of the mask
// l may lead a pair: a pair's lead starts every run of such bytes, and every
// second byte of the run after it (its trail may itself look like a lead).
static inline uint64_t LeadsOfRuns(uint64_t l) {
    const uint64_t even = 0x5555555555555555ull;
    uint64_t starts = l & ~(l << 1);
    // Adding a run's start bit clears the run: the runs that start on an
    // even bit.
    uint64_t evenRuns = l & ~(l + (starts & even));
    return (evenRuns & even) | (l & ~evenRuns & ~even);
}

// The pair arithmetic on sixteen bytes: the lanes in mLead are leads, those
// in mTrail trails (prev: the byte before each lane); the other lanes stay
// as they are.
static inline __m128i PairsToSjis(__m128i v, __m128i prev, __m128i mLead, __m128i mTrail) {
    __m128i j = _mm_and_si128(v, Splat(0x7F));
    __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_sub_epi8(j, Splat(1)), 1), Splat(0x7F));
    __m128i lead = _mm_add_epi8(_mm_add_epi8(half, Splat(0x71)),
                                _mm_and_si128(_mm_cmpgt_epi8(j, Splat(0x5E)), Splat(0x40)));
    __m128i fEven = _mm_cmpeq_epi8(_mm_and_si128(prev, Splat(1)), _mm_setzero_si128());
    __m128i low = _mm_sub_epi8(Splat(0x1F), _mm_cmpgt_epi8(j, Splat(0x5F)));
    __m128i add = _mm_or_si128(_mm_and_si128(fEven, Splat(0x7E)), _mm_andnot_si128(fEven, low));
    __m128i trail = _mm_add_epi8(j, add);
    __m128i out = _mm_andnot_si128(_mm_or_si128(mLead, mTrail), v);
    return _mm_or_si128(out, _mm_or_si128(_mm_and_si128(mLead, lead), _mm_and_si128(mTrail, trail)));
}

// Single bytes that the runs pass on unchanged: abPlain, sixteen at a time.
static inline __m128i PlainMask(__m128i v) {
    __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, Splat(CH_ESC)), _mm_cmpeq_epi8(v, Splat(CH_CR))),
        _mm_or_si128(_mm_cmpeq_epi8(v, Splat(CH_LF)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, Splat('$')), _mm_cmpeq_epi8(v, Splat('(')))));
    return _mm_andnot_si128(bad, _mm_cmpgt_epi8(v, _mm_setzero_si128()));
}

// Of a block of lines whose characters start at bit 0 (mEnd: the line
// ends; mHigh: the bytes from 0x80 on), fDec telling whether the line at
// its start is decided: each line's first byte from 0x80 on, which decides
// it (where a line starts, the carry runs over the bytes below 0x80 to it).
static inline uint64_t FirstHighs(uint64_t mEnd, uint64_t mHigh, BOOL fDec) {
    uint64_t starts = (mEnd << 1) | (fDec ? 0 : 1);
    return ((~mHigh + (starts & ~mHigh)) & mHigh) | (starts & mHigh);
}

// How much of a block a span takes: up to the first bad bit, less the lead
// of a pair that bit cuts; and a lead in the last byte waits for the next
// block.
static inline unsigned SpanTake(uint64_t bad, uint64_t leads) {
    uint64_t trails = leads << 1;
    unsigned cb = 64 - (unsigned)(leads >> 63);
    if (bad & LowBits(cb)) {
        unsigned b = (unsigned)__builtin_ctzll(bad);
        cb = b - (unsigned)((trails >> b) & 1);
    }
    return cb;
}

// After a span took cb bytes of the block at p: whether the line it ends on
// is decided (the last line end's line, if it saw one, is decided when it
// has a byte from 0x80 on), and where, if on that line.
static inline void SpanEnd(const BYTE *p, unsigned cb, uint64_t mEnd, uint64_t mHigh, BOOL *pfDec,
                           const BYTE **ppDecided) {
    uint64_t mIn = LowBits(cb);
    uint64_t ends = mEnd & mIn;
    int from = ends ? 64 - __builtin_clzll(ends) : *pfDec ? -1 : 0;
    if (from >= 0) {
        uint64_t h = mHigh & mIn & ~LowBits((unsigned)from);
        *pfDec = h != 0;
        *ppDecided = h ? p + __builtin_ctzll(h) : NULL;
    }
}

// Lines of Shift-JIS and of plain bytes, 64 bytes at a time, from a
// character's start with no kanji mode and no escape-less shift: on a line
// decided as Shift-JIS (*pfDec) or on one not yet decided. Within a line,
// plain bytes, half-width katakana and pairs that come out unchanged; at a
// line end the next line is decided here when its first byte from 0x80 on
// is a lead that makes it Shift-JIS by itself (0x81-0x9F but SS3, or 0xE0
// and up with a trail that tells); what else it meets is for the runs. The
// bytes come out as they are (in place and level with the input, nothing
// is written). Gives the new read position; *pq, *pfDec follow it, and
// *ppDecided is where the last line it decided was decided (NULL: none).
__attribute__((noinline)) static const BYTE *SjisSpan(const BYTE *p, const BYTE *pEnd, BYTE **pq, BOOL *pfDec,
                                                      const BYTE **ppDecided) {
    BYTE *q = *pq;
    BOOL fDec = *pfDec;
    *ppDecided = NULL;
    while (pEnd - p >= 64) {
        __m128i av[4];
        uint64_t mHigh = 0, mLead = 0, mTrail = 0, mSingle = 0, mEnd = 0, mTells = 0, mE0 = 0, mTrailTells = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
            av[k] = v;
            __m128i m81 = InRange(v, 0x81, 0x9F);
            __m128i mE = InRange(v, 0xE0, 0xFC);
            __m128i mLe = _mm_or_si128(_mm_cmpeq_epi8(v, Splat(CH_CR)), _mm_cmpeq_epi8(v, Splat(CH_LF)));
            __m128i mT = _mm_andnot_si128(_mm_cmpeq_epi8(v, Splat(0x7F)), InRange(v, 0x40, 0xFC));
            __m128i mS = _mm_or_si128(_mm_or_si128(PlainMask(v), InRange(v, 0xA1, 0xDF)), mLe);
            __m128i mD = _mm_andnot_si128(_mm_cmpeq_epi8(v, Splat(CH_SS3)), m81);
            unsigned sh = 16 * k;
            mHigh |= (uint64_t)Bits(v) << sh;
            mLead |= (uint64_t)Bits(_mm_or_si128(m81, mE)) << sh;
            mTrail |= (uint64_t)Bits(mT) << sh;
            mSingle |= (uint64_t)Bits(mS) << sh;
            mEnd |= (uint64_t)Bits(mLe) << sh;
            mTells |= (uint64_t)Bits(mD) << sh;
            mE0 |= (uint64_t)Bits(mE) << sh;
            mTrailTells |= (uint64_t)Bits(InRange(v, 0x40, 0xA0)) << sh;
        }
        uint64_t leads = LeadsOfRuns(mLead);
        uint64_t trails = leads << 1;
        uint64_t singles = ~(leads | trails);
        uint64_t tells = mTells | (mE0 & (mTrailTells >> 1));
        uint64_t bad = (trails & ~mTrail) | (singles & ~mSingle) | (FirstHighs(mEnd, mHigh, fDec) & ~tells);
        unsigned cb = SpanTake(bad, leads);
        if (cb == 0) break;
        SpanEnd(p, cb, mEnd, mHigh, &fDec, ppDecided);
        if (q != p) {
            if (cb == 64) {
                for (int k = 0; k < 4; ++k) _mm_storeu_si128((__m128i *)(q + 16 * k), av[k]);
            } else {
                memmove(q, p, cb);
            }
        }
        p += cb;
        q += cb;
        if (cb < 64) break;
    }
    *pq = q;
    *pfDec = fDec;
    return p;
}

// Pairs and plain bytes on lines of EUC, 64 bytes at a time, from a
// character's start with no kanji mode and no escape-less shift, on a line
// decided as EUC (*pfDec) or on one not yet decided: up to the first byte
// that is neither (a single shift, what cannot be read, '$' and '(' too) or
// a lead whose trail is not one. At a line end the next line is decided
// here when its first byte from 0x80 on is 0xA1-0xDF (EUC by itself), or a
// lead from 0xE0 on with a trail from 0xA1 on before pUntold (EUC by the
// window of an earlier look-ahead), if fCross; without it, the span ends
// after the line end. Gives the new read position; *pq, *pfDec and
// *ppDecided as for SjisSpan.
__attribute__((noinline)) static const BYTE *EucSpan(const BYTE *p, const BYTE *pEnd, BYTE **pq, BOOL *pfDec,
                                                     const BYTE **ppDecided, BOOL fCross, const BYTE *pUntold) {
    BYTE *q = *pq;
    BOOL fDec = *pfDec;
    *ppDecided = NULL;
    while (pEnd - p >= 64) {
        __m128i av[4];
        uint64_t mHigh = 0, mEuc = 0, mBad = 0, mEnd = 0, mTells = 0, mE0 = 0, mA1 = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
            av[k] = v;
            __m128i mE = InRange(v, 0xA1, 0xFE);
            __m128i mLe = _mm_or_si128(_mm_cmpeq_epi8(v, Splat(CH_CR)), _mm_cmpeq_epi8(v, Splat(CH_LF)));
            // Bytes that are never plain, nor part of a pair.
            __m128i mX = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, Splat(CH_ESC))),
                _mm_or_si128(_mm_cmpeq_epi8(v, Splat('$')), _mm_cmpeq_epi8(v, Splat('('))));
            unsigned sh = 16 * k;
            unsigned hi = Bits(v), e = Bits(mE);
            mHigh |= (uint64_t)hi << sh;
            mEuc |= (uint64_t)e << sh;
            mBad |= (uint64_t)(Bits(mX) | (hi & ~e)) << sh;
            mEnd |= (uint64_t)Bits(mLe) << sh;
            mTells |= (uint64_t)Bits(InRange(v, 0xA1, 0xDF)) << sh;
            mE0 |= (uint64_t)Bits(_mm_cmpeq_epi8(_mm_max_epu8(v, Splat(0xE0)), v)) << sh;
            mA1 |= (uint64_t)Bits(_mm_cmpeq_epi8(_mm_max_epu8(v, Splat(0xA1)), v)) << sh;
        }
        if (pUntold > p) mTells |= mE0 & (mA1 >> 1) & LowBits(pUntold - p < 64 ? (unsigned)(pUntold - p) : 64);
        uint64_t leads = LeadsOfRuns(mEuc);
        uint64_t trails = leads << 1;
        uint64_t bad = mBad | (trails & ~mEuc) | (FirstHighs(mEnd, mHigh, fDec) & ~mTells);
        if (!fCross) bad |= (mEnd << 1) & ~mEnd;
        unsigned cb = SpanTake(bad, leads);
        if (cb == 0) break;
        SpanEnd(p, cb, mEnd, mHigh, &fDec, ppDecided);
        uint64_t mIn = LowBits(cb);
        leads &= mIn;
        trails &= mIn;
        __m128i aout[4];
        for (int k = 0; k < 4; ++k) {
            __m128i prev = _mm_slli_si128(av[k], 1);
            if (k) prev = _mm_or_si128(prev, _mm_srli_si128(av[k - 1], 15));
            aout[k] = PairsToSjis(av[k], prev, ExpandBits16((unsigned)(leads >> (16 * k))),
                                  ExpandBits16((unsigned)(trails >> (16 * k))));
        }
        // Behind the input in its own block, the bytes past cb must not be
        // stored: they would fall on input not yet read.
        if (cb == 64 || q == p || hpOut != hpIn) {
            for (int k = 0; k < 4; ++k) _mm_storeu_si128((__m128i *)(q + 16 * k), aout[k]);
        } else {
            BYTE ab[64];
            for (int k = 0; k < 4; ++k) _mm_storeu_si128((__m128i *)(ab + 16 * k), aout[k]);
            memcpy(q, ab, cb);
        }
        p += cb;
        q += cb;
        if (cb < 64) break;
    }
    *pq = q;
    *pfDec = fDec;
    return p;
}

// JIS lines not yet decided (as seven-bit JIS lines stay), 64 bytes at a
// time, from a character's start with no escape-less shift: pairs in kanji
// mode, plain bytes and line ends out of it, and the escapes that switch
// kanji on and off (ESC $ and its final byte; ESC ( B and J out of kanji
// mode, ESC ( and any final byte but I in it), which are not written. Stops
// at anything else. At least 80 bytes must be left from p. Gives the new
// read position; *pq and *pfKanji follow it.
__attribute__((noinline)) static const BYTE *JisSpan(const BYTE *p, const BYTE *pEnd, BYTE **pq, BOOL *pfKanji) {
    BYTE *q = *pq;
    BOOL fKanji = *pfKanji;
    const uint64_t even = 0x5555555555555555ull;
    while (pEnd - p >= 80) {
        __m128i av[4];
        uint64_t mPair = 0, mPlain = 0, mEsc = 0, mParenJ = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
            av[k] = v;
            __m128i mLe = _mm_or_si128(_mm_cmpeq_epi8(v, Splat(CH_CR)), _mm_cmpeq_epi8(v, Splat(CH_LF)));
            unsigned sh = 16 * k;
            mPair |= (uint64_t)Bits(InRange(v, 0x21, 0x7E)) << sh;
            mPlain |= (uint64_t)Bits(_mm_or_si128(PlainMask(v), mLe)) << sh;
            mEsc |= (uint64_t)Bits(_mm_cmpeq_epi8(v, Splat(CH_ESC))) << sh;
            __m128i vNext = _mm_loadu_si128((const __m128i *)(p + 16 * k + 1));
            mParenJ |= (uint64_t)Bits(_mm_and_si128(_mm_cmpeq_epi8(v, Splat('(')), _mm_cmpeq_epi8(vNext, Splat('J'))))
                       << sh;
        }
        // Where escapes come every few bytes, the runs take them faster.
        if (__builtin_popcountll(mEsc) > 12) break;
        // Segment by segment, between the escapes.
        uint64_t leads = 0, dropped = 0;
        unsigned pos = 0, cb = 0;
        // The segments that are kept: where each starts, its length, and
        // whether it is pairs.
        BYTE abSegFrom[32], abSegLen[32], afSegKanji[32];
        int cSeg = 0;
        auto keep = [&](unsigned end, BOOL fPairs) {
            if (end <= pos) return;
            abSegFrom[cSeg] = (BYTE)pos;
            abSegLen[cSeg] = (BYTE)(end - pos);
            afSegKanji[cSeg++] = (BYTE)fPairs;
        };
        for (;;) {
            uint64_t rest = mEsc & ~LowBits(pos);
            unsigned e = rest ? (unsigned)__builtin_ctzll(rest) : 64;
            uint64_t seg = LowBits(e) & ~LowBits(pos);
            if (fKanji) {
                uint64_t mLeads = seg & (pos & 1 ? ~even : even);
                uint64_t bad = (seg & ~mPair) | (mParenJ & mLeads);
                unsigned end = e;
                if (bad) end = (unsigned)__builtin_ctzll(bad);
                // Whole pairs only.
                end -= (end - pos) & 1;
                leads |= mLeads & LowBits(end);
                keep(end, 1);
                if (end < e || e == 64) {
                    cb = end;
                    break;
                }
            } else {
                uint64_t bad = seg & ~mPlain;
                unsigned end = bad ? (unsigned)__builtin_ctzll(bad) : e;
                keep(end, 0);
                if (bad || e == 64) {
                    cb = end;
                    break;
                }
            }
            // The escape at e (its bytes are in reach: 80 are left).
            BYTE c1 = p[e + 1], c2 = p[e + 2];
            if (IsLineEnd(c2) || c2 == 0) {
                cb = e;
                break;
            }
            if (fKanji) {
                if (c1 != '(' || c2 == 'I') {
                    cb = e;
                    break;
                }
                fKanji = 0;
            } else if (c1 == '$') {
                fKanji = 1;
            } else if (c1 != '(' || (c2 != 'B' && c2 != 'J')) {
                cb = e;
                break;
            }
            dropped |= 7ull << e;
            pos = e + 3;
            if (pos >= 64) {
                cb = pos;
                break;
            }
        }
        if (cb == 0) break;
        unsigned cbOutHere = 0;
        if (hpOut != hpIn) {
            // In a block of its own, with room for the rest of the input:
            // segment by segment from the input, sixteen bytes at a time
            // (what a store writes past a segment, the next one writes
            // over, or it lies past the output).
            const __m128i mLead = _mm_set1_epi16(0x00FF), mTrail = _mm_set1_epi16((short)0xFF00);
            for (int i = 0; i < cSeg; ++i) {
                const BYTE *from = p + abSegFrom[i];
                BYTE *to = q + cbOutHere;
                unsigned n = abSegLen[i];
                if (afSegKanji[i]) {
                    for (unsigned k = 0; k < n; k += 16) {
                        __m128i v = _mm_loadu_si128((const __m128i *)(from + k));
                        _mm_storeu_si128((__m128i *)(to + k), PairsToSjis(v, _mm_slli_si128(v, 1), mLead, mTrail));
                    }
                } else {
                    for (unsigned k = 0; k < n; k += 16)
                        _mm_storeu_si128((__m128i *)(to + k), _mm_loadu_si128((const __m128i *)(from + k)));
                }
                cbOutHere += n;
            }
        } else {
            // Over the input: converted whole, what is kept packed, and
            // only that written (past it lies input not yet read).
            BYTE ab[64 + 16], ob[64 + 16];
            uint64_t trails = leads << 1;
            for (int k = 0; k < 4; ++k) {
                __m128i prev = _mm_slli_si128(av[k], 1);
                if (k) prev = _mm_or_si128(prev, _mm_srli_si128(av[k - 1], 15));
                __m128i out = PairsToSjis(av[k], prev, ExpandBits16((unsigned)(leads >> (16 * k))),
                                          ExpandBits16((unsigned)(trails >> (16 * k))));
                _mm_storeu_si128((__m128i *)(ab + 16 * k), out);
            }
            uint64_t kept = ~dropped & LowBits(cb < 64 ? cb : 64);
            while (kept) {
                unsigned s = (unsigned)__builtin_ctzll(kept);
                uint64_t from = kept >> s;
                unsigned n = (~from == 0) ? 64 - s : (unsigned)__builtin_ctzll(~from);
                memcpy(ob + cbOutHere, ab + s, n);
                cbOutHere += n;
                kept &= ~(LowBits(s + n));
            }
            memcpy(q, ob, cbOutHere);
        }
        p += cb;
        q += cbOutHere;
        if (cb < 64) break;
    }
    *pq = q;
    *pfKanji = fKanji;
    return p;
}

#endif

// ---- runs: the common cases, many bytes at a time ----

// The line state that CONVERT's loop keeps beside the module state.
struct LineModes {
    BOOL fKanji;    // two-byte JIS mode
    BOOL fEscLess;  // entered by a bare "$B"
    BOOL fKana;     // ESC ( I: 0x21-0x5F are half-width katakana
};

// Single bytes that every rule passes on unchanged and that change no
// state while no byte is held and kanji mode is off: not NUL, ESC, CR, LF,
// nor the '$' and '(' that may start an escape-less shift.
static BYTE abPlain[256];
// The pair arithmetic as tables: abLead[first], abTrail[first & 1][second].
static BYTE abLead[256];
static BYTE abTrail[2][256];
// Shift-JIS pairs that come out as they went in: leads 0x81-0x9F and
// 0xE0-0xFC with trails 0x40-0x7E and 0x80-0xFC (up to 0xEF they survive
// the round trip through JIS, from 0xF0 on they are copied).
static BYTE abSjisSameLead[256];
static BYTE abSjisSameTrail[256];
// The bytes of an EUC pair, 0xA1-0xFE.
static BYTE abEuc[256];
static BOOL fTablesMade;

static void MakeTables(void) {
    if (fTablesMade) return;
    for (int c = 0; c < 256; ++c) {
        abPlain[c] = c >= 1 && c < 0x80 && c != CH_ESC && c != CH_CR && c != CH_LF && c != '$' && c != '(';
        abLead[c] = SjisLead(c);
        abTrail[0][c] = SjisTrail(2, c);
        abTrail[1][c] = SjisTrail(1, c);
        abSjisSameLead[c] = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        abSjisSameTrail[c] = (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
        abEuc[c] = IsEucByte(c);
        abAheadLead[c] = (c >= 0x80 && c < 0xE0) || c == 0;
        abAheadTrail[c] = (c >= 0x80 && c <= 0xA0) || (c < 0x40 && !IsLineEnd(c));
    }
    for (int fCarry = 0; fCarry < 2; ++fCarry) {
        for (int m = 0; m < 256; ++m) {
            AheadWord aw = {0, 0, 0};
            int i = fCarry;
            for (; i < 8; ++i) {
                ++aw.cStarts;
                if (m & (1 << i)) aw.bLeads |= (BYTE)(1 << i++);
            }
            aw.fCarry = i > 8;
            aAheadWord[fCarry][m] = aw;
        }
    }
#if WIDE
    MakeWideTables();
#endif
    fTablesMade = 1;
}

// Eight bytes at once: whether none of them is in 0x80-0xFF, 0 or one of the
// five bytes that need the rules.
static inline BOOL AllPlain8(const BYTE _huge *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // The top bit of each byte of ZERO_BYTES(x) is set where x has a zero
    // byte (exact for the lowest one, which is all that matters here).
#define ZERO_BYTES(x) (((x)-ones) & ~(x))
    uint64_t bad = w | ZERO_BYTES(w) | ZERO_BYTES(w ^ (ones * CH_ESC)) | ZERO_BYTES(w ^ (ones * CH_CR)) |
                   ZERO_BYTES(w ^ (ones * CH_LF)) | ZERO_BYTES(w ^ (ones * '$')) | ZERO_BYTES(w ^ (ones * '('));
#undef ZERO_BYTES
    return (bad & highs) == 0;
}

// Takes the common cases a run at a time, with exactly the effect the rules
// of CONVERT's loop would have byte by byte: plain single bytes, line ends,
// the escapes that switch kanji on and off, valid pairs on a decided line,
// JIS pairs in kanji mode. It stops at anything else, the text's NUL among
// it, for the loop to handle. Called with no byte held.
static void TakeRuns(LineModes *pModes) {
    if (fAtEnd || posIn >= cbIn || pModes->fKana) return;
    if (!hOut && !GrowOutput()) return;
    // Every byte read gives at most one byte out (in place, the output stays
    // behind the input); when the block has not that much room left, the
    // loop's own checks take over.
    if (!fInPlace && cbRoom - cbOut < cbIn - posIn) return;
    const BYTE _huge *p = hpIn + posIn;
    const BYTE _huge *const pEnd = hpIn + cbIn;
    BYTE _huge *q = hpOut + cbOut;
    // Locals, so that the stores below need not reload them.
    BOOL fKanji = pModes->fKanji;
    BOOL fEscLess = pModes->fEscLess;
    BOOL fDec = fDecided;
    BOOL fSjis = pfnOut == PutSjis;
#if WIDE
    // Where a span took little (less than 16 bytes), it is not tried again
    // before pJisFrom or pSjisFrom, which lie the further on the more often
    // that happened.
    const BYTE *pJisFrom = p, *pSjisFrom = p;
    DWORD cbJisSkip = 64, cbSjisSkip = 64;
    // Shift-JIS and plain lines, 64 bytes at a time, as far as they go.
    auto sjisWide = [&]() {
        if (pEnd - p < 64 || p < pSjisFrom) return;
        const BYTE *pDecided;
        const BYTE *pFrom = p;
        // (Through copies: a local whose address is taken would live in
        // memory through all of this function's loops.)
        BYTE *qSpan = q;
        BOOL fDecSpan = fDec;
        p = SjisSpan(p, pEnd, &qSpan, &fDecSpan, &pDecided);
        q = qSpan;
        fDec = fDecSpan;
        if (p - pFrom >= 16) {
            cbSjisSkip = 64;
        } else {
            pSjisFrom = pFrom + cbSjisSkip;
            if (cbSjisSkip < 4096) cbSjisSkip *= 2;
        }
        fSjis = fDec;
        // Past a line end, the escape-less shift is over.
        if (pDecided || !fDec) fEscLess = 0;
        if (pDecided) NoteDecision((DWORD)(pDecided - hpIn), (DWORD)(q - (p - pDecided) - hpOut), 1);
    };
#endif
    for (;;) {
        const BYTE _huge *pStart = p;
#if WIDE
        if (p >= pJisFrom && pEnd - p >= 80 && (fKanji || *p == CH_ESC) && !fDec && !fEscLess &&
            !(fInPlace && cbIn < cbInPlaceFrom)) {
            BYTE *qSpan = q;
            BOOL fKanjiSpan = fKanji;
            p = JisSpan(p, pEnd, &qSpan, &fKanjiSpan);
            q = qSpan;
            fKanji = fKanjiSpan;
            if (p - pStart >= 16) {
                cbJisSkip = 64;
                continue;
            }
            // Little or nothing taken: the runs take the next bytes first,
            // the more of them the more often this comes.
            pJisFrom = p + cbJisSkip;
            if (cbJisSkip < 4096) cbJisSkip *= 2;
            if (p != pStart) continue;
        }
#endif
        if (!fKanji) {
#if WIDE
            // (A line that is not decided and opens with a byte from 0x80
            // on is decided below at once, and EUC lines open so.)
            if (p >= pSjisFrom && !fEscLess && pEnd - p >= 64 && (fDec ? fSjis : *p < 0x80)) sjisWide();
#endif
            if (q == p) {
                // In place, level with the input: plain bytes stay as they are.
                while (pEnd - p >= 8 && abPlain[p[0]] && abPlain[p[1]] && abPlain[p[7]] && AllPlain8(p)) p += 8;
                while (p < pEnd && abPlain[*p]) ++p;
                q = (BYTE _huge *)p;
            } else {
                // Read whole before it is written: behind the input, the
                // eight bytes may overlap the eight read.
                while (pEnd - p >= 8 && abPlain[p[0]] && abPlain[p[1]] && abPlain[p[7]] && AllPlain8(p)) {
                    uint64_t w;
                    memcpy(&w, p, 8);
                    memcpy(q, &w, 8);
                    p += 8;
                    q += 8;
                }
                while (p < pEnd && abPlain[*p]) *q++ = *p++;
            }
            if (p >= pEnd) break;
            BYTE c = *p;
            if (IsLineEnd(c)) {
                if (q != p) *q = c;
                ++q;
                ++p;
                fDec = 0;
                fSjis = 0;
                fEscLess = 0;
                continue;
            }
            if (c == CH_ESC) {
                // ESC $ and its final byte: kanji on, nothing written.
                // ESC ( B and ESC ( J: the set is already in force.
                if (pEnd - p < 3 || IsLineEnd(p[2]) || p[2] == 0) break;
                if (p[1] == '$')
                    fKanji = 1;
                else if (p[1] != '(' || (p[2] != 'B' && p[2] != 'J'))
                    break;
                p += 3;
                // A line with an escape is not read again.
                if (fDec) fLineChecked = 1;
                // What follows is written behind its place: changed.
                if (fInPlace && cbIn < cbInPlaceFrom) {
                    cbOut = (DWORD)(q - hpOut);
                    BeforeChange();
                    q = hpOut + cbOut;
                }
                continue;
            }
            if (c < 0x80) break;
            if (!fDec) {
                // The lead decides the line (but SS3, which the loop
                // weighs); from 0xE0 on, with its trail, or by reading
                // ahead (a trail below 0x40 is the loop's).
                if (c == CH_SS3) break;
                if (c < 0xE0) {
                    fSjis = c < 0xA0;
                } else {
                    if (pEnd - p < 2 || p[1] < 0x40) break;
                    posIn = (DWORD)(p - hpIn) + 2;
                    fSjis = p[1] <= 0xA0 || LookAhead(0);
                }
                fDec = 1;
                NoteDecision((DWORD)(p - hpIn), (DWORD)(q - hpOut), !fEscLess);
            }
            if (!fSjis && fInPlace && cbIn < cbInPlaceFrom && pEnd - p >= 2 && abEuc[p[0]] && abEuc[p[1]]) {
                cbOut = (DWORD)(q - hpOut);
                BeforeChange();
                q = hpOut + cbOut;
            }
            if (!fSjis) {
                // Valid pairs; not the single shifts, nor what cannot be
                // read, which the loop takes.
                // (Both bytes read before either is written: in place, q
                // may be p.)
                // Plain bytes between the pairs stay in this loop.
                for (;;) {
#if WIDE
                    if (pEnd - p >= 64) {
                        const BYTE *pDecided;
                        const BYTE *pFrom = p;
                        BYTE *qSpan = q;
                        BOOL fDecSpan = fDec;
                        p = EucSpan(p, pEnd, &qSpan, &fDecSpan, &pDecided, !(fInPlace && cbIn < cbInPlaceFrom),
                                    hpIn + posAheadUntold);
                        q = qSpan;
                        fDec = fDecSpan;
                        if (pDecided || !fDec) fEscLess = 0;
                        if (pDecided) NoteDecision((DWORD)(pDecided - hpIn), (DWORD)(q - (p - pDecided) - hpOut), 1);
                        if (!fDec && p != pFrom) break;
                    }
#endif
                    if (pEnd - p >= 2 && abEuc[p[0]] && abEuc[p[1]]) {
                        BYTE c1 = p[0], c2 = p[1];
                        q[0] = abLead[c1];
                        q[1] = abTrail[c1 & 1][c2];
                        q += 2;
                        p += 2;
                    } else if (p < pEnd && abPlain[*p]) {
                        if (q != p) *q = *p;
                        ++q;
                        ++p;
                    } else if (p < pEnd && IsLineEnd(*p)) {
                        // The line ends. The next one is taken here when
                        // it is EUC from its first byte, as the window of
                        // an earlier look-ahead decides it (as the rules
                        // below would); else the loop above decides it.
                        if (q != p) *q = *p;
                        ++q;
                        ++p;
                        fDec = 0;
                        fEscLess = 0;
                        if (p < pEnd && IsLineEnd(*p)) continue;
                        // A first byte 0xA1-0xDF makes the line EUC by
                        // itself.
                        if (p < pEnd && p[0] > 0xA0 && p[0] < 0xE0 && !(fInPlace && cbIn < cbInPlaceFrom)) {
                            fDec = 1;
                            NoteDecision((DWORD)(p - hpIn), (DWORD)(q - hpOut), 1);
                            continue;
                        }
                        // (A text that is to leave the input before it
                        // changes and has not yet is left to that loop too.)
                        if (pEnd - p < 2 || p[0] < 0xE0 || p[1] <= 0xA0 || (DWORD)(p - hpIn) >= posAheadUntold ||
                            (fInPlace && cbIn < cbInPlaceFrom))
                            break;
                        fDec = 1;
                        NoteDecision((DWORD)(p - hpIn), (DWORD)(q - hpOut), 1);
                    } else {
                        break;
                    }
                }
            } else if (q == p) {
                // The same, in place and level with the input: nothing is
                // written.
                while (p < pEnd) {
                    BYTE c = p[0];
                    if (IsKana(c) || abPlain[c]) {
                        ++p;
                    } else if (pEnd - p >= 2 && abSjisSameLead[c] && abSjisSameTrail[p[1]]) {
                        p += 2;
                    } else {
                        break;
                    }
                }
                q = (BYTE _huge *)p;
            } else {
                // Katakana and valid pairs, which come out as they are;
                // ASCII and what cannot be read are for the outer loop.
                while (p < pEnd) {
                    BYTE c = p[0];
                    if (IsKana(c) || abPlain[c]) {
                        *q++ = c;
                        ++p;
                    } else if (pEnd - p >= 2 && abSjisSameLead[c] && abSjisSameTrail[p[1]]) {
                        q[0] = c;
                        q[1] = p[1];
                        p += 2;
                        q += 2;
                    } else {
                        break;
                    }
                }
            }
        } else {
            if (p >= pEnd) break;
            BYTE c = *p;
            if (IsLineEnd(c)) {
                if (q != p) *q = c;
                ++q;
                ++p;
                fDec = 0;
                fSjis = 0;
                fKanji = 0;
                fEscLess = 0;
                continue;
            }
            if (c == CH_ESC) {
                // ESC ( and its final byte: kanji off (ESC ( I is left to
                // the loop, for the katakana it selects)
                if (pEnd - p < 3 || p[1] != '(' || p[2] == 'I' || IsLineEnd(p[2]) || p[2] == 0) break;
                fKanji = 0;
                p += 3;
                if (fDec) fLineChecked = 1;
                continue;
            }
            // Pairs of printable bytes, but not what may be an escape-less
            // "(J", and not on a Shift-JIS line.
            if (fSjis) break;
            while (pEnd - p >= 2) {
                BYTE c1 = p[0], c2 = p[1];
                if ((BYTE)(c1 - 0x21) > 0x5D || (BYTE)(c2 - 0x21) > 0x5D || (c1 == '(' && c2 == 'J')) break;
                q[0] = abLead[c1];
                q[1] = abTrail[c1 & 1][c2];
                p += 2;
                q += 2;
            }
        }
        if (p == pStart) break;
    }
    posIn = (DWORD)(p - hpIn);
    cbOut = (DWORD)(q - hpOut);
    pModes->fKanji = fKanji;
    pModes->fEscLess = fEscLess;
    fDecided = fDec;
    pfnOut = fSjis ? PutSjis : pfnBaseOut;
}

// Hands over the output and clears the I/O state for the next call. The
// block is trimmed to what was written, so its size is the text's with NUL.
static HGLOBAL TakeOutput(void) {
    HGLOBAL h = hOut;
    if (h) {
        GlobalUnlock(h);
        if (cbOut < cbRoom) {
            // Shrinking cannot fail for want of memory; if it fails anyway,
            // the larger block is still a terminated text.
            HGLOBAL hSmall = GlobalReAlloc(h, cbOut, GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (hSmall) h = hSmall;
        }
    }
    ResetIo();
    return h;
}

// Whether the byte at posIn lies in lo-hi, without taking it.
static inline BOOL NextIn(HGLOBAL hIn, int lo, int hi) {
    int16_t c = fAtEnd ? -1 : PeekInByte(hIn);
    return c >= lo && c <= hi;
}

extern "C" HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode) {
    (void)lpInfo;
    (void)mode;
    fDecided = 0;
    pfnBaseOut = PutJis;
    pfnOut = pfnBaseOut;
    ResetIo();
    int16_t pending = 0;
    LineModes m = {0, 0, 0};
    OpenInput(hText);
    // The spare block first (it stays untouched unless the output overtakes
    // the input), then the output over the input.
    if (GrowOutput() && hpIn && cbIn > 0) {
        hpSpare = hpOut;
        hpOut = (BYTE _huge *)hpIn;
        fInPlace = 1;
    }

    auto emit = [&](int16_t c) {
        pfnOut(pending, c);
        if (pending == 0 && IsLineEnd(c)) {
            fDecided = 0;
            pfnOut = pfnBaseOut;
            m.fKanji = 0;
            m.fEscLess = 0;
            m.fKana = 0;
        }
        pending = 0;
    };
    auto write = [](int16_t b) { pfnOut(0, b); };
    // A JIS byte that cannot follow the held one: the held byte is dropped.
    // So is the byte, unless it is a line end, which comes out and ends the
    // line as always.
    auto drop = [&](int16_t c) {
        pending = 0;
        if (IsLineEnd(c)) emit(c);
    };
    // c goes back, to be read again.
    auto unread = [&](int16_t c) {
        --posIn;
        if (c == 0) fAtEnd = 0;
    };
    // The line's code is decided at input position `at`, the lead's.
    // Whether the held byte can start a character of the line's code.
    auto LeadIsValid = [&](int16_t b) { return pfnOut == PutSjis ? IsSjisLeadByte(b) : IsEucByte(b); };
    auto decide = [&](BOOL fSjis, DWORD at) {
        fDecided = 1;
        pfnOut = fSjis ? PutSjis : pfnBaseOut;
        NoteDecision(at, cbOut, !m.fKanji && !m.fEscLess && !m.fKana);
    };
    // The held lead and c on a decided line: a pair, or what the code cannot
    // read. Then the line is read again in the other code if that reads it;
    // else the lead becomes a geta mark and c is read as usual. At the
    // text's end the lead is lost.
    auto pair = [&](int16_t c) {
        BOOL fLead = LeadIsValid(pending);
        if (fLead && (pfnOut == PutSjis ? IsSjisTrailByte(c) : IsEucByte(c))) return emit(c);
        pending = 0;
        if ((!fLead || !(c == 0 || IsLineEnd(c))) && ReadLineAgain()) return;
        cbHold = 1;
        if (c != 0 || !fLead) PutGeta();
        cbHold = 0;
        unread(c);
    };
    // A byte the decided code never uses, or a single shift cut short: by
    // the line's or the text's end (where it is lost, as a lead is), or by
    // a byte that cannot follow.
    auto unreadable = [&](BOOL fShift) {
        BOOL fEnd = fAtEnd || TextEndsAt(posIn);
        if (fShift && (fEnd || IsLineEnd(hpIn[posIn]))) {
            if (!fEnd) PutGeta();
        } else if (!ReadLineAgain() && !(fShift && fEnd)) {
            PutGeta();
        }
    };

    MakeTables();
    int16_t c;
    for (;;) {
        if (pending == 0) TakeRuns(&m);
        if (fOutFailed) break;
        if ((c = GetInByte(hText)) == -1) {
            // The text ends inside a character: its line may read whole in
            // the other code.
            // A held byte that is no lead of the code is one it cannot
            // read, not a character cut short.
            if (pending >= 0x80 && fDecided && !LeadIsValid(pending)) {
                if (ReadLineAgain()) {
                    pending = 0;
                    continue;
                }
                PutGeta();
            }
            break;
        }
        BOOL fEuc = fDecided && pfnOut != PutSjis;
        if (pending != 0 && pending < 0x80) {
            // second half of a JIS pair
            if (c == 0x7F || c <= 0x20)
                drop(c);
            else
                emit(c);
        } else if (pending != 0 && !fDecided) {
            // Only leads 0xE0-0xFF leave a line undecided. A byte below 0x40
            // trails neither code: the lead becomes a geta mark, and the
            // byte is read as usual.
            if (c < 0x40) {
                pending = 0;
                cbHold = 1;
                if (c != 0) PutGeta();
                cbHold = 0;
                unread(c);
            } else {
                decide(c <= 0xA0 || LookAhead(hText), posIn - 2);
                pair(c);
            }
        } else if (pending != 0) {
            pair(c);
        } else if (c >= 0x80 && !fDecided) {
            pending = c;
            if (c == CH_SS3 && !m.fKanji && !m.fEscLess && !m.fKana && SingleShiftsEuc(posIn - 1)) {
                // Shift-JIS by the rule, but it is EUC's SS3 and EUC reads
                // the line whole: EUC, from the shift on. (Not SS2: short
                // Shift-JIS lines of kanji led by 0x8E read as EUC kana.)
                pending = 0;
                decide(0, posIn - 1);
                unread(c);
            } else if (c < 0xA0)
                decide(1, posIn - 1);
            else if (c <= 0xDF)
                decide(0, posIn - 1);
        } else if (c >= 0x80 && !fEuc) {
            if (IsKana(c))
                PutKana(c);  // a half-width katakana on a Shift-JIS line
            else if (IsSjisLeadByte(c))
                pending = c;
            else
                unreadable(0);
        } else if ((c == CH_SS2 || c == CH_SS3) && SettleLineCheck(posIn - 1)) {
            // read again from where the line was decided
        } else if (c == CH_SS2) {
            // EUC's half-width katakana: SS2 and the kana itself.
            if (NextIn(hText, 0xA1, 0xDF))
                PutKana(GetInByte(hText));
            else
                unreadable(1);
        } else if (c == CH_SS3) {
            // A JIS X 0212 character: code page 932's own when it has one,
            // else a geta mark. SS3 takes no more than bytes of a pair.
            int16_t j1 = NextIn(hText, 0xA1, 0xFE) ? GetInByte(hText) : 0;
            if (j1 && NextIn(hText, 0xA1, 0xFE)) {
                WORD w = X0212ToSjis(j1, GetInByte(hText));
                if (w) {
                    PutOutByte((int16_t)(w >> 8));
                    PutOutByte((int16_t)(w & 0xFF));
                } else {
                    PutGeta();
                }
            } else {
                unreadable(1);
            }
        } else if (c >= 0x80) {
            if (IsEucByte(c))
                pending = c;
            else
                unreadable(0);
        } else if (c == CH_ESC) {
            // A line with an escape is not read again.
            if (fDecided) fLineChecked = 1;
            int16_t c2 = GetInByte(hText);
            if (c2 == -1) {
                write(CH_ESC);
            } else if ((c2 == '$' || c2 == '(') && (NextIn(hText, CH_LF, CH_LF) || NextIn(hText, CH_CR, CH_CR))) {
                // A line end is no final byte: the escape is cut short and
                // written, and the line end read as usual.
                write(CH_ESC);
                write(c2);
            } else if (c2 == '$' || c2 == '(') {
                int16_t c3 = GetInByte(hText);
                if (c3 == -1) {
                    write(CH_ESC);
                    write(c2);
                } else if (c2 == '$' && !m.fKanji) {
                    // The final byte (B, @, ...) is not looked at.
                    m.fKanji = 1;
                    m.fKana = 0;
                } else if (c2 == '(' && m.fKanji) {
                    m.fKanji = 0;
                    m.fKana = c3 == 'I';
                } else if (c2 == '(' && (c3 == 'B' || c3 == 'J' || c3 == 'I')) {
                    // ASCII or JIS-Roman, which single bytes already are,
                    // or half-width katakana: a choice of set, not text.
                    m.fKana = c3 == 'I';
                } else {
                    if (c2 == '(') m.fKana = 0;
                    write(CH_ESC);
                    write(c2);
                    write(c3);
                }
            } else {
                write(CH_ESC);
                emit(c2);
            }
        } else if (c >= 0x21 && c <= 0x7E) {
            if (m.fKana && c <= 0x5F) {
                PutKana(c | 0x80);
            } else if (c == '$' && !m.fKanji && !m.fEscLess && !(fDecided && !fEuc) && PeekInByte(hText) == 'B' &&
                       LineAheadHas(hText, "(J")) {
                // "$B" that lost its ESC: kanji only if a "(J" closes it
                // later on the line, and never on a Shift-JIS line, which
                // holds no seven-bit JIS. Once in kanji mode, 0x24 0x42 is
                // a character like any other pair, also when ESC brought
                // the mode.
                GetInByte(hText);
                m.fKanji = 1;
                m.fEscLess = 1;
                if (fDecided) fLineChecked = 1;
            } else if (c == '(' && m.fEscLess && PeekInByte(hText) == 'J') {
                GetInByte(hText);
                if (m.fKanji) {
                    m.fKanji = 0;
                    m.fEscLess = 0;
                } else {
                    write('(');
                    write('J');
                }
            } else if (m.fKanji) {
                pending = c;
            } else {
                emit(c);
            }
        } else {
            emit(c);  // control bytes and 0x7F; the NUL leaves this way
        }
    }

    // A lead byte still held at the end is lost; the text is terminated
    // whatever was dropped, so even an empty result is a text.
    if (!fOutFailed) pfnOut(-1, 0);
    if (!fOutFailed && (cbOut == 0 || hpOut[cbOut - 1] != 0)) PutOutByte(0);
    CloseInput(hText);
    if (fOutFailed && WrittenIn() == 0) {
        // Out of memory before a byte was written over the input: the
        // user's text goes back as it came, and the user hears that it was
        // not converted.
        MessageBeep(0);
        if (hOut) {
            GlobalUnlock(hOut);
            GlobalFree(hOut);
        }
        ResetIo();
        return hText;
    }
    if (fOutFailed) {
        // The output moved out of the input and then could not grow (a text
        // of over 2 GB whose geta marks make it longer than a block can be):
        // the text converted so far, terminated in its last byte, and the
        // user hears it.
        MessageBeep(0);
        if (cbOut) hpOut[cbOut - 1] = 0;
    }
    if (fInPlace) {
        // The result is the input's block, trimmed; the spare goes unused.
        GlobalUnlock(hOut);
        GlobalFree(hOut);
        HGLOBAL h = hText;
        if (cbOut < GlobalSize(h)) {
            HGLOBAL hSmall = GlobalReAlloc(h, cbOut, GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (hSmall) h = hSmall;
        }
        ResetIo();
        return h;
    }
    GlobalFree(hText);
    return TakeOutput();
}
