#pragma once
// A temporary directory that removes itself, and the isolated environment in which tests run the
// built `ostrel`: its configuration, data and Kaggle folders and HOME all inside the temporary
// directory, so no test reads or writes the user's own.
//
// Header-only, no test-framework dependency.

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace support {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "ostrel-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = std::filesystem::canonical(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Folders a test made unreadable are opened up again so that everything can go.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Writes bytes exactly as given to a file directly inside; returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const {
        std::filesystem::path p = path_ / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // The whole content of a file directly inside, as bytes.
    std::string read(std::string_view name) const { return read_bytes(path_ / name); }
    static std::string read_bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // How many names the folder holds, for "no temporary file left behind" checks.
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }

  private:
    std::filesystem::path path_;
};

struct IsolatedEnvOptions {
    std::string endpoint;  // KAGGLE_API_ENDPOINT; empty: a closed port, so any call fails fast
    std::string username = "alice";  // KAGGLE_USERNAME; empty: not set
    std::string key = "fake-key";    // KAGGLE_KEY; empty: not set
};

// The environment for one run of `ostrel` under `root`: HOME, OSTREL_CONFIG_DIR,
// OSTREL_DATA_DIR and KAGGLE_CONFIG_DIR point into `root` (the folders are created), the Kaggle
// endpoint and credentials are as given, PATH is the system's, the locale UTF-8 and colour off.
// Use it with RunOptions{.env = ..., .clean_env = true} so nothing of the caller's leaks in.
inline std::map<std::string, std::string> isolated_env(const std::filesystem::path& root,
                                                       const IsolatedEnvOptions& options = {}) {
    namespace fs = std::filesystem;
    const fs::path home = root / "home";
    const fs::path config = root / "config";
    const fs::path data = root / "data";
    const fs::path kaggle = root / "kaggle";
    for (const auto& dir : {home, config, data, kaggle}) fs::create_directories(dir);
    std::map<std::string, std::string> env{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", home.string()},
        {"OSTREL_CONFIG_DIR", config.string()},
        {"OSTREL_DATA_DIR", data.string()},
        {"KAGGLE_CONFIG_DIR", kaggle.string()},
        {"KAGGLE_API_ENDPOINT",
         options.endpoint.empty() ? std::string("http://127.0.0.1:9") : options.endpoint},
        {"LANG", "C.UTF-8"},
        {"NO_COLOR", "1"},
        {"TERM", "dumb"},
    };
    if (!options.username.empty()) env["KAGGLE_USERNAME"] = options.username;
    if (!options.key.empty()) env["KAGGLE_KEY"] = options.key;
    return env;
}

}  // namespace support
