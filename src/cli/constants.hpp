#pragma once
// The command table's constants: retired names, the sections of the root help, and how close a
// mistyped command name must come to get a suggestion.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace ostrel::cli {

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

}  // namespace ostrel::cli
