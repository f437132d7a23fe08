#include "term/live.hpp"

#include <chrono>
#include <cmath>

#include "fmt/format.h"

namespace term {

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
}  // namespace

LiveRegion::LiveRegion(Console& console, RenderFn render, Options options)
    : console_(console), render_(std::move(render)), options_(options) {}

LiveRegion::~LiveRegion() { stop(); }

void LiveRegion::start() {
    std::lock_guard lock(console_.mutex());
    if (active_ || !console_.is_terminal()) return;
    active_ = true;
    stop_requested_ = false;
    drawn_lines_ = 0;
    std::string bytes(kHideCursor);
    if (options_.full_screen) bytes = std::string(kAltScreenOn) + bytes;
    console_.attach_live(this);
    // The first frame is drawn at once; the thread redraws from the next tick on.
    bytes += draw_sequence();
    console_.write_raw(bytes);
    thread_ = std::thread([this] { run(); });
}

void LiveRegion::stop() {
    if (!active_) return;
    {
        std::lock_guard lock(wait_mu_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(console_.mutex());
    console_.detach_live(this);
    std::string bytes;
    if (options_.full_screen) {
        bytes = std::string(kShowCursor) + std::string(kAltScreenOff);
    } else if (options_.transient) {
        bytes = erase_sequence() + std::string(kShowCursor);
    } else {
        bytes = erase_sequence() + draw_sequence() + "\n" + std::string(kShowCursor);
    }
    drawn_lines_ = 0;
    active_ = false;
    console_.write_raw(bytes);
}

void LiveRegion::refresh() {
    std::lock_guard lock(console_.mutex());
    if (!active_) return;
    console_.write_raw(erase_sequence() + draw_sequence());
}

void LiveRegion::run() {
    const auto period = std::chrono::duration<double>(
        1.0 / (options_.refresh_per_second > 0 ? options_.refresh_per_second : 10.0));
    while (true) {
        {
            std::unique_lock lock(wait_mu_);
            if (wake_.wait_for(lock, period, [this] { return stop_requested_; })) return;
        }
        refresh();
    }
}

std::string LiveRegion::erase_sequence() const {
    if (options_.full_screen || drawn_lines_ == 0) return {};
    std::string s = "\r\x1b[2K";
    for (int i = 1; i < drawn_lines_; ++i) s += "\x1b[1A\x1b[2K";
    return s;
}

std::string LiveRegion::draw_sequence() {
    const int width = console_.width();
    const int height = console_.height();
    const bool colored = console_.color();
    std::vector<Line> lines = render_ ? render_(width, height) : std::vector<Line>{};
    std::string s;
    if (options_.full_screen) {
        s += kSyncBegin;
        for (int r = 0; r < height; ++r) {
            s += fmt::format("\x1b[{};1H", r + 1);
            if (static_cast<std::size_t>(r) < lines.size()) {
                s += to_text(truncate(lines[static_cast<std::size_t>(r)], width, false), colored,
                             true);
            }
            s += "\x1b[K";
        }
        s += kSyncEnd;
        return s;
    }
    // Inline: the region's lines, the cursor left at the end of the last one. Lines stay one column
    // short of the edge so the terminal never wraps them.
    const int keep = width > 1 ? width - 1 : 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) s += '\n';
        s += to_text(truncate(lines[i], keep), colored, true);
    }
    drawn_lines_ = static_cast<int>(lines.size());
    return s;
}

Progress::Progress(Console& console, double refresh_per_second)
    : origin_(monotonic_seconds()),
      live_(console, [this](int, int) { return lines(monotonic_seconds()); },
            LiveRegion::Options{refresh_per_second, true, false}) {}

Progress::~Progress() { live_.stop(); }

int Progress::add_task(std::string description_markup) {
    std::lock_guard lock(mu_);
    tasks_.push_back({std::move(description_markup), monotonic_seconds()});
    return static_cast<int>(tasks_.size()) - 1;
}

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
    long total = seconds > 0 ? static_cast<long>(std::floor(seconds)) : 0;
    return fmt::format("{}:{:02}:{:02}", total / 3600, (total / 60) % 60, total % 60);
}

std::vector<Line> Progress::lines(double now) const {
    static const Style spinner_style = parse_style("progress.spinner").value_or(Style{});
    static const Style description_style = parse_style("progress.description").value_or(Style{});
    static const Style elapsed_style = parse_style("progress.elapsed").value_or(Style{});
    const auto& frames = spinner_frames();
    const double since = now - origin_;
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
