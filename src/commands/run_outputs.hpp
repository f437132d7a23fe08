#pragma once
// The output folder of a pull, the listing name of a downloaded file, and the report of what a
// pull produced (with its JSON-mode document).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace ostrel::commands {

// An override (non-empty) expanded, made absolute and resolved, with no per-kernel subfolder;
// otherwise paths::kernel_output_dir(kernel_ref, project).
std::filesystem::path _output_path(
    std::string_view kernel_ref, const std::optional<std::string>& override_dir,
    const std::optional<std::filesystem::path>& project = std::nullopt);

// `file_path` relative to `root` when `root` is it or one of its ancestors (component by
// component, nothing resolved); otherwise the whole path.
std::string _display_name(const std::filesystem::path& file_path,
                          const std::filesystem::path& root);

// With a non-empty `command`, the JSON-mode document {"output_dir", "files", "count", then the
// keys of `extra`}; then the warning `empty_message` when no output file was downloaded, and
// "<n> file(s) →  <folder>" with one line per file this pull wrote: the output files and, when
// given, the run's log file that the same download wrote (the document lists the output files
// only). This is the one list of the download: the client's own announcements are kept quiet.
// Never changes the exit code.
void _report_output_files(const std::vector<std::string>& files,
                          const std::filesystem::path& out_path, std::string_view empty_message,
                          std::optional<std::string> command = std::nullopt,
                          const base::Json& extra = nullptr,
                          const std::optional<std::filesystem::path>& log_file = std::nullopt);

}  // namespace ostrel::commands
