#pragma once
// Pieces of the editor shared between its source files (not part of the public interface).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lineedit/lineedit.hpp"
#include "term/style.hpp"

namespace lineedit::detail {

// Lays style definition words over `style` ("#rrggbb" colours are 24-bit); "noinherit" starts
// again from the default.
void apply_definition(term::Style& style, std::string_view definition);

// A style table resolved for one colour depth, with the SGR (term::sgr) of each style text it was
// asked for.
class Styles {
  public:
    Styles(const StyleTable& table, term::ColorDepth depth);
    // The SGR sequence for a piece's style text ("class:a class:b.c bold ...").
    const std::string& sgr_for(std::string_view style);
    term::ColorDepth depth() const { return depth_; }

  private:
    void apply_class(term::Style& style, std::string_view name) const;
    std::map<std::string, std::string, std::less<>> table_;
    term::ColorDepth depth_;
    std::map<std::string, std::string, std::less<>> cache_;
};

// Number of code points in `text`.
int count_code_points(std::string_view text);

}  // namespace lineedit::detail
