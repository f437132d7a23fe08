#pragma once
// runtime.json: a project's named accelerator settings, and their application to the metadata.
//
// A RuntimeConfig is a JSON object (label, enable_gpu, enable_tpu, machine_shape, enable_internet
// when built here; readers tolerate missing members, extra members survive). A RuntimeDocument is
// the object {"active": name, "runtimes": {name: RuntimeConfig, ...}}; extra members and the order
// of members outlive every rewrite.
//
// Reading and writing are separate: peek and defaults never write; load seeds runtime.json when
// the project has none. A runtime.json that exists but is not a runtime document is never
// silently replaced: load keeps it beside as runtime.json.bad before seeding a new one.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "notebook/json_form.hpp"

namespace ostrel::runtime {

using Json = notebook::Json;
using RuntimeConfig = Json;
using RuntimeDocument = Json;

inline constexpr std::string_view RUNTIME_FILE = "runtime.json";

// The machine shapes of the presets, in order, with the names shown for them. Not a closed list:
// any shape text is accepted.
struct Shape {
    std::string_view id;
    std::string_view display_name;
};
inline constexpr std::array<Shape, 3> SHAPES{{
    {"NvidiaTeslaT4", "T4 GPU"},
    {"NvidiaTeslaP100", "P100 GPU"},
    {"Tpu1VmV38", "TPU v3-8"},
}};

// The built-in runtimes, in order: default, gpu, gpu-p100, tpu (an object name -> RuntimeConfig).
const Json& PRESETS();

// A request that cannot be carried out (an unknown runtime, removing "default"); the message is
// the whole text to show.
class ValueError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

std::filesystem::path _runtime_path(const std::filesystem::path& folder);

// The document, or nothing when runtime.json is missing, unreadable, not JSON, not an object or
// has no "runtimes" object. Never writes. Throws notebook::DecodeError for bytes that are not
// UTF-8.
std::optional<RuntimeDocument> peek(const std::filesystem::path& folder);

// The document load would seed: active "tpu" / "gpu" / "default" from the metadata's accelerator
// keys, and copies of the four presets. Writes nothing.
RuntimeDocument defaults(const std::filesystem::path& folder);

// peek, else seed runtime.json with defaults (keeping an unusable one as runtime.json.bad first).
RuntimeDocument load(const std::filesystem::path& folder);

// Writes the whole document.
void _save(const std::filesystem::path& folder, const RuntimeDocument& data);

// The active runtime's name and settings: the entry under "active" (or "default" when absent) if
// set, else the document's "default" entry if set, else the built-in default preset.
std::pair<std::string, RuntimeConfig> resolve_active(const RuntimeDocument& data);

// resolve_active(load(folder)). May write.
std::pair<std::string, RuntimeConfig> get_active(const std::filesystem::path& folder);

// "TPU", "CPU", "GPU (<shape>)" or "GPU".
std::string accel_label(const RuntimeConfig& config);

// Selects a runtime: saves runtime.json, then writes its settings into kernel-metadata.json when
// the folder has one. Returns the settings. ValueError when the document has no such runtime.
RuntimeConfig set_active(const std::filesystem::path& folder, std::string_view name);

// Stores `config` under `name` (new names last, existing ones replaced in place). Metadata
// untouched.
void add_or_update(const std::filesystem::path& folder, std::string_view name,
                   const RuntimeConfig& config);

// Removes a runtime; when it was active, "default" becomes active and the built-in default preset
// is written into the metadata. ValueError for "default" and for a name the project does not hold
// (nothing is written then).
void remove(const std::filesystem::path& folder, std::string_view name);

// Writes enable_gpu, enable_tpu, enable_internet and machine_shape (set, or deleted when the
// runtime names none) into the folder's kernel-metadata.json; nothing else changes.
// Throws kernel_metadata::NotFoundError when the folder has no kernel-metadata.json.
void apply_to_metadata(const std::filesystem::path& folder, const RuntimeConfig& runtime_config);

}  // namespace ostrel::runtime
