#pragma once
// A fast, strict reader of the Python that most scripts are written in.
//
// It tokenizes and parses the whole module in one pass, without building a tree, and answers only
// when it is certain: the spans of the top-level statements when every construct of the text is
// one it knows and is valid, nothing otherwise. It never refuses a text on its own: a text it does
// not answer goes to the complete parser, which decides. What it leaves to that parser: match and
// type statements, type parameters, except*, parenthesised with-items, non-ASCII names, f-strings
// holding "\N{...}", backslashes, comments or their own quote inside a field, anything deeper than
// its nesting bound, and every syntax error.

#include <optional>
#include <string_view>
#include <vector>

#include "pysyntax/statements.hpp"

namespace pysyntax {

// `text` holds LF line ends only and no NUL.
std::optional<std::vector<StatementSpan>> quick_module_spans(std::string_view text);

// The complete parser alone, without the quick reader in front (for tests that compare the two).
// `source` holds no NUL.
ModuleParse parse_module_fully(std::string_view source);

}  // namespace pysyntax
