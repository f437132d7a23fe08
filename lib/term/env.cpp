/*
 * Settles colour depth, width and height from what the caller knows of the stream and from the
 * environment. Variables are looked up at each call and no result is kept here.
 */
#include "term/env.hpp"

#include <algorithm>
#include <charconv>

#include "base/env.hpp"

namespace term {
namespace {

// Gives 0 for whatever is not a whole positive int: missing, empty, "120x", "+80", zero or out of
// range. Callers take 0 as not set.
int _positive_number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    int n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc{} || end != text->data() + text->size() || n <= 0) return 0;
    return n;
}

}  // namespace

std::optional<std::string> env(std::string_view name) { return base::env_get(name); }

namespace {

ColorDepth terminal_depth() {
    const std::string name = env("TERM").value_or("");
    // Comes before COLORTERM, so a dumb terminal gets no colour even with COLORTERM=truecolor.
    if (name == "dumb") return ColorDepth::none;
    const std::string colorterm = env("COLORTERM").value_or("");
    const auto ends_with = [&](std::string_view tail) {
        // The size check comes first because the subtraction would wrap for a shorter name.
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (colorterm == "truecolor" || colorterm == "24bit" || ends_with("-direct"))
        return ColorDepth::truecolor;
    if (name.find("256color") != std::string::npos) return ColorDepth::palette;
    return ColorDepth::standard;
}

}  // namespace

ColorDepth detect_color_depth(bool is_terminal) {
    if (env("NO_COLOR")) return ColorDepth::none;
    const auto force = env("FORCE_COLOR");
    const bool forced = force && !force->empty();
    if (!forced && !is_terminal) return ColorDepth::none;
    const ColorDepth depth = terminal_depth();
    // std::max relies on ColorDepth values rising with depth: forced colour with TERM=dumb then
    // gives standard, not none.
    return forced ? std::max(depth, ColorDepth::standard) : depth;
}

int detect_width(int terminal_width) {
    if (terminal_width > 0) return terminal_width;
    if (int n = _positive_number(env("COLUMNS")); n > 0) return n;
    return 80;
}

int detect_height(int terminal_height) {
    if (terminal_height > 0) return terminal_height;
    if (int n = _positive_number(env("LINES")); n > 0) return n;
    return 24;
}

}  // namespace term
