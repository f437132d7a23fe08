#include <algorithm>

#include "term/box.hpp"
#include "term/style.hpp"
#include "term/surface.hpp"
#include "ui/_state.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {
namespace {

term::Style header_style(bool bold) {
    term::Style s;
    s.fg = term::Color{term::Color::Kind::standard, 6};  // cyan
    s.bold = bold;
    return s;
}

std::vector<Row> cleaned(const std::vector<Row>& rows) {
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        Row c;
        c.reserve(r.size());
        for (const std::string& cell : r) c.push_back(clean_text(cell));
        out.push_back(std::move(c));
    }
    return out;
}

std::string _ljust(std::string_view text, int width) {
    std::string out(text);
    const int pad = width - _detail::_char_count(text);
    if (pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
    return out;
}

const std::string& _cell_at(const Row& row, std::size_t i) {
    static const std::string empty;
    return i < row.size() ? row[i] : empty;
}

}  // namespace

bool _compact_header_is_bold(const std::vector<Row>& rows) {
    return static_cast<int>(rows.size()) >= COMPACT_BOLD_HEADER_MIN_ROWS;
}

std::vector<int> _column_widths(const std::vector<std::string>& columns,
                                const std::vector<Row>& rows) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        int w = _detail::_char_count(columns[i]);
        for (const Row& r : rows) w = std::max(w, _detail::_char_count(_cell_at(r, i)));
        widths.push_back(w);
    }
    return widths;
}

term::Table _renderer_table(std::string_view title, const std::vector<std::string>& columns,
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
        std::vector<std::string> cells;
        cells.reserve(r.size());
        for (const std::string& cell : r) cells.push_back(_literal(clean_text(cell)));
        table.add_row(std::move(cells));
    }
    return table;
}

void print_table(std::string_view title, const std::vector<std::string>& columns,
                 const std::vector<Row>& rows) {
    if (_has_renderer()) {
        term::Console* c = console();
        c->print(_renderer_table(title, columns, rows));
        return;
    }
    std::vector<std::string> heads;
    heads.reserve(columns.size());
    for (const std::string& h : columns) heads.push_back(clean_text(h));
    const std::vector<Row> body = cleaned(rows);
    const std::vector<int> widths = _column_widths(heads, body);
    term::Sink& out = _human();
    std::string text;

    if (is_compact()) {
        auto row_line = [&](const Row& r) {
            std::string line;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                if (i > 0) line += "  ";
                line += _ljust(_cell_at(r, i), widths[i]);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            return line;
        };
        const std::string head = row_line(heads);
        text += (_compact_header_is_bold(body) ? style("heading", head) : head) + "\n";
        std::string dashes;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (i > 0) dashes += "  ";
            dashes.append(static_cast<std::size_t>(widths[i]), '-');
        }
        text += dashes + "\n";
        for (const Row& r : body) text += row_line(r) + "\n";
        term::write_above(out, text);
        return;
    }

    std::string sep = "+-";
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) sep += "-+-";
        sep.append(static_cast<std::size_t>(widths[i]), '-');
    }
    sep += "-+";
    auto row_line = [&](const Row& r) {
        std::string line = "| ";
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (i > 0) line += " | ";
            line += _ljust(_cell_at(r, i), widths[i]);
        }
        line += " |";
        return line;
    };
    text += "\n  " + style("heading", clean_text(title)) + "\n";
    text += sep + "\n";
    text += row_line(heads) + "\n";
    text += sep + "\n";
    for (const Row& r : body) text += row_line(r) + "\n";
    text += sep + "\n";
    term::write_above(out, text);
}

}  // namespace ostrel::ui
