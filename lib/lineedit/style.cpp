#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "lineedit/internal.hpp"
#include "term/env.hpp"

namespace lineedit {

ColorMode detect_color_mode() {
    if (term::env("NO_COLOR")) return ColorMode::none;
    const auto t = term::env("TERM");
    if (t && *t == "dumb") return ColorMode::none;
    const auto ct = term::env("COLORTERM");
    if (ct && (*ct == "truecolor" || *ct == "24bit")) return ColorMode::truecolor;
    return ColorMode::palette256;
}

namespace detail {

namespace {

std::optional<std::uint32_t> parse_hex(std::string_view word) {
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
    return v;
}

void _color_sgr(std::string& out, std::uint32_t rgb, bool background, ColorMode mode) {
    out += background ? "48;" : "38;";
    if (mode == ColorMode::truecolor) {
        out += "2;" + std::to_string((rgb >> 16) & 0xff) + ";" + std::to_string((rgb >> 8) & 0xff) +
               ";" + std::to_string(rgb & 0xff);
    } else {
        out += "5;" + std::to_string(nearest_palette_index(rgb));
    }
}

}  // namespace

void apply_definition(TextStyle& style, std::string_view definition) {
    for (const auto& word : base::split_ws(definition)) {
        if (word == "noinherit") {
            style = TextStyle{};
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
            if (auto c = parse_hex(std::string_view(word).substr(3))) style.bg = c;
        } else if (base::starts_with(word, "fg:")) {
            if (auto c = parse_hex(std::string_view(word).substr(3))) style.fg = c;
        } else if (auto c = parse_hex(word)) {
            style.fg = c;
        }
        // Words of other notations are ignored: a style never stops a prompt from drawing.
    }
}

int nearest_palette_index(std::uint32_t rgb) {
    const int r = static_cast<int>((rgb >> 16) & 0xff), g = static_cast<int>((rgb >> 8) & 0xff),
              b = static_cast<int>(rgb & 0xff);
    static constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    const auto nearest_level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(LEVELS[i] - v) < std::abs(LEVELS[best] - v)) best = i;
        return best;
    };
    const int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
    const auto dist = [&](int cr, int cg, int cb) {
        return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
    };
    const int cube = 16 + 36 * ri + 6 * gi + bi;
    const int cube_dist = dist(LEVELS[ri], LEVELS[gi], LEVELS[bi]);
    const int avg = (r + g + b) / 3;
    int grey = (avg - 8 + 5) / 10;  // ramp 232..255 is 8, 18, ..., 238
    grey = std::max(0, std::min(23, grey));
    const int gv = 8 + 10 * grey;
    return dist(gv, gv, gv) < cube_dist ? 232 + grey : cube;
}

std::string sgr(const TextStyle& style, ColorMode mode) {
    std::string params;
    const auto add = [&](const std::string& p) {
        if (!params.empty()) params += ';';
        params += p;
    };
    if (style.bold) add("1");
    if (style.dim) add("2");
    if (style.italic) add("3");
    if (style.underline) add("4");
    if (style.reverse) add("7");
    if (mode != ColorMode::none) {
        if (style.fg) {
            std::string c;
            _color_sgr(c, *style.fg, false, mode);
            add(c);
        }
        if (style.bg) {
            std::string c;
            _color_sgr(c, *style.bg, true, mode);
            add(c);
        }
    }
    if (params.empty()) return "";
    return "\x1b[" + params + "m";
}

namespace {

// What the editor draws its own parts in when the table says nothing of them, and what stands in
// for colour when there is none.
struct Fallback {
    std::string_view name;
    std::string_view colored;
    std::string_view plain;
};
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

Styles::Styles(const StyleTable& table, ColorMode mode) : mode_(mode) {
    for (const auto& f : FALLBACKS) table_[std::string(f.name)] = std::string(f.colored);
    for (const auto& [name, definition] : table) table_[name] = definition;
    // Without colour, attributes stand in where the colours told parts apart.
    if (mode == ColorMode::none) {
        for (const auto& f : FALLBACKS) table_[std::string(f.name)] += " " + std::string(f.plain);
    }
}

void Styles::apply_class(TextStyle& style, std::string_view name) const {
    // "a.b.c" takes "a", then "a.b", then "a.b.c".
    for (std::size_t dot = 0;;) {
        dot = name.find('.', dot);
        const auto prefix = name.substr(0, dot);
        if (auto it = table_.find(prefix); it != table_.end()) apply_definition(style, it->second);
        if (dot == std::string_view::npos) break;
        ++dot;
    }
}

const std::string& Styles::sgr_for(std::string_view style) {
    if (auto it = cache_.find(style); it != cache_.end()) return it->second;
    TextStyle s;
    std::string inline_words;
    for (const auto& word : base::split_ws(style)) {
        if (base::starts_with(word, "class:")) {
            // "class:a,b" names two classes.
            std::string_view names = std::string_view(word).substr(6);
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
    apply_definition(s, inline_words);
    return cache_.emplace(std::string(style), detail::sgr(s, mode_)).first->second;
}

int count_code_points(std::string_view text) {
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace detail

int char_count(std::string_view text) { return detail::count_code_points(text); }

}  // namespace lineedit
