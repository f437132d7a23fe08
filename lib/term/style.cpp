#include "term/style.hpp"

#include <array>
#include <charconv>
#include <string>
#include <vector>

namespace term {
namespace {

constexpr std::array<std::string_view, 16> COLOR_NAMES = {
    "black",        "red",           "green",       "yellow",         "blue",
    "magenta",      "cyan",          "white",       "bright_black",   "bright_red",
    "bright_green", "bright_yellow", "bright_blue", "bright_magenta", "bright_cyan",
    "bright_white"};

std::optional<Color> parse_color(std::string_view word) {
    if (word == "default") return Color{};
    if (word == "grey" || word == "gray") return Color{Color::Kind::standard, 8};
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i) {
        if (COLOR_NAMES[i] == word)
            return Color{Color::Kind::standard, static_cast<std::uint8_t>(i)};
    }
    constexpr std::string_view head = "color(";
    if (word.size() > head.size() + 1 && word.substr(0, head.size()) == head &&
        word.back() == ')') {
        std::string_view digits = word.substr(head.size(), word.size() - head.size() - 1);
        int n = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size() && n >= 0 && n <= 255) {
            return Color{Color::Kind::palette, static_cast<std::uint8_t>(n)};
        }
    }
    return std::nullopt;
}

// Named styles of the facility's own parts.
std::optional<Style> theme_style(std::string_view name) {
    if (name == "progress.description") return Style{};
    if (name == "progress.elapsed") return fg_style(3);
    if (name == "progress.spinner") return fg_style(2);
    if (name == "rule.line") return dim_style();
    if (name == "table.title") return italic_style();
    if (name == "table.header") return bold_style();
    return std::nullopt;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

void _add_color(std::string& out, const Color& c, bool background) {
    if (c.kind == Color::Kind::none) return;
    if (!out.empty()) out += ';';
    if (c.kind == Color::Kind::standard) {
        int base = c.index < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
        out += std::to_string(base + c.index % 8);
    } else {
        out += background ? "48;5;" : "38;5;";
        out += std::to_string(c.index);
    }
}

}  // namespace

Style bold_style() {
    Style s;
    s.bold = true;
    return s;
}
Style italic_style() {
    Style s;
    s.italic = true;
    return s;
}
Style dim_style() {
    Style s;
    s.dim = true;
    return s;
}
Style fg_style(std::uint8_t standard_color) {
    Style s;
    s.fg = Color{Color::Kind::standard, standard_color};
    return s;
}

Style Style::combined(const Style& over) const {
    Style s = *this;
    if (over.fg.kind != Color::Kind::none) s.fg = over.fg;
    if (over.bg.kind != Color::Kind::none) s.bg = over.bg;
    s.bold = s.bold || over.bold;
    s.dim = s.dim || over.dim;
    s.italic = s.italic || over.italic;
    s.underline = s.underline || over.underline;
    s.reverse = s.reverse || over.reverse;
    return s;
}

std::optional<Style> parse_style(std::string_view definition) {
    std::vector<std::string_view> ws = words(definition);
    if (ws.empty()) return std::nullopt;
    Style style;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        std::string_view w = ws[i];
        if (w == "bold" || w == "b") {
            style.bold = true;
        } else if (w == "dim" || w == "d") {
            style.dim = true;
        } else if (w == "italic" || w == "i") {
            style.italic = true;
        } else if (w == "underline" || w == "u") {
            style.underline = true;
        } else if (w == "reverse" || w == "r") {
            style.reverse = true;
        } else if (w == "on") {
            if (i + 1 >= ws.size()) return std::nullopt;
            auto c = parse_color(ws[++i]);
            if (!c) return std::nullopt;
            style.bg = *c;
        } else if (auto c = parse_color(w)) {
            style.fg = *c;
        } else if (auto t = theme_style(w)) {
            style = style.combined(*t);
        } else {
            return std::nullopt;
        }
    }
    return style;
}

std::string sgr(const Style& style) {
    std::string params;
    auto add = [&](const char* p) {
        if (!params.empty()) params += ';';
        params += p;
    };
    if (style.bold) add("1");
    if (style.dim) add("2");
    if (style.italic) add("3");
    if (style.underline) add("4");
    if (style.reverse) add("7");
    _add_color(params, style.fg, false);
    _add_color(params, style.bg, true);
    if (params.empty()) return {};
    return "\x1b[" + params + "m";
}

}  // namespace term
