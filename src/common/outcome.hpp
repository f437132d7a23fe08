#pragma once
// The exit code of a command that ended by something other than the command frame's own endings:
// the program's half of the one mapping from a command's ending to its exit code (clikit's
// exit_code_of holds the other half), shared by the one-shot entry and the in-process dispatcher.

#include <exception>
#include <optional>
#include <string>

namespace ostrel::common {

// A question nobody can answer: its report, 2. An ordinary failure: its report (the trace file,
// filed under `command` when known), 1. Anything else is rethrown. Called with the ending while it
// is being handled.
int failure_exit_code(std::exception_ptr ending, const std::optional<std::string>& command);

}  // namespace ostrel::common
