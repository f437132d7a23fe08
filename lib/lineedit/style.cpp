/*
 * Resolves style strings such as "class:search bold" into terminal escape sequences and caches
 * each result. Styles starts from built-in defaults overlaid with the caller's table. sgr_for()
 * first applies the named classes through apply_class(), then the plain words, and both paths end
 * in apply_definition(), which changes one term::Style word by word. Later words override earlier
 * ones, so the order of application decides the outcome.
 */
#include "term/style.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"
#include "lineedit/internal.hpp"

namespace lineedit {

namespace detail {

namespace {

// Accepts only '#' with six digits, so a short form such as "#fff" yields nothing and the colour
// set before it stays.
std::optional<term::Color> parse_hex(std::string_view word) {
    if (word.size() != 7 || word[0] != '#') return std::nullopt;
    std::uint32_t v = 0;
    for (char c : word.substr(1)) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return term::Color::from_rgb(v);
}

}  // namespace

void apply_definition(term::Style& style, std::string_view definition) {
    for (const auto& word : base::split_ws(definition)) {
        if (word == "noinherit") {
            // Drops what earlier classes and words have set; the words after it still apply.
            style = term::Style{};
        } else if (word == "bold") {
            style.bold = true;
        } else if (word == "nobold") {
            style.bold = false;
        } else if (word == "dim") {
            style.dim = true;
        } else if (word == "italic") {
            style.italic = true;
        } else if (word == "underline") {
            style.underline = true;
        } else if (word == "reverse") {
            style.reverse = true;
        } else if (base::starts_with(word, "bg:")) {
            if (auto c = parse_hex(std::string_view(word).substr(3))) style.bg = *c;
        } else if (base::starts_with(word, "fg:")) {
            if (auto c = parse_hex(std::string_view(word).substr(3))) style.fg = *c;
        } else if (auto c = parse_hex(word)) {
            style.fg = *c;
        }
        // Words of other notations are ignored: a style never stops a prompt from drawing.
    }
}

namespace {

// What the editor draws its own parts in when the table says nothing of them, and what stands in
// for colour when there is none.
struct Fallback {
    std::string_view name;
    std::string_view colored;
    // Added to the definition in use, even one from the caller's table, when the colour depth is
    // none.
    std::string_view plain;
};
// A part inherits through its dotted prefixes: "completion-menu.completion" has no row here and so
// takes the colours of "completion-menu".
constexpr Fallback FALLBACKS[] = {
    {"completion-menu", "bg:#303030 #d0d0d0", ""},
    {"completion-menu.completion.current", "bg:#5f87af #ffffff", "reverse"},
    {"completion-menu.meta.completion", "#8a8a8a", ""},
    {"completion-menu.meta.completion.current", "bg:#5f87af #eeeeee", "reverse"},
    {"scrollbar.background", "bg:#444444", ""},
    {"scrollbar.button", "bg:#888888", "reverse"},
    {"auto-suggestion", "#808080", "dim"},
    {"search", "bold", "bold"},
};

}  // namespace

Styles::Styles(const StyleTable& table, term::ColorDepth depth) : depth_(depth) {
    for (const auto& f : FALLBACKS) table_[std::string(f.name)] = std::string(f.colored);
    // A caller's definition replaces the default as a whole: "bg:#000000" for "completion-menu"
    // also loses the default text colour.
    for (const auto& [name, definition] : table) table_[name] = definition;
    // Without colour, attributes stand in where the colours told parts apart.
    if (depth == term::ColorDepth::none) {
        // Appended last so that it wins: "nobold" for "search" becomes "nobold bold", which is
        // bold.
        for (const auto& f : FALLBACKS) table_[std::string(f.name)] += " " + std::string(f.plain);
    }
}

void Styles::apply_class(term::Style& style, std::string_view name) const {
    // "a.b.c" takes "a", then "a.b", then "a.b.c".
    for (std::size_t dot = 0;;) {
        dot = name.find('.', dot);
        // The prefix runs from the name's start each time. When no dot is left, `dot` is npos, so
        // substr takes the full name and the loop ends after it.
        const auto prefix = name.substr(0, dot);
        if (auto it = table_.find(prefix); it != table_.end()) apply_definition(style, it->second);
        if (dot == std::string_view::npos) break;
        ++dot;
    }
}

const std::string& Styles::sgr_for(std::string_view style) {
    // The key is the style string exactly as written, so the same words in another order are
    // resolved separately.
    if (auto it = cache_.find(style); it != cache_.end()) return it->second;
    term::Style s;
    std::string inline_words;
    for (const auto& word : base::split_ws(style)) {
        if (base::starts_with(word, "class:")) {
            // "class:a,b" names two classes.
            std::string_view names = std::string_view(word).substr(6);
            // Empty names, as in "a,,b", are skipped. After the last name `start` is one past the
            // size, which ends the loop.
            for (std::size_t start = 0; start <= names.size();) {
                std::size_t comma = names.find(',', start);
                if (comma == std::string_view::npos) comma = names.size();
                if (comma > start) apply_class(s, names.substr(start, comma - start));
                start = comma + 1;
            }
        } else {
            inline_words += word + " ";
        }
    }
    // Plain words wait until the classes are done, so in "bold class:x" the bold holds even if x
    // says "nobold".
    apply_definition(s, inline_words);
    return cache_.emplace(std::string(style), term::sgr(s, depth_)).first->second;
}

int count_code_points(std::string_view text) {
    int n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so counting the others counts code
    // points: the two bytes of "é" give 1. Screen cells play no part, and a double-width character
    // also counts 1.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace detail

int char_count(std::string_view text) { return detail::count_code_points(text); }

}  // namespace lineedit
