// The line sort behind CONVERT: the text is cut into lines in place, each
// line's key is located once, and the lines are sorted by their keys without
// ever being copied until the result is written.
//
// Order of text keys: a key runs from its first byte to the end of its line.
// Two keys compare byte by byte, unsigned, up to and including the CR of the
// line's CR LF (the last line of a text without a final CR LF ends in the
// text's NUL instead); where one key is a prefix of the other, it sorts
// first. So CR (0x0D) sorts below every printable byte and the last line's
// NUL below everything. Shift-JIS pairs need no rule of their own here: two
// equal lead bytes are followed by trail bytes compared the same way, and a
// comparison never runs past the end of a line.
//
// A key that holds a bare CR where another key's line ends (a CR a, against
// a CR LF) goes on past that CR, so it sorts after the shorter key. A walk
// that stopped at the first line end of either key would call the two equal,
// and that is no order: a CR would equal both a CR b and a CR A, which differ.
//
// Number keys are read once per line as 64-bit values, saturating beyond
// that range. Lines whose keys are equal keep their input order.
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vekfilt.h"
#include "veksort.h"

// One line of the input text, in 8 bytes so that a text of short lines
// needs little more than itself. A line starts where the one before it ends
// (the first at 0), and its key may start anywhere in it.
struct LineRecord {
    DWORD key;  // offset of the key's first byte in the text
    DWORD end;  // offset just past the line, its CR LF included when it has one
};

// The records of the text's lines, in text order: in room its maker lends
// it while they fit there, else in one global block.
struct LineTable {
    HGLOBAL hTable;         // 0 while the records lie in the lent room
    LineRecord *lpRecords;  // locked while the table lives
    DWORD count;
    DWORD capacity;              // records the block has room for
    DWORD *firstPairs;           // the lines by their key's first two bytes (KeyPair), 65,536 counts
    unsigned long long cbShort;  // what the lines shorter than a sort item lack of its size
};

// What the sort moves: a 64-bit key, whose unsigned order is the order of
// the lines (for text keys: eight key bytes from some depth on; for number
// keys: the value), and where the line's key starts and the line ends. An
// item holds all the sort reads of its line but the key's bytes, so that
// the line table is gone before the sort and no walk over the items waits
// on it; where the line starts is found again from the key when it is
// copied out. Lines with equal keys lie in input order, which is the order
// of their keys' starts.
struct SortItem {
    unsigned long long key;
    DWORD start;  // offset of the key's first byte in the text
    DWORD end;    // offset just past the line, its CR LF included when it has one
};
static_assert(sizeof(SortItem) == 16, "sort items are 16 bytes");

// Delimiter tables, rebuilt from SortSettings by every CONVERT.
static BYTE singleDelims[10];
static WORD doubleDelims[10];
static BYTE fSingleDelim[256];  // singleDelims as a look-up
static BYTE fDelimLead[256];    // lead bytes of the doubleDelims

// The sort state of the running CONVERT.
static short fKeyIsNumber, fReverse, nKey;
static const BYTE *sortText;
static const LineRecord *lpLines;
static DWORD cbSortBlock;  // the bytes of sortText's block

static inline BOOL IsLeadByte(BYTE c) { return (BYTE)(c - 0x81) < 0x1F || (BYTE)(c - 0xE0) < 0x1D; }

// The line being split is lpLine[0..cbLine); the byte after it counts as the
// NUL that ends it.
static inline DWORD CharLength(const BYTE *lpLine, DWORD pos, DWORD cbLine) {
    return IsLeadByte(lpLine[pos]) && pos + 1 < cbLine ? 2 : 1;
}

#if defined(__SSE2__)
static void BuildDelimiterVectors();
#endif

static void BuildDelimiterTables() {
    int nSingle = 0, nDouble = 0;
    memset(singleDelims, 0, sizeof singleDelims);
    memset(doubleDelims, 0, sizeof doubleDelims);
    if (SortSettings.Space) singleDelims[nSingle++] = 0x20;
    if (SortSettings.Tab) singleDelims[nSingle++] = 0x09;
    if (SortSettings.Comma) singleDelims[nSingle++] = 0x2C;
    if (SortSettings.ZenSpace) doubleDelims[nDouble++] = 0x8140;
    if (SortSettings.ZenComma) doubleDelims[nDouble++] = 0x8143;
    // ZenTab has no character of its own in the code page; it selects none.

    memset(fSingleDelim, 0, sizeof fSingleDelim);
    memset(fDelimLead, 0, sizeof fDelimLead);
    for (int i = 0; singleDelims[i]; ++i) fSingleDelim[singleDelims[i]] = 1;
    for (int i = 0; doubleDelims[i]; ++i) fDelimLead[HIBYTE(doubleDelims[i])] = 1;

    fKeyIsNumber = SortSettings.KeyIsNumber;
    fReverse = SortSettings.Reverse;
#if defined(__SSE2__)
    BuildDelimiterVectors();
#endif
    nKey = SortSettings.Key;
}

static BOOL IsDelimiter(const BYTE *lpLine, DWORD pos, DWORD cbLine) {
    BYTE c = lpLine[pos];
    if (IsLeadByte(c) && pos + 1 < cbLine) {
        if (!fDelimLead[c]) return 0;
        WORD wChar = (WORD)(c << 8 | lpLine[pos + 1]);
        for (int i = 0; doubleDelims[i]; ++i)
            if (doubleDelims[i] == wChar) return 1;
        return 0;
    }
    return fSingleDelim[c];
}

#if defined(__SSE2__)
// The single-byte delimiters, each in every byte of a vector; an unused one
// repeats the first (none at all: NUL, which no line holds).
static __m128i delimVectors[3];

static void BuildDelimiterVectors() {
    BYTE b[3];
    for (int i = 0; i < 3; ++i) b[i] = singleDelims[i] ? singleDelims[i] : singleDelims[0] ? singleDelims[0] : 0;
    for (int i = 0; i < 3; ++i) delimVectors[i] = _mm_set1_epi8((char)b[i]);
}

// Of the 16 bytes at p: the delimiters, one bit each, and the bytes from
// 0x80 up, which may lead a pair.
static inline unsigned DelimiterBits(const BYTE *p, unsigned *pHigh) {
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    *pHigh = (unsigned)_mm_movemask_epi8(v);
    __m128i d = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, delimVectors[0]), _mm_cmpeq_epi8(v, delimVectors[1])),
                             _mm_cmpeq_epi8(v, delimVectors[2]));
    return (unsigned)_mm_movemask_epi8(d);
}
#endif

// From the character at pos: where the first one that is (fDelim) or is
// not a delimiter starts, or cbLine. Stretches of 16 single-byte
// characters are looked at at once; where a byte from 0x80 up comes, the
// characters are walked one by one (a pair's second byte is never a
// delimiter of its own, and the pair delimiters start with such a byte).
static inline DWORD NextWhere(const BYTE *lpLine, DWORD pos, DWORD cbLine, BOOL fDelim) {
    DWORD p = pos;
    while (p < cbLine) {
#if defined(__SSE2__)
        if (cbLine - p >= 16) {
            unsigned high, d = DelimiterBits(lpLine + p, &high);
            unsigned hits = (fDelim ? d : ~d) & 0xFFFF;
            unsigned single = high ? (1u << __builtin_ctz(high)) - 1 : 0xFFFF;  // the bytes before the first high one
            if (hits & single) return p + (DWORD)__builtin_ctz(hits & single);
            if (!high) {
                p += 16;
                continue;
            }
            p += (DWORD)__builtin_ctz(high);
        }
#endif
        if (IsDelimiter(lpLine, p, cbLine) == fDelim) return p;
        p += CharLength(lpLine, p, cbLine);
    }
    return cbLine;
}

// Offset of the key: past nKey fields and the delimiters around them. A line
// that runs out of fields keys on its last field (which may be its CR LF
// alone, or nothing at the end of an unterminated last line).
static DWORD FindKeyWalk(const BYTE *lpLine, DWORD cbLine) {
    DWORD pos = NextWhere(lpLine, 0, cbLine, 0);
    for (int n = nKey; n > 0; --n) {
        DWORD end = NextWhere(lpLine, pos, cbLine, 1);
        if (end == cbLine) return pos;
        pos = NextWhere(lpLine, end, cbLine, 0);
    }
    return pos;
}

// The same, at once for the first field of a line that starts with no
// delimiter.
static inline DWORD FindKey(const BYTE *lpLine, DWORD cbLine) {
    if (nKey == 0 && !fSingleDelim[lpLine[0]] && !fDelimLead[lpLine[0]]) return 0;
    return FindKeyWalk(lpLine, cbLine);
}

// Whether the line ends in CR LF. Only the text's last line may not; a
// line of one byte never does, as the byte before it cannot be a bare CR
// (that CR and this LF would have ended the line before).
static inline BOOL IsTerminated(const LineRecord &rec) {
    return rec.end >= 2 && sortText[rec.end - 2] == '\r' && sortText[rec.end - 1] == '\n';
}

static inline DWORD LineStart(const LineRecord *lpRec, DWORD index) { return index ? lpRec[index - 1].end : 0; }

static void FreeLineTable(LineTable &table) {
    if (table.hTable) {
        GlobalUnlock(table.hTable);
        GlobalFree(table.hTable);
    }
    table.hTable = 0;
    table.lpRecords = 0;
}

// Room for one more record. The table grows by an eighth, so that building
// it costs constant time per line and it never holds much more room than
// its lines take; out of lent room, it moves into a block of its own.
static BOOL GrowLineTable(LineTable &table) {
    if (table.count < table.capacity) return 1;
    unsigned long long cNew = table.capacity < 8192 ? 8192 : table.capacity + table.capacity / 8ULL;
    if (cNew * sizeof(LineRecord) > 0xFFFFFFFFULL) {
        cNew = 0xFFFFFFFFULL / sizeof(LineRecord);
        if (cNew <= table.capacity) return 0;
    }
    DWORD cb = (DWORD)(cNew * sizeof(LineRecord));
    HGLOBAL hNew;
    const LineRecord *lpLent = table.hTable ? 0 : table.lpRecords;
    if (table.hTable) {
        GlobalUnlock(table.hTable);
        hNew = GlobalReAlloc(table.hTable, cb, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!hNew) {
            table.lpRecords = (LineRecord *)GlobalLock(table.hTable);
            return 0;
        }
    } else {
        hNew = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
        if (!hNew) return 0;
    }
    table.hTable = hNew;
    table.lpRecords = (LineRecord *)GlobalLock(hNew);
    table.capacity = (DWORD)cNew;
    if (table.lpRecords && lpLent) memcpy(table.lpRecords, lpLent, (size_t)table.count * sizeof(LineRecord));
    return table.lpRecords != 0;
}

// Offset of the first CR or NUL in sortText[from..to), or `to`.
static inline DWORD FindCrOrNul(DWORD from, DWORD to) {
    const BYTE *p = sortText;
    DWORD i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    // A short line ends within its first 16 bytes: looked at alone first.
    if (to - i >= 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
        int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)));
        if (bits) return i + (DWORD)__builtin_ctz((unsigned)bits);
        i += 16;
    }
    for (; to - i >= 64; i += 64) {
        __m128i v0 = _mm_loadu_si128((const __m128i *)(p + i));
        __m128i v1 = _mm_loadu_si128((const __m128i *)(p + i + 16));
        __m128i v2 = _mm_loadu_si128((const __m128i *)(p + i + 32));
        __m128i v3 = _mm_loadu_si128((const __m128i *)(p + i + 48));
        __m128i m0 = _mm_or_si128(_mm_cmpeq_epi8(v0, cr), _mm_cmpeq_epi8(v0, zero));
        __m128i m1 = _mm_or_si128(_mm_cmpeq_epi8(v1, cr), _mm_cmpeq_epi8(v1, zero));
        __m128i m2 = _mm_or_si128(_mm_cmpeq_epi8(v2, cr), _mm_cmpeq_epi8(v2, zero));
        __m128i m3 = _mm_or_si128(_mm_cmpeq_epi8(v3, cr), _mm_cmpeq_epi8(v3, zero));
        __m128i any = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
        if (_mm_movemask_epi8(any)) {
            unsigned long long bits = (unsigned long long)(unsigned)_mm_movemask_epi8(m0) |
                                      (unsigned long long)(unsigned)_mm_movemask_epi8(m1) << 16 |
                                      (unsigned long long)(unsigned)_mm_movemask_epi8(m2) << 32 |
                                      (unsigned long long)(unsigned)_mm_movemask_epi8(m3) << 48;
            return i + (DWORD)__builtin_ctzll(bits);
        }
    }
    for (; to - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(p + i));
        int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)));
        if (bits) return i + (DWORD)__builtin_ctz((unsigned)bits);
    }
#endif
    for (; i < to; ++i)
        if (p[i] == '\r' || p[i] == '\0') return i;
    return to;
}

// The bytes equal to c among the 64 at p, one bit each, the first lowest.
static inline unsigned long long ByteMask(const BYTE *p, BYTE c) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8((char)c);
    unsigned long long bits = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i x = _mm_loadu_si128((const __m128i *)(p + 16 * i));
        bits |= (unsigned long long)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)) << (16 * i);
    }
    return bits;
#else
    unsigned long long bits = 0;
    for (int i = 0; i < 64; ++i) bits |= (unsigned long long)(p[i] == c) << i;
    return bits;
#endif
}

// The text ends at its first NUL, or at the block's end when another
// program handed over a block without one. That end is found by the same
// search that finds the line ends, so the text is read once for both.
struct TextEnd {
    DWORD cbBlock;
    DWORD cbText;  // the text's end, once fFound
    BOOL fFound;
    BOOL fNul;  // a NUL lies at cbText
};

// Length of the line at `offset`, CR LF included: up to the first CR LF,
// or to the text's end. 0 at the end.
static DWORD NextLine(TextEnd &end, DWORD offset) {
    if (end.fFound && offset >= end.cbText) return 0;
    DWORD p = offset;
    for (;;) {
        DWORD q = FindCrOrNul(p, end.cbBlock);
        if (q == end.cbBlock || sortText[q] == '\0') {
            end.fFound = 1;
            end.fNul = q < end.cbBlock;
            end.cbText = q;
            return q - offset;
        }
        if (q + 1 < end.cbBlock && sortText[q + 1] == '\n') return q + 2 - offset;
        p = q + 1;
    }
}

// Calls line(offset, cb) for each line of the text, as NextLine finds them,
// while it returns nonzero; 0 when it gave up, else end tells where the
// text ends. The bulk goes 64 bytes at a time, each CR LF among them a
// line's end, until a NUL or the block's end is near; from there, and for
// the line after a stretch without a line end, a line at a time.
template <typename F>
static BOOL ForEachLine(TextEnd &end, F &&line) {
    for (DWORD offset = 0;;) {
        for (DWORD at = offset; !end.fFound && end.cbBlock - at >= 65; at += 64) {
            const BYTE *p = sortText + at;
            if (ByteMask(p, '\0')) break;
            for (unsigned long long ends = ByteMask(p, '\r') & ByteMask(p + 1, '\n'); ends; ends &= ends - 1) {
                DWORD lineEnd = at + (DWORD)__builtin_ctzll(ends) + 2;
                if (!line(offset, lineEnd - offset)) return 0;
                offset = lineEnd;
            }
        }
        DWORD cb = NextLine(end, offset);
        if (cb == 0) return 1;
        if (!line(offset, cb)) return 0;
        offset += cb;
    }
}

// The first two bytes of the key at `key` of a line ending at `end`, the
// first one high, as the text's first sort step deals them out. A key holds
// at least one byte, its CR; where it holds no second byte but the CR LF's
// LF or the text's end, 0 stands for it (no key holds a NUL), so that it
// sorts first among the keys of its first byte.
static inline DWORD KeyPair(DWORD key, DWORD end) {
    return (DWORD)sortText[key] << 8 | (key + 2 < end ? sortText[key + 1] : 0);
}

// The counts of the key pairs, module-wide: too large for the stack.
static DWORD keyPairCounts[65536];

// The record of the line sortText[offset..lineEnd). On failure: a beep, and
// the table freed.
static inline BOOL AddLine(LineTable &table, DWORD offset, DWORD lineEnd) {
    if (table.count == table.capacity && !GrowLineTable(table)) {
        MessageBeep(0);
        FreeLineTable(table);
        return 0;
    }
    LineRecord &rec = table.lpRecords[table.count++];
    rec.key = offset + FindKey(sortText + offset, lineEnd - offset);
    rec.end = lineEnd;
    if (rec.key < lineEnd) ++table.firstPairs[KeyPair(rec.key, lineEnd)];
    if (lineEnd - offset < sizeof(SortItem)) table.cbShort += sizeof(SortItem) - (lineEnd - offset);
    return 1;
}

// One record per line of the text in sortText[0..cbBlock), each with its key
// located; *pcbText is where the text ends and *pfNul whether a NUL lies
// there. The records are kept in lpRoom while its cRoom fit them. On
// failure: a beep, and nothing is left allocated.
static BOOL BuildLineTable(DWORD cbBlock, LineTable &table, DWORD *pcbText, BOOL *pfNul, LineRecord *lpRoom,
                           DWORD cRoom) {
    table.hTable = 0;
    table.lpRecords = lpRoom;
    table.count = 0;
    table.capacity = lpRoom ? cRoom : 0;
    table.firstPairs = keyPairCounts;
    memset(keyPairCounts, 0, sizeof keyPairCounts);
    table.cbShort = 0;
    if (!GrowLineTable(table)) {
        MessageBeep(0);
        FreeLineTable(table);
        return 0;
    }
    TextEnd end = {cbBlock, 0, 0, 0};
    if (!ForEachLine(end, [&](DWORD offset, DWORD cb) { return AddLine(table, offset, offset + cb); })) return 0;
    *pcbText = end.cbText;
    *pfNul = end.fNul;
    return 1;
}

// The key's bytes in the text, up to and including the CR of the line's
// CR LF. For the unterminated last line: up to the line's end, after which a
// NUL is understood (*pfNul), which the text's block need not hold.
static inline const BYTE *KeyBytes(const LineRecord &rec, DWORD *pcb, BOOL *pfNul) {
    BOOL fTerminated = IsTerminated(rec);
    *pcb = rec.end - rec.key - (fTerminated ? 1 : 0);
    *pfNul = !fTerminated;
    return sortText + rec.key;
}

// The comparison of two text keys: negative, 0 or positive.
static int CompareLines(const LineRecord &a, const LineRecord &b) {
    DWORD cbA, cbB;
    BOOL fNulA, fNulB;
    const BYTE *pa = KeyBytes(a, &cbA, &fNulA);
    const BYTE *pb = KeyBytes(b, &cbB, &fNulB);
    int r = memcmp(pa, pb, cbA < cbB ? cbA : cbB);
    if (r == 0) {
        // A terminated key holds no NUL, so the understood NUL of the last
        // line sorts below any byte the other key goes on with.
        if (cbA != cbB)
            r = cbA < cbB ? -1 : 1;
        else
            r = fNulA - fNulB;
    }
    return fReverse ? -r : r;
}

// Eight key bytes of a terminated line from `depth` on, big-endian, padded
// with zeros (a terminated key holds no NUL, so padding never meets a byte
// of its own). The key starts at `start` and its line ends at `end`.
static inline unsigned long long KeyWindow(DWORD start, DWORD end, DWORD depth) {
    const BYTE *p = sortText + start + depth;
    DWORD cbKey = end - start - 1;
    DWORD cb = cbKey > depth ? cbKey - depth : 0;
    unsigned long long v = 0;
    if (cb >= 8 || (cb > 0 && (unsigned long long)start + depth + 8 <= cbSortBlock)) {
        memcpy(&v, p, 8);
        if (cb < 8) v &= ~0ULL >> (64 - 8 * cb);  // the key's bytes, the first lowest
        v = __builtin_bswap64(v);
    } else {
        for (DWORD i = 0; i < cb; ++i) v |= (unsigned long long)p[i] << (56 - 8 * i);
    }
    return fReverse ? ~v : v;
}

static inline unsigned long long KeyWindow(const SortItem &item, DWORD depth) {
    return KeyWindow(item.start, item.end, depth);
}

static inline DWORD TerminatedKeyLength(const SortItem &item) { return item.end - item.start - 1; }

static inline BOOL IsSpaceByte(BYTE c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The number at the start of p[0..cb): white space, an optional sign, decimal
// digits; no digits give 0. Values beyond 64 bits saturate.
static long long ReadNumber(const BYTE *p, DWORD cb) {
    const unsigned long long LIMIT = 1ULL << 63;  // the magnitude of the most negative value
    DWORD i = 0;
    while (i < cb && IsSpaceByte(p[i])) ++i;
    BOOL fNegative = 0;
    if (i < cb && (p[i] == '+' || p[i] == '-')) fNegative = p[i++] == '-';
    unsigned long long v = 0;
    for (; i < cb && p[i] >= '0' && p[i] <= '9'; ++i) {
        unsigned d = p[i] - '0';
        v = v > (LIMIT - d) / 10 ? LIMIT : v * 10 + d;
    }
    if (fNegative) return v >= LIMIT ? (long long)(-0x7FFFFFFFFFFFFFFFLL - 1) : -(long long)v;
    return v >= LIMIT ? 0x7FFFFFFFFFFFFFFFLL : (long long)v;
}

static void InsertionSortByKey(SortItem *a, DWORD n) {
    for (DWORD i = 1; i < n; ++i) {
        SortItem x = a[i];
        DWORD j = i;
        for (; j > 0 && a[j - 1].key > x.key; --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

// More items than this are dealt out on their most significant byte first,
// fewer sorted least significant byte first.
#ifndef RADIX_MSD_ABOVE
#define RADIX_MSD_ABOVE 16384
#endif

// Least significant byte first, on the keys' low cDigits bytes (those
// above being equal), skipping the bytes in which all keys agree. The
// result lies in a or in tmp: the one returned.
static SortItem *RadixSortLsd(SortItem *a, SortItem *tmp, DWORD n, int cDigits) {
    if (n < 64) {
        InsertionSortByKey(a, n);
        return a;
    }
    DWORD counts[8][256];
    memset(counts, 0, (size_t)cDigits * sizeof counts[0]);
    for (DWORD i = 0; i < n; ++i) {
        unsigned long long k = a[i].key;
        for (int d = 0; d < cDigits; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    SortItem *src = a, *dst = tmp;
    for (int d = 0; d < cDigits; ++d) {
        DWORD *c = counts[d];
        if (c[(src[0].key >> (8 * d)) & 0xFF] == n) continue;
        DWORD sum = 0;
        for (int b = 0; b < 256; ++b) {
            DWORD t = c[b];
            c[b] = sum;
            sum += t;
        }
        for (DWORD i = 0; i < n; ++i) dst[c[(src[i].key >> (8 * d)) & 0xFF]++] = src[i];
        SortItem *t = src;
        src = dst;
        dst = t;
    }
    return src;
}

// Stable sort on the keys' low cDigits bytes, those above being equal. A
// large range is dealt out on its most significant byte in which the keys
// differ into the other buffer, and each part sorted on from there, so that
// the parts soon fit the cache; a small one is sorted least significant
// byte first. a and other have room for n items each; fInOther: the result
// goes into other, else into a (the other one is worked in).
static void RadixSortDigits(SortItem *a, SortItem *other, DWORD n, int cDigits, BOOL fInOther) {
    if (n <= RADIX_MSD_ABOVE) {
        SortItem *r = RadixSortLsd(a, other, n, cDigits);
        SortItem *to = fInOther ? other : a;
        if (r != to) memcpy(to, r, (size_t)n * sizeof(SortItem));
        return;
    }
    DWORD counts[256];
    int d = cDigits - 1;
    for (;; --d) {
        if (d < 0) {
            if (fInOther) memcpy(other, a, (size_t)n * sizeof(SortItem));
            return;
        }
        memset(counts, 0, sizeof counts);
        int shift = 8 * d;
        for (DWORD i = 0; i < n; ++i) ++counts[(a[i].key >> shift) & 0xFF];
        if (counts[(a[0].key >> shift) & 0xFF] != n) break;
    }
    DWORD first[257], next[256];
    first[0] = 0;
    for (int b = 0; b < 256; ++b) first[b + 1] = first[b] + counts[b];
    memcpy(next, first, sizeof next);
    int shift = 8 * d;
    for (DWORD i = 0; i < n; ++i) other[next[(a[i].key >> shift) & 0xFF]++] = a[i];
    for (int b = 0; b < 256; ++b) {
        DWORD c = counts[b];
        if (c == 0) continue;
        if (c == 1 || d == 0) {  // in order already
            if (!fInOther) memcpy(a + first[b], other + first[b], (size_t)c * sizeof(SortItem));
            continue;
        }
        RadixSortDigits(other + first[b], a + first[b], c, d, !fInOther);
    }
}

// Stable sort on the 64-bit keys. tmp has room for n items.
static void RadixSortByKey(SortItem *a, SortItem *tmp, DWORD n) { RadixSortDigits(a, tmp, n, 8, 0); }

// Whether some key of a group with equal windows goes on past depthEnd. Keys
// that end inside the window end together, but one that ends just at its
// last byte (a CR) may stand beside longer ones holding a bare CR there.
static inline BOOL SomeKeyGoesOn(const SortItem *a, DWORD n, DWORD depthEnd) {
    for (DWORD i = 0; i < n; ++i)
        if (TerminatedKeyLength(a[i]) > depthEnd) return 1;
    return 0;
}

// Bytes in which p[0..n) and q[0..n) agree, from the start.
static inline DWORD CommonLength(const BYTE *p, const BYTE *q, DWORD n) {
    DWORD i = 0;
    for (; i + 8 <= n; i += 8) {
        unsigned long long x, y;
        memcpy(&x, p + i, 8);
        memcpy(&y, q + i, 8);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return i + (DWORD)(__builtin_ctzll(x ^ y) >> 3);
#else
            return i + (DWORD)(__builtin_clzll(x ^ y) >> 3);
#endif
        }
    }
    while (i < n && p[i] == q[i]) ++i;
    return i;
}

static inline const BYTE *TerminatedKey(const SortItem &item) { return sortText + item.start; }

// The keys of a range lie anywhere in the text, so a walk over them waits
// on memory at every line: they are fetched 12 items ahead.
#define PREFETCH_KEYS 12
static inline void Prefetch(const SortItem *a, DWORD i, DWORD n, DWORD depth) {
    if (i + PREFETCH_KEYS < n) __builtin_prefetch(TerminatedKey(a[i + PREFETCH_KEYS]) + depth);
}

// Two terminated keys that agree in their first `depth` bytes, and are both
// at least that long: negative, 0 or positive, as CompareLines.
static inline int CompareFrom(const SortItem &a, const SortItem &b, DWORD depth) {
    DWORD cbA = TerminatedKeyLength(a) - depth, cbB = TerminatedKeyLength(b) - depth;
    int r = memcmp(TerminatedKey(a) + depth, TerminatedKey(b) + depth, cbA < cbB ? cbA : cbB);
    if (r == 0 && cbA != cbB) r = cbA < cbB ? -1 : 1;
    return fReverse ? -r : r;
}

static void InsertionSortFrom(SortItem *a, DWORD n, DWORD depth) {
    for (DWORD i = 1; i < n; ++i) {
        SortItem x = a[i];
        DWORD j = i;
        for (; j > 0 && CompareFrom(a[j - 1], x, depth) > 0; --j) a[j] = a[j - 1];
        a[j] = x;
    }
}

// How many bytes from `depth` on most keys of the range seem to share with
// the middle one, judged from four others, looking at most cbLimit bytes
// into them; 0 when that is less than a window.
static DWORD SampleSharedPrefix(const SortItem *a, DWORD n, DWORD depth, DWORD cbLimit) {
    DWORD iRef = n / 2;
    const BYTE *ref = TerminatedKey(a[iRef]) + depth;
    DWORD cbRef = TerminatedKeyLength(a[iRef]) - depth;
    DWORD cbMax = cbRef < cbLimit ? cbRef : cbLimit;
    const DWORD samples[4] = {0, n / 4, n - n / 4, n - 1};
    DWORD cb[4];
    for (int k = 0; k < 4; ++k) {
        DWORD cbKey = TerminatedKeyLength(a[samples[k]]) - depth;
        cb[k] = CommonLength(ref, TerminatedKey(a[samples[k]]) + depth, cbKey < cbMax ? cbKey : cbMax);
    }
    // The second largest: with the middle key, three of the five share it.
    for (int i = 0; i < 2; ++i)
        for (int k = i + 1; k < 4; ++k)
            if (cb[k] > cb[i]) {
                DWORD t = cb[i];
                cb[i] = cb[k];
                cb[k] = t;
            }
    return cb[1] >= 8 ? cb[1] : 0;
}

// Splits the range, keeping input order within each part, into the keys
// that sort before those sharing cbShared bytes from `depth` on with the
// middle key, those that share them, and those that sort after: sizes in
// c[0..2], and *pfEqual when the sharing keys end there, so are equal.
// A key that parts from the middle one at byte l sorts before or after
// every sharing key as its byte l is below or above the middle key's; one
// that ends at l sorts before them all. 0, and the range left as it was,
// when the sharing keys turn out to be no majority: the samples misled.
// Keys that agree for hundreds of bytes, or entirely, are passed thus in
// one streaming read of each line, where a window at a time would cost a
// cache miss per line for every eight bytes.
static BOOL SplitOnSharedPrefix(SortItem *a, SortItem *tmp, DWORD n, DWORD depth, DWORD cbShared, DWORD c[3],
                                BOOL *pfEqual) {
    const BYTE *ref = TerminatedKey(a[n / 2]) + depth;
    BOOL fEqual = 1;
    DWORD cOthers = 0;
    c[0] = c[1] = c[2] = 0;
    for (DWORD i = 0; i < n; ++i) {
        // The whole stretch to be read, not only its first bytes.
        Prefetch(a, i, n, depth);
        if (i + PREFETCH_KEYS < n) {
            const BYTE *p = TerminatedKey(a[i + PREFETCH_KEYS]) + depth;
            for (DWORD cb = 64; cb < cbShared && cb < 1024; cb += 64) __builtin_prefetch(p + cb);
        }
        const BYTE *key = TerminatedKey(a[i]) + depth;
        DWORD cbKey = TerminatedKeyLength(a[i]) - depth;
        // Most keys share the whole stretch: a plain comparison tells so
        // fastest, and only the others are walked to where they part.
        DWORD l = cbKey >= cbShared && memcmp(ref, key, cbShared) == 0
                      ? cbShared
                      : CommonLength(ref, key, cbKey < cbShared ? cbKey : cbShared);
        unsigned part;
        if (l == cbShared) {
            part = 1;
            if (cbKey != cbShared) fEqual = 0;
        } else {
            if (2 * ++cOthers > n) return 0;
            part = l == cbKey || key[l] < ref[l] ? 0 : 2;
            if (fReverse) part = 2 - part;
        }
        a[i].key = part;
        ++c[part];
    }
    DWORD next[3] = {0, c[0], c[0] + c[1]};
    for (DWORD i = 0; i < n; ++i) tmp[next[a[i].key]++] = a[i];
    memcpy(a, tmp, (size_t)n * sizeof(SortItem));
    *pfEqual = fEqual;
    return 1;
}

// Whether item i of windows sorted in a[0..n) shares its window with a
// neighbour, and the window does not end in padding: whether its key is read
// further.
static inline BOOL InGroup(const SortItem *a, DWORD i, DWORD n, BYTE bPad) {
    return (BYTE)a[i].key != bPad && ((i > 0 && a[i - 1].key == a[i].key) || (i + 1 < n && a[i + 1].key == a[i].key));
}

// Items whose keys agree in their first `depth` bytes, each key at least
// that long and the items in input order where their keys are equal: orders
// them by the rest of their keys, keeping that order among equal keys.
// Where most keys share a stretch beyond `depth`, the range is split around
// them and they go on from its end. Otherwise the items are sorted on eight
// key bytes at a time, then each group of equal windows on the bytes that
// follow. The largest part is taken on in this loop, the others
// recursively: those are at most half the range, so the recursion stays
// shallow however long the keys are. fWindows: the items' keys already hold
// their windows at `depth`.
static void SortTextRange(SortItem *a, SortItem *tmp, DWORD n, DWORD depth, BOOL fWindows = 0) {
    // A stretch as long as the limit doubles it, so that a prefix of any
    // length takes a few reads of each line; samples that misled start it
    // again small. However a text is made, that wastes no more than a read
    // of each line in each range it is sorted in.
    DWORD cbLimit = 1024;
    for (;;) {
        if (n < 16) {
            InsertionSortFrom(a, n, depth);
            return;
        }
        if (tmp) {
            DWORD cbShared = SampleSharedPrefix(a, n, depth, cbLimit);
            DWORD c[3];
            BOOL fEqual;
            // A split, even one given up, keeps its parts in the keys.
            if (cbShared) fWindows = 0;
            if (cbShared && SplitOnSharedPrefix(a, tmp, n, depth, cbShared, c, &fEqual)) {
                if (cbShared == cbLimit && cbLimit < 0x40000000UL) cbLimit *= 2;
                if (c[0] >= 2) SortTextRange(a, tmp, c[0], depth);
                if (c[2] >= 2) SortTextRange(a + c[0] + c[1], tmp, c[2], depth);
                if (fEqual) return;
                a += c[0];
                n = c[1];
                depth += cbShared;
                continue;
            }
            if (cbShared) cbLimit = 64;
        }

        if (!fWindows) {
            for (DWORD i = 0; i < n; ++i) {
                Prefetch(a, i, n, depth);
                a[i].key = KeyWindow(a[i], depth);
            }
        }
        fWindows = 0;
        RadixSortByKey(a, tmp, n);
        DWORD iLargest = 0, nLargest = 0;
        // The keys of the groups ahead are read at random places, by the
        // parts sorted below: those of the items that have a group are
        // fetched 16 items ahead.
        DWORD iKeyAhead = 0;
        BYTE bPad = fReverse ? 0xFF : 0x00;
        for (DWORD i = 0; i < n;) {
            for (; iKeyAhead < n && iKeyAhead < i + 16; ++iKeyAhead)
                if (InGroup(a, iKeyAhead, n, bPad)) {
                    // Where the key's rest starts and where it ends: it is
                    // read to its end when it equals another.
                    __builtin_prefetch(TerminatedKey(a[iKeyAhead]) + depth + 8);
                    __builtin_prefetch(sortText + a[iKeyAhead].end - 2);
                }
            DWORD j = i + 1;
            while (j < n && a[j].key == a[i].key) ++j;
            // Equal windows of keys that end inside them are equal keys.
            // Padding in the window's last byte says so at once (no key
            // holds a NUL); else a small group goes on to the insertion
            // sort, which reads its keys anyway, and a large one is looked
            // through first.
            BOOL fGoesOn = j - i >= 2 && (BYTE)a[i].key != bPad &&
                           (j - i < 16 || SomeKeyGoesOn(a + i, j - i, depth + 8));
            if (fGoesOn) {
                if (j - i > nLargest) {
                    if (nLargest) SortTextRange(a + iLargest, tmp, nLargest, depth + 8);
                    iLargest = i;
                    nLargest = j - i;
                } else {
                    SortTextRange(a + i, tmp, j - i, depth + 8);
                }
            }
            i = j;
        }
        if (!nLargest) return;
        a += iLargest;
        n = nLargest;
        depth += 8;
    }
}

// Whether the lines already stand in sorted order: every line's key sorts
// not below the one before it. Equal keys keep their input order, so such
// a text is its own result. The lines are walked as the line table would be
// built, keeping none of them: a text in order needs no table at all, and
// one that is not is mostly found out within its first lines. *pcbText and
// *pfNul are set as BuildLineTable sets them when the whole text is walked.
static BOOL InOrder(DWORD cbBlock, DWORD *pcbText, BOOL *pfNul) {
    TextEnd end = {cbBlock, 0, 0, 0};
    LineRecord prev = {0, 0};
    long long vPrev = 0;
    DWORD i = 0;
    BOOL fInOrder = ForEachLine(end, [&](DWORD offset, DWORD n) -> BOOL {
        LineRecord rec = {offset + FindKey(sortText + offset, n), offset + n};
        if (fKeyIsNumber) {
            long long v = ReadNumber(sortText + rec.key, rec.end - rec.key);
            if (i > 0 && (fReverse ? v > vPrev : v < vPrev)) return 0;
            vPrev = v;
        } else if (i > 0 && CompareLines(prev, rec) > 0) {
            return 0;
        }
        prev = rec;
        ++i;
        return 1;
    });
    if (!fInOrder) return 0;
    *pcbText = end.cbText;
    *pfNul = end.fNul;
    return 1;
}

// Text keys, items of the table's first n lines, all terminated: each is
// dealt out to its place among the keys of its first two bytes (KeyPair),
// counted in counts, so that this first step needs no working copy, keeps
// the input order and leaves parts that mostly sort in the cache. The table is freed then:
// the items hold all the sort reads of it. Only the parts whose keys go on
// are sorted further, with a working copy the size of the largest of them:
// a text of many short lines needs little memory beyond the items. The copy
// is lpRoom when its cRoom items are enough, else a block of its own. 0 when
// no memory for that copy.
static BOOL SortTextKeys(SortItem *a, DWORD n, const DWORD *counts, LineTable &table, SortItem *lpRoom, DWORD cRoom) {
    static DWORD next[65536];
    DWORD sum = 0;
    for (DWORD k = 0; k < 65536; ++k) {
        DWORD b = fReverse ? 65535 - k : k;
        next[b] = sum;
        sum += counts[b];
    }
    // Their windows from the third byte on are taken along, while the
    // lines are read in order.
    for (DWORD i = 0; i < n; ++i) {
        DWORD start = lpLines[i].key, end = lpLines[i].end;
        SortItem &item = a[next[KeyPair(start, end)]++];
        item.key = KeyWindow(start, end, 2);
        item.start = start;
        item.end = end;
    }
    FreeLineTable(table);
    lpLines = 0;
    // next[b] is now where the keys of first bytes b end; those that go on
    // keep their count there, the others 0.
    DWORD *goOn = next;
    DWORD nTmp = 0;
    for (DWORD b = 0; b < 65536; ++b) {
        DWORD c = counts[b];
        goOn[b] = c >= 2 && SomeKeyGoesOn(a + next[b] - c, c, 2) ? next[b] : 0;
        if (goOn[b] && c > nTmp) nTmp = c;
    }
    BOOL fRoom = nTmp <= cRoom;
    HGLOBAL hTmp = nTmp >= 64 && !fRoom ? GlobalAlloc(GMEM_MOVEABLE, nTmp * (DWORD)sizeof(SortItem)) : 0;
    SortItem *lpTmp = fRoom ? lpRoom : hTmp ? (SortItem *)GlobalLock(hTmp) : 0;
    if (nTmp >= 64 && !lpTmp) {
        if (hTmp) GlobalFree(hTmp);
        return 0;
    }
    for (DWORD b = 0; b < 65536; ++b)
        if (goOn[b]) SortTextRange(a + goOn[b] - counts[b], nTmp >= 64 ? lpTmp : 0, counts[b], 2, 1);
    if (hTmp) {
        GlobalUnlock(hTmp);
        GlobalFree(hTmp);
    }
    return 1;
}

// Sorts the lines into lpItems (count of them), and frees the table. Text
// keys: the unterminated last line, if any, is left out of the radix sort
// (its key ends in a NUL the windows cannot tell from padding) and
// *piLastPos is where it belongs among the others. Number keys: every line
// takes part. lpRoom: room for cRoom items that the sort of text keys may
// work in. 0 when no memory for the sort's working copy.
static BOOL SortLines(LineTable &table, SortItem *lpItems, DWORD *pnItems, DWORD *piLastPos, SortItem *lpRoom,
                      DWORD cRoom) {
    DWORD count = table.count;
    lpLines = table.lpRecords;
    DWORD nItems = count;
    if (!fKeyIsNumber && count > 0 && !IsTerminated(lpLines[count - 1])) --nItems;  // the unterminated last line
    *pnItems = nItems;
    *piLastPos = nItems;
    if (nItems == 0) return 1;
    const LineRecord last = lpLines[count - 1];

    if (!fKeyIsNumber) {
        // The key pairs were counted as the table was built; the
        // unterminated last line, if it had one, takes no part.
        DWORD *counts = table.firstPairs;
        if (nItems < count && last.key < last.end) --counts[KeyPair(last.key, last.end)];
        if (!SortTextKeys(lpItems, nItems, counts, table, lpRoom, cRoom)) return 0;
    } else {
        for (DWORD i = 0; i < nItems; ++i) {
            const LineRecord &rec = lpLines[i];
            long long v = ReadNumber(sortText + rec.key, rec.end - rec.key);
            unsigned long long k = (unsigned long long)v ^ (1ULL << 63);
            lpItems[i].key = fReverse ? ~k : k;
            lpItems[i].start = rec.key;
            lpItems[i].end = rec.end;
        }
        FreeLineTable(table);
        lpLines = 0;
        HGLOBAL hTmp = nItems >= 64 ? GlobalAlloc(GMEM_MOVEABLE, (DWORD)nItems * sizeof(SortItem)) : 0;
        SortItem *lpTmp = hTmp ? (SortItem *)GlobalLock(hTmp) : 0;
        if (nItems >= 64 && !lpTmp) {
            if (hTmp) GlobalFree(hTmp);
            return 0;
        }
        RadixSortByKey(lpItems, lpTmp, nItems);  // equal numbers are equal keys
        if (hTmp) {
            GlobalUnlock(hTmp);
            GlobalFree(hTmp);
        }
    }

    if (nItems < count) {
        // After every line whose key it does not sort before: equal keys
        // keep the input order, and it comes last in the input.
        DWORD lo = 0, hi = nItems;
        while (lo < hi) {
            DWORD mid = lo + (hi - lo) / 2;
            LineRecord rec = {lpItems[mid].start, lpItems[mid].end};
            if (CompareLines(last, rec) < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        *piLastPos = lo;
    }
    return 1;
}

// ---- number keys without a line table ----
//
// A number key is read once, and what the sort then moves is the number and
// where its line starts: no line table is made, and a line's end is found
// again, from its start, when it is copied out. While every number fits in
// 32 bits an item takes 8 bytes, else 12. The radix sort's working copy is
// as large as the items; when it can hold the result (lines of about the
// item's size or shorter), the result is written into it, so that the sort
// asks for no more memory than the items and their copy.

#pragma pack(push, 4)
struct NumberItem32 {
    DWORD key;
    DWORD start;
};
struct NumberItem64 {
    unsigned long long key;
    DWORD start;
};
#pragma pack(pop)
static_assert(sizeof(NumberItem32) == 8 && sizeof(NumberItem64) == 12, "number items are 8 and 12 bytes");

#define NUMBERS_WIDER ((HGLOBAL)-1)  // a number does not fit the items' key

static inline BOOL MakeNumberKey(long long v, NumberItem32 &item) {
    if (v < -0x80000000LL || v > 0x7FFFFFFFLL) return 0;
    DWORD k = (DWORD)v ^ 0x80000000UL;
    item.key = fReverse ? ~k : k;
    return 1;
}

static inline BOOL MakeNumberKey(long long v, NumberItem64 &item) {
    unsigned long long k = (unsigned long long)v ^ (1ULL << 63);
    item.key = fReverse ? ~k : k;
    return 1;
}

// Stable on the keys, least significant byte first, skipping the bytes in
// which all keys agree. The sorted items are left in a or in tmp: the one
// returned.
template <typename Item>
static Item *RadixSortNumbers(Item *a, Item *tmp, DWORD n) {
    if (n < 64) {
        for (DWORD i = 1; i < n; ++i) {
            Item x = a[i];
            DWORD j = i;
            for (; j > 0 && a[j - 1].key > x.key; --j) a[j] = a[j - 1];
            a[j] = x;
        }
        return a;
    }
    const int cDigits = (int)sizeof(a[0].key);
    static DWORD counts[8][256];
    memset(counts, 0, sizeof counts);
    for (DWORD i = 0; i < n; ++i) {
        unsigned long long k = a[i].key;
        for (int d = 0; d < cDigits; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    Item *src = a, *dst = tmp;
    for (int d = 0; d < cDigits; ++d) {
        DWORD *c = counts[d];
        if (c[((unsigned long long)src[0].key >> (8 * d)) & 0xFF] == n) continue;
        DWORD sum = 0;
        for (int b = 0; b < 256; ++b) {
            DWORD t = c[b];
            c[b] = sum;
            sum += t;
        }
        for (DWORD i = 0; i < n; ++i) dst[c[((unsigned long long)src[i].key >> (8 * d)) & 0xFF]++] = src[i];
        Item *t = src;
        src = dst;
        dst = t;
    }
    return src;
}

// Where the line that starts at `start` ends, its CR LF included: as
// NextLine finds it, in a text that ends at cbText.
static inline DWORD LineEndFrom(DWORD start, DWORD cbText) {
    for (DWORD p = start;;) {
        DWORD q = FindCrOrNul(p, cbText);
        if (q >= cbText) return cbText;
        if (q + 1 < cbText && sortText[q + 1] == '\n') return q + 2;
        p = q + 1;
    }
}

struct Block {
    HGLOBAL h;
    BYTE *p;
};

static void FreeBlock(Block &b) {
    if (b.h) {
        if (b.p) GlobalUnlock(b.h);
        GlobalFree(b.h);
    }
    b.h = 0;
    b.p = 0;
}

// Sorts the text's lines on their number keys. The result's handle; 0 when
// memory ran out (heard: twice while the items grow, as for a line table,
// once for the working copy or the output); NUMBERS_WIDER when a number
// does not fit the items' key, or the text has no lines.
template <typename Item>
static HGLOBAL SortNumberLines(DWORD cbBlock) {
    Block items = {0, 0}, copy = {0, 0};
    DWORD n = 0, capacity = 0;
    TextEnd end = {cbBlock, 0, 0, 0};
    HGLOBAL hFailed = 0;  // why the walk gave up
    BOOL fRead = ForEachLine(end, [&](DWORD offset, DWORD cb) -> BOOL {
        if (n == capacity) {
            // Grown by an eighth, as the line table is.
            unsigned long long cNew = capacity < 8192 ? 8192 : capacity + capacity / 8ULL;
            if (cNew * sizeof(Item) > 0xFFFFFFFFULL) cNew = 0xFFFFFFFFULL / sizeof(Item);
            HGLOBAL hNew = 0;
            if (cNew > capacity) {
                DWORD cbNew = (DWORD)(cNew * sizeof(Item));
                if (items.h) {
                    GlobalUnlock(items.h);
                    items.p = 0;
                    hNew = GlobalReAlloc(items.h, cbNew, GMEM_MOVEABLE | GMEM_ZEROINIT);
                    if (!hNew) items.p = (BYTE *)GlobalLock(items.h);
                } else {
                    hNew = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbNew);
                }
            }
            if (hNew) {
                items.h = hNew;
                items.p = (BYTE *)GlobalLock(hNew);
            }
            if (!hNew || !items.p) {
                FreeBlock(items);
                MessageBeep(0);
                MessageBeep(0);
                return 0;
            }
            capacity = (DWORD)cNew;
        }
        Item &item = ((Item *)items.p)[n];
        DWORD key = offset + FindKey(sortText + offset, cb);
        if (!MakeNumberKey(ReadNumber(sortText + key, offset + cb - key), item)) {
            FreeBlock(items);
            hFailed = NUMBERS_WIDER;
            return 0;
        }
        item.start = offset;
        ++n;
        return 1;
    });
    if (!fRead) return hFailed;
    if (n == 0) {
        FreeBlock(items);
        return NUMBERS_WIDER;
    }
    DWORD cbText = end.cbText;
    Item *a = (Item *)items.p;
    DWORD lastStart = a[n - 1].start;
    BOOL fLastTerminated = cbText >= 2 && sortText[cbText - 2] == '\r' && sortText[cbText - 1] == '\n';

    if (n >= 64) {
        copy.h = GlobalAlloc(GMEM_MOVEABLE, (DWORD)(n * sizeof(Item)));
        copy.p = copy.h ? (BYTE *)GlobalLock(copy.h) : 0;
        if (!copy.p) {
            FreeBlock(copy);
            FreeBlock(items);
            MessageBeep(0);
            return 0;
        }
    }
    Item *sorted = RadixSortNumbers(a, (Item *)copy.p, n);
    Block &in = sorted == a ? items : copy;
    Block &spare = sorted == a ? copy : items;

    // A last line without CR LF gets one when another line follows it.
    BOOL fAddCrLf = !fLastTerminated && sorted[n - 1].start != lastStart;
    DWORD cbOut = cbText + (fAddCrLf ? 2 : 0);
    Block out = {0, 0};
    DWORD cbRoom = 0;
    if (spare.h && (unsigned long long)n * sizeof(Item) >= (unsigned long long)cbOut + 1) {
        out = spare;
        spare.h = 0;
        spare.p = 0;
        cbRoom = (DWORD)(n * sizeof(Item));
    } else {
        FreeBlock(spare);
        out.h = cbOut + 1 > cbOut ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbOut + 1) : 0;
        out.p = out.h ? (BYTE *)GlobalLock(out.h) : 0;
        cbRoom = cbOut + 1;
        if (!out.p) {
            FreeBlock(out);
            FreeBlock(in);
            MessageBeep(0);
            return 0;
        }
    }

    // Copied as the general path copies (see CONVERT).
    const DWORD kAhead = 16;
    BYTE *p = out.p;
    BYTE *lpOutSafe = cbRoom >= 16 ? out.p + (cbRoom - 16) : out.p;
    DWORD cbSafeFrom = cbBlock >= 16 ? cbBlock - 16 : 0;
    for (DWORD i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(sortText + sorted[i + kAhead].start);
        DWORD start = sorted[i].start;
        DWORD length = LineEndFrom(start, cbText) - start;
        if (length <= 16 && p <= lpOutSafe && start <= cbSafeFrom && lpOutSafe > out.p)
            memcpy(p, sortText + start, 16);
        else
            memcpy(p, sortText + start, length);
        p += length;
        if (fAddCrLf && start == lastStart) {
            *p++ = '\r';
            *p++ = '\n';
        }
    }
    *p = '\0';
    FreeBlock(in);
    GlobalUnlock(out.h);
    if (cbRoom > cbOut + 1) {
        // Cut to the result; a block that cannot be cut still ends at its NUL.
        HGLOBAL hCut = GlobalReAlloc(out.h, cbOut + 1, GMEM_MOVEABLE);
        if (hCut) out.h = hCut;
    }
    return out.h;
}

// ---- lines that are plain integers ----
//
// A line that is an integer and nothing else, written as integers usually
// are (a minus sign for a negative one, no leading zero, no blank, no plus
// sign, within 32 bits), is its own key: two such lines with equal keys are
// the same bytes, so the order of equal lines cannot show, and each line
// can be written again from its number. A text made only of such lines (a
// column of integers) is sorted as bare 32-bit keys, four bytes a line, and
// the result written from the sorted keys: the text is read once, in order,
// and never again at random places. A line of any other form, on any
// setting of the key, sends the text the general way (such a line holds no
// delimiter, so its key is the whole line, whatever field is asked for).

#define PLAIN_GIVE_UP ((HGLOBAL)-1)

static inline unsigned long long Load8(const BYTE *p) {
    unsigned long long w;
    memcpy(&w, p, 8);
    return w;
}

// The high bit of each of the eight bytes of w (the first byte lowest) that
// is not a decimal digit.
static inline unsigned long long NonDigits(unsigned long long w) {
    unsigned long long x = w ^ 0x3030303030303030ULL;  // a digit becomes 0..9, any other byte 10 or more
    return (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
}

// The value of eight decimal digits, the first the lowest byte of w.
static inline DWORD EightDigits(unsigned long long w) {
    w = ((w & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return (DWORD)(((w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32);
}

// The eight decimal digits of u < 100,000,000 as byte values 0..9, the most
// significant lowest: the two halves, their pairs, their digits, each step
// dividing every part of the word at once.
static inline unsigned long long DigitsOf(DWORD u) {
    unsigned long long x = (unsigned long long)(u / 10000) | (unsigned long long)(u % 10000) << 32;
    unsigned long long q = ((x * 5243) >> 19) & 0x0000007F0000007FULL;  // each half / 100
    x = q | (x - q * 100) << 16;
    q = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // each pair / 10
    return q | (x - q * 10) << 8;
}

// Writes the line of the integer v at p, CR LF included: at most 13 bytes,
// and up to 16 written. The new end.
static BYTE *WritePlainLine(BYTE *p, long v) {
    DWORD u = (DWORD)v;
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    unsigned long long digits;
    DWORD cb = 8;
    if (u >= 100000000UL) {
        DWORD top = u / 100000000UL;
        u -= top * 100000000UL;
        if (top >= 10) {
            *p++ = (BYTE)('0' + top / 10);
            top %= 10;
        }
        *p++ = (BYTE)('0' + top);
        digits = DigitsOf(u);
    } else {
        digits = DigitsOf(u);
        // Leading zeros are the word's low zero bytes; 0 is one digit.
        DWORD cbZero = digits ? (DWORD)__builtin_ctzll(digits) >> 3 : 7;
        digits >>= 8 * cbZero;
        cb -= cbZero;
    }
    digits += 0x3030303030303030ULL;
    memcpy(p, &digits, 8);
    p += cb;
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
}

// What ReadPlainLine found at an offset.
enum PlainLine { PLAIN_NOT, PLAIN_LINE, PLAIN_LAST, PLAIN_END };

// The line at `offset` of the text in sortText[0..cbBlock), byte by byte:
// PLAIN_LINE (*pv its number, *pcb its bytes with its CR LF) when it is a
// plain integer ending in CR LF; PLAIN_LAST when it is one and the text ends
// after it (at a NUL or the block's end; *pcb its bytes); PLAIN_END when the
// text ends at `offset`; PLAIN_NOT for a line of any other form.
static PlainLine ReadPlainLine(DWORD offset, DWORD cbBlock, long *pv, DWORD *pcb) {
    const BYTE *p = sortText;
    DWORD i = offset;
    if (i == cbBlock || p[i] == '\0') return PLAIN_END;
    BOOL fNegative = p[i] == '-';
    i += fNegative;
    DWORD first = i;
    unsigned long long v = 0;
    for (; i < cbBlock && p[i] >= '0' && p[i] <= '9' && i - first < 11; ++i) v = v * 10 + (DWORD)(p[i] - '0');
    DWORD cDigits = i - first;
    if (cDigits == 0 || cDigits > 10 || (p[first] == '0' && (cDigits > 1 || fNegative))) return PLAIN_NOT;
    if (v > (fNegative ? 0x80000000ULL : 0x7FFFFFFFULL)) return PLAIN_NOT;
    *pv = fNegative ? (long)(0 - v) : (long)v;
    if (i == cbBlock || p[i] == '\0') {
        *pcb = i - offset;
        return PLAIN_LAST;
    }
    if (p[i] != '\r' || i + 1 == cbBlock || p[i + 1] != '\n') return PLAIN_NOT;
    *pcb = i + 2 - offset;
    return PLAIN_LINE;
}

// Whether the cb bytes at `offset`, which end in an LF and start at least
// 24 bytes before the block's end, are a plain integer and its CR LF (*pv
// its number), a word at a time. 0 where the bytewise walk must decide: the
// text's end, a line of another form.
static inline BOOL IsPlainLine(DWORD offset, DWORD cb, long *pv) {
    const BYTE *s = sortText + offset;
    BOOL fNegative = s[0] == '-';
    const BYTE *q = s + fNegative;
    DWORD cDigits = cb - 2 - fNegative;  // if it is one
    if (cDigits - 1 >= 10 || q[cDigits] != '\r') return 0;
    unsigned long long w = Load8(q);
    unsigned long long v;
    if (cDigits <= 8) {
        w <<= 64 - 8 * cDigits;
        if (NonDigits(w) & (0x8080808080808080ULL << (64 - 8 * cDigits))) return 0;
        v = EightDigits(w);
    } else {
        unsigned long long w2 = Load8(q + 8) << (128 - 8 * cDigits);
        if (NonDigits(w) || (NonDigits(w2) & (0x8080808080808080ULL << (128 - 8 * cDigits)))) return 0;
        v = (unsigned long long)EightDigits(w) * (cDigits == 9 ? 10 : 100) + EightDigits(w2);
    }
    if (q[0] == '0' && (cDigits > 1 || fNegative)) return 0;
    if (v > (fNegative ? 0x80000000ULL : 0x7FFFFFFFULL)) return 0;
    *pv = fNegative ? (long)(0 - v) : (long)v;
    return 1;
}

static inline DWORD PlainKey(long v) {
    DWORD k = (DWORD)v ^ 0x80000000UL;
    return fReverse ? ~k : k;
}

static inline long PlainValue(DWORD k) { return (long)(LONG)((fReverse ? ~k : k) ^ 0x80000000UL); }

// Least significant digit first, in passes of up to 11 bits that cover the
// bits in which the keys differ (cBits), skipping a digit in which they all
// agree. The sorted keys are left in a or in tmp: the one returned.
// The keys' three 11-bit digits, counted while the keys are read.
static DWORD plainCounts[3][2048];

static inline void CountPlainKey(DWORD k) {
    ++plainCounts[0][k & 0x7FF];
    ++plainCounts[1][(k >> 11) & 0x7FF];
    ++plainCounts[2][k >> 22];
}

static DWORD *RadixSortPlain(DWORD *a, DWORD *tmp, DWORD n, int cBits) {
    if (n < 64) {
        for (DWORD i = 1; i < n; ++i) {
            DWORD x = a[i], j = i;
            for (; j > 0 && a[j - 1] > x; --j) a[j] = a[j - 1];
            a[j] = x;
        }
        return a;
    }
    // An odd number of passes, which leave the keys in tmp unless a digit
    // in which all agree is skipped: three of 11 bits, whose counts were
    // made as the keys were read, or of fewer for keys that differ in
    // fewer bits, counted here.
    int cPasses = (cBits + 10) / 11;
    if (cPasses == 0) return a;
    if (cPasses == 2) cPasses = 3;
    int width = cBits > 22 ? 11 : (cBits + cPasses - 1) / cPasses;
    DWORD mask = (1UL << width) - 1;
    DWORD(*counts)[2048] = plainCounts;
    if (cBits <= 22) {
        memset(plainCounts, 0, sizeof plainCounts);
        for (DWORD i = 0; i < n; ++i) {
            DWORD k = a[i];
            for (int d = 0; d < cPasses; ++d) ++counts[d][(k >> (width * d)) & mask];
        }
    }
    DWORD *src = a, *dst = tmp;
    for (int d = 0; d < cPasses; ++d) {
        DWORD *c = counts[d];
        int shift = width * d;
        if (c[(src[0] >> shift) & mask] == n) continue;
        DWORD sum = 0;
        for (DWORD b = 0; b <= mask; ++b) {
            DWORD t = c[b];
            c[b] = sum;
            sum += t;
        }
        for (DWORD i = 0; i < n; ++i) {
            DWORD k = src[i];
            dst[c[(k >> shift) & mask]++] = k;
        }
        DWORD *t = src;
        src = dst;
        dst = t;
    }
    return src;
}

// LFs in sortText[0..cb): the text's lines are at most one more.
static DWORD CountLfs(DWORD cb) {
    const BYTE *p = sortText;
    DWORD c = 0, i = 0;
    for (; cb - i >= 64; i += 64) c += (DWORD)__builtin_popcountll(ByteMask(p + i, '\n'));
    for (; i < cb; ++i) c += p[i] == '\n';
    return c;
}

// Sorts a text of plain integer lines. The result's handle, or
// PLAIN_GIVE_UP (nothing allocated, nothing heard) when a line is of
// another form, the text has no lines, or there is no memory for its block.
//
// One block does it all, so that the sort touches little memory beyond
// the output's: the keys are read into its start, sorted into its end (the
// radix sort's two copies), and the lines written from its start over
// them. The lines written must never reach a key not yet read: a line of L
// bytes moves the writing L bytes on and the reading 4, so the block is
// longer than the output by 16 bytes and by one for every line shorter
// than 4 bytes, which keeps the writing behind the keys all the way.
static HGLOBAL SortPlainIntegers(DWORD cbBlock) {
    // Most texts are found out at their first line, before anything is
    // counted or allocated.
    long vFirst;
    DWORD cbFirst;
    if (ReadPlainLine(0, cbBlock, &vFirst, &cbFirst) != PLAIN_LINE) return PLAIN_GIVE_UP;
    // Room for every line the text can have, counted from its LFs; the
    // pages the sort does not reach are never touched, and the block is
    // cut to the output at the end. Without memory for it, the general way
    // is tried, which asks for less at a time.
    unsigned long long cMax = (unsigned long long)CountLfs(cbBlock) + 1;
    unsigned long long cbMax = (unsigned long long)cbBlock + 2 + 16 + cMax;
    if (cbMax < 8 * cMax) cbMax = 8 * cMax;
    if (cbMax > 0xFFFFFFFFULL) return PLAIN_GIVE_UP;
    HGLOBAL hOut = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)cbMax);
    BYTE *lpOut = hOut ? (BYTE *)GlobalLock(hOut) : 0;
    if (!lpOut) {
        if (hOut) GlobalFree(hOut);
        return PLAIN_GIVE_UP;
    }
    DWORD *keys = (DWORD *)lpOut;
    DWORD n = 0, cShort = 0, kOr = 0, kAnd = 0xFFFFFFFFUL;
    memset(plainCounts, 0, sizeof plainCounts);
    DWORD cbText = 0;
    BOOL fLastTerminated = 1;
    for (DWORD offset = 0;;) {
        // The bulk: 64 bytes at a time, the lines found by their LFs, so
        // that each line is read without waiting for the one before it.
        // What does not pass is decided below, a line at a time.
        while (cbBlock - offset >= 64 + 24) {
            unsigned long long lf = ByteMask(sortText + offset, '\n');
            if (!lf) break;
            DWORD base = offset;
            do {
                DWORD end = base + (DWORD)__builtin_ctzll(lf) + 1;
                long v;
                if (!IsPlainLine(offset, end - offset, &v)) break;
                DWORD k = PlainKey(v);
                keys[n++] = k;
                kOr |= k;
                kAnd &= k;
                CountPlainKey(k);
                cShort += end - offset == 3;
                offset = end;
                lf &= lf - 1;
            } while (lf);
            if (lf) break;
        }
        long v;
        DWORD cb;
        PlainLine what = ReadPlainLine(offset, cbBlock, &v, &cb);
        if (what == PLAIN_NOT) {
            GlobalUnlock(hOut);
            GlobalFree(hOut);
            return PLAIN_GIVE_UP;
        }
        if (what == PLAIN_END) {
            cbText = offset;
            break;
        }
        DWORD k = PlainKey(v);
        keys[n++] = k;
        kOr |= k;
        kAnd &= k;
        CountPlainKey(k);
        offset += cb;
        if (what == PLAIN_LAST) {
            fLastTerminated = 0;
            cShort += cb == 1;  // written again as a digit and CR LF
            cbText = offset;
            break;
        }
        cShort += cb == 3;
    }
    if (n == 0) {
        GlobalUnlock(hOut);
        GlobalFree(hOut);
        return PLAIN_GIVE_UP;
    }
    DWORD lastKey = keys[n - 1];

    // Every line written with its CR LF, the last one's dropped again when
    // an unterminated last line comes out last. The sorted keys end where
    // the block would end for this text.
    unsigned long long cbAll = (unsigned long long)cbText + (fLastTerminated ? 0 : 2);
    unsigned long long cbRoom = cbAll + 16 + cShort;
    if (cbRoom < 8ULL * n) cbRoom = 8ULL * n;
    DWORD *a = (DWORD *)(lpOut + ((DWORD)(cbRoom - 4ULL * n) & ~3UL));
    DWORD diff = kOr ^ kAnd;
    DWORD *sorted = RadixSortPlain(keys, a, n, diff ? 32 - __builtin_clz(diff) : 0);
    if (sorted != a) memcpy(a, sorted, (size_t)n * 4);

    BYTE *p = lpOut;
    for (DWORD i = 0; i < n; ++i) p = WritePlainLine(p, PlainValue(a[i]));
    // The unterminated last line comes out last when its key is the
    // greatest: equal keys keep their order, and it came last.
    DWORD cbOut = (DWORD)cbAll;
    if (!fLastTerminated && a[n - 1] == lastKey) cbOut -= 2;
    lpOut[cbOut] = '\0';
    GlobalUnlock(hOut);
    // Cut to the result; a block that cannot be cut still ends at its NUL.
    HGLOBAL hCut = GlobalReAlloc(hOut, cbOut + 1, GMEM_MOVEABLE);
    return hCut ? hCut : hOut;
}

// ---- text keys of texts made of few distinct lines ----
//
// A text of many short lines often holds few distinct ones (a column of
// flags, of words, of letters). When every line's key starts at the line's
// start, two lines with equal keys are the same bytes, so the order of
// equal lines cannot show: each distinct line is counted, the distinct
// lines sorted, and each written as many times as it came. No line table and
// no items are made, only a small index of the distinct lines. A text with
// too many distinct lines for it to pay (more than a quarter of its lines,
// or 65,536), a key inside a line, or an index whose searches grow long
// (crafted lines) goes the general way instead.

struct DistinctLine {
    DWORD start;   // where it first occurs
    DWORD length;  // its bytes, CR LF included when it has one
    DWORD count;   // how often it occurs
    DWORD hash;
    DWORD slot;  // its slot in the index
};

#define DISTINCT_GIVE_UP ((HGLOBAL)-1)
#define DISTINCT_MAX (1UL << 16)  // distinct lines at most
#define DISTINCT_SLOTS (1UL << 17)
#define DISTINCT_PROBES 64

// The index, module-wide so that a text that does not take this road costs
// no allocation; empty between calls.
static DWORD distinctSlots[DISTINCT_SLOTS];
static DistinctLine distinctLines[DISTINCT_MAX];

// The cb < 8 bytes at p as a number, the first lowest, zero above them; a
// word load where the block has 8 bytes there (pEnd: the block's end).
static inline unsigned long long LoadTail(const BYTE *p, DWORD cb, const BYTE *pEnd) {
    if (cb == 0) return 0;
    if (pEnd - p >= 8) return Load8(p) & (~0ULL >> (64 - 8 * cb));
    unsigned long long w = 0;
    for (DWORD i = 0; i < cb; ++i) w |= (unsigned long long)p[i] << (8 * i);
    return w;
}

static inline DWORD HashLine(const BYTE *p, DWORD cb, const BYTE *pEnd) {
    unsigned long long h = 0x9E3779B97F4A7C15ULL ^ cb;
    DWORD i = 0;
    for (; i + 8 <= cb; i += 8) {
        h = (h ^ Load8(p + i)) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
    }
    h = (h ^ LoadTail(p + i, cb - i, pEnd)) * 0x94D049BB133111EBULL;
    return (DWORD)(h ^ (h >> 32));
}

// Whether the cb bytes at p and q are the same.
static inline BOOL SameLine(const BYTE *p, const BYTE *q, DWORD cb, const BYTE *pEnd) {
    if (cb <= 8) return LoadTail(p, cb, pEnd) == LoadTail(q, cb, pEnd);
    return memcmp(p, q, cb) == 0;
}

static int CompareDistinct(const void *a, const void *b) {
    const DistinctLine &x = *(const DistinctLine *)a, &y = *(const DistinctLine *)b;
    LineRecord rx = {x.start, x.start + x.length}, ry = {y.start, y.start + y.length};
    return CompareLines(rx, ry);
}

// The sorted text, or DISTINCT_GIVE_UP (nothing allocated, nothing heard);
// 0 when memory for the output ran out (heard once).
static HGLOBAL SortDistinctLines(DWORD cbBlock) {
    DWORD *slots = distinctSlots;  // 1 + the line's number in lines, or 0
    DistinctLine *lines = distinctLines;
    DWORD cDistinct = 0, cLines = 0;
    BOOL fGiveUp = 0;
    // Counts the line of cb bytes at offset; 0 to give up.
    auto count = [&](DWORD offset, DWORD cb) -> BOOL {
        ++cLines;
        if (FindKey(sortText + offset, cb) != 0) return 0;
        DWORD h = HashLine(sortText + offset, cb, sortText + cbBlock);
        DWORD slot = h & (DISTINCT_SLOTS - 1);
        for (int probe = 0;; ++probe, slot = (slot + 1) & (DISTINCT_SLOTS - 1)) {
            if (probe == DISTINCT_PROBES) return 0;
            DWORD i = slots[slot];
            if (i == 0) {
                if (cDistinct == DISTINCT_MAX) return 0;
                lines[cDistinct] = {offset, cb, 1, h, slot};
                slots[slot] = ++cDistinct;
                break;
            }
            DistinctLine &d = lines[i - 1];
            if (d.hash == h && d.length == cb &&
                SameLine(sortText + d.start, sortText + offset, cb, sortText + cbBlock)) {
                ++d.count;
                break;
            }
        }
        // Worth it only while most lines are repeats: found out early, at
        // 4,096 lines (a text of distinct lines, long ones above all, costs
        // no more than their hashing), and again every 65,536.
        if (cLines == 4096 && cDistinct * 2 > cLines) return 0;
        if ((cLines & 65535) == 0 && cDistinct * 8ULL > cLines) return 0;
        return 1;
    };
    TextEnd end = {cbBlock, 0, 0, 0};
    fGiveUp = !ForEachLine(end, count);
    // The index is left empty for the next call.
    for (DWORD i = 0; i < cDistinct; ++i) slots[lines[i].slot] = 0;
    if (fGiveUp || cLines < 2 || cDistinct * 4ULL > cLines) return DISTINCT_GIVE_UP;
    DWORD cbText = end.cbText;
    qsort(lines, cDistinct, sizeof(DistinctLine), CompareDistinct);

    // The last line without CR LF gets one when another line follows it.
    const DistinctLine &last = lines[cDistinct - 1];
    BOOL fLastTerminated = cbText >= 2 && sortText[cbText - 2] == '\r' && sortText[cbText - 1] == '\n';
    BOOL fAddCrLf = !fLastTerminated && !(last.start + last.length == cbText && last.count == 1);
    DWORD cbOut = cbText + (fAddCrLf ? 2 : 0);
    HGLOBAL hOut = cbOut + 1 > cbOut ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbOut + 1) : 0;
    BYTE *lpOut = hOut ? (BYTE *)GlobalLock(hOut) : 0;
    if (!lpOut) {
        if (hOut) GlobalFree(hOut);
        MessageBeep(0);
        return 0;
    }
    BYTE *p = lpOut;
    for (DWORD i = 0; i < cDistinct; ++i) {
        const DistinctLine &d = lines[i];
        const BYTE *from = sortText + d.start;
        BOOL fUnterminated = d.start + d.length == cbText && !fLastTerminated;
        // The first copy, then the copies made so far copied after them,
        // doubling: a few long copies, however short the line.
        unsigned long long cbAll = (unsigned long long)d.length * d.count;
        memcpy(p, from, d.length);
        for (unsigned long long cbDone = d.length; cbDone < cbAll;) {
            unsigned long long cb = cbDone < cbAll - cbDone ? cbDone : cbAll - cbDone;
            memcpy(p + cbDone, p, (size_t)cb);
            cbDone += cb;
        }
        p += cbAll;
        if (fUnterminated && fAddCrLf) {
            *p++ = '\r';
            *p++ = '\n';
        }
    }
    *p = '\0';
    GlobalUnlock(hOut);
    return hOut;
}

// The output loop's fixed copy: kCopy bytes, in 16-byte pieces.
static const DWORD kCopy = 64;
static inline void CopyShort(BYTE *to, const BYTE *from) {
#if defined(__SSE2__)
    for (int i = 0; i < 4; ++i)
        _mm_storeu_si128((__m128i *)(to + 16 * i), _mm_loadu_si128((const __m128i *)(from + 16 * i)));
#else
    memcpy(to, from, kCopy);
#endif
}

// Where the line that holds the key at `key` starts: just past the last
// CR LF before the key, or at the text's start. The line's bytes before its
// key hold no CR LF, and the byte before the line is the LF of one.
static inline DWORD LineStartBefore(DWORD key) {
    const BYTE *t = sortText;
    DWORD p = key;
    if (p >= 2 && t[p - 1] == '\n' && t[p - 2] == '\r') return p;  // a key at its line's start
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; p >= 17; p -= 16) {
        // Bit i: an LF at p - 16 + i with a CR before it.
        __m128i v = _mm_loadu_si128((const __m128i *)(t + p - 16));
        __m128i w = _mm_loadu_si128((const __m128i *)(t + p - 17));
        unsigned bits = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(w, cr)));
        if (bits) return p - 16 + (31 - (DWORD)__builtin_clz(bits)) + 1;
    }
#endif
    for (; p >= 2; --p)
        if (t[p - 1] == '\n' && t[p - 2] == '\r') return p;
    return 0;
}

static void CopyLine(BYTE *&lpOut, DWORD start, DWORD length, BOOL fAddCrLf) {
    memcpy(lpOut, sortText + start, length);
    lpOut += length;
    if (fAddCrLf) {
        *lpOut++ = '\r';
        *lpOut++ = '\n';
    }
}

extern "C" HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode) {
    (void)lpInfo;
    (void)mode;
    if (!hText) {
        MessageBeep(0);
        return 0;
    }
    const BYTE *lpText = (const BYTE *)GlobalLock(hText);
    if (!lpText) {
        MessageBeep(0);
        return hText;
    }
    DWORD cbBlock = GlobalSize(hText);
    sortText = lpText;
    cbSortBlock = cbBlock;

    // Every failure from here on gives the text back as it came: the user's
    // text is never lost to a sort that could not finish. Each failure is
    // heard once, save one: without memory for a line table of its own (one
    // that outgrew its room in the output's block) the user hears two beeps,
    // one from BuildLineTable and one here.
    BuildDelimiterTables();
    DWORD cbText;
    BOOL fNul;

    // Lines already in order, one line or none among them, are the result
    // as they stand: the text's own block comes back, with no second block
    // of its size and no line table. The block must hold the text's NUL for
    // that.
    if (InOrder(cbBlock, &cbText, &fNul) && fNul) {
        GlobalUnlock(hText);
        if (cbBlock > cbText + 1) {
            // Shrinking keeps the block, or fails and leaves it as it was.
            HGLOBAL hShrunk = GlobalReAlloc(hText, cbText + 1, GMEM_MOVEABLE);
            if (hShrunk) hText = hShrunk;
        }
        return hText;
    }

    if (!fKeyIsNumber) {
        HGLOBAL hOut = SortDistinctLines(cbBlock);
        if (hOut != DISTINCT_GIVE_UP) {
            GlobalUnlock(hText);
            if (!hOut) return hText;
            GlobalFree(hText);
            return hOut;
        }
    }
    if (fKeyIsNumber) {
        HGLOBAL hOut = SortPlainIntegers(cbBlock);
        if (hOut == PLAIN_GIVE_UP) hOut = SortNumberLines<NumberItem32>(cbBlock);
        if (hOut == NUMBERS_WIDER) hOut = SortNumberLines<NumberItem64>(cbBlock);
        if (hOut != NUMBERS_WIDER) {
            GlobalUnlock(hText);
            if (!hOut) return hText;
            GlobalFree(hText);
            return hOut;
        }
    }

    // One block for the line table, the items and the output: the items
    // lie at its end, where the lines are written over them in sorted
    // order. A line of L bytes moves the writing L bytes on and the reading
    // of the items 16, so the block is longer than the output by 16 - L
    // bytes for every line shorter than an item (counted as the table is
    // built), and by the copies' overreach; the unterminated last line,
    // written with no item of its own, adds its bytes. Made before the
    // table, as large as the text and the overreach, it lends its start to
    // the table while the records take up to a third of it: so no fresh
    // memory is touched for them, and they lie below the items, which they
    // are dealt out to. The sort's working copy lies in the block's start
    // once the table is gone.
    unsigned long long cbFirst = (unsigned long long)cbBlock + 2 * kCopy + 16;
    HGLOBAL hOut = cbFirst <= 0xFFFFFFFFULL ? GlobalAlloc(GMEM_MOVEABLE, (DWORD)cbFirst) : 0;
    BYTE *lpOut = hOut ? (BYTE *)GlobalLock(hOut) : 0;
    if (!lpOut) {
        MessageBeep(0);
        if (hOut) GlobalFree(hOut);
        GlobalUnlock(hText);
        return hText;
    }
    unsigned long long cbAlloc = cbFirst;
    LineTable table;
    if (!BuildLineTable(cbBlock, table, &cbText, &fNul, (LineRecord *)lpOut,
                        (DWORD)((cbFirst - 16) / 3 / sizeof(LineRecord)))) {
        MessageBeep(0);
        GlobalUnlock(hOut);
        GlobalFree(hOut);
        GlobalUnlock(hText);
        return hText;
    }
    DWORD count = table.count;
    lpLines = table.lpRecords;
    DWORD iUnterminated = count - 1;
    DWORD lastStart = count ? LineStart(lpLines, iUnterminated) : 0;
    DWORD lastLength = count ? lpLines[iUnterminated].end - lastStart : 0;
    BOOL fLastUnterminated = count > 0 && !IsTerminated(lpLines[iUnterminated]);
    BOOL fLastApart = !fKeyIsNumber && fLastUnterminated;
    unsigned long long cbRoom = (unsigned long long)cbText + table.cbShort + 2 * kCopy +
                                (fLastApart ? lastLength + 16 : 0);
    BOOL fRoom = 1;
    if (cbRoom > cbAlloc) {
        // Grown, and the lent table moved along with the block.
        BOOL fLent = !table.hTable;
        GlobalUnlock(hOut);
        HGLOBAL hGrown = cbRoom <= 0xFFFFFFFFULL ? GlobalReAlloc(hOut, (DWORD)cbRoom, GMEM_MOVEABLE) : 0;
        if (hGrown) {
            hOut = hGrown;
            cbAlloc = cbRoom;
        }
        lpOut = (BYTE *)GlobalLock(hOut);
        if (fLent) lpLines = table.lpRecords = (LineRecord *)lpOut;
        fRoom = hGrown && lpOut;
    }
    // The items end where the block ends (it holds them once it holds
    // cbRoom): a table in its start, at most a third of it, then lies below
    // them.
    fRoom = fRoom && lpOut;
    unsigned long long cbFree = fRoom ? (cbAlloc - (unsigned long long)count * sizeof(SortItem)) & ~15ULL : 0;
    SortItem *lpItems = fRoom ? (SortItem *)(lpOut + cbFree) : 0;
    DWORD nItems = 0, iLastPos = 0;
    BOOL fSorted = fRoom &&
                   SortLines(table, lpItems, &nItems, &iLastPos, (SortItem *)lpOut, (DWORD)(cbFree / sizeof(SortItem)));
    FreeLineTable(table);
    lpLines = 0;
    if (!fSorted) {
        MessageBeep(0);
        if (lpOut) GlobalUnlock(hOut);
        GlobalFree(hOut);
        GlobalUnlock(hText);
        return hText;
    }

    // A last line without CR LF gets one when another line follows it, so
    // that the two do not run together. Only it ends at the text's end.
    BOOL fAddCrLf;
    if (nItems < count)
        fAddCrLf = iLastPos < nItems;
    else
        fAddCrLf = fLastUnterminated && lpItems[count - 1].end != cbText;
    DWORD cbOut = cbText + (fAddCrLf ? 2 : 0);

    BYTE *p = lpOut;
    // The lines lie at random places in the text: each is fetched some
    // items ahead of its copy, its first and its last bytes, so that the
    // waits for memory overlap. A line of up to kCopy bytes goes over as
    // kCopy bytes at once, where the text has room for them past it (its
    // tail is overwritten by the lines after it, and the block has room
    // for the last one's); a longer one as it is.
    const DWORD kAhead = 16;
    DWORD cbSafeBelow = cbBlock >= kCopy ? cbBlock - kCopy + 1 : 0;  // starts with kCopy bytes behind them
    for (DWORD i = 0; i < nItems; ++i) {
        if (i + kAhead < nItems) {
            const SortItem &ahead = lpItems[i + kAhead];
            __builtin_prefetch(sortText + ahead.start - (ahead.start ? 1 : 0));
            __builtin_prefetch(sortText + ahead.end - 1);
        }
        if (nItems < count && i == iLastPos) CopyLine(p, lastStart, lastLength, 1);
        const SortItem &item = lpItems[i];
        DWORD start = LineStartBefore(item.start), length = item.end - start;
        BOOL fCrLf = fAddCrLf && nItems == count && item.end == cbText;
        if (length <= kCopy && start < cbSafeBelow) {
            CopyShort(p, sortText + start);
            p += length;
            if (fCrLf) {
                *p++ = '\r';
                *p++ = '\n';
            }
            continue;
        }
        CopyLine(p, start, length, fCrLf);
    }
    if (nItems < count && iLastPos == nItems) CopyLine(p, lastStart, lastLength, 0);
    *p = '\0';
    GlobalUnlock(hOut);
    // Cut to the result; a block that cannot be cut still ends at its NUL.
    HGLOBAL hCut = GlobalReAlloc(hOut, cbOut + 1, GMEM_MOVEABLE);
    if (hCut) hOut = hCut;
    GlobalUnlock(hText);
    GlobalFree(hText);
    return hOut;
}
