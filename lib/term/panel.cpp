/*
 * Draws framed boxes and divides rectangles of terminal cells among nested regions. A layout walks
 * its tree from the root, shares its width or height among the visible children, and passes each
 * one its rectangle until a leaf's draw function is reached. Drawing goes to a canvas shared by
 * the whole tree, with coordinates absolute on it. The size arithmetic is kept in one function
 * that knows nothing of drawing, and the panel class wraps the box drawing for a canvas of its
 * own.
 */
#include "term/panel.hpp"

#include <algorithm>

namespace term {

void draw_panel(Canvas& canvas, int x, int y, int w, int h, const std::vector<Line>& content,
                std::string_view title_markup, const Box& box, const Style& border, int pad_x) {
    // A frame needs two columns and two rows for its corners; anything smaller draws nothing.
    if (w < 2 || h < 2) return;
    auto run = [&](const std::string& s, int n) {
        Line l;
        const Line one = cells(s, border);
        for (int k = 0; k < n; ++k) append(l, one);
        return l;
    };
    Line top = cells(box.top_left, border);
    Line title = markup_cells(title_markup);
    const int inner = w - 2;
    // The title shares the inner width with two blanks and at least one edge piece on each side,
    // hence the four cells held back. With an inner width of 10 and a title 4 wide, the edge is 1
    // piece, blank, title, blank, then 3 pieces. Below 5 the title is dropped. The sums count each
    // edge piece as one column.
    if (!title.empty() && inner >= 5) {
        title = truncate(std::move(title), inner - 4);
        append(top, run(box.top, 1));
        top.push_back(Cell{" ", border, 1});
        append(top, title);
        top.push_back(Cell{" ", border, 1});
        append(top, run(box.top, inner - 3 - width_of(title)));
    } else {
        append(top, run(box.top, inner));
    }
    append(top, cells(box.top_right, border));
    canvas.draw(x, y, top, w);

    Line bottom = cells(box.bottom_left, border);
    append(bottom, run(box.bottom, inner));
    append(bottom, cells(box.bottom_right, border));
    canvas.draw(x, y + h - 1, bottom, w);

    const Line left = cells(box.left, border);
    const Line right = cells(box.right, border);
    for (int r = 1; r < h - 1; ++r) {
        canvas.draw(x, y + r, left, 1);
        // The fill comes before the content, which it would otherwise overwrite. It covers rows
        // past the end of the content too.
        canvas.fill(x + 1, y + r, inner, 1);
        const std::size_t i = static_cast<std::size_t>(r - 1);
        const int room = panel_inner_width(w, pad_x);
        if (i < content.size() && room > 0) {
            canvas.draw(x + 1 + pad_x, y + r, truncate(content[i], room), room);
        }
        canvas.draw(x + w - 1, y + r, right, 1);
    }
}

// Only the address of the box is kept, so the box must outlive the panel; a temporary passed here
// would leave a dangling pointer.
Panel::Panel(std::vector<Line> content, std::string title_markup, std::optional<int> height,
             const Box& box, Style border)
    : content_(std::move(content)),
      title_(std::move(title_markup)),
      height_(height),
      box_(&box),
      border_(border) {}

std::vector<Line> Panel::render(int width) const {
    const int h = height_ ? *height_ : static_cast<int>(content_.size()) + 2;
    Canvas canvas(width, h);
    draw_panel(canvas, 0, 0, width, h, content_, title_, *box_, border_);
    return canvas.lines();
}

// Fixed parts are served in order, so with a total of 10, sizes 8 and 5 become 8 and 2. A missing
// ratio counts as 1 and a negative one as 0. For a total of 10, one fixed part of 3 and ratios 1
// and 2 for the others, 7 is left: division gives 2 and 4, and the spare cell makes the result 3,
// 3, 4.
std::vector<int> split_extent(int total, const std::vector<std::optional<int>>& sizes,
                              const std::vector<int>& ratios) {
    const std::size_t n = sizes.size();
    std::vector<int> out(n, 0);
    int left = std::max(total, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i]) {
            out[i] = std::clamp(*sizes[i], 0, left);
            left -= out[i];
        }
    }
    long ratio_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!sizes[i]) ratio_sum += std::max(i < ratios.size() ? ratios[i] : 1, 0);
    }
    // With no flexible part to take it, leftover space stays unassigned; this also avoids dividing
    // by zero.
    if (ratio_sum == 0) return out;
    int handed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (sizes[i]) continue;
        const long r = std::max(i < ratios.size() ? ratios[i] : 1, 0);
        out[i] = static_cast<int>(left * r / ratio_sum);
        handed += out[i];
    }
    // Remainders go one each to the flexible parts, first to last.
    int spare = left - handed;
    // One pass is enough: each division loses less than one cell, so there are fewer spare cells
    // than parts with a positive ratio.
    for (std::size_t i = 0; i < n && spare > 0; ++i) {
        const long r = i < ratios.size() ? ratios[i] : 1;
        if (!sizes[i] && r > 0) {
            ++out[i];
            --spare;
        }
    }
    return out;
}

Layout::Layout(std::string name, std::optional<int> size, int ratio)
    : name_(std::move(name)), size_(size), ratio_(ratio) {}

Layout& Layout::set_draw(Draw draw) {
    draw_ = std::move(draw);
    return *this;
}

// Replaces any earlier children. A draw function set on this node is kept but not called while it
// is split.
Layout& Layout::split_row(std::vector<Layout> children) {
    split_ = Split::row;
    children_ = std::move(children);
    return *this;
}

Layout& Layout::split_column(std::vector<Layout> children) {
    split_ = Split::column;
    children_ = std::move(children);
    return *this;
}

Layout& Layout::set_size(std::optional<int> size) {
    size_ = size;
    return *this;
}

Layout& Layout::set_visible(bool visible) {
    visible_ = visible;
    return *this;
}

// Depth first, starting with this node, so the first of several equal names wins. The pointer
// refers into the tree and is invalid once a split replaces the children holding it.
Layout* Layout::find(std::string_view name) {
    if (name_ == name) return this;
    for (Layout& c : children_) {
        if (Layout* hit = c.find(name)) return hit;
    }
    return nullptr;
}

void Layout::draw(Canvas& canvas, int x, int y, int w, int h) const {
    if (w <= 0 || h <= 0) return;
    if (split_ == Split::none) {
        if (draw_) draw_(canvas, x, y, w, h);
        return;
    }
    // Hidden children are left out before the space is shared, so their room goes to the flexible
    // siblings instead of staying blank.
    std::vector<const Layout*> shown;
    for (const Layout& c : children_) {
        if (c.visible_) shown.push_back(&c);
    }
    std::vector<std::optional<int>> sizes;
    std::vector<int> ratios;
    for (const Layout* c : shown) {
        sizes.push_back(c->size_);
        ratios.push_back(c->ratio_);
    }
    const std::vector<int> extents = split_extent(split_ == Split::row ? w : h, sizes, ratios);
    int at = split_ == Split::row ? x : y;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (split_ == Split::row)
            shown[i]->draw(canvas, at, y, extents[i], h);
        else
            shown[i]->draw(canvas, x, at, w, extents[i]);
        // Children lie edge to edge in order; one given no space returns at once from its own
        // draw.
        at += extents[i];
    }
}

Canvas Layout::render(int width, int height) const {
    Canvas canvas(width, height);
    draw(canvas, 0, 0, width, height);
    return canvas;
}

}  // namespace term
