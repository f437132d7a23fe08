#pragma once
// `notebooks`: the user's (or all public) kernels as a table, optionally with their run states.
// The command itself is declared in commands/kernels.hpp (`notebooks_cmd`).

#include <string>
#include <vector>

#include "base/json.hpp"

namespace ostrel::commands {

// One listing row's table cells ("Ref", "Title", "Language", "Type", "Last Run"[, "Status"]) from
// its document map; an empty or null value shows as "—".
std::vector<std::string> _notebook_cells(const base::Json& row, bool with_status);

}  // namespace ostrel::commands
