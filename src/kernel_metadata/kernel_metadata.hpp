#pragma once
// kernel-metadata.json: Kaggle's kernel metadata file in the root of a project folder.
//
// Every writer reads the whole object, changes its own keys and writes the whole file again in the
// form of notebook/json_form.hpp (platform line ends), replaced atomically with its permission
// bits. Keys it sets that exist keep their position; keys it adds go to the end; any other key
// survives.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/json_form.hpp"

namespace ostrel::kernel_metadata {

using Json = notebook::Json;

inline constexpr std::string_view METADATA_FILE = "kernel-metadata.json";

// A required file is missing; the message is the whole text to show, such as
// "kernel-metadata.json not found in <folder>".
class NotFoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A name from outside (a code file) that would lead out of the project folder.
class UnsafePathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "notebook" for a name whose suffix is .ipynb, "script" for .py (any case); nothing otherwise.
// The suffix is taken from the final path component, from its last dot, unless that dot is the
// component's first or last character.
std::optional<std::string> kernel_type_for(std::string_view name);

// The one-line reason why this metadata cannot be pushed, or nothing when it can. Pure.
std::optional<std::string> metadata_incoherence(const Json& meta);

// Writes a fresh kernel-metadata.json (the thirteen keys) into the existing `folder`, overwriting
// whatever is there; returns the path of the file.
std::filesystem::path init_kernel_metadata(const std::filesystem::path& folder,
                                           std::string_view notebook_name,
                                           std::string_view username, bool gpu = false,
                                           bool internet = true);

// Merges the given values (code_file, and with it kernel_type when it implies one; title;
// enable_gpu; enable_internet) into the existing file and rewrites it; returns its path.
// Throws NotFoundError when the folder has no kernel-metadata.json.
std::filesystem::path update_kernel_metadata(const std::filesystem::path& folder,
                                             std::optional<std::string> code_file = std::nullopt,
                                             std::optional<std::string> title = std::nullopt,
                                             std::optional<bool> gpu = std::nullopt,
                                             std::optional<bool> internet = std::nullopt);

// Reads and parses the folder's kernel-metadata.json (any JSON value; callers check for an object).
// Throws std::filesystem::filesystem_error, notebook::DecodeError, notebook::JsonSyntaxError.
Json read_kernel_metadata(const std::filesystem::path& folder);

// Rewrites the folder's kernel-metadata.json with `meta` in the standard form.
void write_kernel_metadata(const std::filesystem::path& folder, const Json& meta);

// Makes sure `dataset_ref` is among dataset_sources (exact text); always rewrites the file.
void add_dataset_to_kernel(const std::filesystem::path& folder, std::string_view dataset_ref);

// Removes the first occurrence of `dataset_ref`; false, without writing, when it is not there.
bool remove_dataset_from_kernel(const std::filesystem::path& folder, std::string_view dataset_ref);

// The dataset sources as stored; empty when the folder has no metadata or the key is missing.
std::vector<std::string> list_kernel_datasets(const std::filesystem::path& folder);

// The path of the metadata's code file inside `folder`, or nothing when code_file is not set.
// Refuses (UnsafePathError) an absolute name, a ".." component, and a name that leads out of the
// folder through a symbolic link.
std::optional<std::filesystem::path> code_file_path(const std::filesystem::path& folder,
                                                    const Json& meta);

}  // namespace ostrel::kernel_metadata
