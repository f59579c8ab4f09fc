// win16/fileblock.h -- a regular file's text as a global block, without
// reading it into fresh memory.
#pragma once

#include <windows.h>

namespace win16 {

// A global block of cb + 1 bytes: the cb bytes of the file open on fd from
// its current offset (a multiple of the page size), then a NUL. The file's
// pages are mapped copy-on-write, so the text is neither copied nor zeroed
// first, and writing to the block never reaches the file. The block is an
// ordinary one in every other way; resized, it becomes an array of its own.
// 0 when the file cannot be mapped (the caller then reads it), or when
// memory runs out. The file must not shrink while the block lives: its pages
// past the new end would no longer be there.
HGLOBAL GlobalAllocFile(int fd, DWORD cb, UINT flags);

}  // namespace win16
