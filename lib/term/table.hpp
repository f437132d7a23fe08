#pragma once
// Tables: a title, a header row and rows of markup cells, fitted to the console's width.
//
// Columns are as wide as their widest cell (display width). When the table is wider than the
// console, the columns that can wrap at blanks (free text) give way first, the widest first, down
// to their widest word; only then do the others (paths, references, dates: one long word each)
// give way too. A cell wider than its column wraps onto more lines of its row, at blanks where it
// can and folded inside a word where it must, so no character of it is lost.

#include <optional>
#include <string>
#include <vector>

#include "term/box.hpp"
#include "term/renderable.hpp"

namespace term {

struct Column {
    std::string header;  // markup
    Justify justify = Justify::left;
    Style style;  // laid under the column's cells
};

class Table final : public Renderable {
  public:
    Table() = default;

    Table& set_title(std::optional<std::string> title_markup);
    Table& set_box(const Box& box);
    Table& set_show_header(bool show);
    Table& set_header_style(Style style);
    // Whether the outer frame (left and right edges) is drawn.
    Table& set_show_edge(bool show);
    // Whether the blank padding at the table's left and right edges is kept.
    Table& set_pad_edge(bool pad);

    Table& add_column(Column column);
    Table& add_column(std::string header_markup, Justify justify = Justify::left);
    // One cell of markup per column; missing cells are empty, extra cells are dropped.
    Table& add_row(std::vector<std::string> cells_markup);

    const std::optional<std::string>& title() const { return title_; }
    const Box& box() const { return *box_; }
    bool show_header() const { return show_header_; }
    const Style& header_style() const { return header_style_; }
    bool show_edge() const { return show_edge_; }
    bool pad_edge() const { return pad_edge_; }
    const std::vector<Column>& columns() const { return columns_; }
    std::size_t row_count() const { return rows_.size(); }

    std::vector<Line> render(int width) const override;

  private:
    std::optional<std::string> title_;
    const Box* box_ = &box_default();
    bool show_header_ = true;
    Style header_style_ = bold_style();
    bool show_edge_ = true;
    bool pad_edge_ = true;
    std::vector<Column> columns_;
    std::vector<std::vector<Line>> rows_;  // laid out once when added
};

// The column widths that fit `natural` widths into `available` columns: the widest give way first,
// none below `min_width`. Returns `natural` unchanged when it already fits.
std::vector<int> fit_widths(std::vector<int> natural, int available, int min_width = 1);

// The table's fitting: columns above their `minimum` (the widest word) give way first, widest
// first, none below its minimum; when the minimums alone do not fit, fit_widths over them.
std::vector<int> fit_columns(const std::vector<int>& natural, const std::vector<int>& minimum,
                             int available);

}  // namespace term
