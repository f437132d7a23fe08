/*
 * Turns text with bracketed style tags into styled runs, and escapes text so the same parser gives
 * it back unchanged. The parser makes one pass, collecting characters in a buffer and keeping a
 * stack of open tags. The buffer is turned into a run whenever the stack is about to change and
 * once at the end. The escaping and the parser's backslash branch mirror each other, so a change
 * to one needs the matching change in the other.
 */
#include "term/markup.hpp"

#include <optional>
#include <string>
#include <vector>

namespace term {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

struct Open {
    std::string name;
    Style style;  // the cumulative style inside this tag
};

}  // namespace

// Backslashes are counted, not copied, because what follows decides their number. Before a
// bracket, one backslash becomes three: the parser reads a pair as one backslash and the odd one
// as making the bracket literal. Before other characters the count is unchanged.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pending = 0;  // backslashes not yet written
    for (char c : text) {
        if (c == '\\') {
            ++pending;
            continue;
        }
        if (c == '[') {
            out.append(2 * pending + 1, '\\');
            out += '[';
        } else {
            out.append(pending, '\\');
            out += c;
        }
        pending = 0;
    }
    out.append(2 * pending, '\\');
    return out;
}

Spans parse_markup(std::string_view markup, const Style& base) {
    Spans spans;
    std::vector<Open> stack;
    std::string buf;
    auto current = [&]() -> const Style& { return stack.empty() ? base : stack.back().style; };
    // Must run before the stack changes, since the buffered text takes the style in force at this
    // moment. Neighbouring runs of equal style are merged.
    auto flush = [&] {
        if (buf.empty()) return;
        if (!spans.empty() && spans.back().style == current()) {
            spans.back().text += buf;
        } else {
            spans.push_back({std::move(buf), current()});
        }
        buf.clear();
    };

    const std::size_t n = markup.size();
    std::size_t i = 0;
    while (i < n) {
        char c = markup[i];
        if (c == '\\') {
            std::size_t k = i;
            while (k < n && markup[k] == '\\') ++k;
            std::size_t run = k - i;
            if (k < n && markup[k] == '[') {
                buf.append(run / 2, '\\');
                if (run % 2 == 1) {
                    buf += '[';
                    i = k + 1;
                } else {
                    i = k;  // the bracket is read as a tag below
                }
            } else if (k == n) {
                // An odd run at the end rounds up, so a single trailing backslash still shows.
                buf.append((run + 1) / 2, '\\');
                i = k;
            } else {
                buf.append(run, '\\');
                i = k;
            }
            continue;
        }
        if (c != '[') {
            buf += c;
            ++i;
            continue;
        }
        // A tag runs to the next "]" with no "[" inside.
        std::size_t close = markup.find_first_of("[]", i + 1);
        // Only this bracket becomes text and scanning resumes right after it, so in "[[bold]" the
        // second bracket can still open a tag.
        if (close == std::string_view::npos || markup[close] != ']') {
            buf += '[';
            ++i;
            continue;
        }
        std::string_view content = markup.substr(i + 1, close - i - 1);
        if (!content.empty() && content.front() == '/') {
            std::string_view name = trim(content.substr(1));
            if (name.empty()) {
                flush();
                if (!stack.empty()) stack.pop_back();
                i = close + 1;
                continue;
            }
            std::optional<std::size_t> at;
            // Searches from the innermost tag outwards. The resize below also drops tags opened
            // inside the match: after "[bold][red]x[/bold]", both styles are gone.
            for (std::size_t s = stack.size(); s-- > 0;) {
                if (stack[s].name == name) {
                    at = s;
                    break;
                }
            }
            if (at) {
                flush();
                stack.resize(*at);
                i = close + 1;
            } else if (parse_style(name)) {
                i = close + 1;  // closes a style that is not open: nothing to do
            } else {
                buf += '[';
                ++i;
            }
            continue;
        }
        std::string_view name = trim(content);
        auto parsed = name.empty() ? std::nullopt : parse_style(name);
        if (!parsed) {
            buf += '[';
            ++i;
            continue;
        }
        flush();
        // Storing the combined style lets a later pop restore the outer one without recomputing
        // it.
        stack.push_back({std::string(name), current().combined(*parsed)});
        i = close + 1;
    }
    flush();
    return spans;
}

std::string plain_text(std::string_view markup) {
    std::string out;
    for (const Span& s : parse_markup(markup)) out += s.text;
    return out;
}

}  // namespace term
