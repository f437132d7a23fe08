#pragma once
// Borderless grids: rows of cells laid out in columns with no lines between them, fitted to an
// exact width. A column is as wide as its widest cell, or takes a share (ratio) of the width the
// other columns leave; a cell wider than its column is cut with "…" (cells never wrap), so every
// row of the grid is one line of the screen.

#include <optional>
#include <string>
#include <vector>

#include "term/renderable.hpp"

namespace term {

struct GridColumn {
    Justify justify = Justify::left;
    // Share of the free width; nullopt: as wide as the widest cell.
    std::optional<int> ratio;
    Style style;  // laid under the column's cells
};

class Grid final : public Renderable {
  public:
    explicit Grid(std::vector<GridColumn> columns, int gap = 0);

    // One Line per column; missing cells are empty, extra cells are dropped.
    Grid& add_row(std::vector<Line> cells);
    // The same with each cell read as markup.
    Grid& add_markup_row(const std::vector<std::string>& cells_markup);
    std::size_t row_count() const { return rows_.size(); }

    // The columns' widths for a total width (gaps between columns included in the total).
    std::vector<int> widths(int width) const;
    // One line per row, each exactly `width` columns.
    std::vector<Line> render(int width) const override;

  private:
    std::vector<GridColumn> columns_;
    int gap_;
    std::vector<std::vector<Line>> rows_;
};

}  // namespace term
