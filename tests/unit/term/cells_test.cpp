#include "term/cells.hpp"

#include <gtest/gtest.h>

namespace {

using term::Canvas;
using term::cells;
using term::Justify;
using term::Line;
using term::markup_cells;
using term::to_text;

TEST(Cells, OneCellPerColumn) {
    struct Case {
        const char* text;
        int width;
        const char* shown;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"\u65e5\u672c", 4, "\u65e5\u672c"},      // two wide characters
        {"e\u0301t\u00e9", 3, "e\u0301t\u00e9"},  // combining accent joins its letter
        {"a\tb", 3, "a b"},                       // a tab is one blank
        {"a\x1b[31mb", 6, "a[31mb"},              // the escape character takes no cell
        {"\x07\x08x", 1, "x"},                    // other controls likewise
        {"\u0301start", 5, "start"},              // a lone combining mark has no base
        {"\xff"
         "a",
         2,
         "\uFFFD"
         "a"},  // a byte that is not UTF-8
        {"\u2713  done", 7, "\u2713  done"},
    };
    for (const Case& c : cases) {
        const Line l = cells(c.text);
        EXPECT_EQ(term::width_of(l), c.width) << c.text;
        EXPECT_EQ(to_text(l, term::ColorDepth::none), c.shown) << c.text;
    }
}

TEST(Cells, WideClusterHasAContinuationCell) {
    const Line l = cells("\u65e5x");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].width, 2);
    EXPECT_EQ(l[1].width, 0);
    EXPECT_TRUE(l[1].text.empty());
    EXPECT_EQ(l[2].text, "x");
}

TEST(Truncate, CutsByColumnsWithAnEllipsis) {
    struct Case {
        const char* text;
        int width;
        const char* cut;
    };
    const Case cases[] = {
        {"hello world", 20, "hello world"},
        {"hello world", 11, "hello world"},
        {"hello world", 6, "hello\u2026"},
        {"hello", 1, "\u2026"},
        {"hello", 0, ""},
        {"\u65e5\u672c\u8a9e", 4,
         "\u65e5 \u2026"},  // the wide character cut by the edge becomes a blank
        {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c\u2026"},
    };
    for (const Case& c : cases) {
        const Line l = term::truncate(cells(c.text), c.width);
        EXPECT_EQ(to_text(l, term::ColorDepth::none), c.cut) << c.text << " @" << c.width;
        EXPECT_LE(term::width_of(l), std::max(c.width, 0));
    }
}

TEST(Fit, PadsAndPlaces) {
    struct Case {
        Justify justify;
        const char* shown;
    };
    const Case cases[] = {
        {Justify::left, "ab   "}, {Justify::right, "   ab"}, {Justify::center, " ab  "}};
    for (const Case& c : cases) {
        EXPECT_EQ(to_text(term::fit(cells("ab"), 5, c.justify), term::ColorDepth::none), c.shown);
    }
    EXPECT_EQ(to_text(term::fit(cells("abcdefg"), 5), term::ColorDepth::none), "abcd\u2026");
}

TEST(ToText, WritesSgrAroundStyledRunsAndResets) {
    const Line l = markup_cells("a[bold]b[/bold][red]c[/red]");
    EXPECT_EQ(to_text(l, term::ColorDepth::palette), "a\x1b[1mb\x1b[0m\x1b[31mc\x1b[0m");
    EXPECT_EQ(to_text(l, term::ColorDepth::none), "abc");
    EXPECT_EQ(to_text(cells("x   "), term::ColorDepth::none, true), "x");
}

TEST(MarkupLines, SplitsAtLineBreaksKeepingStyles) {
    const auto lines = term::markup_lines("[dim]one\ntwo[/dim]\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(to_text(lines[0], term::ColorDepth::palette), "\x1b[2mone\x1b[0m");
    EXPECT_EQ(to_text(lines[1], term::ColorDepth::palette), "\x1b[2mtwo\x1b[0m");
    EXPECT_TRUE(lines[2].empty());
}

TEST(Canvas, DrawsClipsAndRepairsWideCharacters) {
    Canvas c(6, 2);
    c.draw(0, 0, cells("\u65e5\u672c\u8a9e"));  // exactly fills the row
    EXPECT_EQ(c.to_text(term::ColorDepth::none)[0], "\u65e5\u672c\u8a9e");
    c.draw(1, 0, cells("x"));  // lands on the second half of the first character
    EXPECT_EQ(c.to_text(term::ColorDepth::none)[0], " x\u672c\u8a9e");
    c.draw(4, 1, cells("abcdef"));  // clipped at the right edge
    EXPECT_EQ(c.to_text(term::ColorDepth::none)[1], "    ab");
    c.draw(-2, 1, cells("1234"));  // clipped at the left edge
    EXPECT_EQ(c.to_text(term::ColorDepth::none)[1], "34  ab");
    c.draw(5, 0, cells("\u00e9\u00e9"), 1);
    EXPECT_EQ(c.to_text(term::ColorDepth::none)[0],
              " x\u672c \u00e9");  // the character it half covered is gone
    for (int y = 0; y < c.height(); ++y) EXPECT_EQ(term::width_of(c.row(y)), 6);
}

}  // namespace
