#pragma once
// Kaggle credentials, found where Kaggle's own client finds them.
//
// Order (the token wins when both kinds exist):
//   1. an API token: KAGGLE_API_TOKEN (the token itself, or the path of a file holding it), else
//      access_token, else access_token.txt in the credentials folder; sent as
//      "Authorization: Bearer".
//   2. a user name and legacy key: kaggle.json ({"username", "key"}) in the credentials folder;
//      KAGGLE_USERNAME and KAGGLE_KEY override the file's values one by one; sent as HTTP Basic.
// The credentials folder is KAGGLE_CONFIG_DIR when that is non-empty (used literally), else
// ~/.kaggle when it exists, else $XDG_CONFIG_HOME/kaggle (~/.config/kaggle when unset).
// The environment is read through base::env_get, so values the program holds in-process are seen.

#include <optional>
#include <string>
#include <string_view>

namespace kaggle {

struct Credentials {
    std::string username;  // the account's user name; for a token, "" until the service names it
    std::string key;       // legacy API key (HTTP Basic); "" when a token is used
    std::string token;     // API token (Bearer); "" when a key is used
    std::string source;    // where they were found, for messages: a variable's name or a file path

    bool uses_token() const { return !token.empty(); }
};

// The credentials of the current environment, or nullopt when none are complete. Never fails: an
// unreadable or malformed file counts as absent.
std::optional<Credentials> find_credentials();

// The message for "no credentials": where they are looked for and what to do next.
std::string missing_credentials_message();

// The credentials folder (above), whether or not it exists.
std::string credentials_dir();
// The kaggle.json path that find_credentials reads (whether or not it exists).
std::string kaggle_json_path();
// Where an API token is saved: access_token in the credentials folder.
std::string access_token_path();

// Whether `value` has the form of an API token (KGAT_...) rather than a legacy key.
bool is_api_token(std::string_view value);
// For credentials whose legacy key is an API token (in KAGGLE_KEY or kaggle.json's "key", where
// Kaggle refuses it), the message saying so and where it belongs; nullopt otherwise.
std::optional<std::string> misplaced_token_message(const Credentials& creds);

}  // namespace kaggle
