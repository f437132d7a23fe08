#pragma once
// The run pipeline's commands: push, watch, the deprecated run, and execute.
//
// Each command receives its parsed parameters as one struct (the command line's names, typed
// fields; std::nullopt where a value was not given and has no declared default) and returns its
// exit code. The command tree binds these; a command may also end by throwing base::CommandExit.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::commands {

// `push [--dir] [--gpu] [--no-gpu]`: both flags may be given; the command decides.
struct PushArgs {
    std::string folder = ".";
    bool gpu = false;
    bool no_gpu = false;
};
int push(const PushArgs& args);

// `watch [KERNEL_REF]`.
struct WatchArgs {
    std::optional<std::string> kernel_ref;
    std::string folder = ".";
    std::int64_t interval = 15;
    std::int64_t timeout = 3600;
    std::string on_timeout = "warn";  // "warn" or "cancel"
    bool notify = false;
};
int watch(const WatchArgs& args);

// `execute [NOTEBOOK]`, and the deprecated `run`, which declares a subset of execute's parameters
// (the others keep their initial values).
struct ExecuteArgs {
    std::optional<std::string> notebook;  // need not exist
    std::string folder = ".";
    std::optional<std::string> rt_name;     // --runtime
    std::optional<std::string> output_dir;  // --output-dir
    std::int64_t interval = 15;
    std::int64_t timeout = 3600;
    bool pull_nb = false;  // --pull-notebook
    bool no_pull = false;
    bool skip_cell_report = false;       // --no-cell-report
    std::optional<bool> gpu;             // --gpu/--no-gpu; nullopt when neither was typed
    std::optional<std::string> save_to;  // --save-to (deprecated: --output-dir)
    std::string on_timeout = "warn";
    bool notify = false;
};
using RunArgs = ExecuteArgs;
int run(const RunArgs& args);
int execute(const ExecuteArgs& args);

}  // namespace ostrel::commands
