/*
 * Lays content out, joins it into one string of bytes and passes that to the terminal's owner.
 * Stream, width and colour depth are worked out afresh when needed, and a width or depth set on
 * the console takes precedence over detection. Methods often hold the terminal lock while calling
 * others that take it again, which works because the mutex is recursive.
 */
#include "term/console.hpp"

#include "term/env.hpp"
#include "term/surface.hpp"

namespace term {

Console::Console(Target target) : target_(target) {}

std::recursive_mutex& Console::mutex() const { return terminal_lock(); }

void Console::set_target(Target target) {
    std::lock_guard lock(mutex());
    target_ = target;
}

Target Console::target() const {
    std::lock_guard lock(mutex());
    return target_;
}

void Console::set_width(std::optional<int> width) {
    std::lock_guard lock(mutex());
    width_ = width;
}

void Console::set_color_depth(std::optional<ColorDepth> depth) {
    std::lock_guard lock(mutex());
    depth_ = depth;
}

Sink& Console::sink() const {
    std::lock_guard lock(mutex());
    return target_ == Target::standard_output ? standard_output() : standard_error();
}

int Console::width() const {
    std::lock_guard lock(mutex());
    // A fixed width below 1 counts as 1, so a layout has at least one column.
    if (width_) return *width_ > 0 ? *width_ : 1;
    const Sink& s = sink();
    return detect_width(s.is_terminal() ? s.terminal_width() : 0);
}

int Console::height() const {
    std::lock_guard lock(mutex());
    const Sink& s = sink();
    return detect_height(s.is_terminal() ? s.terminal_height() : 0);
}

ColorDepth Console::color_depth() const {
    std::lock_guard lock(mutex());
    // A fixed depth wins over the environment, NO_COLOR included.
    if (depth_) return *depth_;
    return detect_color_depth(sink().is_terminal());
}

bool Console::is_terminal() const { return sink().is_terminal(); }

void Console::write_lines(const std::vector<Line>& lines, bool trim) {
    std::lock_guard lock(mutex());
    // Read once, so the whole batch is written in one depth.
    const ColorDepth depth = color_depth();
    std::string bytes;
    for (const Line& l : lines) {
        bytes += to_text(l, depth, trim);
        bytes += '\n';
    }
    term::write_above(sink(), bytes);
}

void Console::print(std::string_view markup) { write_lines(markup_lines(markup), false); }

void Console::print(const Renderable& renderable) {
    // Held from measuring to writing, so no other thread can re-point the console between the
    // layout and its output.
    std::lock_guard lock(mutex());
    write_lines(renderable.render(width()), true);
}

void Console::rule(std::string_view title_markup) {
    std::lock_guard lock(mutex());
    write_lines(
        Rule(std::string(title_markup), "\u2500", parse_style("rule.line").value_or(Style{}))
            .render(width()),
        true);
}

void Console::print_lines(const std::vector<Line>& lines) { write_lines(lines, true); }

void Console::write_raw(std::string_view bytes) {
    std::lock_guard lock(mutex());
    term::write_raw(sink(), bytes);
}

void Console::write_above(std::string_view bytes, bool flush) {
    std::lock_guard lock(mutex());
    term::write_above(sink(), bytes, flush);
}

}  // namespace term
