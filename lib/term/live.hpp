#pragma once
// Live displays: content redrawn in place until stopped.
//
// LiveRegion draws a few lines below the console's ordinary output (the transient progress
// display) or takes the whole screen (the dashboard). It is a live surface of the terminal's owner
// (term/surface.hpp), so whatever any thread prints on the same terminal goes above it. It only
// draws on a terminal; on anything else it stays silent, so piped output carries no animation.
// Each refresh rewrites only the rows that changed. Stopping erases a transient region and leaves
// the screen as it was before a full-screen one.
//
// It redraws on a thread of its own, named by the caller (`thread_name`, so the program's thread
// table says whose display it is), or, with `own_thread` off, only when its caller says so (a
// paint loop that calls refresh() every tick):
//
//   term::LiveRegion live(console, render, {.refresh_per_second = 4, .transient = false,
//                                           .full_screen = true, .own_thread = false});
//   live.start();
//   while (...) { live.refresh(); ... }   // rows that changed since the last frame
//   live.suspend();                        // normal screen back: another command may run
//   live.resume();                         // the whole frame drawn again
//   live.stop();                           // also by the destructor, on every way out

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/event.hpp"
#include "base/threads.hpp"
#include "term/cells.hpp"
#include "term/console.hpp"
#include "term/surface.hpp"

namespace term {

class LiveRegion : public LiveSurface {
  public:
    // `render` gives the lines to show for a width and height (full screen: the terminal's height,
    // read at every frame; otherwise a height hint the lines may stay under).
    using RenderFn = std::function<std::vector<Line>(int width, int height)>;

    struct Options {
        double refresh_per_second = 10.0;
        bool transient = true;     // erase the region when stopped
        bool full_screen = false;  // alternate screen, cursor hidden, the whole screen drawn
        bool own_thread = true;    // redraw on a thread of its own; off: only at refresh()
        // The redraw thread's name (base/threads.hpp), given by the caller, with own_thread on.
        std::string_view thread_name = {};
    };

    LiveRegion(Console& console, RenderFn render, Options options);
    LiveRegion(const LiveRegion&) = delete;
    LiveRegion& operator=(const LiveRegion&) = delete;
    ~LiveRegion() override;

    // Starts drawing (no effect off a terminal or when already started).
    void start();
    // Stops the thread and erases (transient) or leaves (full screen) the region; the cursor is
    // shown again. Idempotent.
    void stop();
    // Draws now: the rows that changed since the last frame.
    void refresh();
    // Gives the terminal back for a while (the region erased, the normal screen and the cursor
    // back); nothing is drawn until resume(), which draws the whole frame again.
    void suspend();
    void resume();
    bool active() const { return active_; }
    bool suspended() const;
    // Rows the region takes now: the terminal's height in full-screen mode, else the rows drawn.
    int height() const;

    // The live surface, called by the terminal's owner with its lock held.
    std::string erase() override;
    std::string redraw() override;
    std::string update() override;

  private:
    std::vector<std::string> render_rows(int& width, int& height);
    std::string draw_rows(std::vector<std::string> rows, int width, int height);
    std::string leader() const;
    std::string trailer() const;
    void run();

    Console& console_;
    RenderFn render_;
    Options options_;
    std::atomic<bool> active_{false};
    bool suspended_ = false;
    base::Event stop_;
    base::NamedThread thread_;
    // As last drawn (guarded by the terminal lock): the rows' text, and for the full screen the
    // size they were drawn at.
    std::vector<std::string> rows_;
    int drawn_width_ = 0;
    int drawn_height_ = 0;
};

// The transient progress display: per task a spinner, the description (markup, in the
// "progress.description" style) and the elapsed time, animated until stopped.
class Progress {
  public:
    // `thread_name` names the redraw thread (LiveRegion::Options::thread_name).
    explicit Progress(Console& console, std::string_view thread_name = {},
                      double refresh_per_second = 12.5);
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

// Seconds on base::Clock (the program's one steady clock, fake in tests).
double monotonic_seconds();

}  // namespace term
