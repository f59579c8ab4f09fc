#include "handles.h"

#include "session_state.h"

#include <new>

namespace win16 {

WORD HandleTable::Add(Kind kind, void *object) {
    WORD h;
    if (!free_.empty()) {
        h = free_.front();
        free_.pop_front();
    } else {
        size_t next = slots_.size() < kFirst ? kFirst : slots_.size();
        if (next > kLast) return 0;
        try {
            slots_.resize(next + 1);
        } catch (const std::bad_alloc &) {
            return 0;  // no memory: as a full table
        }
        h = static_cast<WORD>(next);
    }
    slots_[h].kind = kind;
    slots_[h].object = object;
    ++counts_[static_cast<size_t>(kind)];
    return h;
}

void *HandleTable::Get(WORD h, Kind kind, const char *api) const {
    void *p = Peek(h, kind);
    if (!p) ReportBadHandle(api, h);
    return p;
}

void HandleTable::Remove(WORD h) {
    if (h >= slots_.size() || slots_[h].kind == Kind::Free) return;
    --counts_[static_cast<size_t>(slots_[h].kind)];
    slots_[h] = Slot{};
    try {
        free_.push_back(h);
    } catch (const std::bad_alloc &) {
        // No memory to remember it: the value is never given out again,
        // which costs one handle and loses nothing.
    }
}

}  // namespace win16
