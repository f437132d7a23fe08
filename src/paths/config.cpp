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
    if (read.how != base::StateRead::ok) return _defaults();
    ConfigMap cfg = std::move(read.value);
    if (!cfg.is_object()) throw StateShapeError(file.string() + " does not hold a JSON object");
    const ConfigMap defaults = _defaults();
    for (auto& [key, value] : defaults.items()) {
        if (!cfg.contains(key)) cfg[key] = value;
    }
    return cfg;
}

void _save(const ConfigMap& cfg) { base::write_state(_config_file(), cfg); }

std::string _store_value(std::string_view key, std::string_view value) {
    if (key == "output_dir" && base::lower(base::strip(value)) == PROJECT_OUTPUT) {
        return std::string(PROJECT_OUTPUT);
    }
    return _resolve(value).string();
}

ConfigMap get_all() {
    std::lock_guard guard(_config_lock());
    return _load();
}

base::Json get_json(std::string_view key, std::string_view kernel_ref) {
    ConfigMap cfg;
    {
        std::lock_guard guard(_config_lock());
        cfg = _load();
    }
    const std::string k(key);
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
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}

void set_global(std::string_view key, std::string_view value) {
    std::lock_guard guard(_config_lock());
    ConfigMap cfg = _load();
    cfg[std::string(key)] = _store_value(key, value);
    _save(cfg);
}

namespace {

// The "projects" map of `cfg`, made an object when it is missing or null.
base::Json& _projects(ConfigMap& cfg) {
    base::Json& projects = cfg["projects"];
    if (projects.is_null()) projects = base::Json::object();
    if (!projects.is_object())
        throw StateShapeError("\"projects\" in config.json is not a JSON object");
    return projects;
}

}  // namespace

void set_project(std::string_view kernel_ref, std::string_view key, std::string_view value) {
    std::lock_guard guard(_config_lock());
    ConfigMap cfg = _load();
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
    ConfigMap cfg = _load();
    auto projects = cfg.find("projects");
    if (projects == cfg.end() || !projects->is_object()) return;
    const std::string ref(kernel_ref);
    auto entry = projects->find(ref);
    if (entry == projects->end()) return;
    if (!key) {
        projects->erase(ref);
    } else {
        if (!entry->is_object()) {
            throw StateShapeError("the overrides of " + ref +
                                  " in config.json are not a JSON object");
        }
        entry->erase(std::string(*key));
        if (entry->empty()) projects->erase(ref);
    }
    _save(cfg);
}

void reset() {
    std::lock_guard guard(_config_lock());
    _save(_defaults());
}

void remember(std::string_view key, const base::Json& value) noexcept {
    try {
        std::lock_guard guard(_config_lock());
        ConfigMap cfg = _load();
        cfg[std::string(key)] = value;
        _save(cfg);
    } catch (...) {
        // A cache that cannot be stored must never disturb the command or thread that fetched it.
    }
}

}  // namespace ostrel::paths
