#pragma once
// Top-level statement spans of a Python module.
//
// The parser either rejects a text as invalid syntax or gives, for each statement of the module
// itself (not one nested in a body), the lines of its first and last token. Lines are numbered from
// 1; a line ends at LF, at CR LF or at a CR not followed by LF. Nothing else (form feed, vertical
// tab, U+0085, U+2028, U+2029) ends a line.
//
// Spans follow Python's own rules:
//   - a decorated function or class begins at the line of its def or class keyword, so the
//     decorator lines lie before the span;
//   - a statement ends at its last token: continuation lines inside brackets or after a backslash
//     and the closing line of a string that spans lines are part of it; a compound statement ends
//     with the last statement nested in it, so comments after that are outside;
//   - statements that share a line through semicolons each have their own span.
//
// What Python's parser rejects the parser rejects too where it matters for cutting a script:
// unexpected or inconsistent indentation (tabs against spaces included), a block without a
// statement, a statement that does not begin its line, error recovery of any kind, characters
// Python refuses outside strings and comments (a byte-order mark, non-breaking and other unusual
// spaces, NUL), and string literals Python cannot read (a truncated "\x", "\u" or "\U" escape, one
// beyond U+10FFFF, a malformed "\N", a bytes literal holding more than ASCII). Names inside
// "\N{...}" are not looked up.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pysyntax {

struct StatementSpan {
    std::size_t first_line = 0;  // from 1
    std::size_t last_line = 0;   // from 1, never before first_line
    bool operator==(const StatementSpan&) const = default;
};

// Why a text was refused: the line (from 1) where the fault was found and a short description.
struct SyntaxProblem {
    std::size_t line = 0;
    std::string what;
};

struct ModuleParse {
    std::vector<StatementSpan> statements;  // empty when the text was refused
    std::optional<SyntaxProblem> error;     // set exactly when the text was refused
    bool ok() const { return !error.has_value(); }
};

// Parses a module's whole text (UTF-8). Never throws for bad syntax; throws std::bad_alloc and
// std::runtime_error only when the parser itself cannot run.
ModuleParse parse_module(std::string_view source);

}  // namespace pysyntax
