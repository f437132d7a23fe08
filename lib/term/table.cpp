#include "term/table.hpp"

#include <algorithm>
#include <numeric>

namespace term {
namespace {

// Appends `cell` placed in `width` columns, without copying it first. Cells arrive wrapped to
// their column; the cut is a last resort for a cluster wider than a one-column column.
void _append_fitted(Line& out, const Line& cell, int width, Justify justify) {
    const int w = width_of(cell);
    if (w > width) {
        append(out, truncate(cell, width, true));
        return;
    }
    const int gap = width - w;
    const int left = justify == Justify::right ? gap : justify == Justify::center ? gap / 2 : 0;
    const Cell blank{" ", Style{}, 1};
    out.insert(out.end(), static_cast<std::size_t>(left), blank);
    out.insert(out.end(), cell.begin(), cell.end());
    out.insert(out.end(), static_cast<std::size_t>(gap - left), blank);
}

// The widest word of a Line (runs between blanks): the narrowest a column can get by wrapping at
// blanks alone.
int _widest_word(const Line& line) {
    int widest = 0, run = 0;
    for (const Cell& c : line) {
        if (c.text == " ") {
            run = 0;
            continue;
        }
        run += c.width;
        widest = std::max(widest, run);
    }
    return widest;
}

// A Line broken into Lines of at most `width` columns: at blanks where it can, and a word wider
// than the column is folded over several lines rather than cut, so no character is lost. A wide
// cluster is never split from its continuation cell.
std::vector<Line> wrap_cell(const Line& line, int width) {
    std::vector<Line> out;
    for (Line& piece : wrap_words(line, std::max(width, 1))) {
        if (width_of(piece) <= width) {
            out.push_back(std::move(piece));
            continue;
        }
        std::size_t at = 0;
        while (at < piece.size()) {
            std::size_t end = std::min(piece.size(), at + static_cast<std::size_t>(width));
            if (end < piece.size() && end > at + 1 && piece[end].width == 0) --end;
            if (end == at) end = at + 1;
            out.emplace_back(piece.begin() + static_cast<std::ptrdiff_t>(at),
                             piece.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
        }
    }
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace

std::vector<int> fit_columns(const std::vector<int>& natural, const std::vector<int>& minimum,
                             int available) {
    const long total = std::accumulate(natural.begin(), natural.end(), 0L);
    if (total <= available || natural.empty()) return natural;
    std::vector<int> floor(natural.size());
    for (std::size_t i = 0; i < natural.size(); ++i)
        floor[i] = std::max(1, std::min(minimum[i], natural[i]));
    const long floors = std::accumulate(floor.begin(), floor.end(), 0L);
    // Not even whole words fit: every column is at its floor and the widest give way from there.
    if (floors > available) return fit_widths(floor, available, 1);
    auto at_level = [&](int level, std::size_t i) {
        return std::max(floor[i], std::min(natural[i], level));
    };
    auto sum_at = [&](int level) {
        long s = 0;
        for (std::size_t i = 0; i < natural.size(); ++i) s += at_level(level, i);
        return s;
    };
    // The highest cap that fits: the widest of the columns that can wrap at blanks give way first.
    int lo = 1, hi = *std::max_element(natural.begin(), natural.end());
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (sum_at(mid) <= available)
            lo = mid;
        else
            hi = mid - 1;
    }
    long spare = available - sum_at(lo);
    std::vector<int> out(natural.size());
    for (std::size_t i = 0; i < natural.size(); ++i) out[i] = at_level(lo, i);
    for (std::size_t i = 0; i < out.size() && spare > 0; ++i) {
        if (out[i] < natural[i]) {
            ++out[i];
            --spare;
        }
    }
    return out;
}

std::vector<int> fit_widths(std::vector<int> natural, int available, int min_width) {
    const long total = std::accumulate(natural.begin(), natural.end(), 0L);
    if (total <= available || natural.empty()) return natural;
    auto capped_sum = [&](int level) {
        long s = 0;
        for (int n : natural) s += std::min(n, std::max(level, min_width));
        return s;
    };
    // The highest cap level that fits; the widest columns give way first.
    int lo = min_width, hi = *std::max_element(natural.begin(), natural.end());
    if (capped_sum(lo) > available) {
        for (int& n : natural) n = std::min(n, min_width);
        return natural;
    }
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (capped_sum(mid) <= available)
            lo = mid;
        else
            hi = mid - 1;
    }
    long spare = available - capped_sum(lo);
    std::vector<int> out;
    out.reserve(natural.size());
    for (int n : natural) out.push_back(std::min(n, std::max(lo, min_width)));
    // Hand out what is left, one column each, to the columns that were cut.
    for (std::size_t i = 0; i < out.size() && spare > 0; ++i) {
        if (out[i] < natural[i]) {
            ++out[i];
            --spare;
        }
    }
    return out;
}

Table& Table::set_title(std::optional<std::string> title_markup) {
    title_ = std::move(title_markup);
    return *this;
}
Table& Table::set_box(const Box& box) {
    box_ = &box;
    return *this;
}
Table& Table::set_show_header(bool show) {
    show_header_ = show;
    return *this;
}
Table& Table::set_header_style(Style style) {
    header_style_ = style;
    return *this;
}
Table& Table::set_show_edge(bool show) {
    show_edge_ = show;
    return *this;
}
Table& Table::set_pad_edge(bool pad) {
    pad_edge_ = pad;
    return *this;
}

Table& Table::add_column(Column column) {
    columns_.push_back(std::move(column));
    return *this;
}

Table& Table::add_column(std::string header_markup, Justify justify) {
    return add_column(Column{std::move(header_markup), justify, Style{}});
}

Table& Table::add_row(std::vector<std::string> cells_markup) {
    std::vector<Line> row;
    row.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        row.push_back(i < cells_markup.size() ? markup_cells(cells_markup[i], columns_[i].style)
                                              : Line{});
    }
    rows_.push_back(std::move(row));
    return *this;
}

std::vector<Line> Table::render(int width) const {
    const std::size_t ncols = columns_.size();
    std::vector<Line> out;
    if (ncols == 0) return out;

    std::vector<Line> headers;
    headers.reserve(ncols);
    for (const Column& c : columns_) headers.push_back(markup_cells(c.header, header_style_));

    std::vector<int> natural(ncols, 0), minimum(ncols, 0);
    for (std::size_t i = 0; i < ncols; ++i) {
        if (show_header_) {
            natural[i] = width_of(headers[i]);
            minimum[i] = _widest_word(headers[i]);
        }
        for (const auto& row : rows_) {
            natural[i] = std::max(natural[i], width_of(row[i]));
            minimum[i] = std::max(minimum[i], _widest_word(row[i]));
        }
    }
    // Blank padding on each side of a cell, except at the table's outer sides without pad_edge.
    std::vector<int> pad_left(ncols, 1), pad_right(ncols, 1);
    if (!pad_edge_) {
        pad_left.front() = 0;
        pad_right.back() = 0;
    }
    const bool edges = show_edge_;
    int overhead = (edges ? 2 : 0) + static_cast<int>(ncols) - 1;
    for (std::size_t i = 0; i < ncols; ++i) overhead += pad_left[i] + pad_right[i];
    const std::vector<int> widths = fit_columns(natural, minimum, width - overhead);
    int table_width = overhead;
    for (int w : widths) table_width += w;

    const Style plain{};
    auto piece = [&](const std::string& s) { return cells(s, plain); };
    auto repeat = [&](const std::string& s, int n) {
        Line l;
        const Line one = piece(s);
        for (int k = 0; k < n; ++k) append(l, one);
        return l;
    };
    auto border = [&](const std::string& left, const std::string& fill, const std::string& cross,
                      const std::string& right) {
        Line l;
        if (edges) append(l, piece(left));
        for (std::size_t i = 0; i < ncols; ++i) {
            if (i > 0) append(l, piece(cross));
            append(l, repeat(fill, pad_left[i] + widths[i] + pad_right[i]));
        }
        if (edges) append(l, piece(right));
        return l;
    };
    // One row of cells, each wrapped to its column; the row is as tall as its tallest cell.
    auto row_lines = [&](const std::vector<Line>& cells_of_row) {
        std::vector<std::vector<Line>> wrapped(ncols);
        std::size_t height = 1;
        for (std::size_t i = 0; i < ncols; ++i) {
            wrapped[i] = wrap_cell(cells_of_row[i], widths[i]);
            height = std::max(height, wrapped[i].size());
        }
        std::vector<Line> lines;
        for (std::size_t k = 0; k < height; ++k) {
            Line l;
            l.reserve(static_cast<std::size_t>(table_width));
            if (edges) append(l, piece(box_->left));
            for (std::size_t i = 0; i < ncols; ++i) {
                if (i > 0) append(l, piece(box_->divider));
                l.insert(l.end(), static_cast<std::size_t>(pad_left[i]), Cell{" ", plain, 1});
                _append_fitted(l, k < wrapped[i].size() ? wrapped[i][k] : Line{}, widths[i],
                               columns_[i].justify);
                l.insert(l.end(), static_cast<std::size_t>(pad_right[i]), Cell{" ", plain, 1});
            }
            if (edges) append(l, piece(box_->right));
            lines.push_back(std::move(l));
        }
        return lines;
    };

    out.reserve(rows_.size() + 6);
    if (title_ && !title_->empty()) {
        // The title is centred over the table; one wider than the table reaches past it and wraps
        // only where the console itself is too narrow for it.
        const Line title = markup_cells(*title_, italic_style());
        const int title_width = std::min(std::max(table_width, width_of(title)), width);
        for (Line& l : wrap_cell(title, title_width)) {
            out.push_back(fit(std::move(l), title_width, Justify::center));
        }
    }
    if (edges && box_->has_frame) {
        out.push_back(border(box_->top_left, box_->top, box_->top_divider, box_->top_right));
    }
    if (show_header_) {
        for (Line& l : row_lines(headers)) out.push_back(std::move(l));
        out.push_back(border(box_->head_left, box_->head, box_->head_cross, box_->head_right));
    }
    for (const auto& row : rows_) {
        for (Line& l : row_lines(row)) out.push_back(std::move(l));
    }
    if (edges && box_->has_frame) {
        out.push_back(
            border(box_->bottom_left, box_->bottom, box_->bottom_divider, box_->bottom_right));
    }
    for (Line& l : out) {
        if (width_of(l) > width) l = truncate(std::move(l), width, false);
    }
    return out;
}

}  // namespace term
