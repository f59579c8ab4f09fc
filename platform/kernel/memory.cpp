// Global and local memory. Every block is one contiguous array behind a
// 16-bit handle. Blocks keep spare capacity so that growing one byte at a
// time costs amortised constant time; the size reported is the size asked
// for, and bytes added by growth are always zero.
//
// A block made from a file (GlobalAllocFile) holds the file's pages mapped
// copy-on-write: the text is neither copied nor are fresh pages zeroed for
// it, and a page is copied only when it is written to. Resizing such a block
// moves it into an ordinary array first.
//
// A block over bytes its maker shares (GlobalAllocShared) holds a share of
// them instead of owning them; resized, it moves into an array of its own
// too, and the maker's bytes stay as they were.
#include "kernel_state.h"
#include "memory.h"
#include "memory_touch.h"

#include <win16/fileblock.h>
#include <win16/hugepages.h>
#include <win16/sharedblock.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace win16 {

// A block of many megabytes (a whole text) is touched through once it is
// filled: in pages of 2 MB that costs a fault each instead of one per 4 KB,
// which on a large text is as much time as the program's own pass.
// Measured both ways through vekpipe on two cores (hyperfine, 5-9 runs),
// with 2 MB pages against without: veknkf 0.73x at 50 MB and 0.82x at 1 GB,
// veksort 0.88x at 100 MB and 0.97x at 1 GB, veksort on 10 M numbers 0.95x,
// vekuniq global 0.98x. A file mapped into a block (GlobalAllocFile) keeps
// the page cache's pages and is not asked. The whole mapping is asked
// (win16/hugepages.h): a split one the C library's realloc could not move
// with mremap, and it would copy the whole block on every growth, with the
// old and the new block side by side.
void PreferHugePages(void *data, size_t bytes) {
    constexpr size_t kHugePage = 2u << 20;
    if (bytes < 4 * kHugePage) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

namespace {

constexpr size_t kMinCap = 16;

// Spare capacity is returned to the system only when a large block shrinks
// to well below what it holds.
constexpr size_t kTrimAbove = 64 * 1024;

size_t GrownCap(size_t cap, size_t need) {
    size_t next = cap < kMinCap ? kMinCap : cap;
    while (next < need) {
        size_t doubled = next * 2;
        if (doubled <= next) return need;  // overflow: ask for exactly what is needed
        next = doubled;
    }
    return next;
}

// Makes a zero-filled block of `size` bytes; nullptr when out of memory.
MemBlock *NewBlock(MemoryState &m, DWORD size, UINT flags) {
    if (AllocationFails(m, size)) return nullptr;
    size_t cap = size < kMinCap ? kMinCap : size;
    char *data = static_cast<char *>(std::calloc(cap, 1));
    if (!data) return nullptr;
    PreferHugePages(data, cap);
    MemBlock *b = new (std::nothrow) MemBlock;
    if (!b) {
        std::free(data);
        return nullptr;
    }
    b->touch = StartTouching(data, cap);
    b->data = data;
    b->cap = cap;
    b->size = size;
    b->flags = flags;
    return b;
}

void FreeData(MemBlock *b) {
    StopTouching(b->touch);
    if (b->shared)
        b->shared.reset();  // the maker's, whose share may still read them
    else if (b->mapped)
        munmap(b->data, b->mapped);
    else
        std::free(b->data);
    b->data = nullptr;
    b->mapped = 0;
}

void DeleteBlock(MemBlock *b) {
    FreeData(b);
    delete b;
}

// A mapped or shared block made an ordinary one, with room for `cap` bytes
// (at least its size); false when out of memory, and the block is unchanged.
bool Unmap(MemBlock *b, size_t cap) {
    char *data = static_cast<char *>(std::malloc(cap));
    if (!data) return false;
    size_t keep = b->size < cap ? b->size : cap;
    std::memcpy(data, b->data, keep);
    std::memset(data + keep, 0, cap - keep);
    FreeData(b);
    b->data = data;
    b->cap = cap;
    return true;
}

HANDLE Alloc(Kind kind, UINT flags, DWORD size) {
    Session &s = S();
    MemBlock *b = NewBlock(KernelOf(s).memory, size, flags);
    if (!b) return 0;
    HANDLE h = s.handles.Add(kind, b);
    if (!h) DeleteBlock(b);
    return h;
}

// Resizes in place or by moving; on failure the block is unchanged.
bool Resize(MemoryState &m, MemBlock *b, DWORD size) {
    bool grows = size > b->size;
    if (grows && AllocationFails(m, size)) return false;
    // Whatever follows may give back or move the block's pages.
    StopTouching(b->touch);
    if (b->shared) {
        // The maker's bytes are never written past, nor given back.
        if (!Unmap(b, size < kMinCap ? kMinCap : size)) return false;
        b->size = size;
        return true;
    }
    if (b->mapped && !m.faults.moveOnRealloc) {
        // Shrunk in place, the pages past the new end given back; grown in
        // place within the mapping, past it moved into an array of its own.
        if (size <= b->cap) {
            if (grows) std::memset(b->data + b->size, 0, size - b->size);
            size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            size_t keep = (static_cast<size_t>(size) + 1 + page - 1) / page * page;
            if (keep < b->mapped && munmap(b->data + keep, b->mapped - keep) == 0) b->mapped = b->cap = keep;
            b->size = size;
            return true;
        }
        if (!Unmap(b, GrownCap(size, size))) return false;
        b->size = size;
        return true;
    }
    if (m.faults.moveOnRealloc) {
        // A fresh array every time, so a pointer kept across the call is
        // caught as a use after free.
        size_t cap = size < kMinCap ? kMinCap : size;
        char *data = static_cast<char *>(std::malloc(cap));
        if (!data) return false;
        size_t keep = size < b->size ? size : b->size;
        std::memcpy(data, b->data, keep);
        std::memset(data + keep, 0, cap - keep);
        FreeData(b);
        b->data = data;
        b->cap = cap;
        b->size = size;
        return true;
    }
    if (size > b->cap) {
        size_t cap = GrownCap(b->cap, size);
        char *data = static_cast<char *>(std::realloc(b->data, cap));
        if (!data && cap > size) {
            cap = size;
            data = static_cast<char *>(std::realloc(b->data, cap));
        }
        if (!data) return false;
        PreferHugePages(data, cap);
        b->data = data;
        b->cap = cap;
    } else if (b->cap > kTrimAbove && size < b->cap / 4) {
        size_t cap = size < kMinCap ? kMinCap : size;
        if (char *data = static_cast<char *>(std::realloc(b->data, cap))) {
            b->data = data;
            b->cap = cap;
        }
    }
    if (grows) {
        size_t added = size - b->size;
        if (added <= 8) {  // growth by a few bytes is the common case
            for (char *p = b->data + b->size, *e = p + added; p < e; ++p) *p = 0;
        } else {
            std::memset(b->data + b->size, 0, added);
        }
    }
    b->size = size;
    return true;
}

HANDLE ReAlloc(Kind kind, HANDLE h, DWORD size, UINT flags, const char *api) {
    if (!h) return 0;
    Session &s = S();
    MemBlock *b = s.handles.Peek<MemBlock>(h, kind);
    if (!b) {
        ReportBadHandle(api, h);
        return 0;
    }
    if (flags & GMEM_MODIFY) {
        b->flags = (b->flags & ~(GMEM_DISCARDABLE | GMEM_MOVEABLE)) | (flags & (GMEM_DISCARDABLE | GMEM_MOVEABLE));
        return h;
    }
    return Resize(KernelOf(s).memory, b, size) ? h : 0;
}

void *Lock(Kind kind, HANDLE h, const char *api) {
    if (!h) return nullptr;
    MemBlock *b = Handles().Peek<MemBlock>(h, kind);
    if (!b) {
        ReportBadHandle(api, h);
        return nullptr;
    }
    if (b->locks < 0xFF) ++b->locks;
    return b->data;
}

BOOL Unlock(Kind kind, HANDLE h, const char *api) {
    if (!h) return FALSE;
    MemBlock *b = Handles().Peek<MemBlock>(h, kind);
    if (!b) {
        ReportBadHandle(api, h);
        return FALSE;
    }
    if (b->locks) --b->locks;
    return b->locks != 0;
}

HANDLE Free(Kind kind, HANDLE h, const char *api) {
    if (!h) return 0;
    MemBlock *b = Handles().Get<MemBlock>(h, kind, api);
    if (!b) return h;
    if (b->held) --Kernel().memory.held;
    Handles().Remove(h);
    DeleteBlock(b);
    return 0;
}

DWORD Size(Kind kind, HANDLE h, const char *api) {
    if (!h) return 0;
    MemBlock *b = Handles().Get<MemBlock>(h, kind, api);
    return b ? b->size : 0;
}

}  // namespace

HGLOBAL GlobalAllocFile(int fd, DWORD cb, UINT flags) {
    Session &s = S();
    MemoryState &m = KernelOf(s).memory;
    if (cb == 0xFFFFFFFFul) return 0;
    if (AllocationFails(m, cb + 1)) return 0;
    off_t at = lseek(fd, 0, SEEK_CUR);
    long page = sysconf(_SC_PAGESIZE);
    if (at < 0 || page <= 0 || at % page != 0) return 0;
    // The file's pages, and after them room for the NUL: anonymous zero
    // pages, over whose start the file is mapped. The bytes of the last
    // file page past its end read as zero too.
    size_t len = ((size_t)cb + 1 + (size_t)page - 1) / (size_t)page * (size_t)page;
    void *room = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return 0;
    if (cb) {
        // Mapped for reading first, so that populating the page tables maps
        // the cached pages as they are instead of copying each for writing;
        // a write then copies only the page it falls on.
        void *file = mmap(room, cb, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, at);
        if (file == MAP_FAILED || mprotect(room, len, PROT_READ | PROT_WRITE) != 0) {
            munmap(room, len);
            return 0;
        }
    }
    MemBlock *b = new (std::nothrow) MemBlock;
    if (!b) {
        munmap(room, len);
        return 0;
    }
    b->data = static_cast<char *>(room);
    b->cap = len;
    b->mapped = len;
    b->size = cb + 1;
    b->flags = flags;
    HANDLE h = s.handles.Add(Kind::Global, b);
    if (!h) DeleteBlock(b);
    return h;
}

HGLOBAL GlobalAllocShared(std::shared_ptr<const void> keeper, char *bytes, DWORD cb, UINT flags) {
    Session &s = S();
    if (!keeper || !bytes) return 0;
    if (AllocationFails(KernelOf(s).memory, cb)) return 0;
    MemBlock *b = new (std::nothrow) MemBlock;
    if (!b) return 0;
    b->data = bytes;
    b->cap = cb;
    b->size = cb;
    b->flags = flags;
    b->shared = std::move(keeper);
    HANDLE h = s.handles.Add(Kind::Global, b);
    if (!h) DeleteBlock(b);
    return h;
}

void FreeAllBlocks(KernelState &k) {
    HandleTable &t = k.session->handles;
    for (Kind kind : {Kind::Global, Kind::Local}) {
        std::vector<WORD> live;
        t.ForEach(kind, [&](WORD h, void *) { live.push_back(h); });
        for (WORD h : live) {
            DeleteBlock(static_cast<MemBlock *>(t.Peek(h, kind)));
            t.Remove(h);
        }
    }
    k.memory.held = 0;
}

void SetClipboardHeld(HGLOBAL h, bool held) {
    MemBlock *b = Handles().Peek<MemBlock>(h, Kind::Global);
    if (!b || b->held == held) return;
    b->held = held;
    if (held)
        ++Kernel().memory.held;
    else
        --Kernel().memory.held;
}

void SetAllocFaults(const AllocFaults &faults) {
    MemoryState &m = Kernel().memory;
    m.faults = faults;
    m.allocations = 0;
    m.fired = 0;
}

long AllocationCount() { return Kernel().memory.allocations; }
long FaultsFired() { return Kernel().memory.fired; }

}  // namespace win16

using namespace win16;

extern "C" {

HGLOBAL GlobalAlloc(UINT fuAlloc, DWORD cbAlloc) { return Alloc(Kind::Global, fuAlloc, cbAlloc); }

HGLOBAL GlobalReAlloc(HGLOBAL hglb, DWORD cbNewSize, UINT fuAlloc) {
    return ReAlloc(Kind::Global, hglb, cbNewSize, fuAlloc, "GlobalReAlloc");
}

void FAR *GlobalLock(HGLOBAL hglb) { return Lock(Kind::Global, hglb, "GlobalLock"); }
BOOL GlobalUnlock(HGLOBAL hglb) { return Unlock(Kind::Global, hglb, "GlobalUnlock"); }
HGLOBAL GlobalFree(HGLOBAL hglb) { return Free(Kind::Global, hglb, "GlobalFree"); }
DWORD GlobalSize(HGLOBAL hglb) { return Size(Kind::Global, hglb, "GlobalSize"); }

UINT GlobalFlags(HGLOBAL hglb) {
    if (!hglb) return 0;
    MemBlock *b = Handles().Get<MemBlock>(hglb, Kind::Global, "GlobalFlags");
    if (!b) return 0;
    return static_cast<UINT>((b->flags & GMEM_DISCARDABLE) | b->locks);
}

HLOCAL LocalAlloc(UINT fuAllocFlags, UINT fuAlloc) { return Alloc(Kind::Local, fuAllocFlags, fuAlloc); }

HLOCAL LocalReAlloc(HLOCAL hloc, UINT fuNewSize, UINT fuFlags) {
    return ReAlloc(Kind::Local, hloc, fuNewSize, fuFlags, "LocalReAlloc");
}

void NEAR *LocalLock(HLOCAL hloc) { return Lock(Kind::Local, hloc, "LocalLock"); }
BOOL LocalUnlock(HLOCAL hloc) { return Unlock(Kind::Local, hloc, "LocalUnlock"); }
HLOCAL LocalFree(HLOCAL hloc) { return Free(Kind::Local, hloc, "LocalFree"); }
UINT LocalSize(HLOCAL hloc) { return static_cast<UINT>(Size(Kind::Local, hloc, "LocalSize")); }

void UnlockSegment(UINT) {}
void LockSegment(UINT) {}

void hmemcpy(void _huge *hpvDest, const void _huge *hpvSource, long cbCopy) {
    if (cbCopy > 0) std::memmove(hpvDest, hpvSource, static_cast<size_t>(cbCopy));
}

}  // extern "C"
