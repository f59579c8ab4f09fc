// State of the kernel area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

#include <win16/faults.h>

#include <cstddef>

namespace win16 {

// A global or local block. `cap` bytes are allocated; `size` is what the
// program asked for. Bytes past `size` are zeroed again when the block grows
// over them, so spare capacity never leaks old contents into a regrown block.
struct MemBlock {
    char *data = nullptr;
    size_t cap = 0;
    DWORD size = 0;
    UINT flags = 0;
    BYTE locks = 0;
    bool held = false;  // owned by the clipboard
};

struct MemoryState {
    AllocFaults faults;
    long allocations = 0;
    long fired = 0;
    size_t held = 0;  // global blocks the clipboard holds
};

struct KernelState {
    Session *session;  // the owner; S() is gone while the session ends
    MemoryState memory;

    explicit KernelState(Session *s) : session(s) {}
    KernelState(const KernelState &) = delete;
    KernelState &operator=(const KernelState &) = delete;
    ~KernelState();
};

// Counts one allocation of `bytes` and says whether the fault plan makes it
// fail.
bool AllocationFails(size_t bytes);

// Live counts of the kernel's own tables, for LiveCount.
size_t LiveIcons();
size_t LiveLibraries();
size_t LiveFiles();

// Frees every block still live; for the end of a session.
void FreeAllBlocks(KernelState &k);

}  // namespace win16
