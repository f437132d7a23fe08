/*
 * Checks how tables come out in boxed and in compact form, and on which stream. The tests start a
 * capture with facility(), set the compact or JSON flag where they need it, then print and read
 * the text back. Colour is off in these captures, so expected lines are plain text; styles are
 * checked on the Table that _human_table returns.
 */
#include "term/box.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

const std::vector<std::string> COLUMNS = {"Name", "Size"};
// Two and three rows stand on either side of the point where a compact header turns bold.
const std::vector<ui::Row> TWO_ROWS = {{"abc", "hello"}, {"x", "y"}};
const std::vector<ui::Row> THREE_ROWS = {{"abc", "hello"}, {"x", "y"}, {"z", "w"}};

TEST(Tables, CompactHeaderIsBoldFromThreeRows) {
    EXPECT_FALSE(ui::_compact_header_is_bold(TWO_ROWS));
    EXPECT_TRUE(ui::_compact_header_is_bold(THREE_ROWS));
}

// A column is as wide as its widest cell plus a space on each side: "Name" gives 4 + 2 = 6 dashes,
// "hello" 5 + 2 = 7. With three borders the box is 16 wide, so the 9-wide title is centred behind
// 3 spaces.
TEST_F(OutputTest, TableHasBoxTitleAndHeader) {
    facility();
    ui::print_table("Files [1]", COLUMNS, TWO_ROWS);
    const std::vector<std::string> expected = {
        "   Files [1]",
        "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2510",
        "\u2502 Name \u2502 Size  \u2502",
        "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2524",
        "\u2502 abc  \u2502 hello \u2502",
        "\u2502 x    \u2502 y     \u2502",
        "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2518",
    };
    EXPECT_EQ(split_lines(out()), expected);
}

TEST_F(OutputTest, TableDensityRules) {
    facility();
    const term::Table boxed = ui::_human_table("Title", COLUMNS, TWO_ROWS);
    // Addresses are compared, so the table must refer to the shared box itself, not to an equal
    // copy.
    EXPECT_EQ(&boxed.box(), &term::box_default());
    EXPECT_EQ(boxed.title(), std::optional<std::string>("Title"));
    EXPECT_EQ(boxed.header_style(), *term::parse_style("bold cyan"));
    EXPECT_FALSE(ui::_human_table("", COLUMNS, TWO_ROWS).title().has_value());

    ui::set_compact(true);
    const term::Table two = ui::_human_table("Title", COLUMNS, TWO_ROWS);
    EXPECT_EQ(&two.box(), &term::box_simple());
    EXPECT_FALSE(two.title().has_value());
    EXPECT_FALSE(two.show_edge());
    EXPECT_FALSE(two.pad_edge());
    EXPECT_EQ(two.header_style(), *term::parse_style("cyan"));
    EXPECT_EQ(ui::_human_table("", COLUMNS, THREE_ROWS).header_style(),
              *term::parse_style("bold cyan"));
}

TEST_F(OutputTest, CompactTable) {
    facility();
    ui::set_compact(true);
    ui::print_table("Title", COLUMNS, TWO_ROWS);
    // Without edges the columns are 4 and 5 wide with 3 spaces between, so the rule is 12 long.
    // The title is dropped.
    const std::vector<std::string> expected = {
        "Name   Size",
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
        "abc    hello",
        "x      y",
    };
    EXPECT_EQ(split_lines(out()), expected);
}

TEST_F(OutputTest, TablesFitNarrowConsolesWithWideCharacters) {
    const std::vector<std::string> columns = {"Ref", "Title", "Last run"};
    // The Japanese characters take two columns, so the first title has 9 characters but is 18
    // wide; a layout that counted characters would overrun the console.
    const std::vector<ui::Row> rows = {
        {"alice/\u65e5\u672c\u8a9e-notebook",
         "\u30c7\u30fc\u30bf\u5206\u6790\u306e\u30ce\u30fc\u30c8", "2026-12-21 12:00"},
        {"bob/plain", "A rather long English title for a notebook", "\u2014"},
    };
    for (bool compact : {false, true}) {
        for (int width : {100, 50, 32, 24}) {
            facility(term::ColorDepth::none, width);
            ui::set_compact(compact);
            ui::print_table("Notebooks", columns, rows);
            const auto lines = split_lines(out());
            // An empty capture would pass the width checks below, so a least number of lines is
            // required first.
            ASSERT_GE(lines.size(), 4u);
            bool cut = false;
            for (const auto& l : lines) {
                EXPECT_LE(term::text_width(l), width) << "width " << width << ": " << l;
                cut = cut || l.find("\u2026") != std::string::npos;
            }
            EXPECT_FALSE(cut) << "width " << width << ": cells wrap, nothing is cut";
        }
    }
}

TEST_F(OutputTest, TableCellsAreDataNotMarkup) {
    facility();
    ui::print_table("", {"[bold]h[/bold]"}, {{"[red]x[/red]"}, {"a\x1b[2Jb"}});
    const std::string text = out();
    EXPECT_NE(text.find("[bold]h[/bold]"), std::string::npos);
    EXPECT_NE(text.find("[red]x[/red]"), std::string::npos);
    // The escape byte is shown as "^[", so the sequence reaches the terminal as harmless text.
    EXPECT_NE(text.find("a^[[2Jb"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(OutputTest, TablesGoToStandardErrorInJsonMode) {
    for (bool compact : {true, false}) {
        // A fresh capture for each form keeps the first form's text out of the second check.
        facility();
        ui::set_compact(compact);
        ui::set_json(true);
        ui::print_table("T", COLUMNS, TWO_ROWS);
        EXPECT_EQ(out(), "");
        EXPECT_NE(err().find("hello"), std::string::npos);
    }
}

}  // namespace
