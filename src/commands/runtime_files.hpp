#pragma once
// A project's runtime.json as the commands see it: read without ever creating it, or made sure of
// before the project is changed.

#include <filesystem>
#include <utility>

#include "runtime/runtime.hpp"

namespace ostrel::commands {

// The project's runtime document and whether it came from a valid runtime.json (true) or is the
// seeded document computed in memory (false). Writes nothing.
std::pair<runtime::RuntimeDocument, bool> _read_runtimes(const std::filesystem::path& folder_path);

// Seeds runtime.json (or replaces an invalid one) when the folder holds kernel-metadata.json;
// does nothing in a folder that is not a project. Prints nothing.
void _ensure_init(const std::filesystem::path& folder_path);

}  // namespace ostrel::commands
