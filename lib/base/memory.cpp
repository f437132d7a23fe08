#include "base/memory.hpp"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void keep_freed_heap(std::size_t bytes) {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, static_cast<int>(bytes < INT_MAX ? bytes : INT_MAX));
#else
    (void)bytes;
#endif
}

}  // namespace base
