#pragma once
// Panels (a box round content, with a title in the top edge) and layouts (a region split into
// rows or columns by fixed sizes or ratios), drawn onto a Canvas.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "term/box.hpp"
#include "term/cells.hpp"
#include "term/renderable.hpp"

namespace term {

// Draws `content` inside a box that fills the rectangle (x, y, w, h) of `canvas`, the markup
// title set in the top edge, `pad_x` blank columns kept inside each side edge. Content lines are
// cut to the inside width and height.
void draw_panel(Canvas& canvas, int x, int y, int w, int h, const std::vector<Line>& content,
                std::string_view title_markup = {}, const Box& box = box_rounded(),
                const Style& border = {}, int pad_x = 0);
// The columns left for content inside a panel `w` wide with `pad_x` columns of inner margin.
inline int panel_inner_width(int w, int pad_x = 0) {
    return w < 2 ? 0 : std::max(0, w - 2 - 2 * pad_x);
}

// A panel as a Renderable of a fixed height (nullopt: as tall as its content plus the frame).
class Panel final : public Renderable {
  public:
    explicit Panel(std::vector<Line> content, std::string title_markup = {},
                   std::optional<int> height = std::nullopt, const Box& box = box_rounded(),
                   Style border = {});
    std::vector<Line> render(int width) const override;

  private:
    std::vector<Line> content_;
    std::string title_;
    std::optional<int> height_;
    const Box* box_;
    Style border_;
};

// A region of the screen: either a leaf drawn by a function, or split into children along rows
// (side by side) or columns (stacked). A child takes its fixed `size` when it has one; the rest
// of the space is shared among the others by `ratio`.
class Layout {
  public:
    using Draw = std::function<void(Canvas& canvas, int x, int y, int w, int h)>;

    explicit Layout(std::string name = {}, std::optional<int> size = std::nullopt, int ratio = 1);

    Layout& set_draw(Draw draw);
    // Splits into children placed side by side (columns of the screen).
    Layout& split_row(std::vector<Layout> children);
    // Splits into children stacked top to bottom.
    Layout& split_column(std::vector<Layout> children);
    Layout& set_size(std::optional<int> size);
    Layout& set_visible(bool visible);

    // The child (at any depth) called `name`, or nullptr.
    Layout* find(std::string_view name);
    const std::string& name() const { return name_; }

    // Draws the layout into the rectangle (x, y, w, h) of `canvas`.
    void draw(Canvas& canvas, int x, int y, int w, int h) const;
    // A fresh canvas of the given size with the layout drawn on it.
    Canvas render(int width, int height) const;

  private:
    enum class Split { none, row, column };
    std::string name_;
    std::optional<int> size_;
    int ratio_;
    bool visible_ = true;
    Split split_ = Split::none;
    std::vector<Layout> children_;
    Draw draw_;
};

// Shares `total` among parts with fixed sizes (taken first, cut if they do not fit) and ratios
// (the rest, remainders handed out from the first part on). Returns one extent per part.
std::vector<int> split_extent(int total, const std::vector<std::optional<int>>& sizes,
                              const std::vector<int>& ratios);

}  // namespace term
