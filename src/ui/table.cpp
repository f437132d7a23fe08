/*
 * Builds tables for people and prints them on the console, either framed with a title or compact
 * without one. Titles, headings and cells each pass through clean_text and then _literal before
 * the table gets them. Printing only hands the finished table to the console.
 */
#include "term/box.hpp"
#include "term/style.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {
namespace {

term::Style header_style(bool bold) {
    term::Style s;
    s.fg = term::Color{term::Color::Kind::standard, 6};  // cyan
    s.bold = bold;
    return s;
}

}  // namespace

// Counts data rows without the header, and reaching the minimum exactly is enough for bold. The
// framed style does not ask: its header is bold at any size.
bool _compact_header_is_bold(const std::vector<Row>& rows) {
    return static_cast<int>(rows.size()) >= COMPACT_BOLD_HEADER_MIN_ROWS;
}

term::Table _human_table(std::string_view title, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows) {
    term::Table table;
    if (is_compact()) {
        table.set_box(term::box_simple())
            .set_show_header(true)
            .set_header_style(header_style(_compact_header_is_bold(rows)))
            .set_show_edge(false)
            .set_pad_edge(false)
            .set_title(std::nullopt);
    } else {
        table.set_box(term::box_default())
            .set_show_header(true)
            .set_header_style(header_style(true))
            .set_title(title.empty() ? std::nullopt
                                     : std::optional<std::string>(_literal(clean_text(title))));
    }
    for (const std::string& c : columns) table.add_column(_literal(clean_text(c)));
    for (const Row& r : rows) {
        // A new vector for each row, since add_row is handed the cells by move.
        std::vector<std::string> cells;
        cells.reserve(r.size());
        for (const std::string& cell : r) cells.push_back(_literal(clean_text(cell)));
        table.add_row(std::move(cells));
    }
    return table;
}

void print_table(std::string_view title, const std::vector<std::string>& columns,
                 const std::vector<Row>& rows) {
    console()->print(_human_table(title, columns, rows));
}

}  // namespace ostrel::ui
