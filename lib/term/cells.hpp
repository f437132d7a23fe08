#pragma once
// The rendering core: text becomes a row of cells, one per terminal column.
//
// A cell holds one grapheme cluster (a code point with its combining marks), its style and its
// display width. A cluster two columns wide takes a cell of width 2 followed by a continuation
// cell of width 0 with no text, so a Line has exactly one cell per column. Everything the console
// draws (lines, rules, tables, panels, layouts, live displays) is a set of Lines, or a Canvas of
// them, turned into text or escape codes at the very end.

#include <string>
#include <string_view>
#include <vector>

#include "term/markup.hpp"
#include "term/style.hpp"

namespace term {

struct Cell {
    std::string text;  // one grapheme cluster; empty for a continuation cell
    Style style;
    int width = 1;  // 1 or 2; 0 for the continuation cell of a wide cluster

    bool operator==(const Cell&) const = default;
};

using Line = std::vector<Cell>;

enum class Justify { left, center, right };

// Display width of plain text, measured the way cells() lays it out.
int text_width(std::string_view text);

// Lays styled runs out as one Line. Line breaks and control characters take no cell (a tab
// becomes one blank); callers split lines first where breaks matter.
Line cells(const Spans& spans);
Line cells(std::string_view plain, const Style& style = {});
// Markup read and laid out in one step.
Line markup_cells(std::string_view markup, const Style& base = {});

// Splits styled runs at their line breaks and lays each line out.
std::vector<Line> markup_lines(std::string_view markup, const Style& base = {});

// Columns a Line takes (its number of cells).
inline int width_of(const Line& line) { return static_cast<int>(line.size()); }

// Cuts a Line to at most `width` columns, ending in "…" when something was cut. A wide cluster
// that would straddle the edge is left out.
Line truncate(Line line, int width, bool ellipsis = true);

// A Line of exactly `width` columns: cut (with "…") when longer, padded with blanks of `fill`
// style when shorter, placed by `justify`.
Line fit(Line line, int width, Justify justify = Justify::left, const Style& fill = {});

// Breaks a Line at its blanks into Lines of at most `width` columns, keeping the blanks between
// words that stay on one line. A word wider than `width` stays whole on a line of its own (callers
// cut it). An empty Line gives one empty Line.
std::vector<Line> wrap_words(const Line& line, int width);

// Appends `tail` to `line`.
void append(Line& line, const Line& tail);

// The Line as text: plain (no escape codes at all) at ColorDepth::none, else with SGR sequences
// written for `depth` around differently styled runs, ending in a reset. `trim_right` drops
// unstyled blanks at the end.
std::string to_text(const Line& line, ColorDepth depth, bool trim_right = false);

// A fixed grid of cells, `width` by `height`, initially blank: the surface of full-screen displays,
// panels and layouts.
class Canvas {
  public:
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Draws `line` at column x of row y, clipped to the canvas and to `max_width` columns
    // (-1: to the right edge). A wide cluster cut by the clip edge becomes a blank.
    void draw(int x, int y, const Line& line, int max_width = -1);
    // Draws a set of lines, one per row from y on.
    void draw(int x, int y, const std::vector<Line>& lines, int max_width = -1,
              int max_height = -1);
    // Fills a rectangle with blanks of `style`.
    void fill(int x, int y, int w, int h, const Style& style = {});

    const Line& row(int y) const { return rows_[static_cast<std::size_t>(y)]; }
    std::vector<Line> lines() const { return rows_; }
    // Every row as text (see to_text).
    std::vector<std::string> to_text(ColorDepth depth, bool trim_right = false) const;

  private:
    int width_;
    int height_;
    std::vector<Line> rows_;
};

}  // namespace term
