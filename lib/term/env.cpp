#include "term/env.hpp"

#include <charconv>

#include "base/env.hpp"

namespace term {
namespace {

int _positive_number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    int n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc{} || end != text->data() + text->size() || n <= 0) return 0;
    return n;
}

}  // namespace

std::optional<std::string> env(std::string_view name) { return base::env_get(name); }

bool detect_color(bool is_terminal) {
    if (env("NO_COLOR")) return false;
    if (auto force = env("FORCE_COLOR"); force && !force->empty()) return true;
    if (!is_terminal) return false;
    auto term_name = env("TERM");
    return !(term_name && *term_name == "dumb");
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
