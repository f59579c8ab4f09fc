// Handle table of the layer: 16-bit handle values for every kind of object,
// looked up by array indexing. One table for all kinds, so that a handle of
// the wrong kind is caught (a window handle passed to GlobalLock fails).
//
// Values 0 (none), 1 (HWND_BOTTOM) and 0xFFFE/0xFFFF (HWND_NOTOPMOST,
// HWND_TOPMOST) are never given out, nor any value below 32, which would read
// as a LoadLibrary error code. Freed values are reused oldest first, so a
// stale handle stays invalid for as long as possible.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

namespace win16 {

enum class Kind : uint8_t { Free = 0, Global, Local, Window, Menu, Icon, Cursor, GdiObject, Instance, Drop, Count_ };

class HandleTable {
public:
    static constexpr WORD kFirst = 0x20;
    static constexpr WORD kLast = 0xFFFD;

    // 0 when the table is full.
    WORD Add(Kind kind, void *object);
    // The object, or nullptr (reported as a bad handle for `api`) when `h` is
    // not a live handle of `kind`.
    void *Get(WORD h, Kind kind, const char *api) const;
    // Same without reporting, for "is this a window?" questions. Inline:
    // every call of the layer looks a handle up.
    void *Peek(WORD h, Kind kind) const {
        return (h < slots_.size() && slots_[h].kind == kind) ? slots_[h].object : nullptr;
    }
    Kind KindOf(WORD h) const { return h < slots_.size() ? slots_[h].kind : Kind::Free; }
    void Remove(WORD h);
    size_t Count(Kind kind) const { return counts_[static_cast<size_t>(kind)]; }

    template <class F>
    void ForEach(Kind kind, F &&f) const {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].kind == kind) f(static_cast<WORD>(i), slots_[i].object);
    }

    template <class T>
    T *Get(WORD h, Kind kind, const char *api) const {
        return static_cast<T *>(Get(h, kind, api));
    }
    template <class T>
    T *Peek(WORD h, Kind kind) const {
        return static_cast<T *>(Peek(h, kind));
    }

private:
    struct Slot {
        Kind kind = Kind::Free;
        void *object = nullptr;
    };
    std::vector<Slot> slots_;
    std::deque<WORD> free_;
    std::array<size_t, static_cast<size_t>(Kind::Count_)> counts_{};
};

}  // namespace win16
