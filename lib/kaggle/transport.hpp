#pragma once
// HTTP transport of the Kaggle client (libcurl), used by client.cpp; not part of the public
// interface.
//
// One Transport per client. Each perform() makes its own easy handle; connections, DNS answers and
// TLS sessions are shared through one share handle. Redirects are followed here, by hand, so that
// the Authorization header goes only to the host the request was first sent to.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {
class Event;
}

namespace kaggle::transport {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    // "Basic ..." / "Bearer ..."; sent only to the scheme, host and port of `url`.
    std::string authorization;
    std::string body;  // request body for POST/PUT (ignored when upload_file is set)
    std::optional<std::filesystem::path> upload_file;  // PUT this file's bytes, streamed
    long stall_seconds = 60;  // abort when fewer than 1 byte/s arrives for this long
    int max_429_tries = 3;    // tries in all when the service answers 429
    std::string what;         // what is being done, for TransportError messages
    // When given and set (from another thread), the transfer ends at once and its connection
    // closes: perform returns what arrived, as when the sink stops it.
    const base::Event* cancel = nullptr;
};

// The final answer's head, known before its body arrives.
struct Head {
    long status = 0;
    std::string content_type;
    std::string url;  // the final URL after redirects
};

struct Response {
    Head head;
    std::string body;  // the body, unless a sink took it (error bodies are always kept, bounded)
};

// Takes the body of a successful (2xx) final answer piece by piece; returns false to stop the
// transfer (perform then returns normally with what arrived so far).
using BodySink = std::function<bool(const Head& head, std::string_view chunk)>;

class Transport {
  public:
    explicit Transport(std::string user_agent);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Performs the request, following redirects (at most 10) and retrying a 429 within bounds.
    // Throws TransportError when no answer came (or the body was cut), base::Interrupted on the
    // user's interrupt. An HTTP failure status is NOT thrown here: the caller reads head.status.
    // With a sink, the body of a 2xx answer goes to it instead of Response::body.
    Response perform(const Request& request, const BodySink& sink = {});

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// "Basic base64(user:key)".
std::string basic_auth(std::string_view user, std::string_view key);
// The reason phrase of an HTTP status ("Not Found"); "" when unknown.
std::string_view reason_phrase(long status);
// The service's own message from an error body: "message", "error.message", "error" text, else the
// first line of text of the body (first_text_line); "" for an empty body.
std::string service_message(std::string_view body);
// The first line of text in a body that is not JSON: an HTML page's markup dropped, blanks run
// together, cut to `max_chars` characters (with "…"); "" when it holds no text.
std::string first_text_line(std::string_view body, std::size_t max_chars = 200);
// "404 Not Found: <service message>" (the colon part left out when there is no message).
std::string status_message(long status, std::string_view body);
// Text from the service made safe to show: line ends become blanks, other control characters
// (C0 but tab, DEL, C1) "?".
std::string printable(std::string_view text);
// One segment of a URL path, percent-escaped.
std::string escape_segment(std::string_view segment);
// scheme://host:port of a URL, lower-cased; "" when it does not parse.
std::string origin_of(std::string_view url);
// Seconds to wait from a Retry-After value (seconds or an HTTP date); nullopt when unreadable.
std::optional<double> retry_after_seconds(std::string_view value);

}  // namespace kaggle::transport
