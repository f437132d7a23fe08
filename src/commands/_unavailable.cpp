/*
 * Lets a command end in one call, which prints the error and hands back the failing exit code.
 */
#include "commands/_unavailable.hpp"

#include <string>

#include "identity/identity.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

int _not_available(std::string_view words) {
    ui::error("'" + std::string(identity::CLI_COMMAND) + " " + std::string(words) +
              "' is not available in this build.");
    return 1;
}

}  // namespace ostrel::commands
