/*
 * Reads style definitions into Style values and writes Style values as SGR sequences for a given
 * colour depth. parse_style splits a definition into words and tries each as an attribute, then a
 * colour, then a theme name. sgr goes the other way: attributes first, then each colour after
 * fitted() has reduced it to what the depth can show. That reduction rests on the two
 * nearest-index functions and the RGB tables, and no state is kept between calls.
 */
#include "term/style.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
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
    // Index 8 is bright_black, so grey and that name give equal colours.
    if (word == "grey" || word == "gray") return Color{Color::Kind::standard, 8};
    for (std::size_t i = 0; i < COLOR_NAMES.size(); ++i) {
        if (COLOR_NAMES[i] == word)
            return Color{Color::Kind::standard, static_cast<std::uint8_t>(i)};
    }
    constexpr std::string_view head = "color(";
    // The size test demands at least one character between the parentheses: "color()" has 7 and
    // fails, while "color(114)" leaves the 3 digits.
    if (word.size() > head.size() + 1 && word.substr(0, head.size()) == head &&
        word.back() == ')') {
        std::string_view digits = word.substr(head.size(), word.size() - head.size() - 1);
        int n = -1;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The number must fill the whole space: "color(12x)" stops early at the x, and
        // "color(256)" is out of range. A number too big for int fails through ec.
        if (ec == std::errc{} && end == digits.data() + digits.size() && n >= 0 && n <= 255) {
            return Color{Color::Kind::palette, static_cast<std::uint8_t>(n)};
        }
    }
    return std::nullopt;
}

// Named styles of the facility's own parts.
std::optional<Style> theme_style(std::string_view name) {
    // A plain style is not the same as nullopt: the name is known and changes nothing, so a
    // definition using it still parses.
    if (name == "progress.description") return Style{};
    if (name == "progress.elapsed") return fg_style(3);
    if (name == "progress.spinner") return fg_style(2);
    if (name == "rule.line") return dim_style();
    if (name == "table.title") return italic_style();
    if (name == "table.header") return bold_style();
    return std::nullopt;
}

std::vector<std::string_view> words(std::string_view text) {
    // The views point into the caller's text, which must outlive them. Runs of blanks give no
    // empty words.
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

// The 16 standard colours as xterm shows them by default.
constexpr std::array<std::uint32_t, 16> STANDARD_RGB = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
constexpr std::array<int, 6> CUBE_LEVELS = {0, 95, 135, 175, 215, 255};

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

int distance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) {
        const int c = channel(a, shift) - channel(b, shift);
        // Squares are enough for comparing, without a root; the largest sum, 3 * 255 * 255 =
        // 195075, fits an int.
        d += c * c;
    }
    return d;
}

std::uint32_t palette_rgb(std::uint8_t index) {
    if (index < 16) return STANDARD_RGB[index];
    if (index >= 232) {
        // The grey ramp runs from 8 at index 232 to 238 at index 255, in steps of 10.
        const auto v = static_cast<std::uint32_t>(8 + 10 * (index - 232));
        return v << 16 | v << 8 | v;
    }
    // The rest is a 6x6x6 cube with blue changing fastest. Index 114 gives i = 98, so levels 2, 4
    // and 2: 0x87d787.
    const int i = index - 16;
    const auto level = [](int n) { return static_cast<std::uint32_t>(CUBE_LEVELS[n]); };
    return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
}

// The colour as the depth can show it (Kind::none when it shows no colour).
Color fitted(const Color& c, ColorDepth depth) {
    if (c.kind == Color::Kind::none || depth == ColorDepth::none) return Color{};
    if (depth == ColorDepth::truecolor) return c;
    if (c.kind == Color::Kind::rgb) {
        if (depth == ColorDepth::palette)
            return Color{Color::Kind::palette,
                         static_cast<std::uint8_t>(nearest_palette_index(c.rgb))};
        return Color{Color::Kind::standard,
                     static_cast<std::uint8_t>(nearest_standard_index(c.rgb))};
    }
    if (c.kind == Color::Kind::palette && depth == ColorDepth::standard) {
        // The first 16 palette entries are the standard colours, so the index carries over without
        // a search.
        if (c.index < 16) return Color{Color::Kind::standard, c.index};
        return Color{Color::Kind::standard,
                     static_cast<std::uint8_t>(nearest_standard_index(palette_rgb(c.index)))};
    }
    return c;
}

void _add_color(std::string& out, const Color& c, bool background) {
    if (c.kind == Color::Kind::none) return;
    if (!out.empty()) out += ';';
    switch (c.kind) {
        case Color::Kind::standard: {
            // Codes 30-37 and 40-47 cover the first eight colours, 90-97 and 100-107 the bright
            // ones: index 9 as foreground is 90 + 1 = 91.
            int base = c.index < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
            out += std::to_string(base + c.index % 8);
            break;
        }
        case Color::Kind::palette:
            out += background ? "48;5;" : "38;5;";
            out += std::to_string(c.index);
            break;
        case Color::Kind::rgb:
            out += background ? "48;2;" : "38;2;";
            out += std::to_string(channel(c.rgb, 16)) + ';' + std::to_string(channel(c.rgb, 8)) +
                   ';' + std::to_string(channel(c.rgb, 0));
            break;
        case Color::Kind::none:
            break;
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
    // Kind::none counts as not set, so an overlay can neither bring back the default colour nor
    // switch an attribute off.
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
    // A blank definition is refused rather than read as a plain style.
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
            // "on" takes the next word as its colour, so it cannot come last; the ++i below keeps
            // that word from being read again as a foreground.
            if (i + 1 >= ws.size()) return std::nullopt;
            auto c = parse_color(ws[++i]);
            if (!c) return std::nullopt;
            style.bg = *c;
        } else if (auto c = parse_color(w)) {
            style.fg = *c;
        } else if (auto t = theme_style(w)) {
            // Laid over what the earlier words set, so their attributes stay, and words after it
            // can still change the colours.
            style = style.combined(*t);
        } else {
            return std::nullopt;
        }
    }
    return style;
}

int nearest_palette_index(std::uint32_t rgb) {
    // The strict comparison gives a tie to the lower level: 115 is 20 away from both 95 and 135
    // and becomes 95.
    const auto nearest_level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
        return best;
    };
    const int ri = nearest_level(channel(rgb, 16)), gi = nearest_level(channel(rgb, 8)),
              bi = nearest_level(channel(rgb, 0));
    // For 0xff8700 the levels are 5, 2 and 0: 16 + 180 + 12 = 208.
    const int cube = 16 + 36 * ri + 6 * gi + bi;
    const int avg = (channel(rgb, 16) + channel(rgb, 8) + channel(rgb, 0)) / 3;
    // Adding 5 rounds to the nearest step: an average of 100 gives 97 / 10 = 9, the grey 98. For
    // 0x646464 that beats the cube's 95, so the result is 241; on equal distance the cube entry
    // wins.
    const int grey = std::clamp((avg - 8 + 5) / 10, 0, 23);  // ramp 232..255 is 8, 18, ..., 238
    const int grey_index = 232 + grey;
    return distance(palette_rgb(static_cast<std::uint8_t>(grey_index)), rgb) <
                   distance(palette_rgb(static_cast<std::uint8_t>(cube)), rgb)
               ? grey_index
               : cube;
}

int nearest_standard_index(std::uint32_t rgb) {
    const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
    const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // A grey stays a grey of about its lightness (never black unless it is nearly black), so grey
    // text stays readable; any other colour keeps its hue: the channels above the middle of its
    // range, bright when a channel is at full strength or the colour is light.
    if (hi - lo < 32) return hi < 64 ? 0 : hi < 170 ? 8 : hi < 240 ? 7 : 15;
    const int mid = (hi + lo) / 2;
    // The bits follow the order of the standard colours: red 1, green 2, blue 4, so red with green
    // gives 3, yellow.
    const int hue = (r > mid ? 1 : 0) | (g > mid ? 2 : 0) | (b > mid ? 4 : 0);
    // The limit of 240 lies just above the 238 of standard blue 0x0000ee, which stays 4. 0x5c5cff
    // has hi 255 and mid 173, so only blue passes and it becomes 4 + 8 = 12.
    return hue + (hi >= 240 || mid >= 160 ? 8 : 0);
}

std::string sgr(const Style& style, ColorDepth depth) {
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
    // Colours join the same parameter list after the attributes: bold red on black gives
    // "1;31;40".
    _add_color(params, fitted(style.fg, depth), false);
    _add_color(params, fitted(style.bg, depth), true);
    // An SGR sequence without parameters acts as a reset, so a style that changes nothing must
    // give no bytes.
    if (params.empty()) return {};
    return "\x1b[" + params + "m";
}

}  // namespace term
