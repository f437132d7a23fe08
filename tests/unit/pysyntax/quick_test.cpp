// The quick reader either gives exactly the complete parser's spans or gives up; it never vouches
// for a text Python refuses.

#include "pysyntax/quick.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pysyntax::parse_module_fully;
using pysyntax::quick_module_spans;

struct Script {
    const char* name;
    std::string source;
};

class Answered : public ::testing::TestWithParam<Script> {};

// Reads each script twice. The complete parser has to accept it as well, which shows that the
// table entry is valid, and its statements are then the measure for the spans of the quick reader.
TEST_P(Answered, WithTheCompleteParsersSpans) {
    auto quick = quick_module_spans(GetParam().source);
    // Stops here when there is no answer, because *quick below must not be read from an empty
    // optional.
    ASSERT_TRUE(quick.has_value()) << "the quick reader gave up";
    auto full = parse_module_fully(GetParam().source);
    // The message is evaluated on failure alone, so full.error is not touched when the parse
    // succeeds.
    ASSERT_TRUE(full.ok()) << full.error->line << ": " << full.error->what;
    EXPECT_EQ(*quick, full.statements);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, Answered,
    ::testing::Values(
        Script{"imports",
               "import os, sys as s\nfrom . import a\nfrom ..x.y import (b as c, d,)\n"
               "from m import *\n"},
        Script{"assignments",
               "a = b = 1\na, *b = c\n(x) = 1\n[p, q] = r\nx: int = 5\ny: list\n"
               "z += 1\nobj.attr[0] **= 2\n() = []\n"},
        Script{
            "expressions",
            "x = -a ** -b // c @ d | e ^ f & g << 1 >> 2\ny = a if b else c\n"
            "z = not a and b or c in d not in e is f is not g < h <= i\n"
            "w = lambda a, b=1, *c, d, **e: a\nv = (yield)\nu = [i for i in r if i for j in i]\n"
            "t = {k: v for k, v in d.items()}\ns = {*a, b}\nq = {**a, 'b': 1}\n"
            "p = x[1:2, ::3, ...]\no = (n := 10)\nm = f(a, *b, c=1, **d)\nl = g(x for x in y)\n"},
        Script{"numbers",
               "a = 0\nb = 00\nc = 1_000\nd = 0x_1F\ne = 0o17\nf = 0b1\ng = 1.5e-3j\n"
               "h = .5\ni = 1.\nj = 09.5\n"},
        Script{"strings",
               "a = 'x' \"y\" '''z\n\nw'''\nb = b'\\x41' rb'\\Users'\nc = r'C:\\Users\\me'\n"
               "d = '\\N{EN DASH}\\u00e9\\U0001F600'\ne = b'\\u00e9'\nf = '\\d\\q'\n"
               "g = 'line \\\ncontinued'\nh = 'caf\xc3\xa9'\n"},
        Script{"f_strings",
               "a = f'{x}{y!r:>{w}} {{lit}} {z=}'\nb = f\"\"\"{\n  x\n}\"\"\"\nc = f'{d[\"k\"]}'\n"
               "e = F'{a:{b}.{c}f}' 'plain'\nf = rf'\\d{x}'\ng = f'{x!s}' f'{1 + 2 :^10}'\n"},
        Script{"compound",
               "if a:\n    pass\nelif b:\n    x = 1\nelse:\n    y\nwhile x: break\nelse: pass\n"
               "for i, (j, *k) in z:\n    continue\nelse:\n    pass\n"
               "try:\n    a\nexcept (A, B) as e:\n    raise X from e\nexcept C:\n    raise\n"
               "except:\n    pass\nelse:\n    b\nfinally:\n    c\n"
               "try:\n    a\nfinally:\n    b\nwith a as b, c:\n    pass\n"},
        Script{"definitions",
               "@dec\n@dec.attr(1)\n@lambda f: f\nasync def f(a, /, b: int = 1, *args: str, c,"
               " **kw) -> None:\n    await g()\n    async for x in y: pass\n"
               "    async with a as b: pass\n    return *a, b\n\n"
               "class A(B, metaclass=M):\n    '''doc'''\n    x: int = 0\n\n"
               "    def m(self):\n        global g\n        del self.x, g[0]\n"
               "        yield from it\n        assert x, 'message'\n"},
        Script{
            "layout",
            "x = [1,\n\n# comment in brackets\n     2]\ny = 1 + \\\n    2\n\x0cz = 3  # comment\n"
            "if a:\n\tb = 1\n\tif c:\n\t\td = 2;\n\t\te = 3;\n"
            "s = 1; t = 2;\nif x: a; b\n"},
        Script{"soft_keywords_as_names", "match = 1\ncase = match(2)\ntype = [3]\nprint(type)\n"},
        Script{"no_final_line_break", "x = 1\ndef f():\n    return x"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A class of its own, because a TEST_P runs for every value given to its fixture and these scripts
// must not reach the comparison in Answered.
class LeftToTheGrammar : public ::testing::TestWithParam<Script> {};

// An empty result means no answer rather than a syntax error, so the same check serves for invalid
// scripts and for valid ones that the quick reader does not handle.
TEST_P(LeftToTheGrammar, GivesUp) { EXPECT_FALSE(quick_module_spans(GetParam().source)); }

// In windows_path the \U wants eight hex digits and finds "sers", and U+110000 is one past the
// last code point, 10FFFF. In tab_error_after_semicolons the two lines are level if a tab is 8
// wide but not if it is 1 wide, and Python refuses indentation that depends on tab size.
// deep_brackets nests 500 pairs round a single digit. The non_breaking_space literal is split so
// that C++ does not take the 1 as a further hex digit of \xa0. A valid form that the quick reader
// learns to answer belongs in the Valid table instead.
INSTANTIATE_TEST_SUITE_P(
    Refused, LeftToTheGrammar,
    ::testing::Values(
        // Python refuses each of these.
        Script{"walrus_statement", "x := 1\n"}, Script{"assign_to_call", "f() = 1\n"},
        Script{"assign_to_sum", "x + 1 = 2\n"}, Script{"assign_to_keyword", "True = 1\n"},
        Script{"tuple_with_call", "a, f() = 1, 2\n"}, Script{"lone_starred_target", "*a = b\n"},
        Script{"lone_starred_value", "x = *a\n"}, Script{"empty_subscript", "a[]\n"},
        Script{"import_nothing", "from x import ()\n"},
        Script{"trailing_comma_import", "from x import a,\n"},
        Script{"default_before_plain", "def f(a=1, b): pass\n"},
        Script{"bare_star_alone", "def f(*): pass\n"},
        Script{"positional_after_keyword", "f(a=1, b)\n"},
        Script{"genexp_not_alone", "f(x for x in y, 1)\n"},
        Script{"starred_comprehension", "{*a for a in b}\n"},
        Script{"parenthesised_star", "(*a)\n"}, Script{"delete_call", "del f()\n"},
        Script{"for_into_call", "for f() in x: pass\n"}, Script{"python2_print", "print 'x'\n"},
        Script{"python2_exec", "exec 'x'\n"}, Script{"octal_like", "x = 0777\n"},
        Script{"missing_block", "if x:\npass\n"}, Script{"try_alone", "try:\n    pass\nx = 1\n"},
        Script{"bare_except_not_last", "try:\n    a\nexcept:\n    b\nexcept E:\n    c\n"},
        Script{"empty_field", "f'{}'\n"}, Script{"bad_conversion", "f'{x!z}'\n"},
        Script{"lone_closing_brace", "f'}'\n"}, Script{"mixed_bytes_text", "b'a' 'b'\n"},
        Script{"truncated_x_escape", "path = '\\x4'\n"},
        Script{"windows_path", "path = \"C:\\Users\\me\\data\"\n"},
        Script{"truncated_u_escape", "s = '\\u12'\n"},
        Script{"beyond_unicode", "s = '\\U00110000'\n"},
        Script{"malformed_named_escape", "s = '\\N'\n"},
        Script{"non_ascii_bytes", "b = b'caf\xc3\xa9'\n"},
        Script{"tab_error_after_semicolons", "if a:\n        x = 1;\n\ty = 2;\n"},
        Script{"tab_error", "if a:\n\tif b:\n        c\n"},
        Script{"unindent_mismatch", "def f():\n        a\n    b\n"},
        Script{"unclosed_bracket", "x = (1,\n\ny = 2\n"},
        Script{"unclosed_string", "s = '''never\nends\n"},
        Script{"byte_order_mark", "\xef\xbb\xbfx = 1\n"},
        Script{"non_breaking_space",
               "x =\xc2\xa0"
               "1\n"},
        Script{"invalid_utf8_in_comment", "# \xff\nx = 1\n"},
        Script{"keyword_as_value", "x = else\n"},
        // Valid, but left to the grammar.
        Script{"match_statement", "match x:\n    case 1:\n        pass\n"},
        Script{"type_statement", "type X = int\n"},
        Script{"type_parameters", "def f[T](x: T): pass\n"},
        Script{"except_star", "try:\n    a\nexcept* E:\n    b\n"},
        Script{"parenthesised_with", "with (a as b, c as d):\n    pass\n"},
        Script{"unicode_name", "caf\xc3\xa9 = 1\n"},
        Script{"same_quote_in_field", "f\"{d[\"k\"]}\"\n"},
        Script{"deep_brackets",
               "x = " + std::string(500, '(') + "1" + std::string(500, ')') + "\n"}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
