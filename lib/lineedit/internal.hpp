#pragma once
// Pieces of the editor shared between its source files (not part of the public interface).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lineedit/lineedit.hpp"

namespace lineedit::detail {

struct TextStyle {
    std::optional<std::uint32_t> fg;  // 0xRRGGBB
    std::optional<std::uint32_t> bg;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
};

// Lays style definition words over `style`; "noinherit" starts again from the default.
void apply_definition(TextStyle& style, std::string_view definition);

// The SGR sequence from the default style to `style` in `mode` ("" when it changes nothing).
std::string sgr(const TextStyle& style, ColorMode mode);

// The nearest entry of the 256-colour palette (cube or grey ramp) to an RGB colour.
int nearest_palette_index(std::uint32_t rgb);

// A style table resolved for one colour mode, with the SGR of each style text it was asked for.
class Styles {
  public:
    Styles(const StyleTable& table, ColorMode mode);
    // The SGR sequence for a piece's style text ("class:a class:b.c bold ...").
    const std::string& sgr_for(std::string_view style);
    ColorMode mode() const { return mode_; }

  private:
    void apply_class(TextStyle& style, std::string_view name) const;
    std::map<std::string, std::string, std::less<>> table_;
    ColorMode mode_;
    std::map<std::string, std::string, std::less<>> cache_;
};

// Number of code points in `text`.
int count_code_points(std::string_view text);

}  // namespace lineedit::detail
