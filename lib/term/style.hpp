#pragma once
// Text styles: attributes and colours, parsed from style definitions such as "bold red",
// "color(114)" or "bold cyan on black", and written as SGR escape sequences.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace term {

// How many colours a stream shows: none (attributes at most), the 16 standard colours, the
// 256-colour palette, or 24-bit colour. Decided once, by detect_color_depth (term/env.hpp).
enum class ColorDepth : std::uint8_t { none, standard, palette, truecolor };

// A colour: the terminal's default, one of the 16 standard colours (0-15: black, red, green,
// yellow, blue, magenta, cyan, white, then the bright ones), an entry of the 256-colour palette,
// or a 24-bit colour (0xRRGGBB).
struct Color {
    enum class Kind : std::uint8_t { none, standard, palette, rgb };
    Kind kind = Kind::none;
    std::uint8_t index = 0;
    std::uint32_t rgb = 0;

    static Color from_rgb(std::uint32_t rgb) { return Color{Kind::rgb, 0, rgb & 0xffffff}; }

    bool operator==(const Color&) const = default;
};

struct Style {
    Color fg;
    Color bg;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;

    bool empty() const { return *this == Style{}; }
    // This style with `over` laid on top: attributes add up, colours of `over` win where set.
    Style combined(const Style& over) const;
    bool operator==(const Style&) const = default;
};

// Shorthands for building styles in code.
Style bold_style();
Style italic_style();
Style dim_style();
Style fg_style(std::uint8_t standard_color);

// Parses a style definition: words separated by blanks, each an attribute ("bold", "dim",
// "italic", "underline", "reverse"), a colour name ("red", "bright_green", ...), "color(N)" with
// N in 0..255, "on" followed by a colour for the background, or a theme name
// ("progress.description", "progress.elapsed", "progress.spinner", "rule.line", "table.title",
// "table.header"). nullopt when any word is not understood.
std::optional<Style> parse_style(std::string_view definition);

// The SGR sequence that switches from the default style to `style` ("" when it changes nothing),
// with its colours brought down to what `depth` shows: a 24-bit colour becomes the nearest
// palette entry, a palette entry the nearest standard colour, and without colour only the
// attributes remain. The one writer of styles for the whole program.
std::string sgr(const Style& style, ColorDepth depth);

// The nearest entry of the 256-colour palette (cube or grey ramp) to a 24-bit colour.
int nearest_palette_index(std::uint32_t rgb);
// The standard colour (0-15) that best stands for a 24-bit colour: greys by lightness, other
// colours by hue and brightness; each standard colour as xterm shows it gives itself back.
int nearest_standard_index(std::uint32_t rgb);

inline constexpr std::string_view SGR_RESET = "\x1b[0m";

}  // namespace term
