#pragma once
// The inside of kaggle::Client, shared by its source files (client.cpp, datasets.cpp).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kaggle/client.hpp"
#include "kaggle/transport.hpp"

namespace kaggle {

// "owner/slug" taken apart; a reference without "/" belongs to the signed-in user.
struct RefParts {
    std::string owner;
    std::string slug;
    std::optional<long long> version;  // datasets: "owner/slug/N" or "owner/slug/versions/N"
};

struct Client::Impl {
    ClientOptions options;
    std::string endpoint;
    transport::Transport http;
    mutable std::mutex mu;  // guards creds and progress
    std::optional<Credentials> creds;

    explicit Impl(ClientOptions opts);

    // The Authorization value for Kaggle's own host; authenticates first when needed.
    std::string authorization(Client& self);
    std::string username(Client& self);

    void progress(std::string_view text) const;

    // POST {endpoint}/v1/{service}/{method}; throws HttpError for a failure status or an error
    // object in a successful answer.
    Json rpc(Client& self, std::string_view service, std::string_view method, const Json& body);

    // Streams `url` into `target` through a part file; throws HttpError for a failure status.
    // `authorization` is sent only when the URL is on the endpoint's host.
    void download(const std::string& url, const std::filesystem::path& target,
                  const std::string& authorization, const std::string& what);

    // A URL the service gave, resolved against the endpoint when relative.
    std::string absolute_url(std::string_view url) const;

    RefParts kernel_ref(Client& self, std::string_view ref);
    RefParts dataset_ref(Client& self, std::string_view ref);
};

// `value` as text when it is a string, "" otherwise (and for absent keys).
std::string json_text(const Json& obj, std::string_view key);

}  // namespace kaggle
