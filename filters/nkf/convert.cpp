// CONVERT: Japanese text in JIS, EUC or Shift-JIS, in any mix from line to
// line, to Shift-JIS.
//
// One pass over the input. At most one byte is held back (the first half of
// a two-byte character). A line's code is decided from its first telling
// byte; a line that starts with a character that is valid both as EUC and as
// Shift-JIS (lead 0xE0-0xFF, trail 0xA1-0xFF) is decided by reading ahead at
// most 32 characters. Every character leaves through pfnOut: PutJis writes a
// JIS (or EUC) pair as Shift-JIS, PutSjis turns a Shift-JIS pair into JIS and
// hands it to PutJis, so both roads share one piece of arithmetic.
//
// Speed: the input is locked once for the whole call, and the output block is
// made, at the first byte written, as large as any result of this input can
// be (one output byte per input byte, plus a terminator), so that writing a
// byte is a store and a compare. GetInByte and PutOutByte keep their meaning;
// only their cost changes.
#include <windows.h>
#include <vekfilt.h>

#include <string.h>

#define AHEAD_MAX 32  // look-ahead window, in characters

#define CH_LF 0x0A
#define CH_CR 0x0D
#define CH_ESC 0x1B

// An output routine takes (first, second): first 0 means the single byte
// `second`, first -1 means the end of the text, anything else a pair.
typedef int16_t (*OUTPROC)(int16_t first, int16_t second);

// ---- module state, rebuilt by every CONVERT ----
static BOOL fDecided;       // the current line's code is decided
static OUTPROC pfnBaseOut;  // PutJis
static OUTPROC pfnOut;      // PutJis (JIS, EUC, undecided) or PutSjis
static WORD cAhead;         // entries in aheadBuf
static WORD aheadBuf[AHEAD_MAX];  // first byte << 8 | second; first 0: single byte
static HGLOBAL hOut;        // the output block; 0 until a byte is written
static DWORD cbOut;         // bytes written so far
static DWORD posIn;         // read position in the input
static BOOL fAtEnd;         // the input's NUL has been read

// The input, locked by CONVERT for the whole call.
static const BYTE _huge *hpIn;
static DWORD cbIn;    // the block's size, as GlobalSize reports it
static DWORD cbText;  // offset of the first NUL, or cbIn when there is none

// The output while it is written: locked, cbRoom bytes large.
static BYTE _huge *hpOut;
static DWORD cbRoom;
static DWORD cbFirstRoom;  // the size hOut is made with
static BOOL fOutFailed;    // an output allocation failed: the call gives up

// InputAheadHas remembers its last answer for its last pattern. posIn only
// grows, so a match at or after posIn stays a match, and "none from here"
// stays true further on; without this, a text full of "$B" and no "(J" would
// be searched to its end once per "$B".
static LPCSTR lpszSought;
static DWORD posSoughtFrom;  // where the remembered search started
static DWORD posFound;       // where it matched, when fFound
static BOOL fFound;

static void ResetIo(void) {
    posIn = 0;
    cbOut = 0;
    hOut = 0;
    fAtEnd = 0;
    hpIn = NULL;
    cbIn = 0;
    cbText = 0;
    hpOut = NULL;
    cbRoom = 0;
    cbFirstRoom = 0;
    fOutFailed = 0;
    lpszSought = NULL;
    posSoughtFrom = 0;
    posFound = 0;
    fFound = 0;
}

// Locks the input for the call and measures it.
static void OpenInput(HGLOBAL hIn) {
    hpIn = (const BYTE _huge *)GlobalLock(hIn);
    cbIn = hpIn ? GlobalSize(hIn) : 0;
    const void *pNul = cbIn ? memchr(hpIn, 0, cbIn) : NULL;
    cbText = pNul ? (DWORD)((const BYTE _huge *)pNul - hpIn) : cbIn;
    // Every input byte gives at most one output byte; a text that ends
    // without its NUL gets one more.
    cbFirstRoom = (cbText < cbIn ? cbText + 1 : cbIn) + 1;
}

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

// Whether lpszPattern occurs from posIn on, before the first NUL. Patterns
// are constant texts: the remembered answer is keyed by the pointer.
static BOOL InputAheadHas(HGLOBAL hIn, LPCSTR lpszPattern) {
    (void)hIn;
    DWORD cbPattern = (DWORD)lstrlen(lpszPattern);
    if (cbPattern == 0) return 1;
    if (lpszPattern == lpszSought && posSoughtFrom <= posIn) {
        if (!fFound) return 0;
        if (posFound >= posIn) return 1;
    }
    lpszSought = lpszPattern;
    posSoughtFrom = posIn;
    fFound = 0;
    DWORD pos = posIn;
    while (cbText >= cbPattern && pos <= cbText - cbPattern) {
        const BYTE _huge *hp =
            (const BYTE _huge *)memchr(hpIn + pos, (BYTE)lpszPattern[0], cbText - cbPattern + 1 - pos);
        if (!hp) break;
        pos = (DWORD)(hp - hpIn);
        if (memcmp(hp, lpszPattern, cbPattern) == 0) {
            fFound = 1;
            posFound = pos;
            break;
        }
        ++pos;
    }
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

static inline int16_t PutOutByte(int16_t b) {
    if (cbOut >= cbRoom && !GrowOutput()) return -1;
    hpOut[cbOut++] = (BYTE)b;
    return b;
}

static int16_t PutJis(int16_t first, int16_t second) {
    if (first == -1) return 0;
    if (first == 0) return PutOutByte(second & 0x7F);
    // EUC pairs are JIS pairs with the top bits set: masking serves both.
    int j1 = first & 0x7F;
    int j2 = second & 0x7F;
    PutOutByte((int16_t)(((j1 - 1) >> 1) + (j1 <= 0x5E ? 0x71 : 0xB1)));
    return PutOutByte((int16_t)(j2 + ((j1 & 1) == 0 ? 0x7E : (j2 < 0x60 ? 0x1F : 0x20))));
}

static int16_t PutSjis(int16_t first, int16_t second) {
    if (first == -1 || first == 0) return pfnBaseOut(first, second);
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
    return pfnBaseOut((int16_t)j1, (int16_t)j2);
}

// The new count, or -1 once the window is full.
static int16_t AheadPush(int16_t first, int16_t second) {
    if (cAhead >= AHEAD_MAX) return -1;
    aheadBuf[cAhead++] = (WORD)(((first & 0xFF) << 8) | (second & 0xFF));
    return cAhead >= AHEAD_MAX ? -1 : (int16_t)cAhead;
}

static void DecideSjis(void) {
    fDecided = 1;
    pfnOut = PutSjis;
}

// The line opens with (first, second), a pair that EUC and Shift-JIS both
// allow. Read on until a byte tells which, the window is full or the text
// ends; an undecided line is taken for EUC. Then write the window in order.
static void LookAhead(HGLOBAL hIn, int16_t first, int16_t second) {
    cAhead = 0;
    AheadPush(first, second);
    int16_t held = 0;
    for (;;) {
        int16_t c = GetInByte(hIn);
        if (c == -1) break;
        int16_t r;
        if (held) {
            if (c < 0x40) {
                // No trail byte of either code: both go.
                held = 0;
                continue;
            }
            // 0x40-0x7F trails only Shift-JIS, but the pair is kept without
            // deciding, as a decided line keeps it.
            if (c > 0x7F && !fDecided && c <= 0xA0) DecideSjis();
            r = AheadPush(held, c);
            held = 0;
        } else if (c <= 0x7F) {
            r = AheadPush(0, c);  // CR and LF too: not a line end here
        } else {
            if (c <= 0x9F)
                DecideSjis();
            else if (c <= 0xDF)
                fDecided = 1;  // EUC: pfnOut stays PutJis
            held = c;
            continue;
        }
        if (r == -1 || fDecided) break;
    }
    if (!fDecided) {
        pfnOut = pfnBaseOut;
        fDecided = 1;
    }
    for (WORD i = 0; i < cAhead; ++i) pfnOut((int16_t)(aheadBuf[i] >> 8), (int16_t)(aheadBuf[i] & 0xFF));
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

extern "C" HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode) {
    (void)lpInfo;
    (void)mode;
    fDecided = 0;
    pfnBaseOut = PutJis;
    pfnOut = pfnBaseOut;
    ResetIo();
    int16_t pending = 0;
    BOOL fKanji = 0;
    BOOL fEscLess = 0;
    OpenInput(hText);

    auto emit = [&](int16_t c) {
        pfnOut(pending, c);
        if (pending == 0 && (c == CH_CR || c == CH_LF)) {
            fDecided = 0;
            pfnOut = pfnBaseOut;
            fKanji = 0;
            fEscLess = 0;
        }
        pending = 0;
    };
    auto write = [](int16_t b) { pfnOut(0, b); };

    int16_t c;
    while (!fOutFailed && (c = GetInByte(hText)) != -1) {
        if (pending != 0 && pending < 0x80) {
            // second half of a JIS pair
            if (c == 0x7F || c <= 0x20)
                pending = 0;
            else
                emit(c);
        } else if (pending != 0 && !fDecided) {
            // only leads 0xE0-0xFF leave a line undecided
            if (c > 0xA0) {
                LookAhead(hText, pending, c);
                pending = 0;
            } else if (c < 0x40) {
                pending = 0;
            } else {
                DecideSjis();
                emit(c);
            }
        } else if (pending != 0) {
            if (c >= 0x40)
                emit(c);
            else
                pending = 0;
        } else if (c >= 0x80) {
            pending = c;
            if (!fDecided) {
                if (c < 0xA0)
                    DecideSjis();
                else if (c <= 0xDF)
                    fDecided = 1;
            }
        } else if (c == CH_ESC) {
            int16_t c2 = GetInByte(hText);
            if (c2 == -1) {
                write(CH_ESC);
            } else if (c2 == '$' || c2 == '(') {
                int16_t c3 = GetInByte(hText);
                BOOL fShiftIn = c2 == '$';
                if (c3 == -1) {
                    write(CH_ESC);
                    write(c2);
                } else if (fShiftIn ? !fKanji : fKanji) {
                    // The final byte (B, @, J, ...) is not looked at.
                    fKanji = fShiftIn;
                } else {
                    write(CH_ESC);
                    write(c2);
                    write(c3);
                }
            } else {
                write(CH_ESC);
                emit(c2);
            }
        } else if (c >= 0x21 && c <= 0x7E) {
            if (c == '$' && !fEscLess && PeekInByte(hText) == 'B' && InputAheadHas(hText, "(J")) {
                // "$B" that lost its ESC: kanji only if a "(J" closes it later
                GetInByte(hText);
                if (!fKanji) {
                    fKanji = 1;
                    fEscLess = 1;
                } else {
                    write('$');
                    write('B');
                }
            } else if (c == '(' && fEscLess && PeekInByte(hText) == 'J') {
                GetInByte(hText);
                if (fKanji) {
                    fKanji = 0;
                    fEscLess = 0;
                } else {
                    write('(');
                    write('J');
                }
            } else if (fKanji) {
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
    if (fOutFailed) {
        // Out of memory: the user's text goes back as it came.
        if (hOut) {
            GlobalUnlock(hOut);
            GlobalFree(hOut);
        }
        ResetIo();
        return hText;
    }
    GlobalFree(hText);
    return TakeOutput();
}
