#pragma once
// Runs one command line inside the running process and comes back with its exit code, for the
// interactive shell and the dashboard. Nothing a command does ends the process here.
//
// The caller's current project becomes the default of the named command's --dir (parameter
// `folder`), except for `init`; a --dir typed on the line always wins.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clikit/clikit.hpp"

namespace ostrel::dispatch {

namespace detail {
// Command paths that never take the project as their --dir default.
inline constexpr std::array<std::string_view, 1> NO_INHERIT{"init"};
}  // namespace detail
// The spelling that marks a command's project-folder parameter.
inline constexpr std::string_view DIR_OPTION = "--dir";

// The command path the leading words of a line name (words as typed) and the command reached.
struct ResolvedPath {
    std::vector<std::string> path;
    clikit::Command* leaf = nullptr;
};

// Walks the words down the tree through each group's own map and the retired names, stopping at
// the first word beginning with "-", at a plain command, or at a word that names nothing. Nullopt
// when no word named a command. Prints nothing; safe on any thread.
std::optional<ResolvedPath> resolve_path(const clikit::Group& group,
                                         const std::vector<std::string>& tokens);

// The command's first parameter spelled --dir, or null.
const clikit::Param* dir_param(const clikit::Command& cmd);

// The default map that makes `project` the --dir default of the command the words name; empty
// when there is no project, no command, no --dir, or the command is `init`.
clikit::DefaultMap build_default_map(const clikit::Group& group,
                                     const std::vector<std::string>& tokens,
                                     const std::optional<std::string>& project);

struct DispatchOptions {
    std::optional<std::string> project =
        std::nullopt;                  // the shell's current project folder; empty: none
    clikit::Group* group = nullptr;    // null: the root group
    clikit::ObjectMap* obj = nullptr;  // the hand-back map (init writes "project"), or none
};

// Runs one line (words without the program name) and returns its exit code: the command's own,
// 2 for a usage error, 130 for an interrupt, 1 for a declined confirmation ("Aborted.") or a
// failure, 2 for a question nobody can answer. Never ends the process.
int dispatch(const std::vector<std::string>& argv, const DispatchOptions& options = {});

}  // namespace ostrel::dispatch
