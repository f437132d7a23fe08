#pragma once
// The command frame's constants: exit codes, the quota cache key, the command table's retired names
// and sections, and the timings the run commands share.

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace ostrel::cli {

inline constexpr int EXIT_OK = 0;
// EXIT_FAILURE (1, a failed command) is the C library's macro from <cstdlib>, included here; a
// constant of that name cannot exist beside it.
static_assert(EXIT_FAILURE == 1);
// A usage error, an unanswerable question, a bare `ostrel` without a usable terminal.
inline constexpr int EXIT_USAGE = 2;
// The program stopped waiting; the kernel may still be running.
inline constexpr int EXIT_TIMEOUT = 124;
// A command interrupted inside the shell or the dashboard.
inline constexpr int EXIT_INTERRUPTED = 130;

// The config.json key of the latest quota snapshot; "quota_at_push:<ref>" keys hold the snapshot
// taken after each kernel's latest push.
inline constexpr std::string_view QUOTA_CACHE_KEY = "quota";
inline constexpr std::string_view QUOTA_AT_PUSH_PREFIX = "quota_at_push:";

// Retired root command names and the commands that replaced them (matched exactly).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1>
    DEPRECATED_COMMAND_ALIASES{{{"list", "notebooks"}}};

// One labelled section of the root help, with its commands in display order.
struct CommandSection {
    std::string_view label;
    std::array<std::string_view, 7> names;  // unused slots are empty
    std::size_t count;
};

inline constexpr std::array<CommandSection, 5> COMMAND_SECTIONS{{
    {"Getting started", {"auth", "whoami", "init"}, 3},
    {"Running", {"execute", "push", "watch", "status", "logs", "pull", "run"}, 7},
    {"Datasets", {"dataset"}, 1},
    {"Configuration", {"runtime", "paths"}, 2},
    {"Other", {"notebooks", "quota", "convert", "repl", "ui"}, 5},
}};

// The section that also takes every root command no section lists.
inline constexpr std::string_view OTHER_SECTION = "Other";

// The lowest similarity at which a mistyped command name gets a suggestion.
inline constexpr double SUGGESTION_CUTOFF = 0.6;

// Machine shapes and the names shown for them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> _SHAPE_NAMES{{
    {"NvidiaTeslaT4", "T4 GPU"},
    {"NvidiaTeslaP100", "P100 GPU"},
    {"Tpu1VmV38", "TPU v3-8"},
}};

// `logs --follow`: waits (seconds) between attempts after a failure, how many failures in a row
// end it, and how many status checks it grants a kernel that looks finished.
inline constexpr std::array<int, 5> _FOLLOW_BACKOFF{2, 5, 10, 20, 30};
inline constexpr int _FOLLOW_MAX_FAILURES = 5;
inline constexpr int _FOLLOW_STATUS_GRACE = 3;

// The pause after a push before the first status check (seconds).
inline constexpr int _PUSH_SETTLE_SECONDS = 5;

// The live log stream: waits (seconds) before each re-attachment, and how long the end of a watch
// waits for the stream thread.
inline constexpr std::array<int, 3> _STREAM_REATTACH_BACKOFF{2, 5, 10};
inline constexpr double _STREAM_JOIN_SECONDS = 2.0;

}  // namespace ostrel::cli
