#pragma once
// Text helpers with Python's str semantics where the program's rules are written in those terms.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Exactly the code points Python's str.isspace() accepts: \t \n \v \f \r, U+001C..U+001F, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);

// Python's str.strip()/lstrip()/rstrip() without arguments: remove is_space code points.
// Invalid UTF-8 bytes are never treated as white space and are kept as they are.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);

// Python's str.split() without arguments: runs of white space separate words, no empty words.
std::vector<std::string> split_ws(std::string_view text);

// Python's str.split(sep): the pieces between the separators, empty ones included (one piece for
// a text without it, "" for an empty text).
std::vector<std::string> split(std::string_view text, char sep);

// Python's str.splitlines(): the lines between line boundaries (LF, CR LF, CR, VT, FF,
// U+001C..U+001E, U+0085, U+2028, U+2029), without them; no last line after a final boundary.
// Bytes that are not UTF-8 are kept as they are.
std::vector<std::string> split_lines(std::string_view text);

// The first line of a message, as a one-line summary shows it: the text stripped, cut at its first
// LF or CR, stripped again ("" for a blank text).
std::string first_line(std::string_view text);

// Lower-cases ASCII letters only; every other byte is kept.
std::string lower_ascii(std::string_view text);

// Unicode-aware lower-casing (simple case mapping per code point, via utf8proc).
std::string lower(std::string_view text);

// Unicode case folding (full folding: "ß" becomes "ss"), for comparisons that ignore case; bytes
// that are not UTF-8 are kept as they are.
std::string casefold(std::string_view text);

// True when `text` is empty or only white space (Python's `not text.strip()`).
bool is_blank(std::string_view text);

// `text` with every CR LF and every lone CR turned into LF (the line ends Python's universal
// newlines read).
std::string normalize_line_ends(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace base
