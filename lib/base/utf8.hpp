#pragma once
// UTF-8 helpers and terminal display width.
//
// Text is UTF-8 in std::string throughout the program. Decoding never fails: each byte that does
// not start a well-formed sequence becomes U+FFFD. Widths follow the terminal's idea of a cell:
// East Asian wide and fullwidth characters (and emoji presentation) take two cells, combining
// marks, zero-width characters and control characters take none.

#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// Decodes `text`; every ill-formed byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Encodes one code point (surrogates and values above U+10FFFF become U+FFFD).
std::string encode_utf8(char32_t cp);
std::string encode_utf8(std::u32string_view text);

// Cells one code point takes on a terminal: 0, 1 or 2.
int codepoint_width(char32_t cp);

// Cells `text` takes on a terminal (sum over its code points).
int display_width(std::string_view text);

// The longest prefix of `text` that fits in `width` cells, cut on a code point boundary (a wide
// character that would straddle the edge is left out; zero-width characters after the last kept
// one stay with it).
std::string truncate_to_width(std::string_view text, int width);

}  // namespace base
