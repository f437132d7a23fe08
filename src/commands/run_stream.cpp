#include "commands/run_stream.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/event.hpp"
#include "base/exit.hpp"
#include "base/guarded.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "commands/run_outcome.hpp"
#include "identity/identity.hpp"
#include "kaggle/errors.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

std::mutex& _hook_lock() {
    static std::mutex lock;
    return lock;
}

std::function<void(double)>& _pause_hook() {
    static std::function<void(double)> hook;
    return hook;
}

// What the two threads of one watch share. Held by a shared_ptr: the streamer may outlive the
// call that made it.
struct Watch {
    std::string kernel_ref;
    double deadline = 0;
    RunService service;                 // the calls in force when the watch began
    std::function<void(double)> pause;  // the test hook, or empty

    // Set once by the main thread, never cleared: the watch is over.
    base::Event done;

    // What the output lock guards: the mute (once muted, nothing more is printed), and whether a
    // human line went out since the watch began (the first transition line needs no empty line of
    // its own before it then: the pipeline's empty line already stands there).
    struct Output {
        bool muted = false;
        bool human_lines = false;
    };
    base::Guarded<Output> output;

    // Events consumed so far: written by the streamer while it lives, by the drain only after it
    // has ended.
    std::atomic<long long> seen_box{0};

    // Waits `seconds` or until the watch is done. Under a fake clock the main thread moves time;
    // the streamer follows it instead of moving it too.
    void wait_done(double seconds) {
        if (pause) {
            pause(seconds);
            return;
        }
        done.wait(std::max(0.0, seconds));
    }

    // Prints through `print` under the output lock, unless the watch is muted.
    template <class F>
    void unless_muted(F&& print) {
        output.with([&](Output& out) {
            if (!out.muted) print(out);
        });
    }

    // One log line: its trailing line feeds dropped, nothing for an empty line, nothing once
    // muted; the tracker's ready line as a muted human line, every other as the kernel's output.
    void on_line(const std::string& raw) {
        std::string_view line(raw);
        while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (line.empty()) return;
        unless_muted([&](Output& out) {
            if (line.substr(0, identity::TRACKER_READY_PREFIX.size()) ==
                identity::TRACKER_READY_PREFIX) {
                ui::tracker_line(line);
                out.human_lines = true;
            } else {
                ui::log_line(line);
                out.human_lines = out.human_lines || !ui::is_json();
            }
        });
    }

    // A notice of the streamer, unless the watch is muted.
    void say(void (*message)(std::string_view), std::string_view text) {
        unless_muted([&](Output& out) {
            message(text);
            out.human_lines = true;
        });
    }

    api::LineCallback line_callback() {
        return [this](const std::string& line) { on_line(line); };
    }
};

// The streamer's body: attach, print, re-attach, until the watch ends or the stream is given up.
void _stream(const std::shared_ptr<Watch>& w) {
    int failures = 0;
    std::size_t idle = 0;
    const api::StopTest stop = [w] { return w->done.is_set(); };
    while (!w->done.is_set() && base::Clock::now() < w->deadline) {
        long long progress = 0;
        try {
            const long long got =
                w->service.stream_logs(w->kernel_ref, w->line_callback(), w->seen_box.load(), stop);
            // An attachment that ended before the count already seen (a stop, a short stream)
            // must not move the resume point back, or the next one would print lines again.
            w->seen_box = std::max(w->seen_box.load(), got);
            failures = 0;
            if (w->done.is_set() || base::Clock::now() >= w->deadline) return;
            const double pause = detail::STREAM_REATTACH_BACKOFF[std::min(
                idle, detail::STREAM_REATTACH_BACKOFF.size() - 1)];
            ++idle;
            w->wait_done(pause);
            continue;
        } catch (const kaggle::Unsupported&) {
            w->say(ui::warn, "Live log streaming not supported by this kaggle SDK version.");
            w->say(ui::info, "Falling back to status polling \u2014 upgrade with: " +
                                 std::string(detail::CLIENT_UPGRADE_COMMAND));
            return;
        } catch (const api::LogStreamInterrupted& cut) {
            progress = cut.count();
        } catch (const std::exception&) {
            progress = w->seen_box.load();
        } catch (const base::Interrupted&) {
            // The transfer consumed the user's Ctrl-C; hand it back to the main thread.
            base::raise_interrupt();
            return;
        }
        if (progress > w->seen_box.load()) {
            w->seen_box = progress;
            failures = 0;
        } else {
            ++failures;
        }
        idle = 0;
        if (failures >= detail::MAX_RECONNECTS) {
            w->say(ui::warn, "Log stream lost after " + std::to_string(detail::MAX_RECONNECTS) +
                                 " retries \u2014 continuing status poll.");
            return;
        }
        if (failures > 1) {
            w->say(ui::dim,
                   "Log stream reconnecting\u2026 (attempt " + std::to_string(failures) + ")");
        }
        w->wait_done(detail::RECONNECT_DELAY);
    }
}

// After a terminal state: once the streamer has wound down, one more attachment prints whatever
// it had not printed yet. Skipped when the streamer is stuck in a read, so no line comes twice.
void _drain_remaining_logs(const std::shared_ptr<Watch>& w, const base::NamedThread& streamer) {
    if (!streamer.ended().wait_interruptible(detail::STREAM_JOIN_SECONDS)) return;
    try {
        const long long got =
            w->service.stream_logs(w->kernel_ref, w->line_callback(), w->seen_box.load(), {});
        w->seen_box = std::max(w->seen_box.load(), got);
    } catch (const std::exception&) {
    } catch (const base::CommandExit&) {
    }
}

}  // namespace

void _set_stream_pause_hook(std::function<void(double)> hook) {
    std::lock_guard guard(_hook_lock());
    _pause_hook() = std::move(hook);
}

api::RunStatus _stream_and_watch(std::string_view kernel_ref, std::int64_t timeout,
                                 double poll_interval, std::optional<double> deadline) {
    auto w = std::make_shared<Watch>();
    w->kernel_ref = std::string(kernel_ref);
    w->deadline = deadline.value_or(base::Clock::now() + static_cast<double>(timeout));
    w->service = _run_service();
    {
        std::lock_guard guard(_hook_lock());
        w->pause = _pause_hook();
    }

    // The way out, on every return and every failure: done first, then the mute. The streamer is
    // never waited for here: one stuck in a read is left behind, muted.
    struct WayOut {
        std::shared_ptr<Watch> w;
        ~WayOut() {
            w->done.set();
            w->output.with([](auto& out) { out.muted = true; });
        }
    } way_out{w};

    base::NamedThread streamer =
        base::spawn_named(std::string(LOG_STREAM_THREAD), [w] { _stream(w); });
    streamer.detach();

    api::RunStatus latest;
    latest.status = "unknown";
    bool polled = false;
    std::optional<std::string> last;
    for (;;) {
        try {
            api::RunStatus record = w->service.kernel_status(kernel_ref);
            latest = record;
            polled = true;
            const std::string state = base::lower_ascii(record.status);
            if (state != last) {
                last = state;
                if (state != "running" && state != "queued") {
                    w->output.with([&](auto& out) {
                        ui::transition_line(state, {}, out.human_lines);
                        out.human_lines = true;
                    });
                }
            }
            if (api::is_terminal(state)) {
                w->done.set();
                _drain_remaining_logs(w, streamer);
                return latest;
            }
        } catch (const std::exception&) {
            // A failed poll is retried at the next interval; the deadline bounds the retries.
        }
        const double remaining = w->deadline - base::Clock::now();
        if (remaining <= 0) {
            api::RunStatus record;
            if (polled) record = latest;
            record.status = "timeout";
            record.failure = "Timed out after " + std::to_string(timeout) + "s";
            return record;
        }
        base::Clock::sleep(std::min(poll_interval, remaining));
    }
}

}  // namespace ostrel::commands
