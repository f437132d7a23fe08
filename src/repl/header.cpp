// The start-up header: the art between two trace panels (or a one-line heading), what is known
// locally about the account, the next step for the current project and the key legend.
//
// Built from local files and the terminal's width only, whole before anything is printed; a
// failure while building it leaves one fixed line instead.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "repl/repl.hpp"
#include "session/session.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

namespace {

// _style_next_step looks for this exact text, including the two blanks at its end, to split the
// line into situation and command. The texts in _next_step_line must keep it, or the whole line is
// shown muted.
constexpr std::string_view NEXT_MARKER = " try:  ";
constexpr std::string_view SEGMENT_GAP = "  \u00b7  ";
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> LEGEND = {{
    {"/", "commands"},
    {"^C", "cancel"},
    {"^D", "exit"},
}};

// Whether a stored value counts as "nothing" (null, false, 0, "", [] or {}).
bool _empty_value(const base::Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

// A missing key reads as null, which callers treat as "not known". A container that is not a map
// throws instead, so malformed cached data is not mistaken for absent data.
base::Json _member(const base::Json& map, std::string_view key) {
    if (!map.is_object()) {
        throw std::invalid_argument("the cached quota holds " + std::string(map.type_name()) +
                                    " where a map belongs");
    }
    auto found = map.find(std::string(key));
    return found == map.end() ? base::Json(nullptr) : *found;
}

// A stored number of hours: a number as it is, a text spelling a decimal number as that number.
double _as_hours(const base::Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string text = base::strip(value.get<std::string>());
        char* end = nullptr;
        const double number = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
        // The number must use up the whole text: " 30 " gives 30 once stripped, while "30h" stops
        // at the "h" and throws. Empty text never reaches strtod and throws as well.
        if (!text.empty() && end == text.c_str() + text.size()) return number;
        throw std::invalid_argument("could not convert string to float: '" +
                                    value.get<std::string>() + "'");
    }
    throw std::invalid_argument("the cached quota holds " + std::string(value.type_name()) +
                                " where a number belongs");
}

std::u32string _chars(std::string_view text) { return base::decode_utf8(text); }

std::string _blanks(int count) {
    return std::string(static_cast<std::size_t>(std::max(0, count)), ' ');
}

std::string _joined(const std::vector<std::string>& parts, std::string_view gap) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += gap;
        out += parts[i];
    }
    return out;
}

std::string _legend_markup() {
    std::vector<std::string> pairs;
    for (const auto& [key, word] : LEGEND) {
        pairs.push_back(ui::style("success", key) + "  " + ui::style("muted", word));
    }
    return _joined(pairs, "    ");
}

std::string _legend_plain() {
    std::vector<std::string> pairs;
    for (const auto& [key, word] : LEGEND)
        pairs.push_back(std::string(key) + "  " + std::string(word));
    return _joined(pairs, "    ");
}

}  // namespace

std::optional<std::string> cached_username() { return session::get_username(); }

std::optional<double> cached_gpu_hours() {
    const paths::ConfigMap config = paths::get_all();
    base::Json quota = _member(config, QUOTA_CACHE_KEY);
    if (_empty_value(quota)) return std::nullopt;
    const base::Json gpu = _member(quota, "gpu");
    if (_empty_value(gpu)) return std::nullopt;
    const base::Json total = _member(gpu, "total");
    // Only null means that the total is unknown. A total of 0 is a real answer and goes on to give
    // 0 hours left, so _empty_value would be the wrong test here.
    if (total.is_null()) return std::nullopt;
    const base::Json used = _member(gpu, "used");
    // A missing or empty "used" counts as nothing used: a total of 30 with used "12.5" leaves
    // 17.5, and with no "used" it leaves 30. Use beyond the total is shown as 0, not as a negative
    // number.
    const double left = _as_hours(total) - (_empty_value(used) ? 0.0 : _as_hours(used));
    return left > 0.0 ? left : 0.0;
}

std::string _hours(double value) {
    char buf[64];
    // Rounds to one decimal and then drops a zero decimal with its point: 17.5 stays "17.5", while
    // 12.0 goes from "12.0" through "12." to "12". At most one zero is removed, so 10.0 gives "10"
    // and not "1".
    std::snprintf(buf, sizeof buf, "%.1f", value);
    std::string text(buf);
    if (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::vector<std::string> _state_segments() {
    std::vector<std::string> segments;
    std::optional<std::string> user = cached_username();
    // The name comes from stored data, so it passes through _printable before it can reach the
    // terminal.
    if (user && !user->empty()) segments.push_back(_printable(*user));
    if (std::optional<double> hours = cached_gpu_hours()) {
        segments.push_back("GPU " + _hours(*hours) + "h left");
    }
    return segments;
}

std::string _next_step_line(const Session& session) {
    if (!session.project) return "no project \u2014 try:  init train.ipynb  (or .py)";
    std::string label = session.label();
    if (label.empty()) label = _printable(session.project->string());
    // This form of exists throws when the folder cannot be examined. _greet turns that into the
    // plain banner; header_lines lets it reach its caller.
    const bool ready = fs::exists(*session.project / PROJECT_MARKER);
    return label + " \u2014 try:  " + (ready ? "execute" : "init");
}

// The two spare columns leave at least one on each side of the art, which keeps right_w in
// _header_markup at 1 or more.
bool _room_for_art() { return _width() >= ui::banner_width() + 2; }

std::string _style_trace(std::string_view text) {
    std::string out;
    // Works on code points, so that each glyph is styled whole; going by bytes would split the
    // multi-byte ones. Blanks are copied without styling.
    const std::u32string nodes = _chars(detail::TRACE_NODES);
    for (char32_t cp : _chars(text)) {
        const std::string glyph = base::encode_utf8(cp);
        if (cp == U' ') {
            out += ' ';
        } else if (nodes.find(cp) != std::u32string::npos) {
            out += ui::style("success", glyph);
        } else {
            out += ui::style("muted", glyph);
        }
    }
    return out;
}

std::pair<std::string, std::string> _side_panels(int row, int left_w, int right_w) {
    // The row number wraps around, so art with more rows than there are traces reuses them from
    // the top.
    const std::u32string body =
        _chars(detail::TRACE_ROWS[static_cast<std::size_t>(row) % detail::TRACE_ROWS.size()]);
    const auto length = static_cast<int>(body.size());

    std::string left;
    const int left_field = left_w - 1;
    if (left_field >= detail::TRACE_MIN) {
        // Keeps the end of the trace, the part next to the art. With left_w 11 and a trace of 30,
        // the field is 10 and characters 20 to 29 are used; a trace of 6 is pushed right by 4
        // blanks. One blank then separates it from the art.
        const int take = std::min(left_field, length);
        std::u32string trace = body.substr(static_cast<std::size_t>(length - take));
        trace.insert(0, static_cast<std::size_t>(left_field - take), U' ');
        left = _style_trace(base::encode_utf8(trace)) + " ";
    } else {
        left = _blanks(left_w);
    }

    std::string right;
    const int right_field = right_w - 2;
    if (right_field >= detail::TRACE_MIN) {
        // The trace is reversed, so the right panel mirrors the left and the same end touches the
        // art. One blank, the field of right_w - 2 and no filler after it make right_w - 1
        // columns, which leaves the last terminal column free.
        std::u32string trace(body.rbegin(), body.rend());
        trace.resize(static_cast<std::size_t>(std::min(right_field, length)));
        trace.append(static_cast<std::size_t>(right_field) - trace.size(), U' ');
        right = " " + _style_trace(base::encode_utf8(trace));
    } else {
        right = _blanks(right_w - 1);
    }
    return {left, right};
}

std::string _style_next_step(std::string_view line) {
    // Searches from the end, because a project label could itself contain the marker. What follows
    // the last one is a fixed text from _next_step_line, while the situation may hold a folder
    // name and therefore goes through ui::literal.
    const std::size_t cut = line.rfind(NEXT_MARKER);
    if (cut == std::string_view::npos) return ui::style("muted", ui::literal(base::strip(line)));
    const std::string situation = base::strip(line.substr(0, cut));
    const std::string command = base::strip(line.substr(cut + NEXT_MARKER.size()));
    return ui::style("muted", ui::literal(situation) + std::string(NEXT_MARKER)) +
           ui::style("success", command);
}

std::vector<std::string> _header_markup(const Session& session) {
    std::vector<std::string> lines;
    std::string indent;
    if (_room_for_art()) {
        const int total = _width();
        const int art = ui::banner_width();
        // Centres the art; an odd spare column goes to the right. For a width of 101 and art of
        // 60, pad is 20 and right_w is 21, so a line takes 20 + 60 + 20 = 100 columns.
        const int pad = std::max(0, (total - art) / 2);
        const int right_w = std::max(0, total - pad - ui::banner_width());
        const std::vector<std::string> rows = ui::banner_markup();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto [left, right] = _side_panels(static_cast<int>(i), pad, right_w);
            lines.push_back(left + rows[i] + right);
        }
        lines.emplace_back();
        // The lines below the art start two columns in from its left edge, so they move with it as
        // the width changes.
        indent = _blanks(pad) + "  ";
        lines.push_back(indent + ui::style("muted", identity::VERSION));
    } else {
        indent = "  ";
        lines.push_back(ui::style("heading", identity::CLI_COMMAND) + " " +
                        ui::style("info", identity::VERSION));
    }
    const std::vector<std::string> segments = _state_segments();
    // With neither a user name nor GPU hours known, the line is left out altogether instead of
    // being printed blank.
    if (!segments.empty()) {
        std::vector<std::string> styled;
        for (const auto& segment : segments)
            styled.push_back(ui::style("info", ui::literal(segment)));
        lines.push_back(indent + _joined(styled, ui::style("muted", SEGMENT_GAP)));
    }
    lines.push_back(indent + _style_next_step(_next_step_line(session)));
    lines.push_back(indent + _legend_markup());
    return lines;
}

// The unstyled counterpart of _header_markup, without art at any width. Both take their content
// from _state_segments and _next_step_line, so a change of wording there reaches both.
std::vector<std::string> header_lines(const Session& session) {
    std::vector<std::string> lines;
    lines.push_back(std::string(identity::CLI_COMMAND) + " " + std::string(identity::VERSION));
    const std::vector<std::string> segments = _state_segments();
    if (!segments.empty()) lines.push_back("  " + _joined(segments, SEGMENT_GAP));
    lines.push_back("  " + _next_step_line(session));
    lines.push_back("  " + _legend_plain());
    return lines;
}

std::string _plain_banner() {
    return std::string(identity::CLI_COMMAND) + " " + std::string(identity::VERSION) +
           " \u2014 'help' for builtins, 'exit' to leave.";
}

void _greet(const Session& session) {
    std::vector<std::string> lines;
    try {
        lines = _header_markup(session);
    } catch (const std::exception&) {
        // The fallback reads no file and no session state, so what made the header fail cannot
        // make this line fail too. Only exceptions derived from std::exception are caught.
        lines = {ui::style("muted", _plain_banner())};
    }
    for (const auto& line : lines) ui::emit(line);
}

}  // namespace ostrel::repl
