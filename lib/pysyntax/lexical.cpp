/*
 * Checks Python source text for reserved words, line indentation and malformed escapes in string
 * literals. The functions keep no state between calls and can be used in whatever order suits.
 * string_fault() returns the message of the first fault it meets, and an empty optional when it
 * finds none.
 */
#include "pysyntax/lexical.hpp"

#include <cstdint>

namespace pysyntax {
namespace {

int _hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hexadecimal digits at text[at], or -1 when they are not all there.
std::int64_t _hex_run(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return -1;
    // 64 bits keep eight digits, up to 0xFFFFFFFF, positive and so distinct from the -1 of a
    // failure.
    std::int64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int d = _hex_value(text[at + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

bool is_keyword(std::string_view word) {
    static constexpr std::string_view KEYWORDS[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    // The keywords are 2 to 8 letters long, from "as" to "nonlocal", so other lengths skip the
    // search. Words reserved only in some contexts, such as "match", are not listed and give
    // false.
    if (word.size() < 2 || word.size() > 8) return false;
    for (std::string_view k : KEYWORDS) {
        if (k == word) return true;
    }
    return false;
}

Indent measure_indent(std::string_view text, std::size_t* pos) {
    Indent ind;
    // Leaves *pos on the first character that is not indentation, or at the end of the text.
    for (; *pos < text.size(); ++*pos) {
        char c = text[*pos];
        if (c == ' ') {
            ++ind.col;
            ++ind.alt;
        } else if (c == '\t') {
            // A tab takes `col` to the next multiple of 8 but adds just 1 to `alt`. One tab gives
            // 8 and 1, eight spaces give 8 and 8, so comparing both exposes indents that match
            // only at one tab size.
            ind.col = (ind.col / 8 + 1) * 8;
            ++ind.alt;
        } else if (c == '\f') {
            // A form feed restarts both counts, so only the blanks after the last one matter.
            ind = {};
        } else {
            break;
        }
    }
    return ind;
}

std::optional<std::string> string_fault(std::string_view text, std::size_t from, bool raw,
                                        bool bytes, bool field_follows) {
    for (std::size_t i = from; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Tested before `raw` is looked at, so raw bytes literals are held to ASCII too.
            if (bytes) return std::string("bytes can only contain ASCII literal characters");
            continue;
        }
        if (c != '\\' || raw) continue;
        if (i + 1 >= text.size()) break;
        char e = text[i + 1];
        std::size_t body = i + 2;
        switch (e) {
            case 'x':
                if (_hex_run(text, body, 2) < 0) return std::string("truncated \\xXX escape");
                break;
            case 'u':
                if (!bytes && _hex_run(text, body, 4) < 0) {
                    return std::string("truncated \\uXXXX escape");
                }
                break;
            case 'U':
                if (!bytes) {
                    std::int64_t v = _hex_run(text, body, 8);
                    if (v < 0) return std::string("truncated \\UXXXXXXXX escape");
                    if (v > 0x10FFFF) return std::string("illegal Unicode character");
                }
                break;
            case 'N':
                if (!bytes) {
                    // When a replacement field follows, a \N at the very end has its brace outside
                    // `text` and cannot be judged here.
                    if (body >= text.size() && field_follows) return std::nullopt;
                    std::size_t close = text.find('}', body);
                    // Needs a closed, non-empty pair of braces; whether the name between them
                    // exists is not checked.
                    if (body >= text.size() || text[body] != '{' ||
                        close == std::string_view::npos || close == body + 1) {
                        return std::string("malformed \\N character escape");
                    }
                    // Resumes after the closing brace: `continue` runs the loop's own increment
                    // and bypasses the one below.
                    i = close;
                    continue;
                }
                break;
            default:
                break;
        }
        // In a doubled backslash followed by x, the second backslash is skipped here, so the x
        // starts no escape.
        ++i;  // the escaped character is never the start of another escape
    }
    return std::nullopt;
}

}  // namespace pysyntax
