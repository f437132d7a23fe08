#pragma once
// The quick reader's tokenizer (see quick.hpp), apart from its parser: the whole module's tokens in
// one pass, INDENT and DEDENT included, f-strings split into their literal parts and replacement
// fields. Like the parser it only answers when it is certain and gives up otherwise.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pysyntax::detail {

// Thrown wherever the quick reader cannot vouch for the text; the complete parser decides then.
struct GiveUp {};

[[noreturn]] inline void give_up() { throw GiveUp{}; }

enum class Tok : std::uint8_t {
    Name,
    Number,
    String,      // a whole literal that is not an f-string
    FStart,      // the prefix and opening quote of an f-string
    FEnd,        // its closing quote
    FieldOpen,   // "{" of a replacement field
    FieldClose,  // "}" of a replacement field
    SpecStart,   // ":" that begins a field's format part (after the colon)
    Op,
    Newline,
    Indent,
    Dedent,
    End,
};

struct Token {
    Tok type;
    bool bytes = false;  // String: a bytes literal
    std::uint32_t start = 0, end = 0;
    std::uint32_t line = 0, end_line = 0;
};

// The tokens of `text` (LF line ends only, no NUL, valid UTF-8), the last one End. Throws GiveUp
// for a text it cannot vouch for.
std::vector<Token> quick_tokens(std::string_view text);

}  // namespace pysyntax::detail
