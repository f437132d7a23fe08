/*
 * Prints a table with one row per reported cell of a finished run. Rows come from the progress
 * file in the outputs folder if it can be read and parsed, and otherwise from the executed
 * notebook. Both sources are reduced to the same row type, so the counting and printing below do
 * not depend on which one was used.
 */
#include "commands/run_cells.hpp"

#include <string>
#include <vector>

#include "base/fs.hpp"
#include "identity/identity.hpp"
#include "notebook/json_form.hpp"
#include "notebook/report.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

// A status outside these three gets "?", and its text is still printed beside the mark.
std::string _glyph(const std::string& status) {
    if (status == "done") return "\u2713";
    if (status == "error") return "\u2717";
    if (status == "skipped") return "\u2014";
    return "?";
}

// Strings lose their JSON quotes; other values keep their JSON form, so a count of 3 becomes "3".
std::string _text_of(const notebook::Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// "#3", or "#—" for a count that is missing, zero or empty.
std::string _exec_label(const notebook::Json& count) {
    if (!notebook::is_set(count)) return "#\u2014";
    return "#" + _text_of(count);
}

}  // namespace

void _show_cell_report(const std::filesystem::path& notebook_path,
                       const std::optional<std::filesystem::path>& outputs_dir) {
    std::vector<notebook::CellReportRow> rows;
    std::string third = "Elapsed";
    if (outputs_dir) {
        try {
            const auto text = base::read_file(*outputs_dir / identity::PROGRESS_FILE);
            if (text) rows = notebook::progress_as_report(notebook::parse_json(*text));
        } catch (const std::exception&) {
            // A progress file that fails to parse is treated like a missing one: empty rows lead
            // to the notebook below.
            rows.clear();
        }
    }
    // The third column is renamed with the source, because the preview then holds output text and
    // not a duration.
    if (rows.empty()) {
        third = "Last output";
        try {
            rows = notebook::parse_executed_notebook(notebook_path);
        } catch (const std::exception&) {
            return;
        }
    }
    if (rows.empty()) return;

    std::vector<ui::Row> table;
    // Only "done" and "error" are tallied. Five rows with three done, one error and one skipped
    // give "5 cell(s)", "3 done" and "1 error(s)".
    int done = 0, errors = 0;
    for (const auto& row : rows) {
        const std::string status = _text_of(row.status);
        if (status == "done") ++done;
        if (status == "error") ++errors;
        table.push_back({_exec_label(row.exec_count), _glyph(status) + " " + status,
                         row.preview.empty() ? std::string("\u2014") : row.preview});
    }
    const std::string title = std::to_string(rows.size()) + " cell(s)  \u2014  " +
                              std::to_string(done) + " done  " + std::to_string(errors) +
                              " error(s)";
    ui::header("Cell Execution Report");
    ui::print_table(title, {"Cell", "Status", third}, table);
}

}  // namespace ostrel::commands
