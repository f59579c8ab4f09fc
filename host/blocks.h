// Text blocks read from files and joined: the drop path's building blocks.
// A text block is a moveable, zero-filled global block holding a
// NUL-terminated text; it may exceed 64 KB and is then one huge array.
#pragma once

#include <windows.h>

// A new block holding the whole file (of any name length) and a NUL after
// its bytes; 0 when the file cannot be opened, sized or read, or there is no
// memory for it.
HGLOBAL ReadWholeFile(LPCSTR lpszFileName);

// The texts of hAccum and then hNew in one block. Either may be 0: a 0 (or
// empty) hNew gives back hAccum, as a text. Each text ends at its first zero
// byte or at its block's end. Both blocks are consumed: they are freed, or
// one of them becomes the result. 0 when no memory: both are freed then
// too, so a failed join leaks nothing.
HGLOBAL JoinBlocks(HGLOBAL hAccum, HGLOBAL hNew);

// A new block of the same size and bytes; 0 when hBlock is 0 or empty, or
// there is no memory.
HGLOBAL CopyBlock(HGLOBAL hBlock);
