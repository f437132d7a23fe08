#include "identity/identity.hpp"

#include <string>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace ostrel::identity {

namespace fs = std::filesystem;

namespace {

fs::path _home() { return fs::path(base::expand_user("~")); }

// The platform's per-user directory resolution. Each platform has one here, so the "not available"
// fallback of config_dir()/data_dir() is kept only for builds without one.
constexpr bool _has_resolution = true;

enum class Kind { config, data };

// The per-user directory of `kind` for application `name` (author `author`, where the platform puts
// one in the path), following the platform's conventions. Creates nothing.
fs::path _platform_dir(Kind kind, std::string_view name,
                       [[maybe_unused]] std::optional<std::string_view> author) {
#if defined(_WIN32)
    // Local (not roaming) application data; with no author the name stands in its place.
    auto base_dir = base::env_get("LOCALAPPDATA");
    fs::path root =
        base_dir && !base_dir->empty() ? fs::path(*base_dir) : _home() / "AppData" / "Local";
    return root / std::string(author ? *author : name) / std::string(name);
#elif defined(__APPLE__)
    (void)kind;
    return _home() / "Library" / "Application Support" / std::string(name);
#else
    // XDG base directories: a relative value is invalid by the XDG rules and ignored.
    const auto var = base::env_get(kind == Kind::config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
    if (var && !var->empty() && fs::path(*var).is_absolute()) {
        return fs::path(*var) / std::string(name);
    }
    return kind == Kind::config ? _home() / ".config" / std::string(name)
                                : _home() / ".local" / "share" / std::string(name);
#endif
}

fs::path _fallback(Kind kind, std::string_view name) {
    return kind == Kind::config ? _home() / ".config" / std::string(name)
                                : _home() / ".local" / "share" / std::string(name);
}

std::vector<fs::path> _legacy_dirs(Kind kind) {
    const bool resolution = _has_resolution;  // decided once per call
    std::vector<fs::path> out;
    out.reserve(LEGACY_IDENTITIES.size());
    for (const auto& who : LEGACY_IDENTITIES) {
        std::optional<std::string_view> author;
        if (who.author && !who.author->empty()) author = who.author;
        out.push_back(resolution ? _platform_dir(kind, who.name, author)
                                 : _fallback(kind, who.name));
    }
    return out;
}

}  // namespace

std::optional<fs::path> _env_override(std::string_view var) {
    const auto value = base::env_get(var);
    if (!value || base::is_blank(*value)) return std::nullopt;
    return fs::path(base::expand_user(*value));
}

fs::path config_dir() {
    if (auto over = _env_override(ENV_CONFIG_DIR)) return *over;
    if (_has_resolution) return _platform_dir(Kind::config, CONFIG_DIR_NAME, std::nullopt);
    return _fallback(Kind::config, CONFIG_DIR_NAME);
}

fs::path data_dir() {
    if (auto over = _env_override(ENV_DATA_DIR)) return *over;
    if (_has_resolution) return _platform_dir(Kind::data, APP_NAME, std::nullopt);
    return _fallback(Kind::data, APP_NAME);
}

std::vector<fs::path> legacy_config_dirs() { return _legacy_dirs(Kind::config); }

std::vector<fs::path> legacy_data_dirs() { return _legacy_dirs(Kind::data); }

}  // namespace ostrel::identity
