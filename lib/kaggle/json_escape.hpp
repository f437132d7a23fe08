#pragma once
// The escapes of a JSON string, decoded to UTF-8, for the readers that take Kaggle's texts apart
// by hand instead of through a document: the log of an output listing, the records of a stored
// log. Both read from buffers they refill, so the decoder takes its bytes one at a time, from any
// `In` that has
//
//   int peek();  // the next byte (0 to 255), not taken; EOF at the end
//   int get();   // the next byte, taken; EOF at the end
//
// It is a template so that those calls are inlined: an escape-heavy log (every quote of its
// records escaped once more) is decoded at the speed of the plain bytes around it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/utf8.hpp"

namespace kaggle {

// How many bytes from `p` (of the `n` there) a JSON string holds as they stand, ASCII only: the
// run before the first quote, backslash, control character or byte of 0x80 or more. Eight bytes
// at a time, since the texts read this way are megabytes of short strings.
inline std::size_t json_plain_run(const char* p, std::size_t n) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = ONES * 0x80;
    std::size_t j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, p + j, 8);
            // The high bit is set for each byte that ends the run (borrows may mark bytes after
            // the first such byte too, never one before it).
            const std::uint64_t quote = v ^ (ONES * '"');
            const std::uint64_t slash = v ^ (ONES * '\\');
            const std::uint64_t stop = ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) |
                                       ((v - ONES * 0x20) & ~v) | v;
            if (const std::uint64_t hit = stop & HIGH; hit != 0)
                return j + static_cast<std::size_t>(std::countr_zero(hit) / 8);
        }
    }
    for (; j < n; ++j) {
        const auto c = static_cast<unsigned char>(p[j]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    return j;
}

enum class EscapeResult {
    ok,
    // A surrogate without its partner (a high one not followed by a low one, a low one alone):
    // written as U+FFFD and what follows decoded as usual. A strict JSON parser refuses it; a
    // reader that only wants the text keeps the rest.
    lone_surrogate,
    truncated,  // the text ends inside the escape
    bad_hex,    // a \u not followed by four hexadecimal digits
    unknown,    // a backslash before a character that starts no escape
};

// The character a one-letter escape stands for (a line feed for the n of \n); 0 for a letter
// that starts none.
inline char simple_escape(int c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
            return static_cast<char>(c);
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

namespace json_escape_detail {

// The four digits of a \u, or the fault that stops them.
template <class In>
EscapeResult hex4(In& in, unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = in.get();
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return c == EOF ? EscapeResult::truncated : EscapeResult::bad_hex;
        }
    }
    return EscapeResult::ok;
}

inline bool high(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
inline bool low(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

inline EscapeResult lone(std::string& out) {
    out += base::encode_utf8(base::REPLACEMENT_CHARACTER);
    return EscapeResult::lone_surrogate;
}

}  // namespace json_escape_detail

// Decodes the escape whose backslash `in` has just given, appending its text to `out`. A high
// surrogate takes the escape after it when that is its low partner. On truncated, bad_hex and
// unknown the text is not JSON: what was appended is to be dropped.
template <class In>
EscapeResult decode_json_escape(In& in, std::string& out) {
    namespace d = json_escape_detail;
    EscapeResult result = EscapeResult::ok;
    unsigned pending_high = 0;  // a high surrogate waiting for the escape after it
    for (;;) {
        const int c = in.get();
        if (c == EOF) return EscapeResult::truncated;
        if (c != 'u') {
            const char one = simple_escape(c);
            if (one == 0) return EscapeResult::unknown;
            if (pending_high != 0) result = d::lone(out);
            out += one;
            return result;
        }
        unsigned v = 0;
        if (const EscapeResult hex = d::hex4(in, v); hex != EscapeResult::ok) return hex;
        if (pending_high != 0) {
            if (d::low(v)) {
                const unsigned cp = 0x10000 + ((pending_high - 0xD800) << 10) + (v - 0xDC00);
                out += base::encode_utf8(static_cast<char32_t>(cp));
                return result;
            }
            result = d::lone(out);
            pending_high = 0;
        }
        if (d::high(v)) {
            if (in.peek() == '\\') {
                in.get();
                pending_high = v;
                continue;
            }
            return d::lone(out);
        }
        if (d::low(v)) return d::lone(out);
        out += base::encode_utf8(static_cast<char32_t>(v));
        return result;
    }
}

}  // namespace kaggle
