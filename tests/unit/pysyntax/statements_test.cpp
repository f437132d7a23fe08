/*
 * Runs small Python scripts through parse_module and compares the result with hand-written
 * expectations: line spans for accepted sources, an error line and an empty statement list for
 * refused ones. Two parameterized suites hold one body each, so a new short script is a row in a
 * table, not a new test. The tests after them build long or deeply nested scripts in loops and
 * work out the expected spans by line arithmetic as the text grows. Those helpers depend on the
 * text and the counted lines staying in step.
 */
#include "pysyntax/statements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pysyntax::parse_module;
using pysyntax::StatementSpan;

// The spans are first and last line, counted from 1 with both ends included, one entry per
// top-level statement in source order. Two statements sharing a line therefore repeat it: "a = 1;
// b = 2" expects {1, 1} twice.
struct SpanCase {
    // Becomes the last part of the test's name, so it must be unique within its table and use
    // letters, digits and underscores.
    const char* name;
    std::string source;
    std::vector<StatementSpan> spans;
};

class Spans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(Spans, AreThoseOfPython) {
    const SpanCase& c = GetParam();
    auto parsed = parse_module(c.source);
    // Stops before the comparison when parsing fails. The streamed operands are evaluated on
    // failure alone, which is why the error may be dereferenced here.
    ASSERT_TRUE(parsed.ok()) << parsed.error->line << ": " << parsed.error->what;
    EXPECT_EQ(parsed.statements, c.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Spans,
    ::testing::Values(
        SpanCase{"empty", "", {}},
        SpanCase{"blank_lines_and_comments", "\n\n# only a comment\n   \n", {}},
        SpanCase{"simple", "import os\nimport sys\n\nx = 1\n", {{1, 1}, {2, 2}, {4, 4}}},
        SpanCase{"no_final_line_break", "x = 1\ny = 2", {{1, 1}, {2, 2}}},
        SpanCase{"semicolons", "a = 1; b = 2\nc = 3;\n", {{1, 1}, {1, 1}, {2, 2}}},
        SpanCase{"function_ends_at_last_statement",
                 "def f():\n    a = 1\n\n    return a\n\n    # trailing comment\n\nx = 1\n",
                 {{1, 4}, {8, 8}}},
        SpanCase{"decorated_from_def_line",
                 "@decorator\n@other(1,\n       2)\ndef f():\n    pass\n",
                 {{4, 5}}},
        SpanCase{"decorated_class", "@dataclass\nclass A:\n    x: int = 0\n", {{2, 3}}},
        SpanCase{"async_def", "async def main():\n    await go()\n", {{1, 2}}},
        SpanCase{"brackets_over_lines", "data = [\n    1,\n\n    2,\n]\nz = 0\n", {{1, 5}, {6, 6}}},
        SpanCase{"string_over_lines", "s = \"\"\"one\n\ntwo\n\"\"\"\nt = 1\n", {{1, 4}, {5, 5}}},
        SpanCase{"backslash_continuation", "total = 1 + \\\n    2\nnext = 3\n", {{1, 2}, {3, 3}}},
        SpanCase{"if_elif_else", "if a:\n    x\nelif b:\n    y\nelse:\n    z\n# after\n", {{1, 6}}},
        SpanCase{"try_clauses",
                 "try:\n    a()\nexcept ValueError:\n    b()\nelse:\n    c()\nfinally:\n    d()\n",
                 {{1, 8}}},
        SpanCase{"match_statement",
                 "match x:\n    case 1:\n        pass\n    case _:\n        y = 2\n",
                 {{1, 5}}},
        SpanCase{"inline_bodies", "if a: b = 1; c = 2\nfor i in r: pass\n", {{1, 1}, {2, 2}}},
        SpanCase{"crlf_line_ends", "import os\r\n\r\ndef f():\r\n    pass\r\n", {{1, 1}, {3, 4}}},
        SpanCase{"lone_cr_line_ends", "a = 1\rb = 2\r\rc = 3\r", {{1, 1}, {2, 2}, {4, 4}}},
        SpanCase{"form_feed_and_line_separator_stay_in_their_lines",
                 "# page\x0c break\ns = 'a\xe2\x80\xa8"
                 "b'\n# sep \xe2\x80\xa8 here\ndef f():\n    a\n\n    b\n",
                 {{2, 2}, {4, 7}}},
        SpanCase{"print_chevron_is_an_expression", "print >> out, 'x'\n", {{1, 1}}},
        SpanCase{"soft_keywords_as_names",
                 "match = 1\ncase = 2\ntype = 3\nprint(match)\n",
                 {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        SpanCase{"byte_order_mark_inside_string_and_comment",
                 "s = '\xef\xbb\xbf'  # \xef\xbb\xbf\n",
                 {{1, 1}}},
        SpanCase{"tabs_used_consistently", "if a:\n\tb = 1\n\tif c:\n\t\td = 2\n", {{1, 4}}},
        SpanCase{"line_continuation_inside_block", "if x:\n    a\n    \\\nb\n", {{1, 4}}},
        SpanCase{"escapes_python_accepts",
                 "a = r'C:\\Users'\nb = b'\\Users\\u12'\nc = '\\d\\x41\\u00e9\\N{EN DASH}'\n"
                 "d = f'\\N{EN DASH}{x}'\ne = rb'\\x'\n",
                 {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        SpanCase{"semicolons_with_consistent_tabs", "if a:\n\tx = 1;\n\ty = 2; z = 3\n", {{1, 3}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct RefusalCase {
    const char* name;
    // A std::string with its own length, so that a source may hold a null byte. The null_byte row
    // passes 11: six bytes for the first line, four for "b = ", and the null itself.
    std::string source;
    std::size_t line;  // where the fault is reported
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreRejectedLikePythonRejectsThem) {
    const RefusalCase& c = GetParam();
    auto parsed = parse_module(c.source);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.statements.empty());
    EXPECT_EQ(parsed.error->line, c.line) << parsed.error->what;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Refusals,
    ::testing::Values(
        RefusalCase{"unclosed_bracket", "x = (1,\n\ny = 2\n", 1},
        RefusalCase{"unexpected_indent_at_top", "x = 1\n  y = 2\n", 2},
        RefusalCase{"indented_first_line", "  x = 1\n", 1},
        RefusalCase{"unindent_not_matching", "def f():\n        a\n    b\n", 3},
        RefusalCase{"else_at_wrong_level", "if x:\n    a\n  else:\n    b\n", 3},
        RefusalCase{"finally_at_wrong_level", "try:\n  a\n finally:\n  b\n", 3},
        RefusalCase{"decorated_def_indented", "@dec\n  def f(): pass\n", 2},
        RefusalCase{"block_without_statement", "def f():\n# comment\nx = 1\n", 1},
        RefusalCase{"block_missing_at_end", "class A:\n", 1},
        RefusalCase{"tabs_against_spaces", "if a:\n\tif b:\n        c\n", 2},
        RefusalCase{"keyword_as_annotation_target", "def f():\n    else:\n        r = 1\n", 2},
        RefusalCase{"keyword_as_value", "x = else\n", 1},
        RefusalCase{"python2_print", "print \"hello\"\n", 1},
        RefusalCase{"python2_exec", "exec \"code\"\n", 1},
        RefusalCase{"byte_order_mark_at_start", "\xef\xbb\xbfx = 1\n", 1},
        RefusalCase{"zero_width_space_in_code", "x = 1\ny =\xe2\x80\x8b 2\n", 2},
        RefusalCase{"non_breaking_space_in_code",
                    "x =\xc2\xa0"
                    "1\n",
                    1},
        RefusalCase{"null_byte", std::string("a = 1\nb = \0\n", 11), 2},
        RefusalCase{"unclosed_string", "s = '''never\nends\n", 1},
        RefusalCase{"windows_path_escape", "x = 1\npath = \"C:\\Users\\me\\data\"\n", 2},
        RefusalCase{"truncated_x_escape", "s = 'a\\x4'\n", 1},
        RefusalCase{"truncated_u_escape_in_f_string", "s = f'{x}\\u12'\n", 1},
        RefusalCase{"u_prefix_is_text", "s = u'\\U0011FFFF'\n", 1},
        RefusalCase{"malformed_named_escape", "s = '\\N'\n", 1},
        RefusalCase{"x_escape_in_bytes", "b = b'\\xZZ'\n", 1},
        RefusalCase{"non_ascii_in_bytes", "b = b'caf\xc3\xa9'\n", 1},
        RefusalCase{"tabs_against_spaces_after_semicolons", "if a:\n        x = 1;\n\ty = 2;\n", 3},
        RefusalCase{"deeper_tab_after_semicolon", "if a:\n    x = 1;\n\tif b:\n\t\tpass\n", 3}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A long script gives the same spans as the same statements parsed one by one.
std::string repeated_block(int copies, std::vector<StatementSpan>& spans) {
    // Seventeen lines, counting the blank one at the end. The docstring, the list and the dict
    // each put text at column 0 in the middle of a statement, so a parser that took unindented
    // lines for statement starts would report too many spans.
    const std::string block =
        "@decorator\n"
        "def f(a, b=2):\n"
        "    \"\"\"Doc.\n"
        "\n"
        "def not_a_statement():\n"
        "    \"\"\"\n"
        "    return [a,\n"
        "\n"
        "b]\n"
        "\n"
        "x = {'k': (1,\n"
        "2)}\n"
        "if x:\n"
        "    pass\n"
        "else:\n"
        "    y = 1\n"
        "\n";
    std::string text;
    std::size_t base = 0;
    for (int i = 0; i < copies; ++i) {
        text += block;
        spans.push_back({base + 2, base + 9});
        spans.push_back({base + 11, base + 12});
        spans.push_back({base + 13, base + 16});
        // Must equal the line count of the block; a line added there without changing this shifts
        // the expected spans of the copies that follow.
        base += 17;
    }
    return text;
}

TEST(LargeScripts, KeepEverySpan) {
    std::vector<StatementSpan> spans;
    std::string text = repeated_block(3000, spans);
    // Fails the test if the block or the count is cut so far that the script is no longer long.
    // One copy is 140 bytes, so 3000 copies make 420000.
    ASSERT_GT(text.size(), 200000u);
    auto parsed = parse_module(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error->line << ": " << parsed.error->what;
    EXPECT_EQ(parsed.statements, spans);
}

TEST(LargeScripts, AFaultDeepInsideIsFound) {
    std::vector<StatementSpan> spans;
    std::string text = repeated_block(3000, spans);
    text += "def broken(:\n    pass\n";
    text += repeated_block(10, spans);
    EXPECT_FALSE(parse_module(text).ok());
}

TEST(LargeScripts, StringsThatHideTopLevelLookingLinesAreNotCut) {
    // An f-string field holding the same quote (valid since Python 3.12) fools a simple scan of
    // quotes; the spans must still be those of the whole text.
    std::string text;
    // Built in the same loop as the text, four lines per round. The triple-quoted string opens on
    // the round's first line and closes on its third, which makes "x = 1" on the second line text
    // and not a statement. The first round expects {1, 3} and {4, 4}, the second {5, 7} and {8,
    // 8}.
    std::vector<StatementSpan> spans;
    std::size_t line = 1;
    for (int i = 0; i < 4000; ++i) {
        text += "msg = f\"{d[\"k\"]}\" + '''\nx = 1\n'''\nvalue_" + std::to_string(i) + " = 1\n";
        spans.push_back({line, line + 2});
        spans.push_back({line + 3, line + 3});
        line += 4;
    }
    auto parsed = parse_module(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error->line << ": " << parsed.error->what;
    EXPECT_EQ(parsed.statements, spans);
}

}  // namespace

namespace {

// Indents each header one space more than the one before and puts a pass below the deepest, giving
// levels + 1 lines. For 2 the result is "if x:", " if x:", "  pass".
std::string nested_ifs(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
    return s + std::string(static_cast<std::size_t>(levels), ' ') + "pass\n";
}

TEST(Nesting, NinetyNineLevelsOfIndentationAreTheMost) {
    auto ok = parse_module(nested_ifs(99));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.statements, (std::vector<StatementSpan>{{1, 100}}));
    auto refused = parse_module(nested_ifs(100));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->line, 101u);
}

TEST(Nesting, DeepBracketsDoNotExhaustTheStack) {
    std::string deep = "x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + "\n";
    // The outcome is deliberately not checked: accepting or refusing 20000 nested brackets both
    // pass, as long as the call returns. A stack overflow would end the whole test program.
    EXPECT_NO_FATAL_FAILURE(parse_module(deep));
    std::string unclosed = "x = " + std::string(20000, '(') + "1\n";
    EXPECT_FALSE(parse_module(unclosed).ok());
}

}  // namespace
