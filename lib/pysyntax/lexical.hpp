#pragma once
// Lexical rules of Python shared by the quick reader and the checks on the grammar's tree.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pysyntax {

// Python's two measures of a line's indentation: tabs to the next multiple of 8, and tabs as one
// column. Two lines are at the same level only when both agree (otherwise Python raises TabError).
struct Indent {
    long col = 0;
    long alt = 0;
    bool operator==(const Indent&) const = default;
    bool deeper_than(const Indent& o) const { return col > o.col && alt > o.alt; }
};

// The indentation of the line that begins at text[*pos]; *pos moves past it (blanks, tabs and
// form feeds, a form feed starting the count afresh).
Indent measure_indent(std::string_view text, std::size_t* pos);

// Whether `word` is one of Python's hard keywords (not the soft ones: match, case, type, _).
bool is_keyword(std::string_view word);

// The first fault in text[from, text.size()), a piece of a literal's body between its quotes (or
// between the replacement fields of an f-string), or nullopt. A literal that is not raw refuses
// "\x" without two hexadecimal digits; a text literal also "\u" without four, "\U" without eight
// or naming a code point beyond U+10FFFF, and "\N" without "{name}" (`field_follows`: the piece
// ends where an f-string field begins, so a "\N" at its end opens the name). A bytes literal
// holds ASCII characters only. Other unknown escapes are only warnings in Python and pass.
std::optional<std::string> string_fault(std::string_view text, std::size_t from, bool raw,
                                        bool bytes, bool field_follows = false);

}  // namespace pysyntax
