// State of the kernel area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

#include <win16/faults.h>

#include <win16/image.h>

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <vector>

namespace win16 {

struct TouchJob;

// A global or local block. `cap` bytes are allocated; `size` is what the
// program asked for. Bytes past `size` are zeroed again when the block grows
// over them, so spare capacity never leaks old contents into a regrown block.
struct MemBlock {
    char *data = nullptr;
    size_t cap = 0;
    DWORD size = 0;
    UINT flags = 0;
    BYTE locks = 0;
    bool held = false;                   // owned by the clipboard
    size_t mapped = 0;                   // a file's pages mapped copy-on-write (GlobalAllocFile): the mapping's length
    std::shared_ptr<const void> shared;  // keeps `data` alive: bytes shared with their maker (GlobalAllocShared)
    std::shared_ptr<TouchJob> touch;     // the worker populating its fresh pages (memory_touch.h)
};

struct MemoryState {
    AllocFaults faults;
    long allocations = 0;
    long fired = 0;
    size_t held = 0;  // global blocks the clipboard holds
};

// An icon handle's object: a resource icon of an instance, or a stock icon.
struct IconObject {
    const Win16Icon *image = nullptr;
    HINSTANCE owner = 0;  // 0: a stock icon, alive for the whole session
};

struct CursorObject {
    WORD id = 0;
};

// A module instance: a program's task (NewTask) or a loaded library.
struct Instance {
    const Win16Module *image = nullptr;
    bool library = false;
    void *dl = nullptr;  // dlopen handle of a library
    std::string path;    // the file, as opened
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;  // a library's file, open while it is loaded (see modules.cpp)
    int usage = 1;
    std::map<WORD, HICON> icons;  // resource id -> handle, so each loads once
};

struct ResourceState {
    std::map<WORD, HICON> stockIcons;
    std::map<WORD, HCURSOR> stockCursors;
};

struct ModuleState {
    std::vector<HINSTANCE> libraries;  // in load order
};

struct FileState {
    std::vector<int> fds;  // HFILE - kFirstFile -> descriptor, -1 when free
    size_t open = 0;
};

struct DirSearch;  // find.cpp

struct KernelState {
    Session *session;  // the owner; S() is gone while the session ends
    MemoryState memory;
    ResourceState resources;
    ModuleState modules;
    FileState files;
    std::vector<DirSearch *> searches;  // open directory searches
    std::string emptySearch;            // the last search, when it found nothing: "/dir/*.dll"

    explicit KernelState(Session *s) : session(s) {}
    KernelState(const KernelState &) = delete;
    KernelState &operator=(const KernelState &) = delete;
    ~KernelState();
};

// Runs `body`; `fail` when memory runs out on the way. The layer's calls
// report no memory by their failure results, as Windows does: no exception
// ever reaches a program (whose code has no handlers), and none leaves a
// thread.
template <class R, class F>
R NoThrow(R fail, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) { return fail; }
}

// The session's kernel state, made on first use.
inline KernelState &KernelOf(Session &s) { return s.kernel ? *s.kernel : Kernel(); }

// Counts one allocation of `bytes` and says whether the fault plan makes it
// fail.
inline bool AllocationFails(MemoryState &m, size_t bytes) {
    long n = ++m.allocations;
    const AllocFaults &f = m.faults;
    if (!f.failNth && !f.failFrom && !f.failAbove) return false;
    bool fail = (f.failNth && n == f.failNth) || (f.failFrom && n >= f.failFrom) ||
                (f.failAbove && bytes > f.failAbove);
    if (fail) ++m.fired;
    return fail;
}

// Live counts of the kernel's own tables, for LiveCount.
size_t LiveIcons();
size_t LiveLibraries();
size_t LiveFiles();

// Teardown at the end of a session, in this order: libraries (their WEP may
// still call the layer), instances and icons, blocks.
void FreeAllLibraries(KernelState &k);
void FreeInstanceResources(KernelState &k, Instance &inst);
void FreeStockObjects(KernelState &k);
void FreeAllBlocks(KernelState &k);
void CloseAllFiles(KernelState &k);
void EndAllSearches(KernelState &k);

}  // namespace win16
