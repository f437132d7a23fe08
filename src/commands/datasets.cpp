// `dataset search`, `dataset list` and `dataset files`: the read-only dataset commands. None of
// them changes the local index or anything on Kaggle, and none writes a JSON document.

#include "commands/datasets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "api/api.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;

namespace {

// The lead carries its own line break and spacing, so each caller decides how the hint sits below
// its output.
std::string _pull_hint(std::string_view lead) {
    return std::string(lead) + std::string(identity::CLI_COMMAND) + " dataset pull <owner/slug>";
}

// Shared by the search and the account listing, so both show the same four columns; the cell order
// must follow the header order.
void _dataset_table(std::string_view title, const std::vector<api::DatasetRow>& rows) {
    std::vector<ui::Row> cells;
    cells.reserve(rows.size());
    for (const api::DatasetRow& row : rows)
        cells.push_back({row.ref, row.title, row.size, row.last_update});
    ui::print_table(title, {"Ref", "Title", "Size", "Last Updated"}, cells);
}

// Clamps before narrowing, since a bare cast could turn a huge limit into an unrelated number.
// With a 32-bit int, 5000000000 becomes 2147483647; zero and negative values within range pass
// through unchanged.
int _page_size(std::int64_t limit) {
    return static_cast<int>(std::clamp<std::int64_t>(limit, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

std::string _local_size_text(double bytes) {
    // The service's rule up to its last unit; a local folder stops at TB.
    constexpr double PEBIBYTE = 1024.0 * 1024 * 1024 * 1024 * 1024;
    // Strictly below 1024 TB the service's own formatter is used, so local and remote sizes read
    // alike.
    if (bytes < PEBIBYTE) return api::_fmt_size(bytes);
    // PEBIBYTE / 1024 is one TB, so exactly 1024 TB gives "1024.0 TB" and one and a half times
    // that gives "1536.0 TB".
    return fmt::format("{:.1f} TB", bytes / (PEBIBYTE / 1024));
}

// Walks with the error-code forms throughout, so an unreadable place does not throw. A folder that
// cannot be opened gives a total of 0, and an error while stepping ends the walk with the sum so
// far.
std::string _dir_size(const fs::path& folder) {
    double total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests: a failure on one entry must skip
        // that entry, not end the walk.
        std::error_code entry_ec;
        // Follows a link to a file; a broken link or anything else adds nothing.
        if (!it->is_regular_file(entry_ec)) continue;
        // On failure file_size returns the largest unsigned value, so the error has to be tested
        // before adding.
        const auto size = fs::file_size(it->path(), entry_ec);
        if (!entry_ec) total += static_cast<double>(size);
    }
    return _local_size_text(total);
}

// An empty result is a normal answer here: it warns and still exits with EXIT_OK.
int dataset_search(const DatasetSearchArgs& args) {
    ui::header("Dataset Search: " + args.query);
    std::vector<api::DatasetRow> rows;
    {
        // The inner block destroys the spinner before anything else is printed; rows is declared
        // outside it to outlive it.
        ui::Spinner spinner("Searching…");
        rows = api::search_datasets(args.query, _page_size(args.limit));
    }
    if (rows.empty()) {
        ui::warn("No results found.");
        return common::EXIT_OK;
    }
    _dataset_table(std::to_string(rows.size()) + " result(s)", rows);
    ui::dim(_pull_hint("\nDownload with:  "));
    return common::EXIT_OK;
}

// Two separate listings: without --local the account is asked, with it only the recorded index and
// the disk are read.
int dataset_list(const DatasetListArgs& args) {
    if (!args.local) {
        ui::header("Your Kaggle Datasets");
        std::vector<api::DatasetRow> rows;
        {
            ui::Spinner spinner("Fetching…");
            rows = api::list_my_datasets();
        }
        if (rows.empty()) {
            ui::warn("No datasets found on your account.");
            return common::EXIT_OK;
        }
        _dataset_table(std::to_string(rows.size()) + " dataset(s)", rows);
        return common::EXIT_OK;
    }

    ui::header("Locally Downloaded Datasets");
    const auto index = paths::list_datasets();
    if (index.empty()) {
        ui::warn("No datasets recorded locally.");
        ui::dim(_pull_hint("Download one with:  "));
        return common::EXIT_OK;
    }
    std::vector<ui::Row> cells;
    cells.reserve(index.size());
    for (const auto& [ref, record] : index) {
        const fs::path folder(record.path);
        // With an error code exists returns false instead of throwing, so a path that cannot be
        // examined is shown as missing. Only a present folder is measured, and that walks its
        // whole tree.
        std::error_code ec;
        const bool present = fs::exists(folder, ec);
        cells.push_back(
            {ref, record.path, present ? _dir_size(folder) : "—", present ? "✓" : "✗ missing"});
    }
    ui::print_table(std::to_string(cells.size()) + " local dataset(s)",
                    {"Ref", "Local Path", "Size", "On Disk"}, cells);
    return common::EXIT_OK;
}

// An empty list cannot tell a dataset without files from one that does not exist, so the warning
// names both and the exit code stays EXIT_OK.
int dataset_files(const DatasetFilesArgs& args) {
    ui::header("Files in  " + args.owner_slug);
    std::vector<api::DatasetFileRow> files;
    {
        ui::Spinner spinner("Fetching file list…");
        files = api::dataset_files(args.owner_slug);
    }
    if (files.empty()) {
        ui::warn("No files found (or dataset does not exist).");
        return common::EXIT_OK;
    }
    std::vector<ui::Row> cells;
    cells.reserve(files.size());
    for (const api::DatasetFileRow& file : files) cells.push_back({file.name, file.size});
    ui::print_table(std::to_string(cells.size()) + " file(s)", {"Name", "Size"}, cells);
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
