/*
 * Checks how a grid shares a given width among its columns. Rows are added as markup and rendered
 * to lines, which are compared as plain text with their padding.
 */
#include "term/grid.hpp"

#include <gtest/gtest.h>

namespace term {
namespace {

std::vector<std::string> text(const Grid& grid, int width) {
    std::vector<std::string> out;
    for (const Line& l : grid.render(width)) out.push_back(to_text(l, term::ColorDepth::none));
    return out;
}

TEST(Grid, RatioColumnTakesTheFreeWidthAndIsCutFirst) {
    Grid grid({{Justify::left, std::nullopt, {}},
               {Justify::center, 1, {}},
               {Justify::right, std::nullopt, {}}});
    // The outer columns need 4 and 5 cells. At width 30 the middle gets 21, so its 11 characters
    // have 5 blanks on each side; at 15 it gets 6, five letters and the ellipsis.
    grid.add_markup_row({"[bold]left[/bold]", "middle text", "right"});
    EXPECT_EQ(text(grid, 30), (std::vector<std::string>{"left     middle text     right"}));
    EXPECT_EQ(text(grid, 15), (std::vector<std::string>{"leftmiddl\u2026right"}));
}

TEST(Grid, GapAndJustifyAndStyle) {
    Grid grid({{Justify::right, std::nullopt, dim_style()}, {Justify::left, 1, {}}}, 2);
    grid.add_markup_row({"kernel", "a/b"});
    // "last error" sets the first column to 10 cells. With the gap of 2, 18 remain, so the 50
    // letters become 17 and an ellipsis.
    grid.add_markup_row({"last error", std::string(50, 'x')});
    const auto lines = text(grid, 30);
    EXPECT_EQ(lines[0], "    kernel  a/b               ");
    EXPECT_EQ(lines[1], "last error  xxxxxxxxxxxxxxxxx\u2026");
    // Cell 4 is the "k" of "kernel", after four blanks of right justification.
    EXPECT_TRUE(grid.render(30)[0][4].style.dim);
}

TEST(Grid, FixedColumnsWiderThanTheWidthGiveWay) {
    Grid grid({{Justify::left, 1, {}}, {Justify::right, std::nullopt, {}}}, 2);
    // The 40 cells wanted by the fixed column exceed the whole width, yet the row must still be
    // one line of exactly 20.
    grid.add_markup_row({"quota", std::string(40, 'k')});
    const auto lines = text(grid, 20);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_width(lines[0]), 20);
}

}  // namespace
}  // namespace term
