// The paths group and the hidden command listing.

#include <algorithm>
#include <array>
#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {

namespace {

// The keys `paths set` accepts, sorted (the order the refusal lists them in).
constexpr std::array<std::string_view, 3> PATH_KEYS{"datasets_dir", "notebooks_dir", "output_dir"};

// Implements the `paths` commands and the command listing as thin layers between the parsed
// arguments, the `paths` store and the `ui` output. The path commands pass their options through
// `_given`, so an empty `--kernel` or `--key` takes the same branch as a missing one. The changing
// commands print their confirmation only after the store call has returned, so an exception from
// it leaves no success message. `paths_set` alone returns a failure code itself, for an unknown
// key.
std::string _as_text(const base::Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// An empty option counts as not given.
std::optional<std::string> _given(const std::optional<std::string>& value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

int commands_cmd() {
    // The palette's own list, so that a new command shows in both without a second list.
    const PaletteEntries entries = hooks().palette_entries(cli());

    base::Json list = base::Json::array();
    std::vector<ui::Row> rows;
    for (const auto& [label, help] : entries) {
        std::string trimmed = base::strip(help);
        base::Json item = base::Json::object();
        item["label"] = label;
        item["help"] = trimmed;
        list.push_back(std::move(item));
        rows.push_back({label, trimmed});
    }
    base::Json payload = base::Json::object();
    payload["commands"] = std::move(list);
    // The payload is handed over in both modes; the check after it only keeps the table out of
    // JSON mode.
    ui::data(payload, "commands");
    if (ui::is_json()) return common::EXIT_OK;
    ui::print_table(std::to_string(rows.size()) + " command(s)", {"Command", "What it does"}, rows);
    return common::EXIT_OK;
}

int paths_show(const PathsShowArgs& args) {
    const std::string word(identity::CLI_COMMAND);
    std::optional<std::string> kernel = _given(args.kernel);
    ui::header("Local Storage Paths");
    // `cfg` is not const, so indexing a key it lacks inserts null: a missing path is shown as
    // "null", and missing projects fail the `is_object` tests below.
    base::Json cfg = paths::get_all();
    base::Json where = paths::config_locations();

    std::vector<ui::Row> rows = {
        {"output_dir", _as_text(cfg["output_dir"]), "Where pulled output files are saved"},
        {"datasets_dir", _as_text(cfg["datasets_dir"]), "Where downloaded datasets are stored"},
        {"notebooks_dir", _as_text(cfg["notebooks_dir"]), "Default workspace for new notebooks"},
    };
    ui::print_table("Global paths", {"Key", "Path", "Purpose"}, rows);

    const base::Json& projects = cfg["projects"];
    if (kernel) {
        base::Json overrides = base::Json::object();
        // Testing `contains` first leaves the empty object in place for a kernel without an entry,
        // which then takes the "No per-kernel overrides" branch.
        if (projects.is_object() && projects.contains(*kernel)) overrides = projects[*kernel];
        bool empty = overrides.is_null() || (overrides.is_object() && overrides.empty());
        // A stored value that is neither null nor an object also ends in the else branch, because
        // only an object has keys to list.
        if (!empty && overrides.is_object()) {
            ui::emit("");
            ui::info("Per-kernel overrides for  " + *kernel + ":");
            for (const auto& [key, value] : overrides.items()) {
                ui::dim("  " + key + ": " + _as_text(value));
            }
        } else {
            ui::emit("");
            ui::info("No per-kernel overrides for  " + *kernel + "  (using global paths)");
        }
    } else if (projects.is_object() && !projects.empty()) {
        std::string refs;
        for (const auto& [ref, unused] : projects.items()) {
            // The separator goes before every name but the first, so "a/x" and "b/y" become "a/x,
            // b/y".
            if (!refs.empty()) refs += ", ";
            refs += ref;
        }
        ui::emit("");
        ui::info("Per-kernel overrides: " + refs);
        ui::dim("  Run  '" + word + " paths show --kernel <ref>'  to inspect one");
    }

    // `value` supplies an empty string for a missing entry, so the label is still printed with
    // nothing after it.
    ui::dim("\nPlatform:  " + _as_text(where.value("platform", base::Json(""))));
    ui::dim("Config:    " + _as_text(where.value("config_file", base::Json(""))));
    ui::dim("History:   " + _as_text(where.value("history_file", base::Json(""))));
    return common::EXIT_OK;
}

int paths_set(const PathsSetArgs& args) {
    const std::string& key = args.key;
    // The key is checked before anything is stored, so a refused key changes no setting. The
    // message indexes `PATH_KEYS` one by one, so a new key must be added there too.
    if (std::find(PATH_KEYS.begin(), PATH_KEYS.end(), key) == PATH_KEYS.end()) {
        ui::error("Unknown key '" + key + "'.  Valid: " + std::string(PATH_KEYS[0]) + ", " +
                  std::string(PATH_KEYS[1]) + ", " + std::string(PATH_KEYS[2]));
        return EXIT_FAILURE;
    }
    std::string value = args.path;
    // For `output_dir` the special word is recognised in any letter case and with spaces around
    // it, then stored in the constant's own spelling. Other values, and the same word under
    // another key, are passed on as typed.
    if (key == "output_dir" && base::lower(base::strip(value)) == paths::PROJECT_OUTPUT) {
        value = std::string(paths::PROJECT_OUTPUT);
    }
    std::optional<std::string> kernel = _given(args.kernel);
    if (kernel) {
        paths::set_project(*kernel, key, value);
        // The message reads the value back through `paths::get`, so it shows what the store
        // answers for this kernel and not the text that was typed.
        ui::ok("Set  " + key + "  \u2192  " + paths::get(key, *kernel) + "  (for kernel " +
               *kernel + ")");
    } else {
        paths::set_global(key, value);
        ui::ok("Set  " + key + "  \u2192  " + paths::get(key) + "  (global)");
    }
    return common::EXIT_OK;
}

int paths_unset(const PathsUnsetArgs& args) {
    const std::string& kernel = args.kernel;
    std::optional<std::string> key = _given(args.key);
    // An empty `--key ""` has become nullopt by now, so it removes all of the kernel's overrides,
    // just as leaving the option out does.
    if (key) {
        paths::unset_project(kernel, std::string_view(*key));
        ui::ok("Removed  " + *key + "  override for  " + kernel);
    } else {
        paths::unset_project(kernel);
        ui::ok("Removed all path overrides for  " + kernel);
    }
    return common::EXIT_OK;
}

int paths_reset() {
    paths::reset();
    ui::ok("All paths reset to defaults.");
    return common::EXIT_OK;
}

}  // namespace ostrel::cli
