// The line equality, and the index of kept lines that global mode looks
// each line up in.
//
// It keys a line by its bytes without the closing CR LF. For the lines of
// one text that is exactly IsSameLine's equality: a terminated line holds its
// only CR LF at its end, and the one line that may lack it is the last, so
// "abc" CR LF and an unterminated "abc" share the key "abc" while two
// terminated lines share a key only when they are the same bytes.
//
// The buckets are open-addressed, found by a keyed hash of the key. The text
// comes from anyone who can put text on the clipboard, so the hash must not
// let them choose lines that share a bucket: a fixed hash lets many distinct
// lines pile up in one run of buckets, and every look-up then walks that
// run, which makes the call quadratic. Each index draws a fresh random key, and
// SipHash's outputs cannot be foreseen without it.
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The text is split and compared 32 bytes at a time where the processor
// can (cKeptLines::fWide).
#define UNIQ_WIDE 1
#include <immintrin.h>
#endif

#include "siphash.h"
#include "textbuf.h"
#include "uniq.h"

namespace {

// Whether the first and the last sizeof(WORDT) of the `cb` bytes at `hp1`
// and `hp2` agree (all of them, when cb is at most twice that).
template <typename WORDT>
inline bool SameEnds(const char *hp1, const char *hp2, DWORD cb) {
    WORDT a0, b0, a1, b1;
    memcpy(&a0, hp1, sizeof a0);
    memcpy(&b0, hp2, sizeof b0);
    memcpy(&a1, hp1 + cb - sizeof a1, sizeof a1);
    memcpy(&b1, hp2 + cb - sizeof b1, sizeof b1);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the `cb` bytes at `hp1` and `hp2` agree. Lines are short, and
// most that are compared are equal: a call of memcmp costs more here than
// the comparison, which reads no byte outside the two ranges.
inline bool SameBytes(const char *hp1, const char *hp2, DWORD cb) {
    if (cb >= 16) {
#if defined(__SSE2__)
        for (DWORD i = 0;; i += 16) {
            if (i + 16 > cb) i = cb - 16;  // the last 16, overlapping
            __m128i d = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(hp1 + i)),
                                      _mm_loadu_si128((const __m128i *)(hp2 + i)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) != 0xFFFF) return false;
            if (i + 16 == cb) return true;
        }
#else
        return memcmp(hp1, hp2, cb) == 0;
#endif
    }
    if (cb >= 8) return SameEnds<uint64_t>(hp1, hp2, cb);
    if (cb >= 4) return SameEnds<uint32_t>(hp1, hp2, cb);
    for (DWORD i = 0; i < cb; ++i)
        if (hp1[i] != hp2[i]) return false;
    return true;
}

#if defined(__SSE2__)
// SameBytes for 16 to 128 bytes, in eight pieces of 16 whatever their
// number, the last ones overlapping: one path for every length, where a
// loop over the pieces would leave the processor guessing where it ends.
inline bool SameBytesOf16To128(const char *hp1, const char *hp2, DWORD cb) {
    __m128i differ = _mm_setzero_si128();
    DWORD last = cb - 16;
    for (DWORD at = 0; at < 128; at += 16) {
        DWORD i = at < last ? at : last;
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(hp1 + i)),
                                                    _mm_loadu_si128((const __m128i *)(hp2 + i))));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

BOOL IsSameLine(const char _huge *hpLine1, DWORD cbLine1, const char _huge *hpLine2, DWORD cbLine2) {
    if (cbLine1 == cbLine2) return memcmp(hpLine1, hpLine2, cbLine1) == 0;
    if (cbLine1 + 2 == cbLine2)
        return hpLine2[cbLine1] == '\r' && hpLine2[cbLine1 + 1] == '\n' && memcmp(hpLine1, hpLine2, cbLine1) == 0;
    if (cbLine2 + 2 == cbLine1)
        return hpLine1[cbLine2] == '\r' && hpLine1[cbLine2 + 1] == '\n' && memcmp(hpLine1, hpLine2, cbLine2) == 0;
    return FALSE;
}

namespace {

const DWORD cBucketsFirst = 128;
const DWORD cbAhead = 1024;
// An index starts with a bucket for each 1 KB of the block, as many as
// 128 K of them (8 MB): on a large text it then seldom grows, and the layer
// gives a table that large its pages 2 MB at a time.
const DWORD cbTextPerBucket = 1024;
const DWORD cBucketsAtMostFirst = 128 * 1024;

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

BOOL cKeptLines::fWideAllowed = TRUE;

void cKeptLines::InitLines(const char _huge *hpTextIn, DWORD cbBlock, const char _huge *hpKeptIn) {
    Free();
    hpText = hpTextIn;
    cbText = cbBlock;
    hpKept = hpKeptIn ? hpKeptIn : hpTextIn;
    hpUnmoved = hpTextIn;
    posMoved = 0xFFFFFFFFul;
    posWindow = 0;
#if defined(UNIQ_WIDE)
    fWide = fWideAllowed && __builtin_cpu_supports("avx2");
#endif
    LoadWindow();
}

BOOL cKeptLines::Init(const char _huge *hpTextIn, DWORD cbBlock, const char _huge *hpKeptIn) {
    InitLines(hpTextIn, cbBlock, hpKeptIn);
    DrawKey(key, this);
    DWORD cFirst = cBucketsFirst;
    while (cFirst < cbBlock / cbTextPerBucket && cFirst < cBucketsAtMostFirst) cFirst *= 2;
    if (!NewBuckets(cFirst, hBuckets, lpBuckets)) return FALSE;
    cBuckets = cFirst;
    cLines = 0;
    return TRUE;
}

void cKeptLines::Free() {
    if (hBuckets) {
        GlobalUnlock(hBuckets);
        GlobalFree(hBuckets);
    }
    hBuckets = 0;
    lpBuckets = 0;
    cBuckets = 0;
    cLines = 0;
}

// A zeroed table of `c` buckets, each on a cache line of its own.
BOOL cKeptLines::NewBuckets(DWORD c, HGLOBAL &h, Bucket *&lp) {
    if (c > (0xFFFFFFFFul - 64) / sizeof(Bucket)) return FALSE;
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, c * sizeof(Bucket) + 64);
    if (!h) return FALSE;
    char *lpBlock = (char *)GlobalLock(h);
    if (!lpBlock) {
        GlobalFree(h);
        h = 0;
        return FALSE;
    }
    lp = (Bucket *)(lpBlock + (-(uintptr_t)lpBlock & 63));
    return TRUE;
}

namespace {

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

namespace {

// Bit i set where byte i of the 64 from `hp` on is `c`.
uint64_t BytesEqual(const char *hp, char c) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128((const __m128i *)(hp + 16 * i));
        bits |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)) << (16 * i);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= (uint64_t)(hp[i] == c) << i;
    return bits;
#endif
}

// Whether any of the 64 bytes from `hp` on is a NUL: one test for the
// window, where BytesEqual would take four.
bool AnyNul(const char *hp) {
#if defined(__SSE2__)
    __m128i v = _mm_min_epu8(
        _mm_min_epu8(_mm_loadu_si128((const __m128i *)hp), _mm_loadu_si128((const __m128i *)hp + 1)),
        _mm_min_epu8(_mm_loadu_si128((const __m128i *)hp + 2), _mm_loadu_si128((const __m128i *)hp + 3)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0;
#else
    return memchr(hp, '\0', 64) != 0;
#endif
}

}  // namespace

namespace {

// The CR and the LF of the 64 bytes from `hp` on as bits, and whether any
// of them is a NUL.
struct NarrowBits {
    static inline bool Get(const char *hp, uint64_t &cr, uint64_t &lf) {
        cr = BytesEqual(hp, '\r');
        lf = BytesEqual(hp, '\n');
        return AnyNul(hp);
    }
};

#if defined(UNIQ_WIDE)
// The same in two loads of 32 bytes.
struct WideBits {
    __attribute__((target("avx2"))) static inline bool Get(const char *hp, uint64_t &cr, uint64_t &lf) {
        __m256i a = _mm256_loadu_si256((const __m256i *)hp), b = _mm256_loadu_si256((const __m256i *)hp + 1);
        const __m256i wantCr = _mm256_set1_epi8('\r'), wantLf = _mm256_set1_epi8('\n');
        cr = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, wantCr)) |
             (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, wantCr)) << 32;
        lf = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, wantLf)) |
             (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, wantLf)) << 32;
        return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, b), _mm256_setzero_si256())) != 0;
    }
};
#endif

}  // namespace

// The window at posWindow: its CR LF, and whether the text ends in it (at
// a NUL, or with the block).
template <typename BITS>
inline void cKeptLines::LoadWindowWith() {
    DWORD cb = cbText - posWindow;
    const char *hp = hpText + posWindow;
    // The text is read once, from its start on, and most of it comes from
    // memory: fetched well ahead, also across the pages, where the
    // processor's own fetching ahead stops.
    if (cb > cbAhead) __builtin_prefetch(hp + cbAhead);
    char tail[64];
    if (cb < 64) {
        // Bytes past the block count as nothing.
        memset(tail, 0, sizeof tail);
        memcpy(tail, hp, cb);
        hp = tail;
    }
    uint64_t cr, lf;
    bool fAnyNul = BITS::Get(hp, cr, lf);
    uint64_t crBefore = cr << 1 | (uint64_t)(posWindow && hpText[posWindow - 1] == '\r');
    ends = lf & crBefore;
    fLastWindow = cb <= 64;
    if (!fAnyNul) return;
    uint64_t nul = BytesEqual(hp, '\0');
    if (cb < 64) nul &= ~(~0ull << cb);  // the zeros after the block are not its NUL
    if (nul) {
        DWORD cbIn = (DWORD)__builtin_ctzll(nul);
        cbText = posWindow + cbIn;
        ends &= cbIn ? ~0ull >> (64 - cbIn) : 0;
        fLastWindow = TRUE;
    }
}

void cKeptLines::LoadWindowNarrow() { LoadWindowWith<NarrowBits>(); }

#if defined(UNIQ_WIDE)
// (Flattened, so that the 32-byte code is inlined into it.)
__attribute__((target("avx2"), flatten)) void cKeptLines::LoadWindowWide() { LoadWindowWith<WideBits>(); }
#endif

inline void cKeptLines::LoadWindow() {
#if defined(UNIQ_WIDE)
    if (fWide) return LoadWindowWide();
#endif
    LoadWindowNarrow();
}

// Where the line that starts after the last end taken ends. Every CR LF of
// a window is found at once, instead of a search from each line's start (a
// line starts after an LF, so the first CR LF after its start is the next
// one in the text).
inline DWORD cKeptLines::NextEnd() {
    while (!ends) {
        if (fLastWindow) return cbText;
        posWindow += 64;
        LoadWindow();
    }
    DWORD end = posWindow + (DWORD)__builtin_ctzll(ends) + 1;
    ends &= ends - 1;
    return end;
}

// The first place from `pos` on where the text's byte differs from the
// one `cbPeriod` before it (or the text's end). The bytes up to there hold
// no NUL when the `cbPeriod` before `pos` hold none.
inline DWORD cKeptLines::SamePeriodNarrow(DWORD pos, DWORD cbPeriod) const {
    const char _huge *hp = hpText;
#if defined(__SSE2__)
    for (; cbText - pos >= 16; pos += 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(hp + pos));
        __m128i b = _mm_loadu_si128((const __m128i *)(hp + pos - cbPeriod));
        unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFF;
        if (differ) return pos + (DWORD)__builtin_ctz(differ);
        if (cbText - pos > cbAhead) __builtin_prefetch(hp + pos + cbAhead);
    }
#endif
    while (pos < cbText && hp[pos] == hp[pos - cbPeriod]) ++pos;
    return pos;
}

#if defined(UNIQ_WIDE)
// The same, 32 bytes at a time while they last.
__attribute__((target("avx2"))) DWORD cKeptLines::SamePeriodWide(DWORD pos, DWORD cbPeriod) const {
    const char _huge *hp = hpText;
    for (; cbText - pos >= 32; pos += 32) {
        __m256i a = _mm256_loadu_si256((const __m256i *)(hp + pos));
        __m256i b = _mm256_loadu_si256((const __m256i *)(hp + pos - cbPeriod));
        uint32_t differ = ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b));
        if (differ) return pos + (DWORD)__builtin_ctz(differ);
        if (cbText - pos > cbAhead) __builtin_prefetch(hp + pos + cbAhead);
    }
    return SamePeriodNarrow(pos, cbPeriod);
}
#endif

inline DWORD cKeptLines::SamePeriod(DWORD pos, DWORD cbPeriod) const {
#if defined(UNIQ_WIDE)
    // Most lines are not followed by a copy of themselves, and short lines
    // are many: the first 16 bytes are compared here, without a call.
    if (fWide && cbText - pos >= 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(hpText + pos));
        __m128i b = _mm_loadu_si128((const __m128i *)(hpText + pos - cbPeriod));
        unsigned differ = ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFF;
        if (differ) return pos + (DWORD)__builtin_ctz(differ);
        return SamePeriodWide(pos + 16, cbPeriod);
    }
#endif
    return SamePeriodNarrow(pos, cbPeriod);
}

// Moves the splitting on to a line that starts at `pos`, past lines not
// split: bytes up to `pos` hold no NUL.
void cKeptLines::SkipTo(DWORD pos) {
    if (pos - posWindow >= 64) {
        posWindow = pos & ~63u;
        LoadWindow();
    }
    ends &= ~0ull << (pos - posWindow);
}

// The lines right after a line that equal it are taken with it: the bytes
// that follow a terminated line are another copy of it exactly when they
// are its bytes (its only CR LF is its last two), so they are compared
// with it, not split, and no repeat is hashed or looked up. Runs of equal
// lines are common. A copy holds no NUL, as the line holds none.
int cKeptLines::Scan(LINEREF *lpLines, int cMax, DWORD &posNext) {
    int cLines = 0;
    DWORD pos = posNext;  // in a register, not through the caller's
    for (; cLines < cMax && pos < cbText; ++cLines) {
        LINEREF &line = lpLines[cLines];
        DWORD end = NextEnd();
        if (end <= pos) break;  // the text ended where this line would start
        BOOL fEnded = end - pos >= 2 && hpText[end - 2] == '\r' && hpText[end - 1] == '\n';
        DWORD cbLine = end - pos, cbKey = fEnded ? cbLine - 2 : cbLine;
        line.pos = pos;
        line.hpLikely = 0;
        line.cbLine = cbLine;
        line.cbKey = cbKey;
        pos = end;
        if (fEnded) {
            // The repeats end where a byte first differs from the byte a
            // line's length before it: one pass over the run, whatever
            // the number of its lines.
            DWORD at = SamePeriod(pos, cbLine);
            // (Counted by a division: a run may be millions of empty lines;
            // but most lines have no copy, and a division is slow to wait on.)
            if (at - pos >= cbLine) pos += (at - pos) / cbLine * cbLine;
            // The text's last line, unterminated, equals the line before
            // without its CR LF.
            if (cbKey && at - pos >= cbKey && (pos + cbKey == cbText || !hpText[pos + cbKey])) {
                pos += cbKey;
                cbText = pos;
                ends = 0;
                fLastWindow = TRUE;
            } else if (pos != end) {
                SkipTo(pos);
            }
        }
        line.cbRepeats = pos - end;
    }
    posNext = pos;
    if (!lpBuckets) return cLines;  // only split (InitLines)
    int i = 0;
    for (; i + 2 <= cLines; i += 2) HashPair(lpLines[i], lpLines[i + 1]);
    if (i < cLines) {
        LINEREF &line = lpLines[i];
        line.hash = (DWORD)SipHash<1, 3>(key, hpText + line.pos, line.cbKey);
        __builtin_prefetch(&lpBuckets[line.hash & (cBuckets - 1)]);
    }
    return cLines;
}

void cKeptLines::HashPair(LINEREF &a, LINEREF &b) const {
    uint64_t ha, hb;
    HashTwo(key, hpText + a.pos, a.cbKey, cbText - a.pos, ha, hpText + b.pos, b.cbKey, cbText - b.pos, hb);
    a.hash = (DWORD)ha;
    b.hash = (DWORD)hb;
    __builtin_prefetch(&lpBuckets[a.hash & (cBuckets - 1)]);
    __builtin_prefetch(&lpBuckets[b.hash & (cBuckets - 1)]);
}

namespace {

// The slots of a bucket that hold `hash`, and the empty ones, as bits.
inline void Match(const DWORD *lpHash, const DWORD *lpPosNext, DWORD hash, unsigned &bHash, unsigned &bEmpty) {
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32((int)hash), zero = _mm_setzero_si128();
    __m128i h0 = _mm_load_si128((const __m128i *)lpHash), h1 = _mm_load_si128((const __m128i *)lpHash + 1);
    __m128i p0 = _mm_load_si128((const __m128i *)lpPosNext), p1 = _mm_load_si128((const __m128i *)lpPosNext + 1);
    bHash = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(h0, want))) |
            (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(h1, want))) << 4;
    bEmpty = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p0, zero))) |
             (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p1, zero))) << 4;
#else
    bHash = bEmpty = 0;
    for (int i = 0; i < 8; ++i) {
        bHash |= (unsigned)(lpHash[i] == hash) << i;
        bEmpty |= (unsigned)(lpPosNext[i] == 0) << i;
    }
#endif
    bHash &= ~bEmpty;
}

}  // namespace

void cKeptLines::Prefetch(LINEREF &line) const {
    line.hpLikely = 0;
    // The kept line Find will compare first, if any. A line of the text
    // spans two cache lines more often than not, so both ends are fetched.
    DWORD mask = cBuckets - 1;
    for (DWORD i = line.hash & mask;; i = (i + 1) & mask) {
        const Bucket &b = lpBuckets[i];
        unsigned bHash, bEmpty;
        Match(b.hash, b.posNext, line.hash, bHash, bEmpty);
        if (bHash) {
            const char _huge *hp = KeptAt(b.posNext[__builtin_ctz(bHash)] - 1);
            line.hpLikely = hp;
            __builtin_prefetch(hp);
            __builtin_prefetch(hp + line.cbKey + 1);
            return;
        }
        if (bEmpty) return;
    }
}

// The kept line Prefetch found is compared first: most lines that repeat
// one are found so, without looking through the bucket again.
inline BOOL cKeptLines::SameKey(const char _huge *hpKeptLine, const LINEREF &line) const {
    // The kept line lies before this one and is terminated; its key equals
    // this line's when the bytes agree and its CR LF follows right after
    // them. (A key holds no CR LF, so a shorter kept line cannot agree past
    // its end; all bytes read lie before this line, or before its place in
    // the result.)
    const char _huge *hpLine = hpText + line.pos;
    if (line.cbLine != line.cbKey + 2)
        return SameBytes(hpKeptLine, hpLine, line.cbKey) && hpKeptLine[line.cbKey] == '\r' &&
               hpKeptLine[line.cbKey + 1] == '\n';
        // A terminated line: its bytes, CR LF and all, are the kept line's.
#if defined(__SSE2__)
    if (line.cbLine - 16 <= 128 - 16) return SameBytesOf16To128(hpKeptLine, hpLine, line.cbLine);
#endif
    return SameBytes(hpKeptLine, hpLine, line.cbLine);
}

BOOL cKeptLines::Find(const LINEREF &line) {
    lpLast = &line;
    if (line.hpLikely && SameKey(line.hpLikely, line)) return TRUE;
    DWORD mask = cBuckets - 1;
    for (DWORD i = line.hash & mask;; i = (i + 1) & mask) {
        const Bucket &b = lpBuckets[i];
        unsigned bHash, bEmpty;
        Match(b.hash, b.posNext, line.hash, bHash, bEmpty);
        for (; bHash; bHash &= bHash - 1)
            if (SameKey(KeptAt(b.posNext[__builtin_ctz(bHash)] - 1), line)) return TRUE;
        if (bEmpty) {
            iBucketLast = i;
            iSlotLast = (DWORD)__builtin_ctz(bEmpty);
            return FALSE;
        }
    }
}

// A bucket's slots fill from the first on, so its first empty slot ends
// every search in it.
void cKeptLines::Place(Bucket *lp, DWORD mask, DWORD hash, DWORD posNext) {
    for (DWORD i = hash & mask;; i = (i + 1) & mask) {
        Bucket &b = lp[i];
        for (int j = 0; j < 8; ++j) {
            if (!b.posNext[j]) {
                b.hash[j] = hash;
                b.posNext[j] = posNext;
                return;
            }
        }
    }
}

BOOL cKeptLines::Grow() {
    DWORD cNew = cBuckets * 2;
    HGLOBAL hNew;
    Bucket *lpNew;
    if (cNew <= cBuckets || !NewBuckets(cNew, hNew, lpNew)) return FALSE;
    for (DWORD i = 0; i < cBuckets; ++i) {
        const Bucket &b = lpBuckets[i];
        for (int j = 0; j < 8 && b.posNext[j]; ++j) Place(lpNew, cNew - 1, b.hash[j], b.posNext[j]);
    }
    GlobalUnlock(hBuckets);
    GlobalFree(hBuckets);
    hBuckets = hNew;
    lpBuckets = lpNew;
    cBuckets = cNew;
    return TRUE;
}

BOOL cKeptLines::Add(DWORD posKept) {
    // At most three quarters full, so that nearly every search ends in the
    // bucket it starts in.
    if ((uint64_t)(cLines + 1) * 4 > (uint64_t)cBuckets * 8 * 3) {
        if (!Grow()) return FALSE;
        Place(lpBuckets, cBuckets - 1, lpLast->hash, posKept + 1);
    } else {
        Bucket &b = lpBuckets[iBucketLast];
        b.hash[iSlotLast] = lpLast->hash;
        b.posNext[iSlotLast] = posKept + 1;
    }
    ++cLines;
    return TRUE;
}

uint64_t cKeptLines::BucketsPassed() const {
    uint64_t cPassed = 0;
    DWORD mask = cBuckets - 1;
    for (DWORD i = 0; i < cBuckets; ++i)
        for (int j = 0; j < 8 && lpBuckets[i].posNext[j]; ++j) cPassed += (i - lpBuckets[i].hash[j]) & mask;
    return cPassed;
}
