#pragma once
// Anything the console can draw: it lays itself out as Lines for a given width.

#include <vector>

#include "term/cells.hpp"

namespace term {

class Renderable {
  public:
    virtual ~Renderable() = default;
    // The lines of this object for a console `width` columns wide; no line is wider.
    virtual std::vector<Line> render(int width) const = 0;
};

// Markup text, one Line per line of it, cut to the width.
class Text final : public Renderable {
  public:
    explicit Text(std::string markup, Style base = {}) : markup_(std::move(markup)), base_(base) {}
    std::vector<Line> render(int width) const override;

  private:
    std::string markup_;
    Style base_;
};

// A horizontal line across the width with an optional markup title in its middle.
class Rule final : public Renderable {
  public:
    explicit Rule(std::string title_markup = {}, std::string character = "─",
                  Style line_style = {});
    std::vector<Line> render(int width) const override;

  private:
    std::string title_;
    std::string character_;
    Style line_style_;
};

}  // namespace term
