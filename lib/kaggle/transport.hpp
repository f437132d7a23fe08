#pragma once
// HTTP transport of the Kaggle client (libcurl), used by client.cpp; not part of the public
// interface.
//
// One Transport per client. Each perform() makes its own easy handle; connections, DNS answers and
// TLS sessions are shared through one share handle. Redirects are followed here, by hand, so that
// the Authorization header goes only to the host the request was first sent to.

#include <cstdint>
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
    std::uint64_t upload_offset = 0;                   // ... from this byte on
    // A 308 answer is a resumable upload's "resume incomplete" (the storage says how much it
    // holds), never a redirect.
    bool resumable_upload = false;
    // Abort when fewer than 1 byte/s arrives for this long; 0: never for being slow or quiet.
    long stall_seconds = 60;
    int max_429_tries = 3;  // tries in all when the service answers 429
    std::string what;       // what is being done, for TransportError messages
    // When given and set (from another thread), the transfer ends at once and its connection
    // closes: perform returns what arrived, as when the sink stops it.
    const base::Event* cancel = nullptr;
};

// The final answer's head, known before its body arrives.
struct Head {
    long status = 0;
    std::string content_type;
    std::string url;                // the final URL after redirects
    long long content_length = -1;  // the body's announced length; -1 when not announced
    std::string content_range;      // "Content-Range" (a 206 answer: which bytes these are)
    std::string range;              // "Range" (a 308 of a resumable upload: what is held)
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
// How many bytes a resumable upload's storage holds, from the "Range" of its 308 answer:
// "bytes=0-N" holds N + 1, no Range at all holds none; nullopt when it reads otherwise.
std::optional<std::uint64_t> bytes_held(std::string_view range);
// The first byte a 206 answer carries, from its "Content-Range" ("bytes N-M/T"); nullopt when
// unreadable.
std::optional<std::uint64_t> content_range_start(std::string_view content_range);
// Seconds to wait from a Retry-After value (seconds or an HTTP date); nullopt when unreadable.
std::optional<double> retry_after_seconds(std::string_view value);

}  // namespace kaggle::transport
