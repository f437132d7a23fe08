#include <algorithm>

#include "identity/identity.hpp"
#include "ui/_state.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {

const std::array<std::string_view, 6> BANNER_RAMP = {"\x1b[38;5;31m",  "\x1b[38;5;37m",
                                                     "\x1b[38;5;43m",  "\x1b[38;5;79m",
                                                     "\x1b[38;5;114m", "\x1b[38;5;150m"};
const std::array<std::string_view, 6> BANNER_RAMP_MARKUP = {
    "color(31)", "color(37)", "color(43)", "color(79)", "color(114)", "color(150)"};

namespace {

std::vector<std::string> art_rows() {
    std::vector<std::string> rows;
    std::string_view art = identity::BANNER_ART;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = art.find('\n', start);
        rows.emplace_back(art.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return rows;
}

}  // namespace

int banner_width() {
    int widest = 0;
    for (const std::string& row : art_rows()) widest = std::max(widest, _detail::_char_count(row));
    return widest;
}

std::vector<std::string> banner_markup() {
    std::vector<std::string> rows = art_rows();
    if (!_has_renderer()) return rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view name = BANNER_RAMP_MARKUP[i % BANNER_RAMP_MARKUP.size()];
        rows[i] = "[" + std::string(name) + "]" + rows[i] + "[/" + std::string(name) + "]";
    }
    return rows;
}

std::string banner_art() {
    if (!_supports_color()) return std::string(identity::BANNER_ART);
    const std::vector<std::string> rows = art_rows();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += '\n';
        out += BANNER_RAMP[i % BANNER_RAMP.size()];
        out += rows[i];
        out += RESET;
    }
    return out;
}

std::string banner() {
    std::string name(identity::APP_NAME);
    if (_supports_color()) name = "\x1b[1;38;5;114m" + name + std::string(RESET);
    std::string text = "\b\n";
    text += banner_art();
    text += "\n  ";
    text += name;
    text +=
        " \u2014 run Kaggle GPU/CPU notebooks from your terminal\n\n"
        "Use your own Kaggle account (free or paid) without the web UI friction.\n"
        "All file storage stays on YOUR local machine.\n";
    return text;
}

}  // namespace ostrel::ui
