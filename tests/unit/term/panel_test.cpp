/*
 * Checks how space is divided and drawn: splitting a length into parts, framing content in a
 * titled box, and nesting layouts on one canvas. Layout rows and columns show the same division at
 * work, with fixed sizes served first and ratios sharing the rest. Results are compared as plain
 * text without colour.
 */
#include "term/panel.hpp"

#include <gtest/gtest.h>

namespace {

using term::Canvas;
using term::Layout;

TEST(SplitExtent, FixedSizesFirstThenRatios) {
    struct Case {
        int total;
        std::vector<std::optional<int>> sizes;
        std::vector<int> ratios;
        std::vector<int> extents;
    };
    // A part without a size shares what the fixed ones leave: 40 - 3 - 1 gives 36. Shares are
    // whole and add up to the total, so 11 splits into 6 and 5, and 10 at 1 to 3 into 3 and 7.
    const Case cases[] = {
        {40, {3, std::nullopt, 1}, {1, 1, 1}, {3, 36, 1}},
        {10, {std::nullopt, std::nullopt}, {1, 1}, {5, 5}},
        {11, {std::nullopt, std::nullopt}, {1, 1}, {6, 5}},
        {10, {std::nullopt, std::nullopt}, {1, 3}, {3, 7}},
        {100, {std::nullopt, std::nullopt, std::nullopt}, {2, 1, 1}, {50, 25, 25}},
        {4, {3, 3}, {1, 1}, {3, 1}},  // fixed sizes that do not fit are cut
        {0, {std::nullopt, 2}, {1, 1}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term::split_extent(c.total, c.sizes, c.ratios), c.extents);
}

TEST(Panel, BoxWithTitleAndClippedContent) {
    // At width 12 the borders leave ten cells, so the long line keeps nine characters and an
    // ellipsis, and "hello" is padded with five blanks.
    const term::Panel panel({term::cells("hello"), term::cells("a line that is too long")},
                            "[bold]T[/bold]", 4);
    std::vector<std::string> lines;
    for (const auto& l : panel.render(12))
        lines.push_back(term::to_text(l, term::ColorDepth::none));
    const std::vector<std::string> expected = {
        "\u256d\u2500 T \u2500\u2500\u2500\u2500\u2500\u2500\u256e",
        "\u2502hello     \u2502",
        "\u2502a line th\u2026\u2502",
        "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256f",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Layout, SplitsRowsAndColumnsOntoOneCanvas) {
    auto fill_with = [](std::string ch) {
        // Captures ch by value because the callback runs long after fill_with has returned.
        return [ch](Canvas& c, int x, int y, int w, int h) {
            std::string row;
            for (int i = 0; i < w; ++i) row += ch;
            for (int r = 0; r < h; ++r) c.draw(x, y + r, term::cells(row), w);
        };
    };
    Layout root("root");
    Layout header("header", 1);
    header.set_draw(fill_with("h"));
    Layout body("body");
    Layout left("left", std::nullopt, 1);
    left.set_draw(fill_with("l"));
    Layout right("right", std::nullopt, 2);
    right.set_draw(fill_with("r"));
    body.split_row({left, right});
    Layout footer("footer", 1);
    footer.set_draw(fill_with("f"));
    root.split_column({header, body, footer});

    // Header and footer take one row each, leaving two of the four for the body. Its six columns
    // split 1 to 2, into 2 and 4.
    const auto rows = root.render(6, 4).to_text(term::ColorDepth::none);
    const std::vector<std::string> expected = {"hhhhhh", "llrrrr", "llrrrr", "ffffff"};
    EXPECT_EQ(rows, expected);

    ASSERT_NE(root.find("footer"), nullptr);
    // The footer is changed through the root's tree, not through the local variable. Its row then
    // goes to the body, which grows from two rows to three.
    root.find("footer")->set_visible(false);
    const std::vector<std::string> without_footer = {"hhhhhh", "llrrrr", "llrrrr", "llrrrr"};
    EXPECT_EQ(root.render(6, 4).to_text(term::ColorDepth::none), without_footer);
    EXPECT_EQ(root.find("nothing"), nullptr);
}

}  // namespace
