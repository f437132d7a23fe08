// The kernel commands declared in commands/kernels.hpp live in their own files: `init` and
// `convert` in project_*.cpp, `status` and `pull` in kernels_status.cpp and kernels_pull.cpp,
// `logs` in kernels_logs.cpp and `notebooks` in kernels_notebooks.cpp.

#include "commands/kernels.hpp"
