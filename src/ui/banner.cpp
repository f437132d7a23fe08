/*
 * Builds the coloured banner and the help text around it as strings, printing nothing. The art is
 * split into rows, each row is wrapped in a ramp colour as markup, and the markup is then rendered
 * for the human console's colour depth. That depth is read at each call, so a switch of JSON mode
 * beforehand can change the result.
 */
#include <algorithm>

#include "identity/identity.hpp"
#include "term/cells.hpp"
#include "ui/_state.hpp"
#include "ui/output.hpp"

namespace ostrel::ui {

const std::array<std::string_view, 6> BANNER_RAMP_MARKUP = {
    "color(31)", "color(37)", "color(43)", "color(79)", "color(114)", "color(150)"};

namespace {

std::vector<std::string> art_rows() {
    std::vector<std::string> rows;
    std::string_view art = identity::BANNER_ART;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = art.find('\n', start);
        // With no further line feed the rest of the art is taken; art ending in a line feed
        // therefore yields a last empty row.
        rows.emplace_back(art.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return rows;
}

// One line of markup as text written for `depth`.
std::string _text(std::string_view markup, term::ColorDepth depth) {
    std::string out;
    // Lines are joined without a separator, so callers pass one row at a time and add line feeds
    // themselves.
    for (const term::Line& line : term::markup_lines(markup)) out += term::to_text(line, depth);
    return out;
}

}  // namespace

int banner_width() {
    int widest = 0;
    for (const std::string& row : art_rows()) widest = std::max(widest, _detail::_char_count(row));
    return widest;
}

std::vector<std::string> banner_markup() {
    std::vector<std::string> rows = art_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The ramp repeats when the art has more rows than colours: row 6 takes entry 0 again.
        const std::string_view name = BANNER_RAMP_MARKUP[i % BANNER_RAMP_MARKUP.size()];
        // The row is not escaped, so the art must contain nothing that reads as a tag.
        rows[i] = "[" + std::string(name) + "]" + rows[i] + "[/" + std::string(name) + "]";
    }
    return rows;
}

std::string banner_art() {
    const term::ColorDepth depth = color_depth();
    const std::vector<std::string> rows = banner_markup();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += '\n';
        out += _text(rows[i], depth);
    }
    return out;
}

std::string banner() {
    const std::string name =
        _text("[bold color(114)]" + std::string(identity::APP_NAME) + "[/bold color(114)]",
              color_depth());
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
