#pragma once
// The guards every run command passes before it does any work: is the folder a project, can its
// metadata be pushed, and which kernel a command with an optional reference is about.
//
// None of them writes anything. A failed guard prints its messages and ends the command by
// throwing base::CommandExit(1).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace ostrel::commands {

// A folder as typed on the command line: a leading "~" expanded, made absolute against the
// current directory, symbolic links resolved (the folder need not exist).
std::filesystem::path _resolve_folder(std::string_view typed);

// The path of kernel-metadata.json in `folder_path` (already resolved) when a file or folder of
// that name exists there; otherwise "No kernel-metadata.json in <folder>", the hint to run
// `init`, and exit 1.
std::filesystem::path _require_project(const std::filesystem::path& folder_path);

// Returns when the metadata can be pushed; otherwise prints the one-line reason and the `init`
// command that retargets the project, and ends with exit 1.
void _require_coherent_metadata(const base::Json& meta, const std::filesystem::path& folder_path);

// The typed reference when it is non-empty; else the "id" of kernel-metadata.json in `folder`
// (as typed), or the "No KERNEL_REF given" messages and exit 1 when the folder holds none. A file
// that does not parse, or has no "id", fails as an ordinary error.
std::string _resolve_ref(const std::optional<std::string>& kernel_ref, std::string_view folder);

}  // namespace ostrel::commands
