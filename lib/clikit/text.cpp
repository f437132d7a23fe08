// Text helpers of the framework: help wrapping, the one-line description, literal quoting and the
// similarity ratio behind "did you mean" suggestions.

#include "base/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "clikit/clikit.hpp"

namespace clikit {

namespace {

// Lays out help text, quotes literals for messages and scores how alike two spellings are.
// wrap_text() expands tabs, splits the text into paragraphs if asked, and passes each to fill(),
// which packs words and blanks into lines measured in terminal cells. HelpFormatter builds on
// this: its write methods append wrapped text to one buffer, indented by the current level, which
// section() raises around its body. close_matches() ranks candidates by similarity(), which adds
// up the common runs found recursively by matched().
std::string _expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int column = 0;
    for (char c : text) {
        if (c == '\t') {
            int spaces = 8 - column % 8;
            out.append(static_cast<std::size_t>(spaces), ' ');
            column += spaces;
        } else {
            out.push_back(c);
            column = (c == '\n' || c == '\r') ? 0 : column + 1;
        }
    }
    return out;
}

std::size_t _codepoints(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Counts the bytes that start a character by skipping continuation bytes (10xxxxxx), so
        // "é" counts as one.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Layout is measured in display width rather than bytes or code points, because a character may
// take up more than one column or none.
int cells(std::string_view text) { return base::display_width(text); }

bool _is_blank_byte(char c) {
    // Only ASCII blanks count, so the bytes of a no-break space stay part of their word and no
    // line is broken there.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Words and the runs of blanks between them, in order.
std::vector<std::string> chunks_of(std::string_view text) {
    // Nothing is lost: joining the chunks gives the text back. "a  b" becomes "a", two blanks,
    // "b".
    std::vector<std::string> chunks;
    std::size_t i = 0;
    while (i < text.size()) {
        bool blank = _is_blank_byte(text[i]);
        std::size_t j = i;
        while (j < text.size() && _is_blank_byte(text[j]) == blank) ++j;
        chunks.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return chunks;
}

bool _is_blank_chunk(const std::string& chunk) {
    return !chunk.empty() && _is_blank_byte(chunk[0]);
}

// Greedy fill: blanks inside a line are kept as typed, blanks at line breaks are dropped, and a
// word wider than a whole line is broken to fill the line it starts on.
std::string fill(std::string_view text, int width, std::string_view initial_indent,
                 std::string_view subsequent_indent) {
    std::vector<std::string> chunks = chunks_of(text);
    std::reverse(chunks.begin(), chunks.end());  // a stack: the next chunk is at the back
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::string_view indent = lines.empty() ? initial_indent : subsequent_indent;
        // The indent counts towards width, so callers pass the full line width and not the width
        // left after indenting.
        int room = width - cells(indent);
        // Drops the blanks at a break. The first line is exempt, so leading blanks of the text
        // survive there.
        if (!lines.empty() && _is_blank_chunk(chunks.back())) chunks.pop_back();
        std::vector<std::string> line;
        int used = 0;
        while (!chunks.empty()) {
            int n = cells(chunks.back());
            if (used + n > room) break;
            used += n;
            line.push_back(std::move(chunks.back()));
            chunks.pop_back();
        }
        // Only a chunk too wide for a whole line is split; one that merely misses the rest of this
        // line moves to the next. With width 10, indent 2 and "ab abcdefghij", room is 8 and used
        // is 3, so "abcde" fills this line and "fghij" starts the next.
        if (!chunks.empty() && cells(chunks.back()) > room) {
            int space_left = room < 1 ? 1 : room - used;
            std::string& word = chunks.back();
            std::string head = base::truncate_to_width(word, std::max(space_left, 0));
            // Guarantees progress: if not even one character fits on an empty line, as with a
            // double-width character in one cell, a whole code point is taken anyway. Without this
            // the loop would never end.
            if (head.empty() && line.empty()) {
                std::size_t n = 1;
                while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
                head = word.substr(0, n);
            }
            if (!head.empty()) {
                word.erase(0, head.size());
                line.push_back(std::move(head));
                if (word.empty()) chunks.pop_back();
            }
        }
        // Blanks left at the end of a line are dropped too, so a text of blanks alone yields an
        // empty string.
        if (!line.empty() && _is_blank_chunk(line.back())) line.pop_back();
        if (!line.empty()) {
            std::string joined(indent);
            for (const std::string& c : line) joined += c;
            lines.push_back(std::move(joined));
        } else if (chunks.empty()) {
            break;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Keeps the line breaks as they are and wraps nothing, so lines may run past the width;
// wrap_text() uses it for raw paragraphs.
std::string _indent_only(std::string_view text, std::string_view initial_indent,
                         std::string_view subsequent_indent) {
    std::string out;
    std::vector<std::string> lines = base::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += i == 0 ? initial_indent : subsequent_indent;
        out += lines[i];
    }
    return out;
}

// Tells quote() which characters can be shown as they are. Controls, format characters,
// surrogates, private use, unassigned code points and separators are refused; the plain space is
// let through first because its category, ZS, is refused below.
bool _is_printable(char32_t cp) {
    if (cp == U' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

// Length of the longest common run of a[alo:ahi] and b[blo:bhi]; of equally long runs the one
// starting first in a, then first in b.
struct Match {
    // Start in a, start in b and length of the run; size 0 means the ranges share no character.
    std::size_t i, j, size;
};

// Dynamic programming over two rows: time grows with the product of the range lengths, memory only
// with the length of b's range.
Match _longest_match(const std::u32string& a, std::size_t alo, std::size_t ahi,
                     const std::u32string& b, std::size_t blo, std::size_t bhi) {
    Match best{alo, blo, 0};
    // prev[x]: length of the common run ending at a[i - 1], b[blo + x - 1] (x = 0 is a sentinel).
    std::vector<std::size_t> prev(bhi - blo + 1, 0), cur(bhi - blo + 1, 0);
    for (std::size_t i = alo; i < ahi; ++i) {
        for (std::size_t j = blo; j < bhi; ++j) {
            // A match extends the run that ended one character earlier in both strings; a mismatch
            // resets it to 0.
            std::size_t k = a[i] == b[j] ? prev[j - blo] + 1 : 0;
            cur[j - blo + 1] = k;
            // The strict comparison keeps the earliest of equally long runs. Since i and j are the
            // run's last characters, its start is i + 1 - k and j + 1 - k.
            if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
        std::swap(prev, cur);
        std::fill(cur.begin(), cur.end(), 0);
    }
    return best;
}

// Takes the longest common run, then repeats on what lies left of it in both strings and on what
// lies right, so matched runs keep their order and never cross. For "--name" and "--nmae" that is
// "--n" (3), then "a" and "e", 5 in all.
std::size_t matched(const std::u32string& a, std::size_t alo, std::size_t ahi,
                    const std::u32string& b, std::size_t blo, std::size_t bhi) {
    if (alo >= ahi || blo >= bhi) return 0;
    Match m = _longest_match(a, alo, ahi, b, blo, bhi);
    if (m.size == 0) return 0;
    return m.size + matched(a, alo, m.i, b, blo, m.j) +
           matched(a, m.i + m.size, ahi, b, m.j + m.size, bhi);
}

}  // namespace

std::string wrap_text(std::string_view text, int width, std::string_view initial_indent,
                      std::string_view subsequent_indent, bool preserve_paragraphs) {
    std::string expanded = _expand_tabs(text);
    if (!preserve_paragraphs) return fill(expanded, width, initial_indent, subsequent_indent);

    struct Paragraph {
        // Cells of indent on the paragraph's first line, added to both indents again when it is
        // written.
        int indent;
        bool raw;
        std::string text;
    };
    std::vector<Paragraph> paragraphs;
    std::vector<std::string> buf;
    // -1 means that the next non-empty line opens a paragraph and sets its indent.
    int indent = -1;
    auto flush = [&] {
        if (buf.empty()) return;
        // A first line holding just a backspace character marks the paragraph as raw: the marker
        // is dropped and the line breaks below it are kept.
        if (base::strip(buf[0]) == "\b") {
            std::string joined;
            for (std::size_t i = 1; i < buf.size(); ++i) {
                if (i > 1) joined += '\n';
                joined += buf[i];
            }
            paragraphs.push_back({std::max(indent, 0), true, joined});
        } else {
            std::string joined;
            for (std::size_t i = 0; i < buf.size(); ++i) {
                if (i) joined += ' ';
                joined += buf[i];
            }
            paragraphs.push_back({std::max(indent, 0), false, joined});
        }
        buf.clear();
    };
    for (std::string line : base::split_lines(expanded)) {
        if (line.empty()) {
            flush();
            indent = -1;
            continue;
        }
        if (indent < 0) {
            std::string stripped = base::lstrip(line);
            // Measured before the line is stripped. Later lines of the paragraph keep their own
            // leading blanks.
            indent = cells(line) - cells(stripped);
            line = stripped;
        }
        buf.push_back(line);
    }
    // The last paragraph has no empty line behind it to trigger the flush.
    flush();

    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const Paragraph& p = paragraphs[i];
        std::string extra(static_cast<std::size_t>(p.indent), ' ');
        std::string first = std::string(initial_indent) + extra;
        std::string rest = std::string(subsequent_indent) + extra;
        // Paragraphs end up one empty line apart, however many separated them in the source.
        if (i) out += "\n\n";
        out += p.raw ? _indent_only(p.text, first, rest) : fill(p.text, width, first, rest);
    }
    return out;
}

std::string make_short_help(std::string_view help, int limit) {
    std::size_t paragraph_end = help.find("\n\n");
    if (paragraph_end != std::string_view::npos) help = help.substr(0, paragraph_end);
    std::vector<std::string> words = base::split_ws(help);
    // The raw-paragraph marker of wrap_text() is not part of the description.
    if (!words.empty() && words[0] == "\b") words.erase(words.begin());
    auto join = [&](std::size_t count) {
        std::string out;
        for (std::size_t k = 0; k < count && k < words.size(); ++k) {
            if (k) out += ' ';
            out += words[k];
        }
        return out;
    };
    if (words.empty()) return {};
    const auto max_length = static_cast<std::size_t>(std::max(limit, 0));
    std::size_t total = 0;
    std::size_t i = 0;
    bool cut = false;
    for (; i < words.size(); ++i) {
        // Running length of the words joined by single spaces; the first word has no space before
        // it.
        total += _codepoints(words[i]) + (i > 0 ? 1 : 0);
        if (total > max_length) {
            cut = true;
            break;
        }
        // Stops at the first word ending in a period, provided the text up to there fits the
        // limit.
        if (words[i].back() == '.') return join(i + 1);
        // The limit is used up exactly and words remain, so no further word can fit.
        if (total == max_length && i != words.size() - 1) {
            cut = true;
            break;
        }
    }
    if (!cut) return join(words.size());
    // Drop words from the end until the rest and "..." fit.
    total += 3;
    while (i > 0) {
        // Takes off word i and its space, leaving the length of words 0 to i-1 plus "...". With
        // limit 10 and "Print the file now", the cut comes at "file" with total 14, then 17;
        // 17-5=12 is too long, 12-4=8 fits, giving "Print...". If no word fits, the result is
        // "..." alone.
        total -= _codepoints(words[i]) + 1;
        if (total <= max_length) break;
        --i;
    }
    return join(i) + "...";
}

std::string clean_help(std::string_view text) {
    // Tabs are expanded first so that indents can be compared as counts of spaces.
    std::vector<std::string> lines = base::split_lines(_expand_tabs(text));
    // The first line's indent never counts (it usually follows an opening quote).
    std::size_t common = std::string::npos;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t lead = line.find_first_not_of(' ');
        // Lines of spaces alone have no say in the common indent; otherwise an empty line would
        // force it to 0.
        if (lead == std::string::npos) continue;
        common = std::min(common, lead);
    }
    if (!lines.empty()) lines[0] = base::lstrip(lines[0]);
    if (common != std::string::npos) {
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // A line shorter than the common indent can hold nothing but spaces, so clearing it
            // loses no text.
            if (lines[i].size() >= common)
                lines[i].erase(0, common);
            else
                lines[i].clear();
        }
    }
    while (!lines.empty() && base::is_blank(lines.back())) lines.pop_back();
    std::size_t first = 0;
    while (first < lines.size() && base::is_blank(lines[first])) ++first;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string quote(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: the text has a single quote and no
    // double one. With both kinds present, single quotes are used and the inner ones are escaped.
    char q = has_single && !has_double ? '"' : '\'';
    std::string out(1, q);
    for (char32_t cp : base::decode_utf8(text)) {
        // The longest escape, \U with eight digits, takes 10 characters plus the terminator.
        char buf[16];
        if (cp == U'\\' || cp == static_cast<char32_t>(q)) {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x80 && cp >= 0x20 && cp != 0x7F) {
            out += static_cast<char>(cp);
        } else if (_is_printable(cp)) {
            out += base::encode_utf8(cp);
        } else if (cp < 0x100) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if (cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += buf;
        }
    }
    out += q;
    return out;
}

// Twice the matched characters over the total length, from 0 to 1, counted in code points.
// "--name" against "--nmae" gives 2*5/12, about 0.83. Swapping the operands can change the result,
// because ties between runs go to the one that starts first in a.
double similarity(std::string_view candidate, std::string_view typed) {
    std::u32string a = base::decode_utf8(candidate);
    std::u32string b = base::decode_utf8(typed);
    std::size_t total = a.size() + b.size();
    // Two empty strings count as equal, which also avoids dividing by zero.
    if (total == 0) return 1.0;
    std::size_t m = matched(a, 0, a.size(), b, 0, b.size());
    return 2.0 * static_cast<double>(m) / static_cast<double>(total);
}

std::vector<std::string> close_matches(std::string_view word,
                                       const std::vector<std::string>& possibilities, int n,
                                       double cutoff) {
    std::vector<std::pair<double, std::string>> scored;
    for (const std::string& p : possibilities) {
        double r = similarity(p, word);
        if (r >= cutoff) scored.emplace_back(r, p);
    }
    // Best score first; equal scores are ordered by descending text, so the result does not depend
    // on the order of the possibilities.
    std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        return x.second > y.second;
    });
    std::vector<std::string> out;
    for (const auto& s : scored) {
        if (static_cast<int>(out.size()) >= n) break;
        out.push_back(s.second);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

HelpFormatter::HelpFormatter(int width_, int indent_increment_)
    : width(width_), indent_increment(indent_increment_) {}

void HelpFormatter::write(std::string_view text) { buffer_ += text; }

void HelpFormatter::write_usage(std::string_view prog, std::string_view args,
                                std::string_view prefix) {
    // The prefix stands inside the indentation: padding is added only where it is narrower than
    // current_indent.
    std::string pad(static_cast<std::size_t>(std::max(0, current_indent - cells(prefix))), ' ');
    std::string usage_prefix = pad + std::string(prefix) + std::string(prog) + " ";
    int text_width = width - current_indent;
    // Arguments go beside the program name only if at least 20 cells remain for them. "Usage: app
    // " takes 11 cells, so a text width of 31 is the least that qualifies; below that they start
    // on a line of their own.
    if (text_width >= cells(usage_prefix) + 20) {
        std::string indent_str(static_cast<std::size_t>(cells(usage_prefix)), ' ');
        std::string wrapped = wrap_text(args, text_width, usage_prefix, indent_str);
        // An empty argument list still shows the prefix.
        write(wrapped.empty() ? base::rstrip(usage_prefix) : wrapped);
    } else {
        write(usage_prefix);
        write("\n");
        // Four cells further in than the prefix or the current indent, whichever is wider.
        std::string indent_str(
            static_cast<std::size_t>(std::max(current_indent, cells(prefix)) + 4), ' ');
        write(wrap_text(args, text_width, indent_str, indent_str));
    }
    write("\n");
}

void HelpFormatter::write_heading(std::string_view heading) {
    write(std::string(static_cast<std::size_t>(current_indent), ' '));
    write(heading);
    write(":\n");
}

// Separates blocks by an empty line, but adds nothing at the very start of the output. It relies
// on the text before it ending in a newline.
void HelpFormatter::write_paragraph() {
    if (!buffer_.empty()) write("\n");
}

void HelpFormatter::write_text(std::string_view text) {
    std::string indent_str(static_cast<std::size_t>(current_indent), ' ');
    write(wrap_text(text, width, indent_str, indent_str, true));
    write("\n");
}

void HelpFormatter::write_dl(const std::vector<std::pair<std::string, std::string>>& rows,
                             int col_max, int col_spacing) {
    int widest = 0;
    for (const auto& row : rows) widest = std::max(widest, cells(row.first));
    // Column where descriptions start, relative to the indent. Terms wider than col_max do not
    // push it out: with widest 40, col_max 30 and spacing 2 it is 32.
    int first_col = std::min(widest, col_max) + col_spacing;
    std::string indent_str(static_cast<std::size_t>(current_indent), ' ');
    for (const auto& [first, second] : rows) {
        write(indent_str);
        write(first);
        if (second.empty()) {
            write("\n");
            continue;
        }
        int first_cells = cells(first);
        // A term that leaves less than col_spacing before the column keeps its line to itself, and
        // the description starts at the same column on the next one.
        if (first_cells <= first_col - col_spacing) {
            write(std::string(static_cast<std::size_t>(first_col - first_cells), ' '));
        } else {
            write("\n");
            write(std::string(static_cast<std::size_t>(first_col + current_indent), ' '));
        }
        // The floor of 10 keeps descriptions readable on narrow terminals, even if lines then run
        // past the width.
        int text_width = std::max(width - first_col - 2, 10);
        // Wrapped without indents because the first line continues the term's line; the padding
        // for later lines is added below.
        std::string wrapped = wrap_text(second, text_width, "", "", true);
        std::vector<std::string> lines = base::split_lines(wrapped);
        if (lines.empty()) {
            write("\n");
            continue;
        }
        write(lines[0]);
        write("\n");
        std::string pad(static_cast<std::size_t>(first_col + current_indent), ' ');
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // Empty lines between paragraphs get no padding, which would only be trailing blanks.
            if (!lines[i].empty()) write(pad);
            write(lines[i]);
            write("\n");
        }
    }
}

void HelpFormatter::section(std::string_view heading, const std::function<void()>& body) {
    write_paragraph();
    write_heading(heading);
    indent();
    try {
        body();
    } catch (...) {
        // The indent level is restored even if the body throws, so later output from this
        // formatter is not shifted.
        dedent();
        throw;
    }
    dedent();
}

}  // namespace clikit
