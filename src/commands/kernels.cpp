// Stand-ins until the kernel commands land: each says it is not available and ends with 1.

#include "commands/kernels.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int notebooks_cmd(const NotebooksArgs&) { return _not_available("notebooks"); }
int init(const InitArgs&) { return _not_available("init"); }
int status(const StatusArgs&) { return _not_available("status"); }
int logs(const LogsArgs&) { return _not_available("logs"); }
int pull(const PullArgs&) { return _not_available("pull"); }
int convert(const ConvertArgs&) { return _not_available("convert"); }

}  // namespace ostrel::commands
