/*
 * Settles which runtime a run uses and reports where the kernel metadata differs from it. The
 * steps chain through their values: _runtime_choice reduces the flags to one optional name,
 * _select_runtime turns such a name into a name and its settings, and _runtime_drift compares
 * settings of that type with the metadata. They share no state; the last two work from the project
 * folder they are given. A bad choice ends by exception, while drift comes back as text lines.
 */
#include "commands/run_runtime.hpp"

#include <string_view>

#include "base/exit.hpp"
#include "clikit/clikit.hpp"
#include "identity/identity.hpp"
#include "kernel_metadata/kernel_metadata.hpp"
#include "notebook/json_form.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace {

// A value as the drift lines show it: True/False, None, a number, a quoted text.
std::string _render(const runtime::Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_null()) return "None";
    if (value.is_string()) return "'" + value.get<std::string>() + "'";
    // Numbers, arrays and objects fall through to their JSON text, unquoted.
    return value.dump();
}

// Reduces a field to the answer of notebook::is_set, so flags stored in different forms can still
// compare equal. A value that is not an object counts as lacking the key and gives `missing`.
runtime::Json _truth(const runtime::Json& object, std::string_view key, bool missing) {
    if (!object.is_object() || !object.contains(key)) return missing;
    return notebook::is_set(object.at(std::string(key)));
}

}  // namespace

std::optional<std::string> _runtime_choice(const std::optional<std::string>& rt_name,
                                           std::optional<bool> gpu) {
    // An empty --runtime counts as not given, so together with --gpu it yields "gpu" instead of
    // the usage error.
    const bool named = rt_name && !rt_name->empty();
    // `gpu` is tested for presence, not for its value: --no-gpu beside --runtime is a conflict
    // too.
    if (named && gpu) {
        throw clikit::UsageError("--gpu/--no-gpu and --runtime " + *rt_name +
                                 " both choose a runtime; pass only one.  --gpu is shorthand for "
                                 "--runtime gpu.");
    }
    if (named) return *rt_name;
    if (!gpu) return std::nullopt;
    return *gpu ? std::string("gpu") : std::string("default");
}

std::pair<std::string, runtime::RuntimeConfig> _select_runtime(
    const std::filesystem::path& folder_path, const std::optional<std::string>& chosen) {
    if (!chosen) return runtime::get_active(folder_path);
    runtime::RuntimeDocument doc = runtime::load(folder_path);
    const runtime::Json& runtimes = doc["runtimes"];
    if (runtimes.is_object() && runtimes.contains(*chosen)) return {*chosen, runtimes.at(*chosen)};
    std::string names;
    // When `runtimes` is not an object the list stays empty and the not-found report still goes
    // out.
    if (runtimes.is_object()) {
        for (const auto& [name, cfg] : runtimes.items()) {
            if (!names.empty()) names += ", ";
            names += name;
        }
    }
    ui::error("Runtime '" + *chosen + "' not found.");
    ui::info("Available: " + names);
    ui::dim("Add one with:  " + std::string(identity::CLI_COMMAND) + " runtime add <name> --gpu");
    throw base::CommandExit(EXIT_FAILURE);
}

std::vector<std::string> _runtime_drift(const std::filesystem::path& folder_path,
                                        const runtime::RuntimeConfig& cfg) {
    runtime::Json meta;
    try {
        meta = kernel_metadata::read_kernel_metadata(folder_path);
    } catch (const std::exception&) {
        return {};
    }
    struct Comparison {
        std::string_view field;
        runtime::Json metadata;
        runtime::Json runtime;
    };
    // The shape is compared as stored, not reduced to a boolean, so two different shapes count as
    // drift.
    const runtime::Json shape_meta = notebook::member(meta, "machine_shape");
    const runtime::Json shape_cfg = notebook::member(cfg, "machine_shape");
    // The fallbacks differ: a missing enable_internet counts as true, the two accelerators as
    // false. If is_set answers false for the metadata's enable_internet and `cfg` lacks the key,
    // the line ends "metadata False  →  runtime True".
    const Comparison comparisons[] = {
        {"enable_gpu", _truth(meta, "enable_gpu", false), _truth(cfg, "enable_gpu", false)},
        {"enable_tpu", _truth(meta, "enable_tpu", false), _truth(cfg, "enable_tpu", false)},
        {"enable_internet", _truth(meta, "enable_internet", true),
         _truth(cfg, "enable_internet", true)},
        {"machine_shape", shape_meta, shape_cfg},
    };
    std::vector<std::string> lines;
    for (const auto& c : comparisons) {
        // A key the metadata does not carry says nothing; only a value written there can disagree.
        if (!meta.is_object() || !meta.contains(std::string(c.field))) continue;
        if (c.metadata == c.runtime) continue;
        lines.push_back(std::string(c.field) + ":  metadata " + _render(c.metadata) +
                        "  \u2192  runtime " + _render(c.runtime));
    }
    return lines;
}

}  // namespace ostrel::commands
