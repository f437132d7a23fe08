// Stand-ins until the remaining kernel commands land: each says it is not available and ends
// with 1. `init` and `convert` live in project_*.cpp, `status` and `pull` in
// kernels_status.cpp and kernels_pull.cpp, `logs` in kernels_logs.cpp.

#include "commands/kernels.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int notebooks_cmd(const NotebooksArgs&) { return _not_available("notebooks"); }

}  // namespace ostrel::commands
