// The one authenticated Kaggle client per process and set of credentials, the wrapper that runs
// service calls with one repeat after an authorisation failure, and the credentials file.

#include "kaggle/client.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "api/api.hpp"
#include "base/env.hpp"
#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "identity/identity.hpp"
#include "session/session.hpp"
#include "term/sink.hpp"
#include "term/surface.hpp"
#include "ui/output.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

// One name for the cleaning that service text gets before it goes into a message, a progress line
// or a result, so a change of rule is made in one place.
std::string _clean_service_text(std::string_view text) { return ui::clean_text(text); }

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::string& default_version_note() {
    static const std::string note = "Updated via " + std::string(identity::APP_NAME);
    return note;
}

// --- the client's progress output ---------------------------------------------------------------

namespace {
// Number of open `_sdk_off_stdout` scopes that were opened in JSON mode.
std::atomic<int> _off_stdout_scopes{0};
}  // namespace

// The mode is read once and kept in `active_`, so the destructor takes back exactly what was added
// here, even if JSON mode is switched in between.
_sdk_off_stdout::_sdk_off_stdout() : active_(ui::is_json()) {
    if (active_) _off_stdout_scopes.fetch_add(1);
}

_sdk_off_stdout::~_sdk_off_stdout() {
    if (active_) _off_stdout_scopes.fetch_sub(1);
}

namespace {
// Number of open `_sdk_quiet_downloads` scopes. A count rather than a flag lets an inner scope end
// without ending the quiet of the outer one.
std::atomic<int> _quiet_download_scopes{0};
}  // namespace

_sdk_quiet_downloads::_sdk_quiet_downloads() { _quiet_download_scopes.fetch_add(1); }

_sdk_quiet_downloads::~_sdk_quiet_downloads() { _quiet_download_scopes.fetch_sub(1); }

// The stream is chosen anew for each line: while a JSON scope is open the line goes to standard
// error, which keeps standard output free for the JSON document.
void _client_progress(std::string_view raw) {
    // The client's lines carry names and texts from the service: cleaned like every such text.
    const std::string text = _clean_service_text(raw);
    // Goes by the wording of the line: inside a quiet scope "a.csv downloaded to /tmp" is dropped,
    // while other progress still shows. The markers have to follow the client's own wording,
    // spaces included.
    if (_quiet_download_scopes.load() > 0 && (text.find(" downloaded to ") != std::string::npos ||
                                              text.find(" written to ") != std::string::npos))
        return;
    // Through the terminal's owner: the line stays whole, and a running spinner is lifted while it
    // goes above it.
    term::write_above(
        _off_stdout_scopes.load() > 0 ? term::standard_error() : term::standard_output(), text);
}

// --- the client type -----------------------------------------------------------------------------

ClientPtr _new_kaggle_client() {
    kaggle::ClientOptions options;
    options.user_agent = std::string(identity::APP_NAME) + "/" + std::string(identity::VERSION);
    // Captures nothing, so the client may keep the callback for as long as it lives.
    options.progress = [](std::string_view text) { _client_progress(text); };
    return std::make_shared<kaggle::Client>(std::move(options));
}

namespace {

// Guards `_factory()`. As a function's static it is ready at the first call, even one made while
// other static objects are being built.
std::mutex& _factory_lock() {
    static std::mutex lock;
    return lock;
}

// Gives the factory by reference, for reading or replacing, so callers hold `_factory_lock()`
// while they use it.
ClientFactory& _factory() {
    static ClientFactory factory = _new_kaggle_client;
    return factory;
}

std::string _import_message() {
    return "❌  Could not import the Kaggle API class.\n"
           "    Make sure kaggle is installed:  reinstall " +
           std::string(identity::APP_NAME) +
           " (its Kaggle client is built in)\n"
           "    If you run it from an isolated environment (a container, a private prefix), enter "
           "that environment first.";
}

}  // namespace

// Returns a copy made under the lock, so `_authenticate` runs the factory with the lock released.
// An empty factory ends the command with the same message that a factory returning null gets
// there.
ClientFactory _import_kaggle_class() {
    std::lock_guard guard(_factory_lock());
    if (!_factory()) throw base::CommandExit(_import_message());
    return _factory();
}

// Takes effect at the next sign-in: a client already cached by `_get_api` stays in use until the
// cache is reset, the fingerprint changes or a new sign-in is forced. An empty factory is accepted
// here and fails later, in `_import_kaggle_class`.
void _set_client_factory(ClientFactory factory) {
    std::lock_guard guard(_factory_lock());
    _factory() = std::move(factory);
}

void _restore_client_factory() { _set_client_factory(_new_kaggle_client); }

// --- credentials ---------------------------------------------------------------------------------

std::string _hash_secret(const std::optional<std::string>& value) {
    // Absent and empty give the same result, so setting a variable to nothing does not look like a
    // change of credentials.
    if (!value || value->empty()) return "";
    return base::sha256_hex(*value);
}

fs::path _kaggle_cred_path() { return fs::path(kaggle::kaggle_json_path()); }

namespace {

// A file's modification time and size, when it can be examined.
void _stat_into(const fs::path& path, std::optional<std::int64_t>& mtime_ns,
                std::optional<std::uintmax_t>& size) {
#ifdef _WIN32
    // Windows: whole seconds, which still tell an edited file from the one read.
    struct _stat64 st {};
    if (::_wstat64(path.c_str(), &st) == 0) {
        mtime_ns = static_cast<std::int64_t>(st.st_mtime) * 1'000'000'000;
        size = static_cast<std::uintmax_t>(st.st_size);
    }
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Seconds and nanoseconds joined in one count: 1 s and 500,000,000 ns give 1,500,000,000.
        // Two edits within the same second can thus still be told apart.
        mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        size = static_cast<std::uintmax_t>(st.st_size);
    }
#endif
}

}  // namespace

// Describes the credentials in force without holding the secrets: digests of the variables, and
// the time and size of both files. `_get_api` compares it with the one kept beside the cached
// client, so an edited file or a changed variable leads to a new sign-in. A missing file leaves
// its time and size unset, so creating or deleting one shows too.
CredentialsFingerprint _credentials_fingerprint() {
    CredentialsFingerprint fp;
    fp.config_dir = base::env_get("KAGGLE_CONFIG_DIR").value_or("");
    fp.username_digest = _hash_secret(base::env_get("KAGGLE_USERNAME"));
    fp.key_digest = _hash_secret(base::env_get("KAGGLE_KEY"));
    fp.token_digest = _hash_secret(base::env_get("KAGGLE_API_TOKEN"));
    fs::path path = _kaggle_cred_path();
    fp.cred_path = path.string();
    _stat_into(path, fp.mtime_ns, fp.size);
    _stat_into(kaggle::access_token_path(), fp.token_mtime_ns, fp.token_size);
    return fp;
}

// Tells whether there is something to sign in with, not whether the service accepts it: a
// kaggle.json that exists counts whatever it holds. With the error code, a path that cannot be
// examined counts as absent instead of throwing.
bool check_credentials() {
    std::error_code ec;
    return fs::exists(_kaggle_cred_path(), ec) || kaggle::find_credentials().has_value();
}

std::optional<std::string> credentials_source() {
    std::optional<kaggle::Credentials> found = kaggle::find_credentials();
    if (!found) return std::nullopt;
    if (found->uses_token()) return "API token from " + found->source;
    // Compared as text with the path that `_kaggle_cred_path` builds; a source that is neither a
    // token nor this file is passed on under its own name.
    if (found->source == _kaggle_cred_path().string()) return "kaggle.json at " + found->source;
    return found->source;
}

std::optional<std::string> misplaced_token() {
    std::optional<kaggle::Credentials> found = kaggle::find_credentials();
    return found ? kaggle::misplaced_token_message(*found) : std::nullopt;
}

// The file is written first, so a failed write throws before the running process has changed. The
// override then makes the token count for the rest of the run, and the reset drops the client
// signed in with the old credentials. The reset takes `_api_lock`, so this must not be called with
// that lock held.
fs::path save_token(std::string_view token) {
    fs::path path = kaggle::access_token_path();
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    base::atomic_replace(path, std::string(token) + "\n",
                         fs::perms::owner_read | fs::perms::owner_write);
    base::env_override("KAGGLE_API_TOKEN", std::string(token));
    reset_api_cache();
    return path;
}

// Same order as `save_token`: file, overrides, reset. The document is built anew from the two
// values, so other fields of an existing kaggle.json are not carried over.
fs::path save_credentials(std::string_view username, std::string_view key) {
    fs::path path = _kaggle_cred_path();
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    Json doc = Json::object();
    doc["username"] = std::string(username);
    doc["key"] = std::string(key);
    // Written beside and renamed into place, owner-only from the first byte.
    base::atomic_replace(path, base::dump_state(doc),
                         fs::perms::owner_read | fs::perms::owner_write);
    // Held in-process for the rest of the run: the next client signs in with these and the
    // fingerprint changes.
    base::env_override("KAGGLE_USERNAME", std::string(username));
    base::env_override("KAGGLE_KEY", std::string(key));
    reset_api_cache();
    return path;
}

// --- authentication and the cache ----------------------------------------------------------------

void _library_unavailable(const kaggle::LibraryUnavailable& e) {
    // `_authenticate` relies on this throwing: if it returned, the handler there would fall
    // through and hand out a client that is not signed in.
    throw base::CommandExit("❌  " + std::string(e.what()) + "\n    " +
                            std::string(identity::APP_NAME) + " needs " + e.library() + " (" +
                            e.requirement() + "): install it with your system's package manager.");
}

namespace {

// Guards the cached client and its fingerprint, which are set and cleared together. `_get_api`
// holds it through the whole sign-in and it is not recursive, so nothing called from
// `_authenticate` may call `_get_api` or `reset_api_cache`.
std::mutex _api_lock;
std::optional<CredentialsFingerprint> _api_cache_key;
ClientPtr _api_cache_value;

// Where the refused credentials came from and how to replace them there: a token and the two
// variables win over kaggle.json, so a new kaggle.json alone would not help.
std::string _credentials_lines(const std::optional<kaggle::CredentialsOrigin>& origin) {
    const std::string setup = std::string(identity::CLI_COMMAND) + " auth --setup";
    const std::string fresh =
        "\n    Get a fresh token at: https://www.kaggle.com/settings → API → Create New Token";
    const std::string file = _kaggle_cred_path().string();
    if (origin && origin->token) {
        return "\n    Credentials: the API token from " + _clean_service_text(origin->source) +
               fresh + "\n    Then put it there, or remove it and run: " + setup;
    }
    if (origin && origin->source != file) {
        return "\n    Credentials: " + _clean_service_text(origin->source) + " (environment)" +
               fresh + "\n    Then set them again, or unset them and run: " + setup;
    }
    // Also reached when the origin is unknown, so the file may be absent; its path is shown either
    // way, since that is where `auth --setup` advice has to start.
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    return "\n    Credentials file: " + file + (exists ? "" : " (not found)") + fresh +
           "\n    Then run: " + setup;
}

// Clears the recorded sign-in before throwing, so that a later call does not take the
// `session::is_valid` shortcut with refused credentials.
[[noreturn]] void _auth_failed(const std::string& why,
                               const std::optional<kaggle::CredentialsOrigin>& origin) {
    session::clear();
    throw base::CommandExit("❌  Kaggle auth failed: " + _clean_service_text(why) +
                            _credentials_lines(origin));
}

// A sign-in that never reached the service says so: nothing is known about the credentials.
[[noreturn]] void _unreachable(const kaggle::TransportError& e) {
    session::clear();
    const std::string where = e.address().empty() ? std::string() : " at " + e.address();
    const std::string reason = e.reason().empty() ? std::string(e.what()) : e.reason();
    throw base::CommandExit(
        "❌  Cannot reach Kaggle" + _clean_service_text(where) + ": " + _clean_service_text(reason) +
        "\n    Check the network connection (and KAGGLE_API_ENDPOINT, when set), "
        "then try again.");
}

// One round trip that only succeeds with accepted credentials, so that a sign-in recorded in the
// authentication cache is one the service agreed to. A service that has no such greeting (404, 501)
// cannot tell; the credentials are then taken as they are, as Kaggle's own client does.
void _verify_with_service(kaggle::Client& client) {
    try {
        client.rpc("api.v1.DiagnosticsService", "Hello", Json::object());
    } catch (const kaggle::HttpError& e) {
        if (e.status() == 404 || e.status() == 501) return;
        // Left to the handlers in `_authenticate`, which tell a refusal (401, 403) from a service
        // in trouble, such as a 500.
        throw;
    }
}

}  // namespace

ClientPtr _authenticate(bool force_reauth) {
    ClientFactory factory = _import_kaggle_class();
    ClientPtr client = factory();
    if (!client) throw base::CommandExit(_import_message());
    // While a recorded sign-in is valid, the greeting to the service is skipped and a round trip
    // saved. A failure here drops the record and falls through to the full sign-in, which tries
    // again and gives the proper message.
    if (!force_reauth && session::is_valid()) {
        try {
            client->authenticate();
            return client;
        } catch (const std::exception&) {
            session::clear();
        }
    }
    try {
        client->authenticate();
        _verify_with_service(*client);
        // Reached once the greeting has passed, so the shortcut above rests on a sign-in that was
        // checked. An empty username is recorded as none.
        std::string username = client->get_config_value("username");
        std::int64_t ttl = session::get_ttl();
        session::save(username.empty() ? std::nullopt : std::optional<std::string>(username), ttl);
    } catch (const kaggle::LibraryUnavailable& e) {
        // The specific types stand before `std::exception`, since the first handler that matches
        // wins. What a handler throws is not caught by its neighbours, so each message leaves as
        // it was built.
        _library_unavailable(e);
    } catch (const kaggle::TransportError& e) {
        if (!e.address().empty()) _unreachable(e);
        _auth_failed(e.what(), client->credentials_origin());
    } catch (const kaggle::HttpError& e) {
        if (e.status() == 401 || e.status() == 403)
            _auth_failed(e.what(), client->credentials_origin());
        // Neither accepted nor refused, for example a 500: the record goes, but the message does
        // not blame the credentials.
        session::clear();
        throw base::CommandExit("❌  Kaggle could not check the sign-in: " +
                                _clean_service_text(e.what()) + "\n    Try again in a moment.");
    } catch (const std::exception& e) {
        _auth_failed(e.what(), client->credentials_origin());
    }
    return client;
}

// The lock is held through the sign-in, so threads that arrive together wait for it instead of
// each signing in. If `_authenticate` throws, the cache keeps what it held before.
ClientPtr _get_api(bool force_reauth) {
    CredentialsFingerprint fingerprint = _credentials_fingerprint();
    std::lock_guard guard(_api_lock);
    if (!force_reauth && _api_cache_value && _api_cache_key == fingerprint) return _api_cache_value;
    ClientPtr client = _authenticate(force_reauth);
    // Taken again after the sign-in, so the next call compares with the state that the sign-in
    // left.
    _api_cache_key = _credentials_fingerprint();
    _api_cache_value = client;
    return client;
}

void reset_api_cache() {
    std::lock_guard guard(_api_lock);
    _api_cache_key.reset();
    _api_cache_value.reset();
}

bool _api_cache_empty() {
    std::lock_guard guard(_api_lock);
    return !_api_cache_value && !_api_cache_key;
}

bool _is_auth_error(const std::exception& exc) {
    // The address was never reached, so nothing was refused (its port may hold "401").
    if (const auto* t = dynamic_cast<const kaggle::TransportError*>(&exc);
        t && !t->address().empty())
        return false;
    if (const auto* http = dynamic_cast<const kaggle::HttpError*>(&exc)) {
        // 0 means no HTTP answer was had: there is no status to go by.
        if (http->status() != 0) return http->status() == 401 || http->status() == 403;
    }
    // With no status to go by, the text decides: "401 Unauthorized" matches. An `HttpError` with
    // status 500 has returned false above, even if its text mentions 403.
    std::string text = base::lower(exc.what());
    for (std::string_view marker : {"401", "403", "unauthorized", "forbidden"}) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// `attempt` can run twice, so it must be fit to start over after a partial first run. The repeat
// happens once, and its own failure goes to the caller.
void _with_api_run(const std::function<void(kaggle::Client&)>& attempt) {
    _sdk_off_stdout scope;
    try {
        try {
            ClientPtr client = _get_api();
            attempt(*client);
            return;
        } catch (const kaggle::LibraryUnavailable&) {
            // Passed to the outer handler untouched, so its text is not searched for signs of an
            // authorisation failure.
            throw;
        } catch (const std::exception& e) {
            if (!_is_auth_error(e)) throw;
        }
        // Reached only after an authorisation failure. It stands outside the inner `try`, so a
        // second failure is not taken for a reason to repeat again.
        reset_api_cache();
        ClientPtr client = _get_api(true);
        attempt(*client);
    } catch (const kaggle::LibraryUnavailable& e) {
        _library_unavailable(e);
    }
}

void _with_kernel_run(std::string_view kernel_ref,
                      const std::function<void(kaggle::Client&)>& attempt) {
    try {
        _with_api_run(attempt);
    } catch (const kaggle::HttpError& e) {
        // A 403 arriving here has already outlived a fresh sign-in in `_with_api_run`, so it is
        // put down to the kernel and not to the credentials.
        if (e.status() != 403 && e.status() != 404) throw;
        std::string account;
        // The account name is an extra to the message: if it cannot be had, the message goes out
        // without it.
        try {
            account = _get_api()->get_config_value("username");
        } catch (const std::exception&) {
        }
        throw KernelNotFound(
            "❌  Kernel " + _clean_service_text(kernel_ref) +
            " does not exist or is not visible to this account" +
            (account.empty() ? std::string() : " (" + _clean_service_text(account) + ")") +
            ".\n    Check the reference (owner/slug): " + std::string(identity::CLI_COMMAND) +
            " notebooks lists your own.");
    }
}

// Takes the client from `_get_api` directly, so nothing is repeated here; `force_reauth` passes by
// both the cached client and the recorded sign-in.
Json whoami(bool force_reauth) {
    ClientPtr client = _get_api(force_reauth);
    Json out = Json::object();
    out["username"] = client->get_config_value("username");
    return out;
}

}  // namespace ostrel::api
