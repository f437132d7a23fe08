/*
 * Trims, splits, lower-cases and folds UTF-8 text held in byte strings. Functions that need code
 * points step through the text with detail::decode_at, advancing by the length it reports, and
 * bytes that do not decode are copied through or treated as ordinary content. Stripping, word
 * splitting and the blank test share is_space through two scanners, one from each end. Line
 * splitting works on bytes, with its own narrower set of boundaries.
 */
#include "base/text.hpp"

#include <utf8proc.h>

#include "base/utf8_detail.hpp"

namespace base {

bool is_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Byte offset of the first code point that is not white space, at or after `pos`.
std::size_t _skip_space(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const auto d = detail::decode_at(s, pos);
        // An invalid byte ends the run, so it stays part of the content.
        if (!d.valid || !is_space(d.cp)) break;
        pos += d.length;
    }
    return pos;
}

// Byte offset just past the last code point of `s` that is not white space. Walks backwards: every
// white-space code point starts with a byte that is not a continuation byte, and forward decoding
// never swallows such a byte into an earlier sequence, so the boundaries agree with a forward scan.
std::size_t _content_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(s[end - 1]);
        if (last < 0x80) {
            // ASCII needs no decoding: one byte is one code point.
            if (!is_space(last)) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        // Steps back over continuation bytes to a possible lead byte, at most four bytes from
        // `end`, the longest UTF-8 sequence.
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto d = detail::decode_at(s, start);
        // The sequence must finish exactly at `end`. E3 80 80 (U+3000) does and is dropped; with
        // one more 80 behind it, decoding covers three of the four bytes, so the stray byte counts
        // as content and the scan stops.
        if (!d.valid || start + d.length != end || !is_space(d.cp)) break;
        end = start;
    }
    return end;
}

}  // namespace

std::string strip(std::string_view text) {
    const std::size_t begin = _skip_space(text, 0);
    const std::size_t end = _content_end(text);
    // For a text of white space only, `begin` is the size and `end` is 0, so the subtraction would
    // wrap without this test.
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string lstrip(std::string_view text) { return std::string(text.substr(_skip_space(text, 0))); }

std::string rstrip(std::string_view text) {
    return std::string(text.substr(0, _content_end(text)));
}

std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = _skip_space(text, 0);
    // Here `pos` is at the end or on something that is not white space, so each pass takes at
    // least one code point and no word is empty.
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size()) {
            const auto d = detail::decode_at(text, end);
            // Invalid bytes do not separate words; they stay inside the word around them.
            if (d.valid && is_space(d.cp)) break;
            end += d.length;
        }
        words.emplace_back(text.substr(pos, end - pos));
        pos = _skip_space(text, end);
    }
    return words;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte sequences are 0x80 or above and fall outside this range, so UTF-8
        // text stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string casefold(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // For pure ASCII, case folding and lower-casing are the same, so decoding can be skipped.
    if (ascii) return lower_ascii(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = detail::decode_at(text, pos);
        if (!d.valid) {
            out.append(text.substr(pos, d.length));
        } else {
            // Full folding expands one code point to at most three, so four slots are enough.
            utf8proc_int32_t folded[4];
            utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(d.cp),
                                                         folded, 4, UTF8PROC_CASEFOLD, nullptr);
            // A negative count is an error and one above 4 means the result did not fit; the code
            // point is then kept unfolded.
            if (n <= 0 || n > 4) {
                detail::append_utf8(out, d.cp);
            } else {
                for (utf8proc_ssize_t k = 0; k < n; ++k) {
                    detail::append_utf8(out, static_cast<char32_t>(folded[k]));
                }
            }
        }
        pos += d.length;
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = detail::decode_at(text, pos);
        if (!d.valid) {
            out.append(text.substr(pos, d.length));  // keep bytes that are not text as they are
        } else if (d.cp < 0x80) {
            const char c = static_cast<char>(d.cp);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            // One code point in, one out, without regard to its neighbours: a capital sigma
            // becomes the ordinary small sigma even at the end of a word. The UTF-8 length may
            // still change.
            detail::append_utf8(
                out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.cp))));
        }
        pos += d.length;
    }
    return out;
}

// Invalid bytes stop the scan early, so a text holding them is not blank.
bool is_blank(std::string_view text) { return _skip_space(text, 0) == text.size(); }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(sep, start);
        // The rest is added even when empty, so the result has at least one piece: "a,,b," split
        // at ',' gives "a", "", "b" and "".
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace {

// The length of the line boundary starting at `at`, or 0 when none starts there.
std::size_t _boundary_at(std::string_view text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // CR LF is one boundary of two bytes; taken separately, it would add an empty line.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return 1;
    // Yields 0 past the end, so a sequence cut short at the end of the text matches nothing below.
    const auto next = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    // C2 85 is U+0085 in UTF-8; E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
    if (c == 0xc2 && next(1) == 0x85) return 2;
    if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return 3;
    return 0;
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t width = _boundary_at(text, at)) {
            lines.emplace_back(text.substr(start, at - start));
            at += width;
            start = at;
        } else {
            // Moving one byte at a time is enough: a boundary starts with an ASCII or lead byte,
            // which never occurs inside another valid sequence.
            ++at;
        }
    }
    // Adds only an unfinished last line. "a\n\nb" gives "a", "" and "b", while "a\n" gives just
    // "a".
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string first_line(std::string_view text) {
    const std::string whole = strip(text);
    // The first strip removes leading line ends, which would otherwise make the result empty; the
    // second removes spaces left before the cut. With no line end the search gives npos, and
    // substr keeps the whole text.
    return strip(std::string_view(whole).substr(0, whole.find_first_of("\n\r")));
}

std::string normalize_line_ends(std::string_view text) {
    std::string out;
    // The output is never longer than the input, so this one reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF, whose line end is already written: "a\r\nb\rc" becomes
            // "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace base
