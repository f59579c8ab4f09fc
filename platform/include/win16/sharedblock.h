// win16/sharedblock.h -- a global block over memory that its maker keeps a
// share of: a text made elsewhere becomes a block without a copy.
#pragma once

#include <windows.h>

#include <memory>

namespace win16 {

// A global block of cb bytes that are `bytes` themselves: nothing is
// copied or zeroed for it. `keeper` keeps those bytes alive; the block
// holds it until it is freed, so the maker may keep its own share and read
// the bytes after the block is gone, and may let go of its share first.
//
// The bytes are the maker's as well: a program that writes to the block
// writes to what the maker reads. Resized, the block becomes an array of
// its own (the bytes are copied, and the new ones are zero), and the
// maker's bytes stay as they were. For a text, the last of the cb bytes
// is its NUL. 0 when there is no memory for the block, and the caller's
// share is all there is.
HGLOBAL GlobalAllocShared(std::shared_ptr<const void> keeper, char *bytes, DWORD cb, UINT flags);

}  // namespace win16
