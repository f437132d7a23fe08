/*
 * Lays rows of styled cells out in columns and renders each row as one line of the requested
 * width. Rows are normalised and styled once, when added, so that measuring and drawing can both
 * index every row by column. Rendering works out the column widths from all stored rows, then fits
 * each cell to its width and joins the cells with gaps.
 */
#include "term/grid.hpp"

#include <algorithm>

#include "term/panel.hpp"
#include "term/table.hpp"

namespace term {

Grid::Grid(std::vector<GridColumn> columns, int gap) : columns_(std::move(columns)), gap_(gap) {}

Grid& Grid::add_row(std::vector<Line> cells) {
    cells.resize(columns_.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (columns_[i].style.empty()) continue;
        for (Cell& c : cells[i]) c.style = columns_[i].style.combined(c.style);
    }
    rows_.push_back(std::move(cells));
    return *this;
}

Grid& Grid::add_markup_row(const std::vector<std::string>& cells_markup) {
    std::vector<Line> cells;
    cells.reserve(cells_markup.size());
    for (const std::string& m : cells_markup) cells.push_back(markup_cells(m));
    return add_row(std::move(cells));
}

std::vector<int> Grid::widths(int width) const {
    const std::size_t n = columns_.size();
    if (n == 0) return {};
    const int gaps = gap_ * static_cast<int>(n - 1);
    // Gaps are paid for first: three columns with a gap of 2 leave 16 of a width of 20, and 0 of a
    // width of 3.
    const int available = std::max(0, width - gaps);
    std::vector<int> natural(n, 0);
    for (const auto& row : rows_) {
        for (std::size_t i = 0; i < n; ++i) natural[i] = std::max(natural[i], width_of(row[i]));
    }
    // Fixed columns first; when they alone do not fit, they give way widest first.
    std::vector<int> fixed_natural;
    for (std::size_t i = 0; i < n; ++i) {
        if (!columns_[i].ratio) fixed_natural.push_back(natural[i]);
    }
    const std::vector<int> fixed = fit_widths(fixed_natural, available, 0);
    std::vector<std::optional<int>> sizes(n);
    std::vector<int> ratios(n, 0);
    // A ratio column keeps nullopt in `sizes`; a fixed one keeps ratio 0. `k` walks `fixed`, which
    // has no entries for ratio columns.
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (columns_[i].ratio) {
            ratios[i] = std::max(*columns_[i].ratio, 0);
        } else {
            sizes[i] = fixed[k++];
        }
    }
    return split_extent(available, sizes, ratios);
}

std::vector<Line> Grid::render(int width) const {
    const std::vector<int> w = widths(width);
    std::vector<Line> out;
    out.reserve(rows_.size());
    for (const auto& row : rows_) {
        Line line;
        line.reserve(static_cast<std::size_t>(std::max(width, 0)));
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) line.insert(line.end(), static_cast<std::size_t>(gap_), Cell{" ", {}, 1});
            append(line, fit(row[i], w[i], columns_[i].justify, columns_[i].style));
        }
        // Gaps do not shrink, so in a very narrow grid the joined line can be too long until it is
        // cut here.
        out.push_back(fit(std::move(line), width));
    }
    return out;
}

}  // namespace term
