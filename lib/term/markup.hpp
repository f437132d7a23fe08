#pragma once
// Console markup: "[style]text[/style]" (or "[/]" to close the innermost style).
//
// A "[" preceded by a backslash is literal. Backslashes right before a "[" or at the very end of
// the markup come in pairs, each pair standing for one backslash, so escape() makes any text
// print exactly as written. A bracket that does not hold a known style or a closing tag is shown
// as it stands, so stray brackets never make a line vanish.

#include <string>
#include <string_view>
#include <vector>

#include "term/style.hpp"

namespace term {

// One run of text in one style.
struct Span {
    std::string text;
    Style style;
};
using Spans = std::vector<Span>;

// Marks `text` as data: printed through markup it shows exactly its own characters, brackets and
// backslashes included, and opens no style.
std::string escape(std::string_view text);

// Reads markup into styled runs, each laid over `base`. Unclosed styles end with the text; a
// closing tag that closes nothing is ignored.
Spans parse_markup(std::string_view markup, const Style& base = {});

// The text of `markup` without its tags (what a terminal without colour shows).
std::string plain_text(std::string_view markup);

}  // namespace term
