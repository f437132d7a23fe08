#pragma once
// The per-cell report of a completed notebook run.

#include <filesystem>
#include <optional>

namespace ostrel::commands {

// One table of the run's code cells: from the tracker's progress file in `outputs_dir` when it
// yields rows, else from the executed notebook at `notebook_path`. Prints nothing when neither
// yields a row; never fails.
void _show_cell_report(const std::filesystem::path& notebook_path,
                       const std::optional<std::filesystem::path>& outputs_dir = std::nullopt);

}  // namespace ostrel::commands
