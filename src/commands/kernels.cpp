// Stand-ins until the remaining kernel commands land: each says it is not available and ends
// with 1. `init` and `convert` live in project_*.cpp, `status` in kernels_status.cpp.

#include "commands/kernels.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int notebooks_cmd(const NotebooksArgs&) { return _not_available("notebooks"); }
int logs(const LogsArgs&) { return _not_available("logs"); }
int pull(const PullArgs&) { return _not_available("pull"); }

}  // namespace ostrel::commands
