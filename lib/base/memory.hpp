#pragma once
// How the process's heap hands freed memory back to the system.

#include <cstddef>

namespace base {

// Keeps `bytes` of freed memory at the top of the heap rather than handing it back to the
// system at each large free, grows the heap by at least as much at a time, and takes blocks up
// to that size from the heap rather than mapping (and at their free unmapping) each alone. A
// program that builds and drops a few megabytes per keystroke (a completion menu of 10,000 entries)
// then reuses memory already mapped instead of faulting fresh pages in every time. Where the C
// library offers no such setting it does nothing.
void keep_freed_heap(std::size_t bytes);

// What the interactive shell keeps: room for a few menus of 10,000 entries.
inline constexpr std::size_t SHELL_KEPT_HEAP_BYTES = std::size_t{8} << 20;

}  // namespace base
