#pragma once
// The inside of kaggle::Client, shared by its source files (client.cpp, kernels.cpp,
// datasets.cpp).

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kaggle/client.hpp"
#include "kaggle/files.hpp"
#include "kaggle/listing.hpp"
#include "kaggle/transport.hpp"

namespace kaggle {

// Tries in a row that bring no new byte before a cut download or upload is given up.
inline constexpr int DOWNLOAD_TRIES = 5;
inline constexpr int UPLOAD_TRIES = 5;
// The wait before the n-th try in a row without progress (n >= 1): 1, 2, 4, 8 ... seconds, at
// most 30.
double transfer_backoff_seconds(int n);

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
    mutable std::mutex mu;  // guards creds, origin and progress
    std::optional<Credentials> creds;
    std::optional<CredentialsOrigin> origin;

    explicit Impl(ClientOptions opts);

    // The Authorization value for Kaggle's own host; authenticates first when needed.
    std::string authorization(Client& self);
    std::string username(Client& self);

    void progress(std::string_view text) const;

    // POST {endpoint}/v1/{service}/{method}; throws HttpError for a failure status or an error
    // object in a successful answer.
    Json rpc(Client& self, std::string_view service, std::string_view method, const Json& body);

    // rpc() with the answer's body spooled to an anonymous temporary file, returned rewound, for
    // answers too large to hold (an output listing with its log). The file goes when closed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> rpc_spooled(Client& self,
                                                                std::string_view service,
                                                                std::string_view method,
                                                                const Json& body);

    // One page of ListKernelSessionOutput read as a stream, its log (when there is one and a
    // reader is given) going to `log_reader`; an error object inside the answer is thrown as
    // HttpError.
    listing::Page output_page(Client& self, const Json& body, const LogReader* log_reader);

    // Streams `url` into `target` through a part file (see fetch_into); throws HttpError for a
    // failure status. `authorization` is sent only when the URL is on the endpoint's host.
    void download(const std::string& url, const std::filesystem::path& target,
                  const std::string& authorization, const std::string& what);

    // What fetch_into got: the last answer, whose body is an error's or, with `aside`, the whole
    // body of an answer that was not the file's bytes.
    struct Fetched {
        transport::Response response;
        bool aside = false;
    };
    // Performs `request` with the body of a successful answer written to `part`. A body cut
    // midway (a dropped connection, a stall) is asked for again from the final URL with
    // "Range: bytes=<bytes held>-", with back-off, until DOWNLOAD_TRIES tries in a row bring
    // nothing new; then the cut is thrown. A storage that ignores the range sends the whole file
    // again, which replaces what was held. An answer `is_file` refuses (a JSON refusal in place of
    // an archive) goes aside, bounded, and is never resumed.
    Fetched fetch_into(const transport::Request& request, files::PartFile& part,
                       const std::function<bool(const transport::Head&)>& is_file = {});

    // A URL the service gave, resolved against the endpoint when relative.
    std::string absolute_url(std::string_view url) const;

    RefParts kernel_ref(Client& self, std::string_view ref);
    RefParts dataset_ref(Client& self, std::string_view ref);
};

// `value` as text when it is a string, "" otherwise (and for absent keys).
std::string json_text(const Json& obj, std::string_view key);
// The first of several names an answer may use that holds a non-null value, or null.
const Json& json_pick(const Json& obj, std::initializer_list<const char*> names);

}  // namespace kaggle
