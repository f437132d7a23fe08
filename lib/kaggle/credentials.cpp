/*
 * Finds Kaggle credentials in environment variables and files, words the messages for missing or
 * misplaced ones, and masks secrets in text. The search tries an API token first and falls back to
 * a user name with a key. Paths are worked out anew on each call, so a changed environment takes
 * effect at once. The search does not register what it finds: a secret is masked only after it has
 * been given to remember_secret, whose list is shared by the whole process under one lock.
 */
#include "kaggle/credentials.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace kaggle {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string _nonempty_env(std::string_view name) {
    auto value = base::env_get(name);
    return value ? *value : std::string();
}

fs::path _kaggle_home() { return fs::path(base::expand_user("~/.kaggle")); }

constexpr std::string_view TOKEN_PREFIX = "KGAT_";
constexpr std::string_view TOKENS_URL = "https://www.kaggle.com/settings";

// The first line of a token file, trimmed; "" when unreadable.
std::string _read_token_file(const fs::path& path) {
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; a directory is
    // turned away here too.
    if (!fs::is_regular_file(path, ec)) return {};
    auto content = base::read_file(path);
    if (!content) return {};
    std::string text = *content;
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    return base::strip(text);
}

// KAGGLE_API_TOKEN wins over the token files, and access_token over access_token.txt.
std::optional<Credentials> _find_token() {
    std::string env = base::strip(_nonempty_env("KAGGLE_API_TOKEN"));
    if (!env.empty()) {
        // The variable holds the token, or the path of a file that holds it.
        std::error_code ec;
        fs::path as_path(base::expand_user(env));
        if (fs::is_regular_file(as_path, ec)) {
            std::string token = _read_token_file(as_path);
            // A named file without a token ends the token search: the default token files are not
            // tried, though find_credentials still goes on to the user name and key.
            if (token.empty()) return std::nullopt;
            return Credentials{"", "", token, as_path.string()};
        }
        // A value that names no regular file is taken as the token itself, whatever its prefix.
        return Credentials{"", "", env, "KAGGLE_API_TOKEN"};
    }
    for (const char* name : {"access_token", "access_token.txt"}) {
        fs::path path = fs::path(credentials_dir()) / name;
        std::string token = _read_token_file(path);
        if (!token.empty()) return Credentials{"", "", token, path.string()};
    }
    return std::nullopt;
}

}  // namespace

std::string credentials_dir() {
    std::string dir = _nonempty_env("KAGGLE_CONFIG_DIR");
    if (!dir.empty()) return dir;
    const fs::path home = _kaggle_home();
    std::error_code ec;
    // An existing ~/.kaggle wins over the XDG location, which serves only when that folder is
    // absent.
    if (fs::exists(home, ec)) return home.string();
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored, as the XDG rules say.
    fs::path xdg(_nonempty_env("XDG_CONFIG_HOME"));
    // An unset variable gives an empty path, which is not absolute, so it also ends up at
    // ~/.config.
    if (!xdg.is_absolute()) xdg = base::expand_user("~/.config");
    return (xdg / "kaggle").string();
}

std::string kaggle_json_path() { return (fs::path(credentials_dir()) / "kaggle.json").string(); }

std::string access_token_path() { return (fs::path(credentials_dir()) / "access_token").string(); }

bool is_api_token(std::string_view value) {
    // substr stops at the end of a shorter value, so "KGA" simply compares unequal.
    return value.substr(0, TOKEN_PREFIX.size()) == TOKEN_PREFIX;
}

std::optional<std::string> misplaced_token_message(const Credentials& creds) {
    if (creds.uses_token() || !is_api_token(creds.key)) return std::nullopt;
    // Reads back the source texts find_credentials builds, "KAGGLE_KEY with <path>" and
    // "KAGGLE_USERNAME/KAGGLE_KEY"; change both places together.
    const bool from_variable = creds.source.rfind("KAGGLE_KEY", 0) == 0 ||
                               creds.source.find("/KAGGLE_KEY") != std::string::npos;
    const std::string where = from_variable ? "KAGGLE_KEY" : "the \"key\" of " + kaggle_json_path();
    return "The value in " + where + " is an API token (it starts with " +
           std::string(TOKEN_PREFIX) +
           "), not a legacy key: Kaggle takes a token only on its own. Put it in "
           "KAGGLE_API_TOKEN or in " +
           access_token_path() + ", and remove it from " +
           (from_variable ? std::string("KAGGLE_KEY") : kaggle_json_path()) + ".";
}

std::optional<Credentials> find_credentials() {
    if (auto token = _find_token()) return token;

    Credentials creds;
    std::string path = kaggle_json_path();
    std::string file_user, file_key;
    if (auto content = base::read_file(path)) {
        base::Json doc;
        try {
            if (base::parse_json(*content, doc) && doc.is_object()) {
                if (doc.contains("username") && doc["username"].is_string())
                    file_user = doc["username"].get<std::string>();
                if (doc.contains("key") && doc["key"].is_string())
                    file_key = doc["key"].get<std::string>();
            }
        } catch (const std::exception&) {
            // Not UTF-8: treated as absent, like any unreadable file.
        }
    }
    std::string env_user = _nonempty_env("KAGGLE_USERNAME");
    std::string env_key = _nonempty_env("KAGGLE_KEY");
    // Each half is chosen on its own, so a user name from the environment can join a key from the
    // file.
    creds.username = env_user.empty() ? file_user : env_user;
    creds.key = env_key.empty() ? file_key : env_key;
    // A token where the key belongs is kept even without a user name, so that the caller can say
    // where it belongs rather than that nothing was found.
    if (creds.key.empty() || (creds.username.empty() && !is_api_token(creds.key)))
        return std::nullopt;
    // With only KAGGLE_KEY set, source reads "KAGGLE_KEY with <path of kaggle.json>".
    if (!env_user.empty() && !env_key.empty()) {
        creds.source = "KAGGLE_USERNAME/KAGGLE_KEY";
    } else if (!env_user.empty() || !env_key.empty()) {
        creds.source =
            std::string(env_user.empty() ? "KAGGLE_KEY" : "KAGGLE_USERNAME") + " with " + path;
    } else {
        creds.source = path;
    }
    return creds;
}

std::string missing_credentials_message() {
    return "No Kaggle credentials found. Create an API token at " + std::string(TOKENS_URL) +
           " (API → Create New Token) and set KAGGLE_API_TOKEN to it or save it in " +
           access_token_path() +
           "; or, with a legacy API key, set KAGGLE_USERNAME and KAGGLE_KEY or put kaggle.json "
           "at " +
           kaggle_json_path() + ".";
}

namespace {

std::mutex& _secrets_lock() {
    static std::mutex lock;
    return lock;
}

// Hold _secrets_lock() while using the returned set.
std::set<std::string>& _secrets() {
    static std::set<std::string> secrets;
    return secrets;
}

}  // namespace

void remember_secret(const std::string& secret) {
    // Very short values would blank out ordinary words; real keys and tokens are long.
    if (secret.size() < 6) return;
    std::lock_guard lock(_secrets_lock());
    _secrets().insert(secret);
}

std::string scrub_secrets(std::string text) {
    std::lock_guard lock(_secrets_lock());
    for (const auto& secret : _secrets()) {
        // The search resumes after the three asterisks just written, so it never matches its own
        // mask: "abcdef" found at 2 becomes "***" and the search goes on from 5.
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

}  // namespace kaggle
