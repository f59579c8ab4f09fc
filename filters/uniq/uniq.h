// vekuniq's module-wide state and the pieces its CONVERT is made of.
#pragma once

#include <windows.h>

#include "siphash.h"
#include "vekfilt.h"

// The two switches. UniqSettings is what CONVERT uses; editSettings is the
// copy the settings dialog works on until OK. Both are copied as one block.
struct UNIQSETTINGS {
    WORD global;    // 1: a line is a repeat of any earlier kept line, not only the one before
    WORD negative;  // 1: CONVERT gives the repeats instead of the de-duplicated text
};
extern UNIQSETTINGS UniqSettings;
extern UNIQSETTINGS editSettings;

// 1 when the two lines are equal: the same bytes, or one of them is the
// other followed by CR LF (an unterminated last line equals the same line
// with its terminator). Bytes compare as they are.
BOOL IsSameLine(const char _huge *hpLine1, DWORD cbLine1, const char _huge *hpLine2, DWORD cbLine2);

// A line of the input as the index sees it, with the lines right after it
// that equal it (IsSameLine), its repeats whatever else was kept.
struct LINEREF {
    DWORD pos;        // where it starts in the input
    DWORD cbLine;     // its length, CR LF included
    DWORD cbKey;      // its length without a closing CR LF
    DWORD hash;       // of its key
    DWORD cbRepeats;  // the bytes of the equal lines after it
    // A kept line with the same hash, found by Prefetch, to be compared
    // first; 0 when none. (A kept line is never written over, in the text
    // or in the result, so its bytes stay where they were read.)
    const char _huge *hpLikely;
};

// The lines kept so far by one global-mode CONVERT, indexed by a hash so that
// each look-up costs the same however many lines were kept, whatever lines
// the text holds: the hash is keyed afresh by every Init. Entries point into
// the text, or into the result the kept lines are copied to; the text stays
// locked for the whole call.
class cKeptLines {
public:
    cKeptLines()
        : hBuckets(0),
          lpBuckets(0),
          cBuckets(0),
          cLines(0),
          hpText(0),
          cbText(0),
          hpKept(0),
          hpUnmoved(0),
          posMoved(0xFFFFFFFFul),
          lpLast(0),
          iBucketLast(0),
          iSlotLast(0),
          key(),
          posWindow(0),
          ends(0),
          fLastWindow(TRUE),
          fWide(FALSE) {}
    ~cKeptLines() { Free(); }
    // An empty index over the text in the `cbBlock` bytes at `hpText`, which
    // ends at its first NUL, if any, else with the block. A new random key.
    // 0 when no memory.
    //
    // The kept lines are read where Add places them: at their positions in
    // `hpKeptIn` (by default the text itself), except that from `posMoved`
    // on (see MovingFrom) they are still found in the text.
    BOOL Init(const char _huge *hpTextIn, DWORD cbBlock, const char _huge *hpKeptIn = 0);
    // The same text, only to be split: Scan leaves the hashes out, and
    // there is no index to look lines up in or add them to. Needs no memory.
    void InitLines(const char _huge *hpTextIn, DWORD cbBlock, const char _huge *hpKeptIn = 0);
    // Kept lines at `posKept` and after are read from the text at
    // `hpFrom` + their position instead: the ones not moved to their place
    // yet. Set again whenever lines are moved.
    void MovingFrom(DWORD posKept, const char _huge *hpFrom) {
        posMoved = posKept;
        hpUnmoved = hpFrom;
    }
    // Scans up to `cMax` lines of the text from `pos` on (LineSpan's lines),
    // each with the lines right after it that equal it, filling in their
    // places, lengths, keys and hashes, and starts fetching their slots.
    // Advances `pos` past them; returns how many there were. Scans follow
    // each other through the text from its start.
    int Scan(LINEREF *lpLines, int cMax, DWORD &pos);
    // The text's length, its NUL not counted, once a Scan has returned
    // fewer lines than asked for.
    DWORD TextLength() const { return cbText; }
    // Starts fetching the kept line that the line's bucket names, if any,
    // and notes it in the line.
    void Prefetch(LINEREF &line) const;
    // 1 when a kept line equals the line (IsSameLine's equality).
    // Remembers the line for Add.
    BOOL Find(const LINEREF &line);
    // Keeps the line last given to Find (which did not find it), whose
    // bytes lie at `posKept` (see Init) from now on. 0 when the index cannot
    // grow; it then stays as it was.
    BOOL Add(DWORD posKept);
    BOOL Add() { return Add(lpLast->pos); }
    void Free();
    // How many buckets lie, in all, between the kept lines and the buckets
    // their hashes name: the cache lines beyond the first that looking
    // every one of them up again reads. Few when the hash spreads them.
    uint64_t BucketsPassed() const;
    // The key of the hash, drawn by Init.
    const SIPKEY &Key() const { return key; }

private:
    // The slots are grouped in buckets of eight, one cache line each,
    // which a look-up reads at once: the index can be kept fuller at no
    // cost in time. A slot is eight bytes: on texts of short lines the index
    // is what memory goes to. A kept line's length is not stored: every
    // kept line but the last is terminated, so its key ends where its CR LF
    // starts.
    struct Bucket {
        DWORD hash[8];     // the keys' hashes
        DWORD posNext[8];  // the kept lines' positions (see Init) + 1; 0: empty
    };
    static BOOL NewBuckets(DWORD c, HGLOBAL &h, Bucket *&lp);
    static void Place(Bucket *lp, DWORD mask, DWORD hash, DWORD posNext);
    const char _huge *KeptAt(DWORD posKept) const { return (posKept < posMoved ? hpKept : hpUnmoved) + posKept; }
    void LoadWindow();
    template <typename BITS>
    void LoadWindowWith();
    void LoadWindowNarrow();
    void LoadWindowWide();
    DWORD NextEnd();
    void SkipTo(DWORD pos);
    BOOL SameKey(const char _huge *hpKeptLine, const LINEREF &line) const;
    DWORD SamePeriod(DWORD pos, DWORD cbPeriod) const;
    DWORD SamePeriodNarrow(DWORD pos, DWORD cbPeriod) const;
    DWORD SamePeriodWide(DWORD pos, DWORD cbPeriod) const;
    BOOL Grow();
    void HashPair(LINEREF &a, LINEREF &b) const;
    cKeptLines(const cKeptLines &);
    cKeptLines &operator=(const cKeptLines &);

    HGLOBAL hBuckets;
    Bucket *lpBuckets;  // locked while the index lives
    DWORD cBuckets;     // a power of two
    DWORD cLines;
    const char _huge *hpText;
    // The block's size until the window that holds the text's NUL is
    // loaded; from then on the text's length.
    DWORD cbText;
    const char _huge *hpKept;     // where the kept lines are read
    const char _huge *hpUnmoved;  // and from posMoved on
    DWORD posMoved;
    const LINEREF *lpLast;  // the line last looked up, and its free slot
    DWORD iBucketLast, iSlotLast;
    SIPKEY key;
    // The text is split into lines a window of 64 bytes at a time: bit i of
    // `ends` stands for a CR LF whose LF is byte posWindow + i, the ends
    // already taken cleared. fLastWindow: the window reaches the text's end.
    DWORD posWindow;
    uint64_t ends;
    BOOL fLastWindow;
    // The text is split and compared with the processor's 32-byte
    // instructions, where it has them.
    BOOL fWide;

public:
    // 0: never with them, whatever the processor (the tests run both ways).
    static BOOL fWideAllowed;
};

// 1 when some line of `kept` equals the given line of the input.
BOOL FindLine(cKeptLines &kept, const LINEREF &line);
