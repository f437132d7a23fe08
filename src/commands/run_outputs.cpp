/*
 * Decides where a kernel's output files go and reports what was written there. The report has two
 * forms: a JSON document when a command name is given, and printed lines whose file names are
 * shortened by _display_name.
 */
#include "commands/run_outputs.hpp"

#include <algorithm>
#include <iterator>

#include "commands/run_guards.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

// An override that is empty counts as not given. A typed folder is resolved like other folders
// from the command line.
fs::path _output_path(std::string_view kernel_ref, const std::optional<std::string>& override_dir,
                      const std::optional<fs::path>& project) {
    if (override_dir && !override_dir->empty()) return _resolve_folder(*override_dir);
    return paths::kernel_output_dir(kernel_ref, project);
}

// Compares whole path components, not characters. Under "/out", "/out/a/b.csv" becomes "a/b.csv",
// while "/output/b.csv" does not match and is returned in full.
std::string _display_name(const fs::path& file_path, const fs::path& root) {
    auto file_it = file_path.begin();
    for (auto root_it = root.begin(); root_it != root.end(); ++root_it) {
        // A trailing separator of the folder is an empty last component: it matches nothing.
        if (root_it->empty() && std::next(root_it) == root.end()) break;
        if (file_it == file_path.end() || *file_it != *root_it) return file_path.string();
        ++file_it;
    }
    fs::path rest;
    for (; file_it != file_path.end(); ++file_it) rest /= *file_it;
    return rest.string();
}

void _report_output_files(const std::vector<std::string>& files, const fs::path& out_path,
                          std::string_view empty_message, std::optional<std::string> command,
                          const base::Json& extra, const std::optional<fs::path>& log_file) {
    if (command && !command->empty()) {
        base::Json doc = base::Json::object();
        doc["output_dir"] = out_path.string();
        doc["files"] = files;
        doc["count"] = files.size();
        // Added last, so an extra key named "files" or "count" replaces the value set above.
        if (extra.is_object()) {
            for (const auto& [key, value] : extra.items()) doc[key] = value;
        }
        ui::data(doc, *command);
    }
    // Looks at the output files alone: with only a log file, the warning is followed by "1
    // file(s)".
    if (files.empty()) ui::warn(empty_message);
    // The log joins this copy only, so the JSON list and count leave it out. Sorting then puts it
    // in its place among the names.
    std::vector<std::string> written = files;
    if (log_file) {
        written.push_back(log_file->string());
        std::sort(written.begin(), written.end());
    }
    if (written.empty()) return;
    ui::ok(std::to_string(written.size()) + " file(s) \u2192  " + out_path.string());
    for (const auto& file : written) ui::dim("    " + _display_name(file, out_path));
}

}  // namespace ostrel::commands
