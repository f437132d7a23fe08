// Stand-in until the quota command lands: says it is not available and ends with 1.

#include "commands/quota.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int quota() { return _not_available("quota"); }

}  // namespace ostrel::commands
