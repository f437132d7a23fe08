#pragma once
// The run pipeline behind `execute` and `run`: prepare the project, push it with the tracker cell
// in the notebook for the time of the upload, follow the run, pull the outputs, report the cells.

#include <cstdint>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "commands/run.hpp"

namespace ostrel::commands {

namespace detail {
// The longest pause after a push, in seconds.
inline constexpr double PUSH_SETTLE_SECONDS = 5;
}  // namespace detail

// The command's parameters (read as execute's: `cell_report` and `output_dir` are the ones the
// pipeline honours) and how the command runs it.
struct PipelineArgs : ExecuteArgs {
    bool stream_logs = true;
    bool cell_report = true;
    std::string title;
    std::string success_message;
};

// Returns when the run completed (exit 0); every other outcome ends the command by throwing
// base::CommandExit (1, or 124 for a time-out) or clikit::UsageError (2).
void _run_pipeline(const PipelineArgs& args);

// Sleeps the smaller of detail::PUSH_SETTLE_SECONDS and half the time left before `deadline` (a
// time on base::Clock); nothing when no time is left.
void _settle_after_push(double deadline);

// What Kaggle refused while it saved a push: one warning a refused item, then one line saying the
// run goes on without them; nothing when it refused nothing.
void _warn_refused(const api::PushResult& pushed);

}  // namespace ostrel::commands
