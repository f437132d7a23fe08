// `notebooks`: one listing call, plus one run-state call per row only when asked for.

#include "commands/kernels_notebooks.hpp"

#include <exception>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "commands/kernels.hpp"
#include "common/exit_codes.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

// Turns one JSON value into table text. A string is taken out with get, since dump would keep its
// quotes, while another kind is dumped, so the number 3 shows as 3. Null and the empty string both
// end up as the dash.
std::string _cell(const base::Json& value) {
    if (value.is_null()) return "—";
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    return text.empty() ? "—" : text;
}

}  // namespace

// Ref and title are read as strings straight from the row, while the other cells go through _cell,
// which also accepts null. A key the row lacks falls back to its default instead of failing.
std::vector<std::string> _notebook_cells(const base::Json& row, bool with_status) {
    std::vector<std::string> cells = {
        row.value("ref", ""), row.value("title", ""), _cell(row.value("language", base::Json())),
        _cell(row.value("type", base::Json())), _cell(row.value("last_run", base::Json()))};
    // This sixth cell depends on the same flag as the Status heading in notebooks_cmd; the two
    // must change together or the rows no longer match the columns.
    if (with_status) cells.push_back(_cell(row.value("status", base::Json())));
    return cells;
}

int notebooks_cmd(const NotebooksArgs& args) {
    ui::header("Your Kaggle Notebooks");
    std::vector<api::KernelListRow> listing;
    {
        ui::Spinner spinner("Fetching notebooks…");
        // The flag is inverted on the way in: with --all the first argument is false.
        listing = api::list_kernels(!args.show_all, args.search, static_cast<int>(args.limit));
    }
    // An empty listing counts as success and ends before the document and the table are produced.
    if (listing.empty()) {
        ui::warn("No notebooks found.");
        return common::EXIT_OK;
    }

    std::vector<base::Json> rows;
    rows.reserve(listing.size());
    for (const api::KernelListRow& k : listing) {
        base::Json row = base::Json::object();
        row["ref"] = k.ref;
        row["title"] = k.title;
        // A missing language or type is stored as an empty string but a missing last run as null.
        // The table shows a dash for both; the document keeps the difference.
        row["language"] = k.language.value_or("");
        row["type"] = k.type.value_or("");
        row["last_run"] = k.last_run ? base::Json(*k.last_run) : base::Json(nullptr);
        rows.push_back(std::move(row));
    }

    if (args.with_status) {
        ui::Spinner spinner("Fetching run states…");
        // The states are asked for one after another, so 20 rows cost 20 further calls.
        for (base::Json& row : rows) {
            try {
                row["status"] = api::kernel_status(row["ref"].get<std::string>()).status;
            } catch (const std::exception&) {
                row["status"] = nullptr;  // one row's failure costs that row its state only
            }
        }
    }

    base::Json listed = base::Json::array();
    for (const base::Json& row : rows) listed.push_back(row);
    // The document goes out before the table and is built from the same rows, so it has a status
    // key only when states were requested.
    ui::data(base::Json{{"notebooks", listed}}, "notebooks");

    std::vector<std::string> columns = {"Ref", "Title", "Language", "Type", "Last Run"};
    if (args.with_status) columns.emplace_back("Status");
    std::vector<ui::Row> cells;
    cells.reserve(rows.size());
    for (const base::Json& row : rows) cells.push_back(_notebook_cells(row, args.with_status));
    ui::print_table(std::to_string(rows.size()) + " notebook(s)", columns, cells);
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
