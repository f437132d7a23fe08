#pragma once
// The kernel commands around a run: notebooks, init, status, logs, pull and convert.
//
// Each command receives its parsed parameters as one struct (std::nullopt where a value was not
// given and has no declared default) and returns its exit code; it may also end by throwing
// base::CommandExit.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::commands {

// `notebooks` (formerly `list`).
struct NotebooksArgs {
    std::string search;     // --search/-s, "" when not given
    bool show_all = false;  // --all
    std::int64_t limit = 20;
    bool with_status = false;  // --status
};
int notebooks_cmd(const NotebooksArgs& args);

// `init [NOTEBOOK]`.
struct InitArgs {
    std::string notebook = "notebook.ipynb";
    bool notebook_typed = false;        // true when NOTEBOOK was typed, false when defaulted
    std::optional<bool> gpu;            // --gpu/--no-gpu
    std::optional<bool> internet;       // --internet/--no-internet
    std::optional<std::string> folder;  // --dir (no default)
    bool force = false;
    // The caller's hand-back map (the shell's); null in a one-shot run. init stores its project
    // folder, absolute, under "project".
    std::map<std::string, std::string>* handback = nullptr;
};
int init(const InitArgs& args);

// `status [KERNEL_REF]`.
struct StatusArgs {
    std::optional<std::string> kernel_ref;
    std::string folder = ".";
    bool detail = false;
};
int status(const StatusArgs& args);

// `logs [KERNEL_REF]`. The combinations that cannot go together are the command's to refuse (as
// usage errors, exit 2).
struct LogsArgs {
    std::optional<std::string> kernel_ref;
    std::string folder = ".";
    bool follow = false;               // --follow/-f
    std::optional<std::int64_t> tail;  // --tail N
    std::optional<std::string>
        output_file;                    // --output FILE (not a directory; writable if it exists)
    std::optional<std::int64_t> since;  // --since N
    bool cursor = false;
};
int logs(const LogsArgs& args);

// `pull [KERNEL_REF]`.
struct PullArgs {
    std::optional<std::string> kernel_ref;
    std::string folder = ".";
    std::optional<std::string> output_dir;  // --output-dir
    bool pull_nb = false;                   // --pull-notebook
    bool pull_nb_legacy = false;            // --notebook (deprecated)
    std::vector<std::string> only;          // --only GLOB, in typed order
    std::vector<std::string> exclude;       // --exclude GLOB, in typed order
};
int pull(const PullArgs& args);

// `convert SCRIPT` (SCRIPT exists: checked before the command runs).
struct ConvertArgs {
    std::string script;
    std::optional<std::string> out;  // --out
};
int convert(const ConvertArgs& args);

}  // namespace ostrel::commands
