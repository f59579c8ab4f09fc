// The growing output text and the line reader shared by the sort and
// unique-lines modules.
//
// A line ends with, and includes, the first CR LF after its start; a lone CR
// or LF is an ordinary byte. The bytes after the last CR LF form a last line
// without terminator. Lines have no length limit and texts no line limit:
// positions and lengths are 32-bit, and line buffers grow as needed.
#pragma once

#include <windows.h>

class cTextBuf {
public:
    cTextBuf() : hText(0), cbLength(0) {}

    // A new one-byte block holding an empty text. 1, or 0 when no memory.
    BOOL Init();
    // Appends a NUL-terminated string of any length. The handle (which may
    // have changed), or 0 when the block cannot grow: the text then keeps its
    // old block and length. An empty string changes nothing.
    HGLOBAL Append(LPCSTR lpsz);
    // Appends `cb` bytes taken in place from another text, no NUL needed.
    HGLOBAL AppendBytes(const char _huge *hpBytes, DWORD cb);
    HGLOBAL GetHandle() const { return hText; }
    DWORD GetLength() const { return cbLength; }

private:
    HGLOBAL hText;   // block of cbLength + 1 bytes, the text NUL-terminated
    DWORD cbLength;  // bytes of text, the NUL not counted
};

// A line buffer that grows to hold the longest line met. Lives in a global
// block, so any length fits.
class cLineBuf {
public:
    cLineBuf() : hBuf(0), cbCap(0), lpBuf(0) {}
    ~cLineBuf() { Free(); }
    // Room for at least `cb` bytes (NUL included); 0 when no memory, and the
    // buffer then keeps what it had.
    BOOL Reserve(DWORD cb);
    LPSTR Get() const { return lpBuf; }
    DWORD Capacity() const { return cbCap; }
    void Free();

private:
    cLineBuf(const cLineBuf &);
    cLineBuf &operator=(const cLineBuf &);
    HGLOBAL hBuf;
    DWORD cbCap;
    LPSTR lpBuf;  // locked for the buffer's life
};

#define READLINE_NOMEM ((DWORD)0xFFFFFFFFUL)

// Length of the line that starts at `pos`, CR LF included, without copying
// it; 0 at the end of the text. `cbText` is the text's length (its NUL's
// offset).
DWORD LineSpan(const char _huge *hpText, DWORD pos, DWORD cbText);

// Copies the line that starts at `pos` into `line`, NUL-terminated, and
// returns its length (the number of bytes consumed): 0 at the end of the
// text, READLINE_NOMEM when the buffer cannot grow to hold it.
DWORD ReadLine(const char _huge *hpText, DWORD pos, cLineBuf &line);

// Length of a NUL-terminated text of any size.
DWORD TextLength(const char _huge *hpText);
