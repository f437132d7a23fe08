#include "term/console.hpp"

#include "term/env.hpp"
#include "term/live.hpp"

namespace term {

Console::Console(Target target) : target_(target) {}

void Console::set_target(Target target) {
    std::lock_guard lock(mu_);
    target_ = target;
}

Target Console::target() const {
    std::lock_guard lock(mu_);
    return target_;
}

void Console::set_width(std::optional<int> width) {
    std::lock_guard lock(mu_);
    width_ = width;
}

void Console::set_color(std::optional<bool> color) {
    std::lock_guard lock(mu_);
    color_ = color;
}

Sink& Console::sink() const {
    std::lock_guard lock(mu_);
    return target_ == Target::standard_output ? standard_output() : standard_error();
}

int Console::width() const {
    std::lock_guard lock(mu_);
    if (width_) return *width_ > 0 ? *width_ : 1;
    const Sink& s = sink();
    return detect_width(s.is_terminal() ? s.terminal_width() : 0);
}

int Console::height() const {
    std::lock_guard lock(mu_);
    const Sink& s = sink();
    return detect_height(s.is_terminal() ? s.terminal_height() : 0);
}

bool Console::color() const {
    std::lock_guard lock(mu_);
    if (color_) return *color_;
    return detect_color(sink().is_terminal());
}

bool Console::is_terminal() const { return sink().is_terminal(); }

void Console::write_lines_locked(const std::vector<Line>& lines, bool trim) {
    const bool colored = color();
    std::string bytes;
    if (live_ != nullptr) bytes += live_->erase_sequence();
    for (const Line& l : lines) {
        bytes += to_text(l, colored, trim);
        bytes += '\n';
    }
    if (live_ != nullptr) bytes += live_->draw_sequence();
    Sink& s = sink();
    s.write(bytes);
    s.flush();
}

void Console::print(std::string_view markup) {
    std::lock_guard lock(mu_);
    write_lines_locked(markup_lines(markup), false);
}

void Console::print(const Renderable& renderable) {
    std::lock_guard lock(mu_);
    write_lines_locked(renderable.render(width()), true);
}

void Console::rule(std::string_view title_markup) {
    std::lock_guard lock(mu_);
    write_lines_locked(Rule(std::string(title_markup), "\u2500",
                            parse_style("rule.line").value_or(Style{}))
                           .render(width()),
                       true);
}

void Console::print_lines(const std::vector<Line>& lines) {
    std::lock_guard lock(mu_);
    write_lines_locked(lines, true);
}

void Console::write_raw(std::string_view bytes) {
    std::lock_guard lock(mu_);
    Sink& s = sink();
    s.write(bytes);
    s.flush();
}

void Console::write_above(std::string_view bytes) {
    std::lock_guard lock(mu_);
    std::string all;
    if (live_ != nullptr) all += live_->erase_sequence();
    all += bytes;
    if (live_ != nullptr) all += live_->draw_sequence();
    Sink& s = sink();
    s.write(all);
    s.flush();
}

void Console::attach_live(LiveRegion* live) {
    std::lock_guard lock(mu_);
    live_ = live;
}

void Console::detach_live(LiveRegion* live) {
    std::lock_guard lock(mu_);
    if (live_ == live) live_ = nullptr;
}

}  // namespace term
