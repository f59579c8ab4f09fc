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

// A line of the input as the index sees it.
struct LINEREF {
    DWORD pos;       // where it starts in the input
    DWORD cbLine;    // its length, CR LF included
    DWORD cbKey;     // its length without a closing CR LF
    DWORD hash;      // of its key; not made when fAsBefore
    BOOL fAsBefore;  // it equals the line just before it (IsSameLine)
};

// The lines kept so far by one global-mode CONVERT, indexed by a hash so that
// each look-up costs the same however many lines were kept, whatever lines
// the text holds: the hash is keyed afresh by every Init. Entries point into
// the input text, which stays locked for the whole call; nothing is copied.
class cKeptLines {
public:
    cKeptLines()
        : hSlots(0),
          lpSlots(0),
          cSlots(0),
          cLines(0),
          hpText(0),
          lpLast(0),
          iSlotLast(0),
          key(),
          posScanned(0),
          cbScanned(0) {}
    ~cKeptLines() { Free(); }
    // An empty index over `hpText`, with a new random key. 0 when no memory.
    BOOL Init(const char _huge *hpTextIn);
    // Scans up to `cMax` lines of a text of `cbText` bytes from `pos` on
    // (LineSpan's lines), filling in their places, lengths, keys, whether
    // each equals the line before it, and for those that do not their
    // hashes, and starts fetching their slots. Advances `pos` past them;
    // returns how many there were. Scans follow each other through the text.
    int Scan(LINEREF *lpLines, int cMax, DWORD &pos, DWORD cbText);
    // Starts fetching the kept line that the line's slot names, if any.
    void Prefetch(const LINEREF &line) const;
    // 1 when a kept line equals the line (IsSameLine's equality).
    // Remembers the line for Add.
    BOOL Find(const LINEREF &line);
    // Keeps the line last given to Find (which did not find it). 0 when the
    // index cannot grow; it then stays as it was.
    BOOL Add();
    void Free();
    // How many slots lie, in all, between the kept lines and the slots
    // their hashes name: the slots that looking every one of them up again
    // passes before it. About half a slot a line when the hash spreads them.
    uint64_t SlotsPassed() const;
    // The key of the hash, drawn by Init.
    const SIPKEY &Key() const { return key; }

private:
    // Eight bytes: on texts of short lines the index is what memory goes
    // to. A kept line's length is not stored: every kept line but the last
    // is terminated, so its key ends where its CR LF starts.
    struct Slot {
        DWORD hash;     // the key's hash
        DWORD posNext;  // the line's position + 1; 0: empty slot
    };
    BOOL Grow();
    void HashPair(LINEREF &a, LINEREF &b, DWORD cbText) const;
    cKeptLines(const cKeptLines &);
    cKeptLines &operator=(const cKeptLines &);

    HGLOBAL hSlots;
    Slot *lpSlots;  // locked while the index lives
    DWORD cSlots;   // a power of two
    DWORD cLines;
    const char _huge *hpText;
    const LINEREF *lpLast;  // the line last looked up, and its free slot
    DWORD iSlotLast;
    SIPKEY key;
    DWORD posScanned, cbScanned;  // the line last scanned; none: cbScanned 0
};

// 1 when some line of `kept` equals the given line of the input.
BOOL FindLine(cKeptLines &kept, const LINEREF &line);
