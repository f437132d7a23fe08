#include "base/memory.hpp"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void keep_freed_heap(std::size_t bytes) {
#if defined(__GLIBC__)
    const int kept = static_cast<int>(bytes < INT_MAX ? bytes : INT_MAX);
    ::mallopt(M_TOP_PAD, kept);
    // Setting the pad fixes the size above which a block is mapped on its own (and unmapped at
    // its free) at its default, 128 KiB: a menu's list would fault fresh pages at every Tab.
    // Blocks up to the kept size come from the heap instead, and are reused.
    ::mallopt(M_MMAP_THRESHOLD, kept);
#else
    (void)bytes;
#endif
}

}  // namespace base
