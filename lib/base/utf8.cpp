/*
 * Converts between UTF-8 and code points and measures text in terminal cells. The functions that
 * read UTF-8 step through it with decode_at, which consumes at least one byte per call, so their
 * loops end on ill-formed input too. Encoding goes through append_utf8, which replaces what UTF-8
 * cannot hold. The width functions add up codepoint_width over the decoded code points.
 */
#include "base/utf8.hpp"

#include <utf8proc.h>

#include "base/utf8_detail.hpp"

namespace base {

namespace detail {

// Decodes one code point at `pos`. An ill-formed sequence yields U+FFFD and the length of its
// maximal subpart (at least one byte), as the Unicode standard recommends and as Python's "replace"
// does.
Decoded decode_at(std::string_view s, std::size_t pos) {
    // A plain char may be signed, so bytes from 0x80 up would compare as negative without the
    // cast.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1 (overlong forms only) and 0xF5 and
        // above cannot start a sequence.
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    std::size_t len = 1;
    for (int k = 0; k < need; ++k) {
        // The text ends inside the sequence: the bytes matched so far become one replacement, so a
        // final E2 82 gives a single U+FFFD of length 2.
        if (pos + len >= s.size()) return {REPLACEMENT_CHARACTER, len, false};
        const unsigned char b = byte(pos + len);
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        // The offending byte is not counted, so the next call starts at it: E2 41 gives U+FFFD and
        // then "A".
        if (b < min || b > max) return {REPLACEMENT_CHARACTER, len, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len, true};
}

}  // namespace detail

bool valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = detail::decode_at(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so this is enough room for the whole result.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = detail::decode_at(text, pos);
        out.push_back(d.cp);
        pos += d.length;
    }
    return out;
}

std::string encode_utf8(char32_t cp) {
    std::string out;
    detail::append_utf8(out, cp);
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    // A lower bound only: code points from U+0080 up take two to four bytes, and the string grows
    // for them.
    out.reserve(text.size());
    for (char32_t cp : text) detail::append_utf8(out, cp);
    return out;
}

namespace detail {

void append_utf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the output is well-formed for any input value.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 (its top four bits), 82 (the middle six) and AC (the low six).
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace detail

int codepoint_width(char32_t cp) {
    // Control characters (C0, DEL, C1) take no cell: terminals do not advance for them.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp < 0x7F) return 1;  // printable ASCII, the common case
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;  // shown as U+FFFD
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    // Asked before the width table, so a format character such as the soft hyphen U+00AD takes no
    // cell whatever width the table gives it.
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF) {
        return 0;
    }
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w < 0 ? 0 : (w > 2 ? 2 : w);
}

int display_width(std::string_view text) {
    int width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        // Printable ASCII is one cell, as codepoint_width has it, and skips the decoding.
        if (b >= 0x20 && b < 0x7F) {
            ++width;
            ++pos;
            continue;
        }
        const auto d = detail::decode_at(text, pos);
        width += codepoint_width(d.cp);
        pos += d.length;
    }
    return width;
}

std::string truncate_to_width(std::string_view text, int width) {
    if (width <= 0) return {};
    int used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto d = detail::decode_at(text, pos);
        const int w = codepoint_width(d.cp);
        // Stops before a character that would pass the edge: "a中b" cut to 2 cells gives "a", cut
        // to 3 gives "a中". A zero-width character adds nothing, so it is kept even when the cells
        // are used up.
        if (used + w > width) break;
        used += w;
        pos += d.length;
    }
    // The bytes are copied as they stand: ill-formed ones are measured as U+FFFD but not replaced.
    return std::string(text.substr(0, pos));
}

}  // namespace base
