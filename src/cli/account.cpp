// auth and whoami: the Kaggle credentials and the local authentication cache.

#include <optional>
#include <string>

#include "api/api.hpp"
#include "base/env.hpp"
#include "base/exit.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "identity/identity.hpp"
#include "kaggle/credentials.hpp"
#include "session/session.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {

namespace {

// Where a user creates an API token.
constexpr std::string_view ACCOUNT_SETTINGS_URL = "https://www.kaggle.com/settings";

// Gives the empty string when the answer has no "username" or holds something other than a string
// there.
std::string _username_of(const base::Json& who) {
    // The contains test is needed because reading a missing key from a const JSON object is
    // undefined in nlohmann.
    const base::Json& name = who.contains("username") ? who["username"] : base::Json();
    return name.is_string() ? name.get<std::string>() : std::string();
}

// Strings come out without JSON quotes, and other values as JSON text, so a number 7 prints as 7.
std::string _json_text(const base::Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Restores the in-process credentials to what they were when it was made, unless kept.
class CredentialsRollback {
  public:
    // The snapshot is taken here, so the object must exist before the first override; made later,
    // it would restore the trial values.
    CredentialsRollback()
        : username_(base::env_get("KAGGLE_USERNAME")),
          key_(base::env_get("KAGGLE_KEY")),
          token_(base::env_get("KAGGLE_API_TOKEN")) {}
    // Runs on a normal return and when an exception leaves the scope. The API cache is reset after
    // the variables are back, so the next use starts from the restored values.
    ~CredentialsRollback() {
        if (kept_) return;
        base::env_override("KAGGLE_USERNAME", username_);
        base::env_override("KAGGLE_KEY", key_);
        base::env_override("KAGGLE_API_TOKEN", token_);
        api::reset_api_cache();
    }
    // A copy would carry its own kept_ flag and could roll back credentials that the original was
    // told to keep.
    CredentialsRollback(const CredentialsRollback&) = delete;
    CredentialsRollback& operator=(const CredentialsRollback&) = delete;
    void keep() { kept_ = true; }

  private:
    std::optional<std::string> username_;
    std::optional<std::string> key_;
    std::optional<std::string> token_;
    bool kept_ = false;
};

// The service layer's ready-made failure around a verification becomes an error line and 1.
template <class F>
int _verifying(F&& body) {
    try {
        return body();
    } catch (const base::CommandExit& exit) {
        // An exit without a message has nothing to print here, so it goes on to the caller
        // unchanged. Exceptions of other types are not caught at all.
        if (!exit.message()) throw;
        ui::error(*exit.message());
        return EXIT_FAILURE;
    }
}

// Asks for the credentials, tries them in-process, then saves them and opens a session. Until
// keep() is called, a failure at any step puts the earlier environment values back.
int _setup(const AuthArgs& args) {
    const std::string word(identity::CLI_COMMAND);
    ui::header("Kaggle API Setup");
    ui::info("1. Open  " + std::string(ACCOUNT_SETTINGS_URL));
    ui::info("2. Scroll to the API section \u2192 click  'Create New Token'");
    ui::info("3. Enter your username, then the API token (KGAT_\u2026) or the legacy key.\n");

    const std::string remedy = "Run  " + word + " auth --setup  in a terminal.";
    std::string username = base::strip(ui::ask("  Kaggle username", false, remedy));
    std::string key = base::strip(ui::ask("  Kaggle API token or key", true, remedy));
    // The form of the key decides both which variables are overridden for the trial and which save
    // function is used.
    const bool token = kaggle::is_api_token(key);

    // A missing TTL and a TTL of 0 both select the default; --setup with 30 keeps 30.
    const std::int64_t ttl = (args.session_ttl && *args.session_ttl != 0)
                                 ? *args.session_ttl
                                 : session::detail::DEFAULT_TTL_DAYS;

    // The new credentials are tried in-process first: a working credentials file is replaced
    // only once the service has accepted them. A token is checked with Kaggle on its own (it
    // names its account) and saved as the access-token file, never as kaggle.json's key, which
    // Kaggle refuses.
    return _verifying([&] {
        CredentialsRollback rollback;
        if (token) {
            base::env_override("KAGGLE_API_TOKEN", key);
        } else {
            // For a legacy key the token variable is unset, so that a token already in the
            // environment does not take part in the trial of the new pair.
            base::env_override("KAGGLE_API_TOKEN", std::nullopt);
            base::env_override("KAGGLE_USERNAME", username);
            base::env_override("KAGGLE_KEY", key);
        }
        // Must come between the overrides and whoami, so that the check does not run on API state
        // cached under the earlier credentials.
        api::reset_api_cache();
        ui::info("Verifying with Kaggle\u2026");
        // The name comes from the service's answer, not from what was typed. A refusal that
        // arrives as an exception leaves here, before anything is saved.
        std::string name = _username_of(api::whoami(true));
        std::filesystem::path saved =
            token ? api::save_token(key) : api::save_credentials(username, key);
        // Only after the save has returned do the new values stay in force. An error further down,
        // such as in session::save, no longer undoes them.
        rollback.keep();
        ui::ok("Credentials saved \u2192 " + saved.string());
        // With a token the typed username plays no part in the check, so a mismatch is only a
        // warning and the session is stored under the account the token names.
        if (token && !username.empty() && username != name)
            ui::warn("The token belongs to  " + name + ", not  " + username + ".");
        session::save(name, ttl);
        ui::ok("Authenticated as  " + name + "  (session valid for " + std::to_string(ttl) +
               " day(s))");
        return common::EXIT_OK;
    });
}

// Where the credentials come from, or how to set them up when there are none.
void _print_credentials_source() {
    // The misplaced-token hint is shown only when some source was found; otherwise the setup
    // advice below is printed.
    if (std::optional<std::string> source = api::credentials_source()) {
        ui::info("Credentials:  " + ui::clean_text(*source));
        if (std::optional<std::string> misplaced = api::misplaced_token())
            ui::warn(ui::clean_text(*misplaced));
        return;
    }
    ui::warn("No credentials found.");
    ui::info("Run  '" + std::string(identity::CLI_COMMAND) +
             " auth --setup'  with an API token (KAGGLE_API_TOKEN) or a kaggle.json key.");
}

// The plain auth command. Without credentials it returns failure, with a valid session it stops
// after printing the status, and only an expired or absent session leads to a call to whoami.
int _verify() {
    const std::string word(identity::CLI_COMMAND);
    ui::header("Kaggle Auth");
    if (!api::check_credentials()) {
        ui::warn("No credentials found.");
        ui::info("Run  '" + word + " auth --setup'  to configure.");
        return EXIT_FAILURE;
    }
    _print_auth_status();
    if (session::is_valid()) return common::EXIT_OK;
    ui::info("Session expired \u2014 re-verifying credentials\u2026");
    return _verifying([&] {
        std::string name = _username_of(api::whoami(true));
        // The current TTL is read and passed back to save, so re-verifying keeps the length the
        // user chose.
        const std::int64_t ttl = session::get_ttl();
        session::save(name, ttl);
        ui::ok("Re-authenticated as  " + name + "  (session valid for " + std::to_string(ttl) +
               " day(s))");
        return common::EXIT_OK;
    });
}

}  // namespace

void _print_auth_status() {
    const std::string word(identity::CLI_COMMAND);
    base::Json info = session::info();
    std::string status = info.value("status", "none");
    // A record without a status counts as "none". Any word other than "none" and "valid" falls to
    // the last branch and is reported as expired.
    if (status == "none") {
        ui::warn("No session on file.  Run  '" + word + " auth'  to verify credentials.");
    } else if (status == "valid") {
        ui::ok("Logged in as  " + _json_text(info.value("username", base::Json("?"))));
        ui::info("Session expires in  " + _json_text(info.value("remaining", base::Json(""))) +
                 "  (TTL: " + _json_text(info.value("ttl_days", base::Json(7))) + "d)");
    } else {
        ui::warn("Session expired for  " + _json_text(info.value("username", base::Json("?"))) +
                 "  \u2014  run  '" + word + " auth'  to refresh.");
    }
}

// The first matching option wins, in the order logout, status, TTL, setup. With --logout and
// --setup together only the logout happens, and with no option at all the credentials are
// verified.
int auth(const AuthArgs& args) {
    if (args.logout) {
        // Ends the session and drops the cached API state; no call here removes the saved
        // credentials, which is why the next command can verify them again.
        session::clear();
        api::reset_api_cache();
        ui::ok("Session cleared \u2014 credentials will be re-verified on the next command.");
        return common::EXIT_OK;
    }
    if (args.show_status) {
        _print_credentials_source();
        _print_auth_status();
        return common::EXIT_OK;
    }
    // A TTL on its own changes the setting without verifying anything. Together with --setup it is
    // left for _setup, which stores it with the new session.
    if (args.session_ttl && !args.setup) {
        session::set_ttl(*args.session_ttl);
        ui::ok("Session TTL updated to  " + std::to_string(*args.session_ttl) + " day(s).");
        return common::EXIT_OK;
    }
    if (!args.setup) return _verify();
    return _setup(args);
}

int whoami() {
    std::string name;
    std::string source;
    // A name held by the session answers without a call to the service, and "source" tells the
    // reader which of the two it was.
    if (std::optional<std::string> cached = session::get_username()) {
        name = *cached;
        source = "session";
    } else {
        // Not wrapped in _verifying, so a failure here leaves as an exception for the caller,
        // before any output is written.
        name = _username_of(api::whoami());
        source = "kaggle";
    }
    base::Json payload = base::Json::object();
    payload["username"] = name;
    payload["source"] = source;
    ui::data(payload, "whoami");
    ui::ok("Logged in as: " + name + (source == "session" ? "  (cached session)" : ""));
    return common::EXIT_OK;
}

}  // namespace ostrel::cli
