#pragma once
// Internal decoding step shared by the UTF-8 and text helpers (not part of the public interface).

#include <cstddef>
#include <string>
#include <string_view>

namespace base::detail {

struct Decoded {
    char32_t cp;         // the code point, or U+FFFD for an ill-formed sequence
    std::size_t length;  // bytes consumed (at least 1)
    bool valid;          // false when the bytes were ill-formed
};

// Decodes the code point starting at `pos` (pos < s.size()).
Decoded decode_at(std::string_view s, std::size_t pos);

void append_utf8(std::string& out, char32_t cp);

}  // namespace base::detail
