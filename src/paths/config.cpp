/*
 * Keeps the settings in one JSON file, config.json, and answers lookups with per-kernel overrides
 * first. Readers pass what _load gives through _checked, which replaces wrongly typed values in
 * their copy. Writers other than reset() change the unchecked map and save all of it, so wrong
 * values they do not touch stay in the file. Both sides take one mutex against other threads;
 * writers then also hold a FileLock from before the load until after the save. The mutex is not
 * recursive, so code holding it must not call the public functions that take it.
 */
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "identity/identity.hpp"
#include "migrate/migrate.hpp"
#include "paths/paths.hpp"
#include "paths/resolve.hpp"

namespace ostrel::paths {

namespace fs = std::filesystem;

std::mutex& _config_lock() {
    static std::mutex lock;
    return lock;
}

fs::path _config_dir() {
    // The file paths below all come through here, so the load step runs before any of those files
    // is looked up; _data_dir() does not trigger it.
    migrate::load_step();
    return identity::config_dir();
}

fs::path _data_dir() { return identity::data_dir(); }

fs::path _config_file() { return _config_dir() / "config.json"; }
fs::path _dataset_index() { return _config_dir() / "datasets.json"; }
fs::path _local_uploads_index() { return _config_dir() / "local_uploads.json"; }
fs::path history_file() { return _config_dir() / "history"; }

ConfigMap _defaults() {
    const fs::path data = _data_dir();
    ConfigMap cfg = ConfigMap::object();
    cfg["output_dir"] = (data / "outputs").string();
    cfg["datasets_dir"] = (data / "datasets").string();
    cfg["notebooks_dir"] = (data / "notebooks").string();
    cfg["projects"] = ConfigMap::object();
    return cfg;
}

ConfigMap _load() {
    const fs::path file = _config_file();
    auto read = base::read_state(file, ConfigMap());
    // Anything but a good read gives the defaults, whereas a good read of something other than an
    // object throws.
    if (read.how != base::StateRead::ok) return _defaults();
    ConfigMap cfg = std::move(read.value);
    if (!cfg.is_object()) throw StateShapeError(file.string() + " does not hold a JSON object");
    const ConfigMap defaults = _defaults();
    // Fills in missing top-level keys only: {"output_dir": "/x"} gains the other two folders and
    // "projects", while a stored null counts as present and stays. Since the setters save this
    // map, the defaults it gained land in the file as well.
    for (auto& [key, value] : defaults.items()) {
        if (!cfg.contains(key)) cfg[key] = value;
    }
    return cfg;
}

void _save(const ConfigMap& cfg) { base::write_state(_config_file(), cfg); }

std::string _store_value(std::string_view key, std::string_view value) {
    // PROJECT_OUTPUT is a keyword for output_dir alone, matched without regard to case or outer
    // white space and stored in one spelling. Under another key the same word is resolved as a
    // path.
    if (key == "output_dir" && base::lower(base::strip(value)) == PROJECT_OUTPUT) {
        return std::string(PROJECT_OUTPUT);
    }
    return _resolve(value).string();
}

namespace {

std::function<void(std::string_view)>& _warning_sink() {
    static std::function<void(std::string_view)> sink = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
    return sink;
}

// The JSON type of a stored value, in words.
std::string _kind_of(const base::Json& value) {
    if (value.is_array()) return "a list";
    if (value.is_object()) return "a map";
    if (value.is_boolean()) return "true/false";
    if (value.is_number()) return "a number";
    if (value.is_null()) return "null";
    return "a text";
}

// Says once per process that `where` in config.json holds the wrong type and what is used instead.
void _warn_once(const std::string& where, const base::Json& value, const std::string& should,
                const std::string& instead) {
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard guard(lock);
        // The value is part of the entry, so a setting changed from one wrong value to another is
        // reported again.
        if (!said.insert(_config_file().string() + "\n" + where + "\n" + base::dump_line(value))
                 .second)
            return;
    }
    _warning_sink()(_config_file().string() + ": \"" + where + "\" should be " + should +
                    ", but it holds " + _kind_of(value) + " (" + base::dump_line(value) +
                    "); using " + instead + " until it is fixed.");
}

constexpr std::array<std::string_view, 3> FOLDER_KEYS{"output_dir", "datasets_dir",
                                                      "notebooks_dir"};

// The configuration as the readers see it: a folder setting that is not text, a "projects" that is
// not a map and an override that is not text are reported and left out, so the default (or the
// global value) is used rather than a folder named "[1]". The file itself is left as it is.
ConfigMap _checked(ConfigMap cfg) {
    const ConfigMap defaults = _defaults();
    for (std::string_view name : FOLDER_KEYS) {
        const std::string key(name);
        if (cfg[key].is_string()) continue;
        _warn_once(key, cfg[key], "a folder path in double quotes",
                   "the default " + defaults[key].get<std::string>());
        cfg[key] = defaults[key];
    }
    base::Json& projects = cfg["projects"];
    if (!projects.is_object()) {
        _warn_once("projects", projects, "a map of kernel references to their overrides",
                   "no per-kernel overrides");
        projects = base::Json::object();
    }
    for (auto& [ref, overrides] : projects.items()) {
        if (!overrides.is_object()) {
            _warn_once("projects." + ref, overrides, "a map of path overrides",
                       "the global paths for " + ref);
            overrides = base::Json::object();
            continue;
        }
        for (std::string_view name : FOLDER_KEYS) {
            const std::string key(name);
            auto it = overrides.find(key);
            if (it == overrides.end() || it->is_string()) continue;
            _warn_once("projects." + ref + "." + key, *it, "a folder path in double quotes",
                       "the global " + key);
            // This erases from the inner map, not from the one being iterated. With the override
            // gone, get_json falls through to the global value.
            overrides.erase(key);
        }
    }
    return cfg;
}

}  // namespace

// The readers call the sink with _config_lock() held, so it must not read or change settings
// itself: the same thread would lock the mutex twice.
void set_config_warning(std::function<void(std::string_view)> warn) {
    _warning_sink() = std::move(warn);
}

ConfigMap get_all() {
    std::lock_guard guard(_config_lock());
    return _checked(_load());
}

base::Json get_json(std::string_view key, std::string_view kernel_ref) {
    ConfigMap cfg;
    {
        std::lock_guard guard(_config_lock());
        cfg = _checked(_load());
    }
    const std::string k(key);
    // The first hit wins: the kernel's override, the global value, the default, then an empty
    // text. An empty kernel_ref skips the overrides.
    if (!kernel_ref.empty()) {
        const auto projects = cfg.find("projects");
        if (projects != cfg.end() && projects->is_object()) {
            const auto entry = projects->find(std::string(kernel_ref));
            if (entry != projects->end() && entry->is_object()) {
                const auto found = entry->find(k);
                if (found != entry->end()) return *found;
            }
        }
    }
    if (auto top = cfg.find(k); top != cfg.end()) return *top;
    ConfigMap defaults = _defaults();
    if (auto d = defaults.find(k); d != defaults.end()) return *d;
    return "";
}

std::string get(std::string_view key, std::string_view kernel_ref) {
    const base::Json value = get_json(key, kernel_ref);
    // A text comes back bare, without JSON quotes; a value of another type comes back as its JSON.
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}

void set_global(std::string_view key, std::string_view value) {
    std::lock_guard guard(_config_lock());
    // The load has to follow both locks. Otherwise two writers could start from the same old map,
    // and the later save would drop the earlier change.
    const base::FileLock lock(_config_file());
    ConfigMap cfg = _load();
    cfg[std::string(key)] = _store_value(key, value);
    _save(cfg);
}

namespace {

// The "projects" map of `cfg`, made an object when it is missing or null.
base::Json& _projects(ConfigMap& cfg) {
    // operator[] adds a null for a missing key, so a missing map and a null one are handled alike;
    // another type throws rather than being overwritten.
    base::Json& projects = cfg["projects"];
    if (projects.is_null()) projects = base::Json::object();
    if (!projects.is_object())
        throw StateShapeError("\"projects\" in config.json is not a JSON object");
    return projects;
}

}  // namespace

void set_project(std::string_view kernel_ref, std::string_view key, std::string_view value) {
    std::lock_guard guard(_config_lock());
    const base::FileLock lock(_config_file());
    ConfigMap cfg = _load();
    // entry refers into cfg, so the assignment below changes what is saved. A throw before _save
    // leaves the file as it was.
    base::Json& entry = _projects(cfg)[std::string(kernel_ref)];
    if (entry.is_null()) entry = base::Json::object();
    if (!entry.is_object()) {
        throw StateShapeError("the overrides of " + std::string(kernel_ref) +
                              " in config.json are not a JSON object");
    }
    entry[std::string(key)] = _store_value(key, value);
    _save(cfg);
}

void unset_project(std::string_view kernel_ref, std::optional<std::string_view> key) {
    std::lock_guard guard(_config_lock());
    const base::FileLock lock(_config_file());
    ConfigMap cfg = _load();
    auto projects = cfg.find("projects");
    if (projects == cfg.end() || !projects->is_object()) return;
    const std::string ref(kernel_ref);
    auto entry = projects->find(ref);
    if (entry == projects->end()) return;
    // Without a key the whole entry goes, whatever its type; with one, the entry must be an
    // object.
    if (!key) {
        projects->erase(ref);
    } else {
        if (!entry->is_object()) {
            throw StateShapeError("the overrides of " + ref +
                                  " in config.json are not a JSON object");
        }
        entry->erase(std::string(*key));
        // The last override takes the entry with it: {"me/k": {"output_dir": "/x"}} loses "me/k"
        // when output_dir is unset.
        if (entry->empty()) projects->erase(ref);
    }
    _save(cfg);
}

void reset() {
    std::lock_guard guard(_config_lock());
    const base::FileLock lock(_config_file());
    // The old settings are not loaded, so this works even when the file holds no object. It drops
    // the overrides and remembered values too.
    _save(_defaults());
}

void remember(std::string_view key, const base::Json& value) noexcept {
    try {
        std::lock_guard guard(_config_lock());
        const base::FileLock lock(_config_file());
        ConfigMap cfg = _load();
        // Stored as given, without _store_value, so the JSON type is kept and get_json finds the
        // value beside the settings.
        cfg[std::string(key)] = value;
        _save(cfg);
    } catch (...) {
        // A cache that cannot be stored must never disturb the command or thread that fetched it.
    }
}

}  // namespace ostrel::paths
