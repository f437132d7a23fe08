#pragma once
// The stand-in body of a command whose work is not in this build yet.

#include <string_view>

namespace ostrel::commands {

// Says on stderr that `words` (the command as typed, e.g. "dataset pull") is not available in this
// build; returns exit code 1.
int _not_available(std::string_view words);

}  // namespace ostrel::commands
