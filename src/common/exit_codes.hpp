#pragma once
// The exit codes every command and both runners (one-shot and in-process) share.

#include <cstdlib>

#include "base/exit.hpp"

namespace ostrel::common {

inline constexpr int EXIT_OK = 0;
// EXIT_FAILURE (1, a failed command) is the C library's macro from <cstdlib>, included here; a
// constant of that name cannot exist beside it. A usage error ends with 2 (clikit's own code).
static_assert(EXIT_FAILURE == 1);
// The program stopped waiting; the kernel may still be running.
inline constexpr int EXIT_TIMEOUT = 124;
// A command interrupted inside the shell or the dashboard (130, the runners' own code).
using base::EXIT_INTERRUPTED;

}  // namespace ostrel::common
