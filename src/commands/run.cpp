// Stand-ins until the run pipeline lands: each says it is not available and ends with 1.

#include "commands/run.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int push(const PushArgs&) { return _not_available("push"); }
int watch(const WatchArgs&) { return _not_available("watch"); }
int run(const RunArgs&) { return _not_available("run"); }
int execute(const ExecuteArgs&) { return _not_available("execute"); }

}  // namespace ostrel::commands
