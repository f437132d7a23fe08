// The `runtime` group: list, switch, add, remove and show a project's named runtimes.
//
// `list` and `show` only look: they never create runtime.json, and show what the first write would
// store when the project has none. `use` and `add` seed the file before changing it; `use` (and a
// `remove` of the active runtime) also rewrites the metadata's accelerator fields.

#include "commands/runtime_cmds.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.hpp"
#include "commands/run_guards.hpp"
#include "commands/runtime_files.hpp"
#include "common/exit_codes.hpp"
#include "identity/identity.hpp"
#include "runtime/runtime.hpp"
#include "ui/output.hpp"

namespace ostrel::commands {

namespace fs = std::filesystem;
using runtime::Json;

namespace {

// Held as a std::string so that the messages below can join it to literals with +.
const std::string CLI{identity::CLI_COMMAND};

std::string _mark(bool on) { return on ? "✓" : "✗"; }

// Reads a switch leniently: a boolean is taken as it is, a missing key or null gives `fallback`,
// and a value of another type counts as on.
bool _flag(const Json& config, const char* key, bool fallback) {
    if (!config.is_object() || !config.contains(key)) return fallback;
    // The contains test above has to come first: [] on a const object cannot add a missing key.
    const Json& value = config[key];
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return fallback;
    return true;
}

// The config's label, or `name` when it has none.
std::string _label(const Json& config, const std::string& name) {
    // A text label is returned even when it is empty; only a missing or non-text one falls back to
    // `name`.
    if (config.is_object() && config.contains("label") && config["label"].is_string())
        return config["label"].get<std::string>();
    return name;
}

// Internet is on unless the config says otherwise, while the GPU and TPU flags are read with a
// fallback of off.
bool _internet(const Json& config) { return _flag(config, "enable_internet", true); }

// Gives the name as written, without checking that `runtimes` holds it; for a name that is not
// there, the list marks no row as active.
std::string _active_name(const Json& doc) {
    if (doc.is_object() && doc.contains("active") && doc["active"].is_string())
        return doc["active"].get<std::string>();
    return "default";
}

// The project folder from --dir, guarded: ends with 1 when it holds no kernel-metadata.json.
fs::path _project(const std::string& folder) {
    // The guard gets the resolved path, the same one the command goes on to use.
    fs::path path = _resolve_folder(folder);
    (void)_require_project(path);
    return path;
}

// The four summary lines `use` and `show` print for a runtime.
void _summary(const Json& config, const std::string& name) {
    ui::info("Label:     " + _label(config, name));
    ui::info("GPU:       " + _mark(_flag(config, "enable_gpu", false)));
    ui::info("TPU:       " + _mark(_flag(config, "enable_tpu", false)));
    ui::info("Internet:  " + _mark(_internet(config)));
}

}  // namespace

int runtime_list(const RuntimeListArgs& args) {
    const fs::path folder = _project(args.folder);
    // `doc` is const here, so the lookups below cannot add keys to it.
    const auto [doc, on_disk] = _read_runtimes(folder);
    const std::string active = _active_name(doc);

    ui::header("Runtimes  —  " + folder.filename().string());
    std::vector<ui::Row> rows;
    for (const auto& [name, config] : doc["runtimes"].items()) {
        // The cells follow the order of the column titles given to print_table. The last column
        // has an empty title and holds only the active marker.
        rows.push_back({name, _label(config, name), runtime::accel_label(config),
                        _mark(_internet(config)), name == active ? "◀ active" : ""});
    }
    ui::print_table(std::to_string(rows.size()) + " runtime(s)",
                    {"Name", "Label", "Accelerator", "Internet", ""}, rows);
    // Without a valid file the rows above came from the document computed in memory, so the user
    // is told that they are not stored yet.
    if (!on_disk) {
        ui::dim(
            "\nNo runtime.json yet — showing the built-in runtimes, with the active one\n"
            "read from kernel-metadata.json.  It is written the first time you run  " +
            CLI + " runtime use.");
    }
    ui::dim("\nSwitch with:  " + CLI + " runtime use <name>");
    return common::EXIT_OK;
}

int runtime_use(const RuntimeUseArgs& args) {
    const fs::path folder = _project(args.folder);
    // Seeding comes before set_active, so the switch works on a document that is already in place.
    _ensure_init(folder);
    Json config;
    try {
        // The config returned here feeds both the confirmation and the summary, so neither needs a
        // second read of the file. Only runtime::ValueError becomes a printed message with exit 1;
        // other exceptions pass through to the caller.
        config = runtime::set_active(folder, args.name);
    } catch (const runtime::ValueError& exc) {
        ui::error(exc.what());
        throw base::CommandExit(1);
    }
    ui::ok("Runtime set to  '" + args.name + "'  (" + runtime::accel_label(config) + ")");
    _summary(config, args.name);
    ui::dim("\nkernel-metadata.json updated.  Next 'ostrel execute' will use this runtime.");
    return common::EXIT_OK;
}

int runtime_add(const RuntimeAddArgs& args) {
    const fs::path folder = _project(args.folder);
    _ensure_init(folder);
    // The config is built with all five keys, whether or not their options were given, because it
    // is handed over whole. With only a name and --gpu, it holds that name as label, GPU true, TPU
    // false, a null shape and internet true.
    Json config = Json::object();
    // An empty --label is treated like a missing one, so the stored label is empty only if the
    // name is.
    config["label"] = args.label && !args.label->empty() ? *args.label : args.name;
    config["enable_gpu"] = args.gpu;
    config["enable_tpu"] = args.tpu;
    config["machine_shape"] = args.machine_shape ? Json(*args.machine_shape) : Json(nullptr);
    // The option is negative and the stored key positive, hence the inversion.
    config["enable_internet"] = !args.no_internet;
    // This command saves the runtime without calling set_active, which is why the closing hint
    // names the command that activates it.
    runtime::add_or_update(folder, args.name, config);
    ui::ok("Runtime '" + args.name + "' saved  (" + runtime::accel_label(config) + ")");
    ui::dim("Activate with:  ostrel runtime use " + args.name);
    return common::EXIT_OK;
}

int runtime_remove(const RuntimeRemoveArgs& args) {
    const fs::path folder = _project(args.folder);
    try {
        // No _ensure_init call precedes this one, unlike in `use` and `add`. A ValueError ends the
        // command before the success line can be printed.
        runtime::remove(folder, args.name);
    } catch (const runtime::ValueError& exc) {
        ui::error(exc.what());
        throw base::CommandExit(1);
    }
    ui::ok("Runtime '" + args.name + "' removed.");
    return common::EXIT_OK;
}

int runtime_show(const RuntimeShowArgs& args) {
    const fs::path folder = _project(args.folder);
    const auto [doc, on_disk] = _read_runtimes(folder);
    // Name and settings are resolved from the document just read, so they belong together, and the
    // same path serves a project without a runtime.json.
    const auto [name, config] = runtime::resolve_active(doc);
    ui::ok("Active runtime:  " + name + "  (" + runtime::accel_label(config) + ")");
    _summary(config, name);
    if (!on_disk) {
        ui::dim(
            "\nNo runtime.json yet — inferred from kernel-metadata.json.  Written on the first  " +
            CLI + " runtime use.");
    }
    return common::EXIT_OK;
}

}  // namespace ostrel::commands
