/*
 * Checks how tables, rules and wrapped text fit a given width. Most tests render to plain lines
 * and compare them whole; the narrow-console test instead collects each column's characters and
 * proves that none were lost. The two fitting functions are also tested directly with numbers,
 * since they decide which column shrinks when a table is too wide. Further tests cover titles,
 * which may be wider than their table, and word wrapping.
 */
#include "term/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/box.hpp"
#include "term/renderable.hpp"

namespace {

using term::Table;

// With color set, styles appear as palette escape sequences; otherwise only the text is left to
// compare.
std::vector<std::string> text_lines(const term::Renderable& r, int width, bool color = false) {
    std::vector<std::string> out;
    for (const auto& l : r.render(width))
        out.push_back(
            term::to_text(l, color ? term::ColorDepth::palette : term::ColorDepth::none, true));
    return out;
}

Table sample() {
    Table t;
    t.set_title("T");
    t.add_column("Name").add_column("Size");
    t.add_row({"a", "1"}).add_row({"bb", "22"});
    return t;
}

TEST(Table, DefaultBoxWithTitleAndHeader) {
    // Each column is 4 wide plus a blank on either side, so with three bars the table is 6 + 6 + 3
    // = 15 wide. The title is centred on that, after 7 blanks.
    const std::vector<std::string> expected = {
        "       T",
        "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2510",
        "\u2502 Name \u2502 Size \u2502",
        "\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2524",
        "\u2502 a    \u2502 1    \u2502",
        "\u2502 bb   \u2502 22   \u2502",
        "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2518",
    };
    EXPECT_EQ(text_lines(sample(), 80), expected);
}

TEST(Table, SimpleBoxWithoutEdgeOrMargin) {
    Table t = sample();
    t.set_title(std::nullopt).set_box(term::box_simple()).set_show_edge(false).set_pad_edge(false);
    // Without edge and outer padding, two columns of 4 and a gap of 3 remain, so the rule below
    // the header is 11 long.
    const std::vector<std::string> expected = {
        "Name   Size",
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500",
        "a      1",
        "bb     22",
    };
    EXPECT_EQ(text_lines(t, 80), expected);
}

TEST(Table, HeaderStyleAndJustification) {
    Table t;
    t.set_box(term::box_simple()).set_show_edge(false).set_pad_edge(false);
    t.set_header_style(*term::parse_style("bold cyan"));
    t.add_column("N", term::Justify::right).add_column("x");
    t.add_row({"1", "[dim]d[/dim]"}).add_row({"100", "e"});
    const auto lines = text_lines(t, 80, true);
    ASSERT_EQ(lines.size(), 4u);
    // The column is 3 wide because of "100". The blanks that push N to the right stay outside the
    // style, so a background or underline would not spread over them.
    EXPECT_EQ(lines[0], "  \x1b[1;36mN\x1b[0m   \x1b[1;36mx\x1b[0m");
    // Markup inside a cell is parsed, and its tags do not count towards the width. The header rule
    // at index 1 is not checked here.
    EXPECT_EQ(lines[2], "  1   \x1b[2md\x1b[0m");
    EXPECT_EQ(lines[3], "100   e");
}

// Each column's text, read down the framed lines with the blanks left out.
std::vector<std::string> column_texts(const std::vector<std::string>& lines, std::size_t columns) {
    std::vector<std::string> out(columns);
    const std::string bar = "\u2502";
    for (const auto& l : lines) {
        // Titles and horizontal borders do not begin with a vertical bar and hold no cell text.
        if (l.rfind(bar, 0) != 0) continue;
        std::size_t at = bar.size();
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t next = l.find(bar, at);
            for (char ch : l.substr(at, next - at))
                if (ch != ' ') out[c] += ch;
            // The bar takes several bytes in UTF-8, so the scan moves on by its full size and not
            // by one.
            at = next + bar.size();
        }
    }
    return out;
}

// Padding and the blanks dropped at a wrap cannot be told apart in the output, so the expected
// text loses its blanks as well.
std::string without_blanks(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ') out += ch;
    return out;
}

TEST(Table, NarrowConsolesWrapCellsAndLoseNoCharacter) {
    // Mixes characters two cells wide, accented letters and a combining mark that takes no cell,
    // so bytes, code points and width all differ.
    const std::vector<std::vector<std::string>> rows = {
        {"alice/first-notebook-with-a-long-slug", "\u65e5\u672c\u8a9e\u306e\u30ce\u30fc\u30c8",
         "2026-12-20T10:11:12.123Z"},
        {"bob/x", "caf\u00e9 r\u00e9sum\u00e9 na\u0131\u0308ve and more words", "\u2014"},
    };
    Table t;
    t.set_title("Notebooks");
    t.add_column("Ref").add_column("Title").add_column("Last Run");
    for (const auto& r : rows) t.add_row(r);
    for (int width : {200, 80, 60, 40, 30, 20, 12}) {
        const auto lines = text_lines(t, width);
        // Measured in terminal cells on the rendered line, not in bytes of text.
        for (const auto& l : t.render(width)) EXPECT_LE(term::width_of(l), width) << width;
        for (const auto& l : lines) EXPECT_EQ(l.find("\u2026"), std::string::npos) << width << l;
        // Every character of every cell is there, in order, down its column.
        const auto columns = column_texts(lines, 3);
        for (std::size_t c = 0; c < 3; ++c) {
            // The header comes first down each column; "LastRun" is written without its blank
            // because blanks are removed on both sides.
            std::string expected = without_blanks(std::string(c == 0   ? "Ref"
                                                              : c == 1 ? "Title"
                                                                       : "LastRun"));
            for (const auto& r : rows) expected += without_blanks(r[c]);
            EXPECT_EQ(columns[c], expected) << "width " << width << " column " << c;
        }
    }
}

TEST(Table, FreeTextGivesWayBeforePathsReferencesAndDates) {
    Table t;
    t.add_column("Key").add_column("Path").add_column("Purpose");
    // The columns need 10, 41 and 35 cells, and bars and padding add 10, which makes 96. At 80 the
    // purpose column must give up 16 and wrap at 19.
    t.add_row({"output_dir", "/home/someone/.local/share/ostrel/outputs",
               "Where pulled output files are saved"});
    // 80 columns: the path keeps its one line; the purpose wraps at its blanks.
    const auto lines = text_lines(t, 80);
    bool whole_path = false;
    for (const auto& l : lines)
        whole_path =
            whole_path || l.find("/home/someone/.local/share/ostrel/outputs") != std::string::npos;
    EXPECT_TRUE(whole_path);
    // Without wrapping there would be exactly five lines: three borders, the header and one row.
    EXPECT_GT(lines.size(), 5u) << "the purpose wrapped onto more lines";
}

TEST(FitColumns, WordsKeepTheirWidthUntilNothingElseCanGiveWay) {
    struct Case {
        std::vector<int> natural, minimum;
        int available;
        std::vector<int> fitted;
    };
    // Columns shrink towards their minimum first: at 60 the third gets 60 - 10 - 40 = 10. Below
    // the minimum total of 56 the widest word column gives way, so at 40 the second falls to 24.
    // Spare room is not handed out.
    const Case cases[] = {
        {{10, 40, 35}, {10, 40, 6}, 100, {10, 40, 35}},
        {{10, 40, 35}, {10, 40, 6}, 60, {10, 40, 10}},
        {{10, 40, 35}, {10, 40, 6}, 56, {10, 40, 6}},
        {{10, 40, 35}, {10, 40, 6}, 40, {10, 24, 6}},
        {{8, 30, 20}, {8, 30, 5}, 3, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(term::fit_columns(c.natural, c.minimum, c.available), c.fitted) << c.available;
    }
}

TEST(Table, MissingCellsAreEmpty) {
    Table t;
    t.set_box(term::box_simple()).set_show_edge(false).set_pad_edge(false);
    t.add_column("a").add_column("b");
    t.add_row({"1"});
    // With no edge, the last line is the row itself; its missing second cell is treated as blank.
    EXPECT_EQ(text_lines(t, 80).back(), "1");
}

TEST(FitWidths, WidestColumnsGiveWayFirst) {
    struct Case {
        std::vector<int> natural;
        int available;
        std::vector<int> fitted;
    };
    // The widest column shrinks until it meets the next: at 11, the 10 falls to 5 and then both
    // fall to 4. At 10 the later of the two equal columns gives way. No width goes below 1, so the
    // result can exceed the space, as 1, 1, 1 does for 2.
    const Case cases[] = {
        {{5, 10, 3}, 30, {5, 10, 3}},
        {{5, 10, 3}, 18, {5, 10, 3}},
        {{5, 10, 3}, 14, {5, 6, 3}},
        {{5, 10, 3}, 11, {4, 4, 3}},
        {{5, 10, 3}, 10, {4, 3, 3}},
        {{5, 10, 3}, 2, {1, 1, 1}},
        {{}, 5, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(term::fit_widths(c.natural, c.available), c.fitted) << c.available;
    }
}

TEST(Rule, CentresTheTitleAcrossTheWidth) {
    struct Case {
        const char* title;
        int width;
        const char* line;
    };
    // The title has a blank on each side, and an odd dash goes to the right: 8 - 3 - 2 leaves 3,
    // split 1 and 2. A long title is cut so that one dash remains at each end, which leaves 6
    // cells at width 10.
    const Case cases[] = {
        {"", 5, "\u2500\u2500\u2500\u2500\u2500"},
        {"ab", 8, "\u2500\u2500 ab \u2500\u2500"},
        {"abc", 8, "\u2500 abc \u2500\u2500"},
        {"a very long title", 10, "\u2500 a ver\u2026 \u2500"},
    };
    for (const Case& c : cases) {
        const auto lines = text_lines(term::Rule(c.title), c.width);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line) << c.title;
    }
}

}  // namespace

namespace {

// A title wider than its table stays on one line while the console has room for it, and wraps
// at blanks only where the console itself is narrower; no word is lost either way.
TEST(Table, TitleWiderThanTheTableWrapsOnlyAtTheConsolesWidth) {
    Table t;
    t.set_title("4 cell(s)  —  4 done  0 error(s)");
    t.add_column("Cell").add_column("Status");
    t.add_row({"#1", "✓ done"});
    // The title is 32 cells wide and the table 17, so the last width fits the title exactly.
    for (int width : {200, 100, 80, 60, 40, 32}) {
        const auto lines = text_lines(t, width);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "4 cell(s)  —  4 done  0 error(s)") << width;
        // A search limited to position 0 is a starts-with test; the top border on the second line
        // shows that the title took one line.
        EXPECT_EQ(lines[1].rfind("\u250c", 0), 0u) << width;
    }
    const auto narrow = text_lines(t, 20);
    EXPECT_EQ(narrow[0], "4 cell(s)  —  4 done");
    // Centred on the 20 columns of the console: 10 cells of text after 5 blanks. Centring on the
    // narrower table would give 3.
    EXPECT_EQ(narrow[1], "     0 error(s)");
}

TEST(Cells, WrapWordsKeepsInnerGapsAndCutsNothing) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    // Blanks inside a line are kept, while those at a break or at either end are dropped. A word
    // longer than the width stays whole and overflows, and empty text still gives one empty line.
    const Case cases[] = {
        {"", 5, {""}},
        {"short", 10, {"short"}},
        {"a  b  c", 4, {"a  b", "c"}},
        {"unbreakableword x", 5, {"unbreakableword", "x"}},
        {"  lead and trail  ", 8, {"lead and", "trail"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& l : term::wrap_words(term::cells(c.text), c.width)) {
            got.push_back(term::to_text(l, term::ColorDepth::none));
        }
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

}  // namespace
