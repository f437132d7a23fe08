#pragma once
// The run pipeline behind `execute` and `run`: prepare the project, push it with the tracker cell
// in the notebook for the time of the upload, follow the run, pull the outputs, report the cells.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::commands {

// The longest pause after a push, in seconds.
inline constexpr double _PUSH_SETTLE_SECONDS = 5;

struct PipelineArgs {
    std::string folder = ".";
    std::optional<std::string> notebook;
    std::optional<std::string> rt_name;
    std::optional<bool> gpu;
    std::optional<std::string> output_dir;
    std::int64_t interval = 15;
    std::int64_t timeout = 3600;
    bool pull_nb = false;
    bool no_pull = false;
    std::string on_timeout = "warn";
    bool stream_logs = true;
    bool cell_report = true;
    std::string title;
    std::string success_message;
    bool notify = false;
};

// Returns when the run completed (exit 0); every other outcome ends the command by throwing
// base::CommandExit (1, or 124 for a time-out) or clikit::UsageError (2).
void _run_pipeline(const PipelineArgs& args);

// Sleeps the smaller of _PUSH_SETTLE_SECONDS and half the time left before `deadline` (a time on
// base::Clock); nothing when no time is left.
void _settle_after_push(double deadline);

}  // namespace ostrel::commands
