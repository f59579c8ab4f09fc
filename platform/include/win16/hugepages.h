// win16/hugepages.h -- large buffers in pages of 2 MB.
#pragma once

#include <cstddef>

namespace win16 {

// Asks pages of 2 MB for a buffer of many megabytes (8 MB or more; a smaller
// one is left as it is) that is about to be written through: a fault each
// 2 MB instead of each 4 KB. The whole mapping is asked, from the page
// `data` starts in to the one its end lies in: asking only its 2 MB middle
// would split the mapping in three, and a split mapping cannot be remapped
// as it grows. A hint: nothing happens where the system does not take it.
void PreferHugePages(void *data, size_t bytes);

}  // namespace win16
