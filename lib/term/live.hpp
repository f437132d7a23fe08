#pragma once
// Live displays: content redrawn in place on its own thread until stopped.
//
// LiveRegion draws a few lines below the console's ordinary output (the transient progress
// display) or takes the whole screen (the dashboard). It only draws on a terminal; on anything
// else it stays silent, so piped output carries no animation. Stopping erases a transient region
// and leaves the screen as it was before a full-screen one.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "term/cells.hpp"
#include "term/console.hpp"

namespace term {

class LiveRegion {
public:
    // `render` gives the lines to show for a width and height (full screen: the terminal's height;
    // otherwise a height hint the lines may stay under).
    using RenderFn = std::function<std::vector<Line>(int width, int height)>;

    struct Options {
        double refresh_per_second = 10.0;
        bool transient = true;     // erase the region when stopped
        bool full_screen = false;  // alternate screen, cursor hidden, whole screen redrawn
    };

    LiveRegion(Console& console, RenderFn render, Options options);
    LiveRegion(const LiveRegion&) = delete;
    LiveRegion& operator=(const LiveRegion&) = delete;
    ~LiveRegion();

    // Starts drawing (no effect off a terminal or when already started).
    void start();
    // Stops the thread and erases (transient) or leaves (full screen) the region. Idempotent.
    void stop();
    // Draws now, without waiting for the next tick.
    void refresh();
    bool active() const { return active_; }

    // Used by Console while it holds its lock: erase the drawn lines / draw them again.
    std::string erase_sequence() const;
    std::string draw_sequence();

private:
    void run();

    Console& console_;
    RenderFn render_;
    Options options_;
    std::atomic<bool> active_{false};
    bool stop_requested_ = false;
    std::mutex wait_mu_;
    std::condition_variable wake_;
    std::thread thread_;
    int drawn_lines_ = 0;  // lines of the region on the screen now (inline mode)
};

// The transient progress display: per task a spinner, the description (markup, in the
// "progress.description" style) and the elapsed time, animated until stopped.
class Progress {
public:
    explicit Progress(Console& console, double refresh_per_second = 12.5);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Adds a task; its elapsed time counts from now. Returns its identifier.
    int add_task(std::string description_markup);
    void update(int task, std::string description_markup);

    void start();
    void stop();

    // The display's lines at a moment `now` (seconds on the steady clock), for tests.
    std::vector<Line> lines(double now) const;

    // The animation frames of the spinner column, one per 80 ms.
    static const std::vector<std::string>& spinner_frames();
    // Elapsed time as "H:MM:SS".
    static std::string format_elapsed(double seconds);

private:
    struct Task {
        std::string description;
        double started;
    };
    mutable std::mutex mu_;
    std::vector<Task> tasks_;
    double origin_;
    LiveRegion live_;
};

// Seconds on the steady clock.
double monotonic_seconds();

}  // namespace term
