/*
 * Turns markup into lines of cells for a console width, either cut line by line or set as a title
 * inside a repeated bar. Nothing is kept between calls, so a new width just means another render.
 */
#include "term/renderable.hpp"

namespace term {

std::vector<Line> Text::render(int width) const {
    std::vector<Line> lines = markup_lines(markup_, base_);
    for (Line& l : lines) l = truncate(std::move(l), width);
    return lines;
}

Rule::Rule(std::string title_markup, std::string character, Style line_style)
    : title_(std::move(title_markup)),
      character_(character.empty() ? std::string("\u2500") : std::move(character)),
      line_style_(line_style) {}

std::vector<Line> Rule::render(int width) const {
    if (width <= 0) return {Line{}};
    const Line bar_cell = cells(character_, line_style_);
    auto bar = [&](int n) {
        Line l;
        for (int i = 0; i < n; ++i) append(l, bar_cell);
        return l;
    };
    Line title = markup_cells(title_);
    if (title.empty()) return {bar(width)};
    // The title sits in the middle with a blank on each side and at least one bar each way.
    if (width_of(title) > width - 4) title = truncate(std::move(title), width - 4);
    // Checked again since the cut may leave no cells, and the two blanks would then gap the bar.
    if (title.empty()) return {bar(width)};
    // Width 20 and a 5-column title give rest 13: 6 left, 7 right.
    const int rest = width - width_of(title) - 2;
    const int left = rest / 2;
    Line line = bar(left);
    line.push_back(Cell{" ", Style{}, 1});
    append(line, title);
    line.push_back(Cell{" ", Style{}, 1});
    append(line, bar(rest - left));
    return {line};
}

}  // namespace term
