#pragma once
// The pieces of `convert`: where the notebook goes and what it holds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ostrel::commands {

// `out` when it is non-empty; otherwise the script path with its last suffix replaced by ".ipynb"
// (".ipynb" appended when the file name has none).
std::filesystem::path _convert_destination(std::string_view script,
                                           const std::optional<std::string>& out);

// The notebook document for a script's text: one code cell per top-level block.
base::Json _script_notebook(std::string_view script_text);

}  // namespace ostrel::commands
