#include "ui/output.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/env.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "term/cells.hpp"
#include "term/console.hpp"
#include "term/env.hpp"
#include "term/markup.hpp"
#include "term/surface.hpp"
#include "ui/_state.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrel::ui {
namespace _detail {

State::State()
    : console(std::make_unique<term::Console>(term::Target::standard_output)),
      err_console(std::make_unique<term::Console>(term::Target::standard_error)) {
    // Also when the unit is used before initialize() runs.
    compact = _compact_from_env();
}

State& state() {
    // Never destroyed: threads that outlive the command may still print while the process ends.
    static State* s = new State;
    return *s;
}

bool _compact_from_env() {
    auto value = base::env_get(ENV_COMPACT);
    return value.has_value() && !value->empty();
}

int _char_count(std::string_view text) {
    int n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace _detail

using _detail::state;

// ---------------------------------------------------------------------------------------------
// Initialisation, modes and routing

void initialize() {
    std::call_once(state().initialized, [] {
        configure_streams();
        _enable_windows_vt();
        state().compact = _detail::_compact_from_env();
        set_json(false);
    });
}

void configure_streams() {
    // POSIX streams carry the bytes we write, and we always write UTF-8, so the glyphs of
    // detail::GLYPH_PROBE always reach the terminal as they are. The Windows console is told to
    // read UTF-8 when its code page cannot carry them.
#ifdef _WIN32
    if (GetConsoleOutputCP() != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
#endif
}

void _enable_windows_vt() {
#ifdef _WIN32
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
        DWORD mode = 0;
        if (GetConsoleMode(h, &mode) == 0) continue;
        SetConsoleMode(h, mode | 0x0004);
    }
#endif
}

term::Console* console() { return state().console.get(); }
term::Console* err_console() { return state().err_console.get(); }

term::ColorDepth color_depth() { return state().console->color_depth(); }

void set_compact(bool enabled) { state().compact = enabled; }
bool is_compact() { return state().compact; }

void set_json(bool enabled) {
    auto& s = state();
    {
        std::lock_guard lock(s.data_mu);
        s.json = enabled;
        s.data_stream = enabled ? term::standard_output().pin() : nullptr;
    }
    s.console->set_target(enabled ? term::Target::standard_error : term::Target::standard_output);
}

bool is_json() { return state().json; }

term::Sink& _human() { return is_json() ? term::standard_error() : term::standard_output(); }

term::Sink& _data_out() {
    auto& s = state();
    std::lock_guard lock(s.data_mu);
    if (s.data_stream && !s.data_stream->closed()) return *s.data_stream;
    return term::standard_output();
}

void _emit(std::string_view markup, bool err) {
    if (is_json()) err = true;
    (err ? state().err_console : state().console)->print(markup);
}

void emit(std::string_view markup, bool err) { _emit(markup, err); }

void bell() {
    term::Sink& err = term::standard_error();
    if (err.is_terminal()) term::write_raw(err, "\a");
}

void write_text(std::string_view text, bool err) {
    if (is_json()) err = true;
    term::write_above(err ? term::standard_error() : term::standard_output(), text);
}

std::string _markup_escape(std::string_view text) { return term::escape(text); }

// ---------------------------------------------------------------------------------------------
// Outside text

namespace {

// Whether every byte of `text` is printable ASCII, a tab or a line feed: text shown as it stands.
// Eight bytes at a time, since a log block of many lines passes here whole.
bool _harmless(std::string_view text) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t LOW7 = ONES * 0x7F;
    constexpr std::uint64_t HIGH = ONES * 0x80;
    // The high bit of each byte of `v` that is zero (exact, byte by byte: no carry crosses).
    const auto zero = [](std::uint64_t v) { return ~(((v & LOW7) + LOW7) | v) & HIGH; };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, text.data() + i, 8);
        const std::uint64_t low = v & LOW7;
        const std::uint64_t control = ~(low + ONES * 0x60) & HIGH;  // below 0x20 (or 0x80-0x9F)
        const std::uint64_t del = (low + ONES) & HIGH;              // 0x7F (or 0xFF)
        const std::uint64_t allowed = zero(v ^ (ONES * '\t')) | zero(v ^ (ONES * '\n'));
        if (((v & HIGH) | del | (control & ~allowed)) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string clean_text(std::string_view text) {
    if (_harmless(text)) return std::string(text);
    const std::u32string cps = base::decode_utf8(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == '\t' || cp == '\n') {
            out += static_cast<char>(cp);
        } else if (cp == '\r') {
            // A line end written as CR LF, or a CR that ends the text, is only a line end.
            if (i + 1 == cps.size() || cps[i + 1] == '\n') continue;
            out += "^M";
        } else if (cp < 0x20) {
            out += '^';
            out += static_cast<char>(cp + 0x40);
        } else if (cp == 0x7F) {
            out += "^?";
        } else if (cp >= 0x80 && cp < 0xA0) {
            out += base::encode_utf8(base::REPLACEMENT_CHARACTER);
        } else {
            out += base::encode_utf8(cp);
        }
    }
    return out;
}

std::string safe_text(std::string_view text) { return literal(clean_text(text)); }

// ---------------------------------------------------------------------------------------------
// Styles and message lines

std::string_view palette(std::string_view role) {
    for (const auto& [name, definition] : PALETTE) {
        if (name == role) return definition;
    }
    return PALETTE.back().second;
}

std::string style(std::string_view role, std::string_view text) {
    const std::string_view definition = palette(role);
    if (definition.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2 * definition.size() + 5);
    out += '[';
    out += definition;
    out += ']';
    out += text;
    out += "[/";
    out += definition;
    out += ']';
    return out;
}

std::string _literal(std::string_view text) { return _markup_escape(text); }
std::string literal(std::string_view text) { return _literal(text); }

namespace {

std::string _data_text(std::string_view msg) { return _literal(clean_text(msg)); }

// One message line, broken at blanks to the console's width so that the terminal never breaks it
// inside a word; the continuation lines start under the message's first word (after the glyph,
// or after the line's own leading blanks). A word wider than the console keeps a line of its own.
void _emit_message(std::string_view markup, bool err, int glyph_columns) {
    if (is_json()) err = true;
    term::Console* c = err ? state().err_console.get() : state().console.get();
    const int width = c->width();
    const std::vector<term::Line> lines = term::markup_lines(markup);
    if (std::all_of(lines.begin(), lines.end(),
                    [&](const term::Line& l) { return term::width_of(l) <= width; })) {
        c->print(markup);
        return;
    }
    std::vector<term::Line> out;
    for (const term::Line& line : lines) {
        if (term::width_of(line) <= width) {
            out.push_back(line);
            continue;
        }
        std::size_t indent = static_cast<std::size_t>(glyph_columns);
        while (indent < line.size() && line[indent].text == " ") ++indent;
        if (static_cast<int>(indent) * 2 > width) indent = 0;
        const term::Line head(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(indent));
        const term::Line body(line.begin() + static_cast<std::ptrdiff_t>(indent), line.end());
        bool first = true;
        for (term::Line& piece : term::wrap_words(body, width - static_cast<int>(indent))) {
            term::Line l = first ? head : term::Line(indent, term::Cell{" ", term::Style{}, 1});
            term::append(l, piece);
            out.push_back(std::move(l));
            first = false;
        }
    }
    c->print_lines(out);
}

void _glyph_line(std::string_view role, std::string_view glyph, std::string_view msg) {
    std::string line = style(role, glyph);
    line += "  ";
    line += _data_text(msg);
    _emit_message(line, false, term::text_width(glyph));
}

}  // namespace

void ok(std::string_view msg) { _glyph_line("success", "\u2713", msg); }
void warn(std::string_view msg) { _glyph_line("warning", "\u26a0", msg); }
void info(std::string_view msg) { _glyph_line("info", "\u2139", msg); }

void error(std::string_view msg) {
    std::string line = style("failure", "\u2717");
    line += "  ";
    line += style("failure", _data_text(msg));
    _emit_message(line, true, 1);
}

void note(std::string_view msg) { _emit_message(style("muted", _data_text(msg)), true, 0); }
void dim(std::string_view msg) { _emit_message(style("muted", _data_text(msg)), false, 0); }

void header(std::string_view msg) {
    if (is_compact()) {
        _emit(style("heading", _data_text(msg)));
        return;
    }
    std::string title = "[bold]";
    title += _data_text(msg);
    title += "[/bold]";
    state().console->rule(title);
}

}  // namespace ostrel::ui
