#pragma once
// Which runtime a run uses: what the command line asked for, the runtime it names (or the active
// one), and where kernel-metadata.json disagrees with it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace ostrel::commands {

// The runtime named on the command line: `rt_name` when non-empty, "gpu" for --gpu, "default" for
// --no-gpu, nullopt for "the active runtime". Naming a runtime both ways is a usage error
// (clikit::UsageError, exit 2). No input or output.
std::optional<std::string> _runtime_choice(const std::optional<std::string>& rt_name,
                                           std::optional<bool> gpu);

// The runtime's name and settings: the project's active runtime when `chosen` is nullopt, else
// the named one. Loading the document seeds runtime.json when it is missing. A name the document
// does not hold prints what is available and ends with exit 1.
std::pair<std::string, runtime::RuntimeConfig> _select_runtime(
    const std::filesystem::path& folder_path, const std::optional<std::string>& chosen);

// One line per accelerator field where kernel-metadata.json disagrees with `cfg`, in the order
// enable_gpu, enable_tpu, enable_internet, machine_shape, such as
// "enable_gpu:  metadata True  →  runtime False". Empty when the metadata cannot be read.
std::vector<std::string> _runtime_drift(const std::filesystem::path& folder_path,
                                        const runtime::RuntimeConfig& cfg);

}  // namespace ostrel::commands
