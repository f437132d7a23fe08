// Stand-ins until the runtime commands land: each says it is not available and ends with 1.

#include "commands/runtime_cmds.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int runtime_list(const RuntimeListArgs&) { return _not_available("runtime list"); }
int runtime_use(const RuntimeUseArgs&) { return _not_available("runtime use"); }
int runtime_add(const RuntimeAddArgs&) { return _not_available("runtime add"); }
int runtime_remove(const RuntimeRemoveArgs&) { return _not_available("runtime remove"); }
int runtime_show(const RuntimeShowArgs&) { return _not_available("runtime show"); }

}  // namespace ostrel::commands
