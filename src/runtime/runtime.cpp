/*
 * Keeps a project's named accelerator settings in runtime.json and copies the chosen ones into its
 * kernel metadata. Changes follow one path: load obtains a document through peek or seeds one from
 * defaults, the caller edits that copy in memory, and _save writes it back whole. No document is
 * held between calls, so the files are the only lasting state and each operation starts by reading
 * them. Activating a runtime, or removing the active one, also goes through apply_to_metadata when
 * the folder has metadata.
 */
#include "runtime/runtime.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "ui/output.hpp"

namespace ostrel::runtime {
namespace fs = std::filesystem;
using notebook::is_set;
using notebook::member;

namespace {

// A missing shape is stored as null, not left out, so the presets have the same five members.
Json _preset(const char* label, bool gpu, bool tpu, const char* shape) {
    Json c = Json::object();
    c["label"] = label;
    c["enable_gpu"] = gpu;
    c["enable_tpu"] = tpu;
    c["machine_shape"] = shape ? Json(shape) : Json(nullptr);
    c["enable_internet"] = true;
    return c;
}

// With the error_code overload, a check that fails counts as "no metadata" and does not throw.
bool _has_metadata(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / kernel_metadata::METADATA_FILE, ec);
}

// The built-in runtimes, each a copy, in order.
Json _preset_copies() { return PRESETS(); }

}  // namespace

const Json& PRESETS() {
    // Built once, on the first call, and shared from then on; code that wants to change a preset
    // has to work on a copy.
    static const Json presets = [] {
        Json p = Json::object();
        p["default"] = _preset("CPU (default)", false, false, nullptr);
        p["gpu"] = _preset("GPU (T4)", true, false, "NvidiaTeslaT4");
        p["gpu-p100"] = _preset("GPU (P100)", true, false, "NvidiaTeslaP100");
        p["tpu"] = _preset("TPU VM v3-8", false, true, "Tpu1VmV38");
        return p;
    }();
    return presets;
}

fs::path _runtime_path(const fs::path& folder) { return folder / RUNTIME_FILE; }

std::optional<RuntimeDocument> peek(const fs::path& folder) {
    fs::path path = _runtime_path(folder);
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    Json doc;
    try {
        // Only these two failures mean "no document". Any other exception, such as DecodeError,
        // passes through load as well, before its rename, so the file stays where it is.
        doc = notebook::read_json_file(path);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    } catch (const notebook::JsonSyntaxError&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    auto runtimes = doc.find("runtimes");
    // The entries themselves are not checked: {"runtimes": {}} is accepted, and resolve_active
    // then falls back to the built-in default.
    if (runtimes == doc.end() || !runtimes->is_object()) return std::nullopt;
    return doc;
}

RuntimeDocument defaults(const fs::path& folder) {
    std::string active = "default";
    if (_has_metadata(folder)) {
        Json meta;
        bool parsed = true;
        try {
            meta = kernel_metadata::read_kernel_metadata(folder);
        } catch (const fs::filesystem_error&) {
            // Metadata that cannot be read or parsed only costs the hint, and "default" stays
            // active. Metadata that parses to something other than an object throws below.
            parsed = false;
        } catch (const notebook::JsonSyntaxError&) {
            parsed = false;
        }
        if (parsed) {
            if (!meta.is_object()) {
                throw std::runtime_error((folder / kernel_metadata::METADATA_FILE).string() +
                                         " does not hold a JSON object");
            }
            // TPU is tested first, so metadata with both flags set makes "tpu" active.
            if (is_set(member(meta, "enable_tpu"))) {
                active = "tpu";
            } else if (is_set(member(meta, "enable_gpu"))) {
                active = "gpu";
            }
        }
    }
    RuntimeDocument doc = Json::object();
    doc["active"] = active;
    doc["runtimes"] = _preset_copies();
    return doc;
}

RuntimeDocument load(const fs::path& folder) {
    if (auto doc = peek(folder)) return *doc;
    fs::path path = _runtime_path(folder);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // A runtime.json that is not a runtime document is the user's; it is kept before a new
        // one is seeded, never silently replaced.
        fs::path bad = path;
        bad += ".bad";
        // This overload throws on failure, which ends load before _save could write over the file
        // that was to be kept.
        fs::rename(path, bad);
        ui::warn(path.string() + " could not be read as a runtime document; kept it as " +
                 bad.string() + " and started again from the built-in runtimes.");
    }
    RuntimeDocument doc = defaults(folder);
    _save(folder, doc);
    return doc;
}

void _save(const fs::path& folder, const RuntimeDocument& data) {
    notebook::write_json_file(_runtime_path(folder), data);
}

std::pair<std::string, RuntimeConfig> resolve_active(const RuntimeDocument& data) {
    if (!data.is_object() || !data.contains("runtimes")) {
        throw std::invalid_argument("the runtime document has no \"runtimes\"");
    }
    const Json& runtimes = data.at("runtimes");
    const Json& active = member(data, "active");
    std::string name = active.is_string() ? active.get<std::string>() : "default";
    // When "active" is not a string, chosen is a null value and the lookup moves on to the
    // "default" entry.
    const Json& chosen = active.is_string() ? member(runtimes, name) : Json();
    if (is_set(chosen)) return {name, chosen};
    const Json& fallback = member(runtimes, "default");
    // The name returned is still the one asked for: with "active" set to "gone" and no such entry,
    // the result pairs "gone" with the default settings.
    if (is_set(fallback)) return {name, fallback};
    return {name, PRESETS().at("default")};
}

std::pair<std::string, RuntimeConfig> get_active(const fs::path& folder) {
    return resolve_active(load(folder));
}

// TPU wins when both flags are set. The shape's id is shown, not its display name, so the gpu
// preset gives "GPU (NvidiaTeslaT4)"; a shape that is not a string is shown as its JSON text.
std::string accel_label(const RuntimeConfig& config) {
    if (is_set(member(config, "enable_tpu"))) return "TPU";
    if (!is_set(member(config, "enable_gpu"))) return "CPU";
    const Json& shape = member(config, "machine_shape");
    if (is_set(shape)) {
        return "GPU (" + (shape.is_string() ? shape.get<std::string>() : shape.dump()) + ")";
    }
    return "GPU";
}

namespace {

// The refusal of a name the document does not hold, listing the names it does, in stored order.
ValueError _not_found(const Json& runtimes, const std::string& key) {
    std::string available;
    for (auto it = runtimes.begin(); it != runtimes.end(); ++it) {
        if (!available.empty()) available += ", ";
        available += it.key();
    }
    return ValueError("Runtime '" + key + "' not found.  Available: " + available);
}

}  // namespace

RuntimeConfig set_active(const fs::path& folder, std::string_view name) {
    // Loading comes before the name is checked, so a refused name can still leave a newly seeded
    // runtime.json behind.
    RuntimeDocument doc = load(folder);
    Json& runtimes = doc["runtimes"];
    std::string key(name);
    if (!runtimes.contains(key)) throw _not_found(runtimes, key);
    doc["active"] = key;
    _save(folder, doc);
    RuntimeConfig settings = runtimes.at(key);
    // The check is needed because apply_to_metadata throws when there is no metadata, while a
    // project without it may still select a runtime.
    if (_has_metadata(folder)) apply_to_metadata(folder, settings);
    return settings;
}

// Changing the active runtime here does not reach the metadata until set_active is called for it.
void add_or_update(const fs::path& folder, std::string_view name, const RuntimeConfig& config) {
    RuntimeDocument doc = load(folder);
    doc["runtimes"][std::string(name)] = config;
    _save(folder, doc);
}

void remove(const fs::path& folder, std::string_view name) {
    if (name == "default") throw ValueError("The 'default' runtime cannot be removed.");
    std::string key(name);
    // A name that is not there is refused before anything is seeded or rewritten.
    const std::optional<RuntimeDocument> stored = peek(folder);
    // Without a usable file, the name is checked against the document that load would seed, built
    // in memory only.
    const RuntimeDocument shown = stored ? *stored : defaults(folder);
    if (!shown.at("runtimes").contains(key)) throw _not_found(shown.at("runtimes"), key);
    // The name is known to exist by now, so seeding is acceptable: removing "gpu" from a project
    // without runtime.json seeds four runtimes and then saves three.
    RuntimeDocument doc = load(folder);
    doc["runtimes"].erase(key);
    if (member(doc, "active") == key) {
        doc["active"] = "default";
        // The metadata is written before the document is saved, so if this throws, the removal is
        // not stored. The built-in preset is used even if the project has its own "default" entry.
        if (_has_metadata(folder)) apply_to_metadata(folder, PRESETS().at("default"));
    }
    _save(folder, doc);
}

void apply_to_metadata(const fs::path& folder, const RuntimeConfig& runtime_config) {
    if (!_has_metadata(folder)) {
        throw kernel_metadata::NotFoundError("kernel-metadata.json not found in " +
                                             folder.string());
    }
    // The whole object is read, changed and written back, which is how the keys not touched here
    // survive.
    Json meta = kernel_metadata::read_kernel_metadata(folder);
    if (!meta.is_object()) {
        throw std::runtime_error((folder / kernel_metadata::METADATA_FILE).string() +
                                 " does not hold a JSON object");
    }
    // The fallback applies only to an absent key; a value that is present is copied as it stands,
    // whatever its type.
    auto copied = [&](const char* key, bool fallback) {
        if (runtime_config.is_object() && runtime_config.contains(key)) {
            return runtime_config.at(key);
        }
        return Json(fallback);
    };
    meta["enable_gpu"] = copied("enable_gpu", false);
    meta["enable_tpu"] = copied("enable_tpu", false);
    meta["enable_internet"] = copied("enable_internet", true);
    const Json& shape = member(runtime_config, "machine_shape");
    if (is_set(shape)) {
        meta["machine_shape"] = shape;
    } else {
        // Erasing keeps the previous runtime's shape from lingering: going from gpu to default
        // must not leave NvidiaTeslaT4 behind.
        meta.erase("machine_shape");
    }
    kernel_metadata::write_kernel_metadata(folder, meta);
}

}  // namespace ostrel::runtime
