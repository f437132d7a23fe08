/*
 * Keeps a block of rows on the terminal up to date, either inline at the cursor or over the full
 * screen, and builds a spinner list on top of it. A render callback supplies the lines; the region
 * remembers the rows it drew last and produces only the control text that turns those into the new
 * ones. Its state is guarded by the console's mutex, and an optional thread refreshes it at a
 * steady rate. The progress list keeps its tasks under a mutex of its own, so they can change
 * while the thread draws.
 */
#include "term/live.hpp"

#include <cmath>

#include "base/clock.hpp"
#include "fmt/format.h"

namespace term {

double monotonic_seconds() { return base::Clock::now(); }

namespace {
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view ALT_SCREEN_ON = "\x1b[?1049h";
constexpr std::string_view ALT_SCREEN_OFF = "\x1b[?1049l";
constexpr std::string_view SYNC_BEGIN = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";

// Moves the cursor `rows` up (negative: down), keeping its column.
std::string _move(int rows) {
    if (rows > 0) return fmt::format("\x1b[{}A", rows);
    if (rows < 0) return fmt::format("\x1b[{}B", -rows);
    // No sequence at all for 0, because terminals take a count of 0 as 1 and would move.
    return {};
}
}  // namespace

LiveRegion::LiveRegion(Console& console, RenderFn render, Options options)
    : console_(console), render_(std::move(render)), options_(options) {}

LiveRegion::~LiveRegion() { stop(); }

std::string LiveRegion::leader() const {
    return options_.full_screen ? std::string(ALT_SCREEN_ON) + std::string(HIDE_CURSOR)
                                : std::string(HIDE_CURSOR);
}

// Undoes `leader` in reverse order: the cursor comes back before the alternate screen is left.
std::string LiveRegion::trailer() const {
    return options_.full_screen ? std::string(SHOW_CURSOR) + std::string(ALT_SCREEN_OFF)
                                : std::string(SHOW_CURSOR);
}

void LiveRegion::start() {
    std::lock_guard lock(console_.mutex());
    // Without a terminal the region stays inactive, which turns refresh, suspend, resume and stop
    // into no-ops.
    if (active_ || !console_.is_terminal()) return;
    active_ = true;
    suspended_ = false;
    rows_.clear();
    // The first frame is drawn at once; the thread redraws from the next tick on.
    push_surface(*this, console_.sink(), leader());
    if (options_.own_thread) {
        stop_.clear();
        thread_ = base::spawn_named(std::string(options_.thread_name), [this] { run(); });
    }
}

void LiveRegion::stop() {
    if (!active_) return;
    stop_.set();
    thread_.join();  // without the terminal lock: the thread's last refresh may be waiting for it
    std::lock_guard lock(console_.mutex());
    // Checked again because another caller may have finished stopping while this one waited for
    // the lock.
    if (!active_) return;
    // A suspended region has already been popped. The flag is true only for an inline region that
    // is not transient.
    if (!suspended_) pop_surface(*this, !options_.transient && !options_.full_screen, trailer());
    rows_.clear();
    suspended_ = false;
    active_ = false;
}

void LiveRegion::refresh() {
    std::lock_guard lock(console_.mutex());
    if (!active_ || suspended_) return;
    refresh_surface(*this);
}

// The thread keeps ticking while suspended; its refreshes return early until `resume` clears the
// flag.
void LiveRegion::suspend() {
    std::lock_guard lock(console_.mutex());
    if (!active_ || suspended_) return;
    pop_surface(*this, false, trailer());
    suspended_ = true;
}

void LiveRegion::resume() {
    std::lock_guard lock(console_.mutex());
    if (!active_ || !suspended_) return;
    suspended_ = false;
    // The old rows no longer describe the screen, so the region starts again as if nothing had
    // been drawn.
    rows_.clear();
    push_surface(*this, console_.sink(), leader());
}

bool LiveRegion::suspended() const {
    std::lock_guard lock(console_.mutex());
    return suspended_;
}

// Inline, this is the row count of the last frame drawn, and 0 before the first or after an erase.
int LiveRegion::height() const {
    std::lock_guard lock(console_.mutex());
    if (options_.full_screen) return console_.height();
    return static_cast<int>(rows_.size());
}

void LiveRegion::run() {
    // A rate of 4 gives 0.25 s between refreshes; a rate of 0 or less falls back to 10 per second.
    const double period =
        1.0 / (options_.refresh_per_second > 0 ? options_.refresh_per_second : 10.0);
    while (!stop_.wait(period)) refresh();
}

std::vector<std::string> LiveRegion::render_rows(int& width, int& height) {
    width = console_.width();
    height = console_.height();
    const ColorDepth depth = console_.color_depth();
    std::vector<Line> lines = render_ ? render_(width, height) : std::vector<Line>{};
    std::vector<std::string> rows;
    if (options_.full_screen) {
        // Full-screen frames have exactly one entry per screen row. Surplus lines are dropped, and
        // rows without a line stay empty, so drawing them clears what was there.
        rows.resize(static_cast<std::size_t>(height > 0 ? height : 0));
        for (std::size_t r = 0; r < rows.size() && r < lines.size(); ++r) {
            rows[r] = to_text(truncate(lines[r], width, false), depth, true);
        }
        return rows;
    }
    // Inline lines stay one column short of the edge so the terminal never wraps them.
    const int keep = width > 1 ? width - 1 : 1;
    for (const Line& l : lines) rows.push_back(to_text(truncate(l, keep), depth, true));
    return rows;
}

// Draws every row: the whole screen, or the inline rows from the start of the current one (the
// cursor left at the end of the last).
std::string LiveRegion::draw_rows(std::vector<std::string> rows, int width, int height) {
    std::string s;
    if (options_.full_screen) {
        s += SYNC_BEGIN;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Terminal rows count from 1, so index 0 is addressed as row 1.
            s += fmt::format("\x1b[{};1H", r + 1);
            s += rows[r];
            // Clears what a longer earlier row left to the right.
            s += "\x1b[K";
        }
        s += SYNC_END;
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Breaks go between rows, not after the last, so the cursor stays on the last row.
            // `erase` and `update` count from there.
            if (i > 0) s += '\n';
            s += rows[i];
        }
    }
    rows_ = std::move(rows);
    drawn_width_ = width;
    drawn_height_ = height;
    return s;
}

std::string LiveRegion::erase() {
    if (options_.full_screen) {
        rows_.clear();  // whatever was written over it, the next frame repaints every row
        return {};
    }
    if (rows_.empty()) return {};
    // Clears upwards from the last row. For three rows that is clear, up, clear, up, clear, which
    // leaves the cursor at the start of the first, where `draw_rows` begins.
    std::string s = "\r\x1b[2K";
    for (std::size_t i = 1; i < rows_.size(); ++i) s += "\x1b[1A\x1b[2K";
    rows_.clear();
    return s;
}

// Draws everything without comparing, unlike `update`, which depends on the last frame still being
// on the screen.
std::string LiveRegion::redraw() {
    int width = 0, height = 0;
    std::vector<std::string> rows = render_rows(width, height);
    return draw_rows(std::move(rows), width, height);
}

std::string LiveRegion::update() {
    int width = 0, height = 0;
    std::vector<std::string> rows = render_rows(width, height);
    if (options_.full_screen) {
        // After a size change the old rows cannot be compared. An equal height also guarantees
        // that `rows_` has as many entries as `rows`, which the loop below relies on.
        if (rows_.empty() || width != drawn_width_ || height != drawn_height_) {
            return draw_rows(std::move(rows), width, height);
        }
        std::string changed;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r] == rows_[r]) continue;
            changed += fmt::format("\x1b[{};1H", r + 1);
            changed += rows[r];
            changed += "\x1b[K";
        }
        rows_ = std::move(rows);
        // An unchanged frame writes nothing, not even the synchronisation marks.
        if (changed.empty()) return {};
        return std::string(SYNC_BEGIN) + changed + std::string(SYNC_END);
    }
    if (rows.size() != rows_.size() || rows_.empty()) {
        // Must run before `draw_rows`, which replaces the row count that `erase` needs.
        std::string s = erase();
        return s + draw_rows(std::move(rows), width, height);
    }
    // The cursor is on the last row; each changed row is rewritten where it stands.
    const int last = static_cast<int>(rows.size()) - 1;
    // `at` follows the cursor's row. With four rows of which 0 and 2 changed, the moves are 3 up,
    // 2 down and finally 1 down, back to the last row.
    int at = last;
    std::string s;
    for (int i = 0; i <= last; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (rows[k] == rows_[k]) continue;
        s += _move(at - i);
        s += "\r";
        // Each row is preceded by "\r" because vertical moves keep the column.
        s += rows[k];
        s += "\x1b[K";
        at = i;
    }
    s += _move(at - last);
    rows_ = std::move(rows);
    drawn_width_ = width;
    return s;
}

Progress::Progress(Console& console, std::string_view thread_name, double refresh_per_second)
    : origin_(base::Clock::now()),
      live_(
          console, [this](int, int) { return lines(base::Clock::now()); },
          LiveRegion::Options{.refresh_per_second = refresh_per_second,
                              .transient = true,
                              .full_screen = false,
                              .thread_name = thread_name}) {}

// Stops the drawing before any member is destroyed, since the callback reads the tasks through
// `this`.
Progress::~Progress() { live_.stop(); }

// The returned id is the task's index; tasks are only ever appended here, so it stays valid. The
// text shows up with the next frame.
int Progress::add_task(std::string description_markup) {
    std::lock_guard lock(mu_);
    tasks_.push_back({std::move(description_markup), base::Clock::now()});
    return static_cast<int>(tasks_.size()) - 1;
}

// An id that was never handed out is ignored.
void Progress::update(int task, std::string description_markup) {
    std::lock_guard lock(mu_);
    if (task >= 0 && static_cast<std::size_t>(task) < tasks_.size()) {
        tasks_[static_cast<std::size_t>(task)].description = std::move(description_markup);
    }
}

void Progress::start() { live_.start(); }
void Progress::stop() { live_.stop(); }

const std::vector<std::string>& Progress::spinner_frames() {
    static const std::vector<std::string> frames = {"\u280b", "\u2819", "\u2839", "\u2838",
                                                    "\u283c", "\u2834", "\u2826", "\u2827",
                                                    "\u2807", "\u280f"};
    return frames;
}

std::string Progress::format_elapsed(double seconds) {
    // Time is cut down to whole seconds, and negative time counts as 0: 3725.9 gives "1:02:05".
    long total = seconds > 0 ? static_cast<long>(std::floor(seconds)) : 0;
    return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

std::vector<Line> Progress::lines(double now) const {
    // Styles are looked up once, at the first call; a name that does not parse gives the plain
    // style.
    static const Style spinner_style = parse_style("progress.spinner").value_or(Style{});
    static const Style description_style = parse_style("progress.description").value_or(Style{});
    static const Style elapsed_style = parse_style("progress.elapsed").value_or(Style{});
    const auto& frames = spinner_frames();
    const double since = now - origin_;
    // The frame follows the clock, not the number of redraws, so the refresh rate does not change
    // the spinner's speed. After 1 s, 1 / 0.08 is cut to 12, and 12 % 10 picks frame 2 for all
    // tasks alike.
    const std::size_t frame =
        static_cast<std::size_t>(since > 0 ? since / 0.08 : 0) % frames.size();
    std::lock_guard lock(mu_);
    std::vector<Line> out;
    for (const Task& t : tasks_) {
        Line l = cells(frames[frame], spinner_style);
        l.push_back(Cell{" ", Style{}, 1});
        append(l, markup_cells(t.description, description_style));
        l.push_back(Cell{" ", Style{}, 1});
        append(l, cells(format_elapsed(now - t.started), elapsed_style));
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace term
