#pragma once
// Following a pushed kernel while printing its live log.
//
// The main thread owns the clock: it polls the run state and alone decides that the run is over
// (a terminal state, or the deadline). A daemon thread named LOG_STREAM_THREAD streams the log,
// re-attaching whenever the stream ends or breaks; every attachment replays the log from its
// start, and the events already printed are skipped, so no line is printed twice. A read of the
// stream cannot be interrupted, so the main thread may leave the streamer behind: on the way out
// it mutes it, and nothing it prints afterwards reaches the screen.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "api/api.hpp"

namespace ostrel::commands {

// The thread's name; the shell counts live threads of this name.
inline constexpr std::string_view LOG_STREAM_THREAD = "ostrel-log-stream";

namespace detail {
// Pause before re-attaching after a clean end of stream, by the number of clean ends in a row
// (the last entry repeating).
inline constexpr std::array<double, 3> STREAM_REATTACH_BACKOFF{2, 5, 10};
// How long the drain waits for the streamer to end.
inline constexpr double STREAM_JOIN_SECONDS = 2.0;
// Consecutive failed attachments without progress after which the streamer gives up.
inline constexpr int MAX_RECONNECTS = 5;
// Pause before re-attaching after a failure.
inline constexpr double RECONNECT_DELAY = 2;
}  // namespace detail

namespace detail {
// The command that upgrades the Kaggle client, named when it cannot stream logs.
inline constexpr std::string_view CLIENT_UPGRADE_COMMAND = "install the latest ostrel release";
}  // namespace detail

// Follows the run until a terminal state (that poll's record is returned, after the last log
// lines were drained) or the deadline (the time-out record: the last record read, or nothing,
// with status "timeout" and failure "Timed out after <timeout>s"). `deadline` is a time on
// base::Clock; nullopt means now plus `timeout`. Failed polls are retried silently; a failure
// that ends the command (base::CommandExit, an interrupt) passes through after the streamer was
// muted.
api::RunStatus _stream_and_watch(std::string_view kernel_ref, std::int64_t timeout = 3600,
                                 double poll_interval = 15,
                                 std::optional<double> deadline = std::nullopt);

// Test hook: every pause the streamer takes (back-off, reconnect delay) goes through this when it
// is set, with the pause's length; it returns when the pause is over. Unset: the streamer waits
// on the watch's done event (woken early when the watch ends).
void _set_stream_pause_hook(std::function<void(double)> hook);

}  // namespace ostrel::commands
