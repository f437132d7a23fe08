/*
 * Feeds Python scripts to script_to_cells and compares the whole list of notebook cells that comes
 * back. A table covers where cuts fall and what happens to text that is not valid Python, and a
 * separate test repeats one block many times to check a large input. Everything is compared as
 * bytes, so line endings, indentation and non-ASCII characters all count.
 */
#include "notebook/script_cells.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::notebook::script_to_cells;
using Cells = std::vector<std::string>;

struct CutCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string script;
    Cells cells;
};

class Cutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cutting, CutsOnlyAtBlankLinesOutsideStatements) {
    EXPECT_EQ(script_to_cells(GetParam().script), GetParam().cells);
}

// A blank line inside a function, list or string does not cut, but one after a decorator or inside
// its arguments does: "@dec(1,\n\n     2)" is split after the comma. Cells from valid Python have
// \r\n and \r turned into \n. Text that is not valid Python comes back as one cell with its ends
// trimmed and its inner line endings kept, so the \r in unclosed_bracket_whole_text survives. The
// literals holding \xe2\x80\xa8 are split before the b because C++ would read it as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Cutting,
    ::testing::Values(
        CutCase{"empty", "", {}}, CutCase{"blank_lines_only", "\n   \n\t\n", {}},
        CutCase{"imports_then_assignment",
                "import os\nimport sys\n\nx = 1\n",
                {"import os\nimport sys", "x = 1"}},
        CutCase{"function_with_blank_line_inside",
                "def f():\n    a = 1\n\n    return a\n",
                {"def f():\n    a = 1\n\n    return a"}},
        CutCase{"three_blank_lines_one_cut", "a = 1\n\n\n\nb = 2\n", {"a = 1", "b = 2"}},
        CutCase{"decorator_apart",
                "@decorator\n\ndef f():\n    pass\n",
                {"@decorator", "def f():\n    pass"}},
        CutCase{"decorator_together",
                "@decorator\ndef f():\n    pass\n",
                {"@decorator\ndef f():\n    pass"}},
        CutCase{"blank_inside_decorator_arguments",
                "@dec(1,\n\n     2)\ndef f():\n    pass\n",
                {"@dec(1,", "2)\ndef f():\n    pass"}},
        CutCase{"comment_block_apart", "# one\n# two\n\nx = 1\n", {"# one\n# two", "x = 1"}},
        CutCase{"comment_above_statement", "# about x\nx = 1\n", {"# about x\nx = 1"}},
        CutCase{"trailing_comments_apart", "x = 1\n\n# the end\n", {"x = 1", "# the end"}},
        CutCase{"trailing_comment_joined", "x = 1\n# the end\n", {"x = 1\n# the end"}},
        CutCase{"indented_comment_begins_next_cell",
                "def f():\n    return 1\n\n    # later\nx = 2\n",
                {"def f():\n    return 1", "# later\nx = 2"}},
        CutCase{"list_and_string_with_blank_lines",
                "data = [\n    1,\n\n    2,\n]\ns = '''a\n\n   \nb'''\n",
                {"data = [\n    1,\n\n    2,\n]\ns = '''a\n\n   \nb'''"}},
        CutCase{"semicolons", "a = 1; b = 2\n\nc = 3\n", {"a = 1; b = 2", "c = 3"}},
        CutCase{"invalid_escape_is_one_cell",
                "import os\n\npath = \"C:\\Users\\me\\data\"\n\nprint(path)\n",
                {"import os\n\npath = \"C:\\Users\\me\\data\"\n\nprint(path)"}},
        CutCase{"raw_path_is_cut",
                "import os\n\npath = r\"C:\\Users\\me\"\n",
                {"import os", "path = r\"C:\\Users\\me\""}},
        CutCase{"tab_error_after_semicolons_is_one_cell",
                "x = 1\n\nif x:\n        a = 1;\n\tb = 2;\n\ny = 2\n",
                {"x = 1\n\nif x:\n        a = 1;\n\tb = 2;\n\ny = 2"}},
        CutCase{"crlf_like_lf",
                "import os\r\n\r\ndef f():\r\n    a\r\n\r\n    b\r\n",
                {"import os", "def f():\n    a\n\n    b"}},
        CutCase{"lone_cr", "a = 1\r\rb = 2\r", {"a = 1", "b = 2"}},
        CutCase{"form_feed_and_line_separator",
                "# page\x0c one\nx = 1\n\ns = 'a\xe2\x80\xa8"
                "b'\ndef f():\n    a\n\n    b\n",
                {"# page\x0c one\nx = 1",
                 "s = 'a\xe2\x80\xa8"
                 "b'\ndef f():\n    a\n\n    b"}},
        CutCase{"blank_line_of_tabs_and_form_feeds_cuts",
                "a = 1\n\t \x0c\nb = 2\n",
                {"a = 1", "b = 2"}},
        CutCase{"unusual_spaces_are_invalid_python",
                "a = 1\n\xe2\x80\x83\xc2\xa0\nb = 2\n",
                {"a = 1\n\xe2\x80\x83\xc2\xa0\nb = 2"}},
        CutCase{"ends_trimmed_inner_indentation_kept",
                "if x:\n    y = 1   \n    z = 2   \n",
                {"if x:\n    y = 1   \n    z = 2"}},
        CutCase{
            "unclosed_bracket_whole_text", "x = (1,\n\n\r\ny = 2\n  ", {"x = (1,\n\n\r\ny = 2"}},
        CutCase{"byte_order_mark_invalid",
                "\xef\xbb\xbfx = 1\n\ny = 2\n",
                {"\xef\xbb\xbfx = 1\n\ny = 2"}},
        CutCase{"bad_indentation_whole_text", "x = 1\n\n  y = 2\n", {"x = 1\n\n  y = 2"}},
        CutCase{"white_space_only_rejected", " \t", {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Each block gives two cells: the function, whose inner blank line does not cut, and the
// assignment with its comment. 2000 blocks therefore give 4000 cells, with functions at even
// indexes and assignments at odd ones.
TEST(Cutting, ALongScriptIsCutLikeAShortOne) {
    std::string block = "def f(a):\n    x = a\n\n    return x\n\n\n# note\nvalue = f(1)\n\n";
    std::string script;
    for (int i = 0; i < 2000; ++i) script += block;
    Cells cells = script_to_cells(script);
    // Stops the test on a wrong count, since cells[3999] below would read past the end of a
    // shorter vector.
    ASSERT_EQ(cells.size(), 4000u);
    EXPECT_EQ(cells[0], "def f(a):\n    x = a\n\n    return x");
    EXPECT_EQ(cells[3999], "# note\nvalue = f(1)");
}

}  // namespace
