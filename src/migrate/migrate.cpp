/*
 * Copies a fixed list of JSON state files from the first legacy configuration directory that
 * exists into the current one, then leaves a marker file that makes later runs return at once.
 * Start-up enters through load_step, which runs run_once under a once-per-process guard. Each file
 * is checked as UTF-8 and JSON before it is written, and its problems are collected in the report.
 * When neither directory has a config.json, one is built that points at the legacy data folders.
 * The marker is written last, so an import cut short before it is tried again at the next start.
 */
#include "migrate/migrate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "identity/identity.hpp"

namespace ostrel::migrate {

namespace fs = std::filesystem;

base::Json MigrationReport::to_json() const {
    base::Json out = base::Json::object();
    out["status"] = status;
    out["copied"] = copied;
    out["skipped"] = skipped;
    // An unset "pinned" leaves its key out, while an unset source stays in the map as null.
    if (pinned) out["pinned"] = *pinned;
    out["source"] = source ? base::Json(*source) : base::Json(nullptr);
    return out;
}

namespace {

[[noreturn]] void _fail(const char* what, const fs::path& p, int err) {
    // The generic category keeps the errno number in the exception's code, which is what
    // _failure_name compares with the E constants.
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Our name for the kind of operating-system failure, as recorded in "skipped".
std::string _failure_name(const std::error_code& ec) {
    switch (ec.value()) {
        case EACCES:
        case EPERM:
        case EROFS:
            return "PermissionDenied";
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "NoSpace";
        case EISDIR:
            return "IsADirectory";
        case ENOTDIR:
            return "NotADirectory";
        default:
            return "SystemError";
    }
}

base::Json _marker(const fs::path& legacy_config, const std::vector<std::string>& copied,
                   bool pinned) {
    base::Json m = base::Json::object();
    // run_once tests only that the marker exists, so these members are a record and do not steer
    // later runs.
    m["migrated_at"] = base::unix_time();
    m["from"] = legacy_config.string();
    m["version"] = std::string(identity::VERSION);
    m["copied"] = copied;
    m["pinned_dirs"] = pinned;
    return m;
}

// Why a legacy file cannot be copied, or none when it reads as JSON text.
std::optional<std::string> _unreadable_reason(const std::optional<std::string>& text) {
    if (!text) return "ReadError";
    if (!base::valid_utf8(*text)) return "InvalidUtf8";
    base::Json ignored;
    // The parsed value is thrown away because only validity matters here: the copy is made from
    // the original text, which keeps its layout and number spelling.
    if (!base::parse_json(*text, ignored)) return "InvalidJson";
    return std::nullopt;
}

}  // namespace

void _write_json_atomic(const fs::path& dest, std::string_view payload,
                        std::optional<fs::perms> mode) {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
#ifdef _WIN32
    // Windows: the same write-then-rename, through MoveFileExW.
    if (mode) {
        base::atomic_replace(dest, payload, *mode);
    } else {
        base::atomic_replace(dest, payload);
    }
#else
    // The temporary file lies beside the target so that the rename stays within one directory.
    // With process id 4242, "config.json" is written through "config.json.4242.tmp".
    fs::path tmp = dest;
    tmp += "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          mode ? static_cast<mode_t>(*mode) & 07777 : 0666);
    if (fd < 0) _fail("cannot create", tmp, errno);
    // Holds the first failure. Once it is set the later steps are skipped, apart from the close
    // and the unlink, and the target keeps its old content.
    int err = 0;
    // The mode given to open is reduced by the umask and has no effect on a file that already
    // exists. Setting it here, before the payload is written, gives the exact bits before there is
    // content to read.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode) & 07777) != 0) err = errno;
    if (err == 0 && !base::write_all(fd, payload)) err = errno;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
    ::unlink(tmp.c_str());  // nothing left after a successful rename; a failure here is ignored
    if (err != 0) _fail("cannot write", dest, err);
#endif
}

std::vector<LegacyProfile> _legacy_pairs() {
    const auto configs = identity::legacy_config_dirs();
    const auto datas = identity::legacy_data_dirs();
    std::vector<LegacyProfile> pairs;
    pairs.reserve(configs.size());
    // The configuration list decides the number of pairs. With two configuration entries and one
    // data entry, the second pair uses configs[1] for both members.
    for (std::size_t i = 0; i < configs.size(); ++i) {
        pairs.push_back({configs[i], i < datas.size() ? datas[i] : configs[i]});
    }
    return pairs;
}

std::optional<LegacyProfile> find_legacy_profile() {
    for (auto& pair : _legacy_pairs()) {
        std::error_code ec;
        // The error_code overload turns a failed lookup into false, so an inaccessible candidate
        // is passed over instead of ending the search.
        if (fs::is_directory(pair.config, ec)) return pair;
    }
    return std::nullopt;
}

base::Json _synthesised_config(const fs::path& legacy_data) {
    base::Json cfg = base::Json::object();
    for (const auto& [key, folder] : detail::PINNED_DIRS) {
        // With legacy data in "/d", "output_dir" becomes "/d/outputs".
        cfg[std::string(key)] = (legacy_data / std::string(folder)).string();
    }
    cfg["projects"] = base::Json::object();
    return cfg;
}

MigrationReport run_once() {
    const fs::path dest = identity::config_dir();
    const fs::path marker = dest / std::string(MARKER_NAME);
    // symlink_status looks at the link itself, so even a dangling link with the marker's name
    // counts as a marker.
    if (fs::exists(fs::symlink_status(marker)))
        return {"already", {}, {}, std::nullopt, std::nullopt};

    const auto legacy = find_legacy_profile();
    // No marker is written on this path, so the search is repeated at each start until a legacy
    // profile turns up.
    if (!legacy) return {"no-legacy", {}, {}, std::nullopt, std::nullopt};

    std::vector<std::string> copied;
    std::vector<std::string> skipped;
    for (std::string_view name_view : MIGRATED_FILES) {
        const std::string name(name_view);
        const fs::path src = legacy->config / name;
        const fs::path dst = dest / name;
        if (fs::exists(dst)) {
            skipped.push_back(name + ": already present");
            continue;
        }
        std::error_code ec;
        // A file the legacy profile never had is normal and is not listed in "skipped".
        if (!fs::is_regular_file(src, ec)) continue;
        const auto text = base::read_file(src);
        if (auto reason = _unreadable_reason(text)) {
            skipped.push_back(name + ": " + *reason);
            continue;
        }
        // Catching inside the loop lets the remaining files be copied after one of them fails to
        // write.
        try {
            // The authentication cache is owner-only wherever it lies.
            const auto mode = name == "session.json"
                                  ? std::optional(fs::perms::owner_read | fs::perms::owner_write)
                                  : std::nullopt;
            _write_json_atomic(dst, *text, mode);
            copied.push_back(name);
        } catch (const fs::filesystem_error& e) {
            skipped.push_back(name + ": " + _failure_name(e.code()));
        }
    }

    bool pinned = false;
    std::error_code ec;
    // This runs after the loop, so a config.json that was just copied counts as present. A legacy
    // config.json that was skipped as unreadable also prevents pinning, because it still exists as
    // a regular file.
    if (!fs::exists(dest / "config.json") &&
        !fs::is_regular_file(legacy->config / "config.json", ec)) {
        try {
            _write_json_atomic(dest / "config.json",
                               base::dump_state(_synthesised_config(legacy->data)));
            pinned = true;
        } catch (const fs::filesystem_error& e) {
            skipped.push_back("config.json: " + _failure_name(e.code()));
        }
    }

    try {
        // The marker is written even when files were skipped, so those files are not tried again
        // once it exists.
        _write_json_atomic(marker, base::dump_state(_marker(legacy->config, copied, pinned)));
    } catch (const fs::filesystem_error&) {
        // Without a marker the next start simply imports again; nothing already copied is touched.
    }
    return {"migrated", std::move(copied), std::move(skipped), pinned, legacy->config.string()};
}

void load_step() {
    static std::once_flag once;
    // An exception leaving the callable would let call_once run it again, so catching everything
    // inside makes a failed import count as done for this process. Threads that arrive meanwhile
    // wait until it has finished.
    std::call_once(once, [] {
        try {
            run_once();
        } catch (...) {
            // The import is best effort: nothing of it may stop the program or reach the screen.
        }
    });
}

}  // namespace ostrel::migrate
