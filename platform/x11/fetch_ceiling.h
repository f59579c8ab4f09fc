// How large a foreign text may grow while it is fetched, for the X and the
// Wayland clipboard alike; no Xlib here, so that either may include it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace win16::x11 {

// A quarter of the machine's memory, or of the address space the process
// may use if that is less, whatever size the text's owner announces; past
// it the fetch is given up. Asked afresh each time, so that a limit set on
// the running program (prlimit) counts from the next fetch on.
inline size_t FetchCeiling() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    size_t phys = pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page) : size_t{1} << 32;
    size_t c = phys / 4;
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        c = std::min(c, static_cast<size_t>(as.rlim_cur / 4));
    return c;
}

}  // namespace win16::x11
