/*
 * Wraps the runtime module's peek, defaults and load for commands that only look and commands that
 * write.
 */
#include "commands/runtime_files.hpp"

#include <system_error>

#include "kernel_metadata/kernel_metadata.hpp"

namespace ostrel::commands {

std::pair<runtime::RuntimeDocument, bool> _read_runtimes(const std::filesystem::path& folder_path) {
    if (auto doc = runtime::peek(folder_path)) return {std::move(*doc), true};
    return {runtime::defaults(folder_path), false};
}

void _ensure_init(const std::filesystem::path& folder_path) {
    std::error_code ec;
    // With the error_code overload a failed lookup does not throw; it counts as no project.
    if (!std::filesystem::exists(folder_path / kernel_metadata::METADATA_FILE, ec)) return;
    (void)runtime::load(folder_path);
}

}  // namespace ostrel::commands
