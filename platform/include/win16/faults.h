/*
 * win16/faults.h -- fault injection and live-object counts, for tests.
 *
 * Allocations counted are those that ask the memory manager for memory:
 * GlobalAlloc, GlobalReAlloc that grows a block, LocalAlloc, LocalReAlloc that
 * grows a block. Counting starts at 1 with the first allocation after
 * SetAllocFaults (or after the session's start).
 */
#ifndef VEK_WIN16_FAULTS_H
#define VEK_WIN16_FAULTS_H

#include <windows.h>

#include <cstddef>

namespace win16 {

struct AllocFaults {
    long failNth = 0;            // the Nth allocation fails (once); 0: none
    DWORD failAbove = 0;         // every allocation asking for more bytes fails; 0: none
    long failFrom = 0;           // the Nth and every later allocation fails; 0: none
    bool moveOnRealloc = false;  // every GlobalReAlloc moves the block
};

// Replaces the plan and restarts the count.
void SetAllocFaults(const AllocFaults &faults);
// Allocations counted since the last SetAllocFaults.
long AllocationCount();
// Allocations made to fail since the last SetAllocFaults.
long FaultsFired();

enum class Live { GlobalBlocks, LocalBlocks, Windows, Menus, Icons, Libraries, Drops, Files, All };
// Live objects of a kind. Global blocks held by the clipboard are not
// counted: the clipboard owns them, they are not leaks.
size_t LiveCount(Live what);
// Calls made with a freed, unknown or wrong-kind handle in this session.
size_t BadHandleCount();

}  // namespace win16

#endif
