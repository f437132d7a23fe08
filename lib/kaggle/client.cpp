/*
 * Talks to Kaggle's web API: signs in, posts JSON calls, and downloads files that can be resumed
 * after a broken transfer. Calls get their Authorization value from Impl::authorization(), which
 * signs in on first use through Client::authenticate() and afterwards reuses the stored
 * credentials. Answers are parsed in memory by rpc() or spooled to a temporary file by
 * rpc_spooled() for output_page(). Downloads run through fetch_into(), which writes to a part file
 * that its caller commits. The mutex mu guards the credentials, their origin and the callbacks in
 * the options; it is released before callbacks and network requests, since those can take long or
 * come back into the client.
 */
#include "kaggle/client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "kaggle/client_impl.hpp"
#include "kaggle/files.hpp"

namespace kaggle {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SECURITY = "security.OAuthService";

// A non-empty option wins over the environment variable, and that over the built-in default; an
// empty variable counts as unset. Trailing slashes are dropped because paths are appended with a
// leading "/".
std::string _endpoint_from(const ClientOptions& options) {
    std::string url = options.endpoint;
    if (url.empty()) {
        auto env = base::env_get("KAGGLE_API_ENDPOINT");
        url = env && !env->empty() ? *env : std::string(DEFAULT_ENDPOINT);
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// POST {endpoint}/v1/{service}/{method} with `body` as JSON.
transport::Request _rpc_request(const std::string& endpoint, std::string authorization,
                                std::string_view service, std::string_view method,
                                const Json& body) {
    transport::Request req;
    req.method = "POST";
    req.url = endpoint + "/v1/" + std::string(service) + "/" + std::string(method);
    req.headers = {"Content-Type: application/json", "Accept: application/json"};
    req.authorization = std::move(authorization);
    req.body = body.dump();
    // The bare method name serves as the label of the request.
    req.what = std::string(method);
    return req;
}

// An RPC answer whose status is no success is thrown as HttpError.
void _require_rpc_success(const transport::Response& resp) {
    const long status = resp.head.status;
    if (status >= 400 || status < 200)
        throw HttpError(static_cast<int>(status), transport::status_message(status, resp.body));
}

// Owner and slug must be real names: "." and ".." are path steps and would change the meaning of a
// path built from them.
bool _plain_segment(std::string_view s) { return !s.empty() && s != "." && s != ".."; }

}  // namespace

// A missing key, a value that is no string and a document that is no object all give empty text,
// so callers need a single test for empty.
std::string json_text(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Takes numbers that arrive as text as well. A fraction is cut toward zero (3.9 gives 3), and a
// string must be a number from end to end: "42" gives 42, while "42x", " 42" and "" give nothing.
std::optional<long long> json_int(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        long long n = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return n;
    }
    return std::nullopt;
}

// The first name with a non-null value wins: for {"a": null, "b": 1} and the names a, b the answer
// is 1. The result refers into obj, or to a shared static null, so it must not outlive obj.
const Json& json_pick(const Json& obj, std::initializer_list<const char*> names) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    for (const char* name : names) {
        auto it = obj.find(name);
        if (it != obj.end() && !it->is_null()) return *it;
    }
    return null_value;
}

// Reads durations such as "-1.5s": the "s" and the sign are stripped, "1" gives 1, the digit 5
// adds 5 * 0.1, and the sign is put back for -1.5. ".5s" is accepted; "1.s", "s", "-s" and "1.5"
// are not.
std::optional<double> parse_duration_seconds(std::string_view text) {
    if (text.size() < 2 || text.back() != 's') return std::nullopt;
    text.remove_suffix(1);
    bool negative = false;
    if (text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view frac =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) return std::nullopt;
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Checks every character before computing, so a second dot, an exponent or an inner sign is
    // turned down here. A dot also needs a digit after it.
    if (!digits(whole) || !digits(frac) || (dot != std::string_view::npos && frac.empty()))
        return std::nullopt;
    double value = 0;
    for (char c : whole) value = value * 10 + (c - '0');
    double scale = 0.1;
    for (char c : frac) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    return negative ? -value : value;
}

// --- Impl ---------------------------------------------------------------------------------------

Client::Impl::Impl(ClientOptions opts)
    : options(std::move(opts)), endpoint(_endpoint_from(options)), http(options.user_agent) {
    // An empty User-Agent is refused at construction, before any request can be made.
    if (options.user_agent.empty())
        throw std::invalid_argument(
            "kaggle::Client needs a User-Agent (ClientOptions::user_agent)");
}

// Copies the sink under the lock and calls it after releasing it, so a sink that calls back into
// the client does not block on mu. Without a sink the text is dropped.
void Client::Impl::progress(std::string_view text) const {
    ProgressSink sink;
    {
        std::lock_guard lock(mu);
        sink = options.progress;
    }
    if (sink) sink(text);
}

// Signs in on first use. The lock is confined to the inner block because authenticate() takes mu
// itself and would deadlock otherwise. When authenticate() returns, creds is set and the second
// call takes the first branch; when it fails it throws, so the recursion ends either way.
std::string Client::Impl::authorization(Client& self) {
    {
        std::lock_guard lock(mu);
        if (creds) {
            return creds->uses_token() ? "Bearer " + creds->token
                                       : transport::basic_auth(creds->username, creds->key);
        }
    }
    self.authenticate();
    return authorization(self);
}

// Same pattern as authorization(): look under the lock, release it, sign in, look again. For a
// token the name is the one the service reported during authenticate().
std::string Client::Impl::username(Client& self) {
    {
        std::lock_guard lock(mu);
        if (creds) return creds->username;
    }
    self.authenticate();
    std::lock_guard lock(mu);
    return creds ? creds->username : std::string();
}

// A full http or https URL passes unchanged. Anything else is taken as relative to the endpoint,
// with a slash put in when it lacks one.
std::string Client::Impl::absolute_url(std::string_view url) const {
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    if (url.starts_with("/")) return endpoint + std::string(url);
    return endpoint + "/" + std::string(url);
}

namespace {

// What a call asks, for messages about its answer ("Kaggle's answer to the push ...").
std::string _answer_subject(std::string_view method) {
    static constexpr std::pair<std::string_view, std::string_view> subjects[] = {
        {"SaveKernel", "the push"},
        {"ListKernels", "the kernel listing"},
        {"GetKernelSessionStatus", "the status request"},
        {"CancelKernelSession", "the cancel request"},
        {"ListKernelSessionOutput", "the output listing"},
        {"ListKernelFiles", "the kernel's file listing"},
        {"GetKernel", "the kernel pull"},
        {"GetAcceleratorQuotaStatistics", "the quota request"},
        {"ListDatasets", "the dataset listing"},
        {"ListDatasetFiles", "the dataset's file listing"},
        {"DownloadDataset", "the dataset download"},
        {"GetDatasetStatus", "the dataset status request"},
        {"StartBlobUpload", "the upload request"},
        {"CreateDataset", "the dataset creation"},
        {"CreateDatasetVersion", "the new dataset version"},
        {"Hello", "the sign-in check"},
        {"IntrospectToken", "the token check"},
    };
    for (const auto& [name, subject] : subjects)
        if (name == method) return std::string(subject);
    // A method absent from the table still gets a usable phrase: "Foo" becomes "the Foo call".
    return "the " + std::string(method) + " call";
}

}  // namespace

// Signs in if needed, posts the body and returns the parsed answer. Failures surface as HttpError
// in three ways: by the HTTP status, by a body that is not JSON, and by an error object inside a
// successful answer.
Json Client::Impl::rpc(Client& self, std::string_view service, std::string_view method,
                       const Json& body) {
    const transport::Request req =
        _rpc_request(endpoint, authorization(self), service, method, body);
    transport::Response resp = http.perform(req);
    _require_rpc_success(resp);
    std::size_t start = resp.body.find_first_not_of(" \t\r\n");
    // A blank body counts as an empty object, so callers can look up keys without a special case.
    if (start == std::string::npos) return Json::object();
    // The last argument turns parse exceptions off; bad input comes back as a discarded value,
    // which is reported with the call's own subject.
    Json doc = Json::parse(resp.body.begin(), resp.body.end(), nullptr, false);
    if (doc.is_discarded())
        throw HttpError(static_cast<int>(resp.head.status),
                        not_json_message(_answer_subject(method), resp.body));
    // An error object inside a successful answer, as older front ends send them.
    if (doc.is_object()) {
        if (auto code = doc.find("code"); code != doc.end() && code->is_number_integer()) {
            const long c = code->get<long>();
            // Codes below 400 are left alone, so an answer that merely has a small "code" field is
            // returned as data.
            if (c >= 400)
                throw HttpError(static_cast<int>(c), transport::status_message(c, resp.body));
        }
    }
    return doc;
}

// Like rpc(), but the answer goes to a temporary file chunk by chunk, so a large one is not held
// in memory. The returned pointer owns the file, and closing it also deletes it. The answer is not
// parsed here, so checking for an error object is up to the caller.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> Client::Impl::rpc_spooled(Client& self,
                                                                          std::string_view service,
                                                                          std::string_view method,
                                                                          const Json& body) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spool(std::tmpfile(), &std::fclose);
    if (!spool) throw std::runtime_error("cannot make a temporary file for Kaggle's answer");
    const transport::Request req =
        _rpc_request(endpoint, authorization(self), service, method, body);
    transport::Response resp =
        http.perform(req, [&](const transport::Head&, std::string_view chunk) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), spool.get()) != chunk.size())
                throw std::runtime_error("cannot spool Kaggle's answer to a temporary file");
            return true;
        });
    _require_rpc_success(resp);
    // Flushed explicitly because buffered bytes can still fail to reach the disk, and rewind()
    // would clear the error without reporting it.
    if (std::fflush(spool.get()) != 0)
        throw std::runtime_error("cannot spool Kaggle's answer to a temporary file");
    std::rewind(spool.get());
    return spool;
}

listing::Page Client::Impl::output_page(Client& self, const Json& body,
                                        const LogReader* log_reader) {
    auto spool = rpc_spooled(self, "kernels.KernelsApiService", "ListKernelSessionOutput", body);
    listing::Page page;
    try {
        page = listing::read_output_page(spool.get(), log_reader);
    } catch (const listing::ListingError& e) {
        // The HTTP exchange succeeded but its content could not be read as a listing, so the error
        // carries status 200 and the parser's message.
        throw HttpError(200, e.what());
    }
    // An error object inside a successful answer, as older front ends send them.
    if (page.error_code >= 400)
        throw HttpError(page.error_code,
                        transport::status_message(page.error_code,
                                                  Json{{"message", page.error_message}}.dump()));
    return page;
}

// Fetches one file into a part file beside the caller's chosen target. Only a 2xx outcome reaches
// commit(); any other status throws and leaves the part uncommitted.
void Client::Impl::download(const std::string& url, const fs::path& target,
                            const std::string& authorization_value, const std::string& what) {
    transport::Request req;
    req.method = "GET";
    req.url = absolute_url(url);
    // The credentials are attached only when the URL has the endpoint's own origin. A link to a
    // storage elsewhere is requested without them.
    if (transport::origin_of(req.url) == transport::origin_of(endpoint))
        req.authorization = authorization_value;
    req.what = what;
    files::PartFile part(target);
    const transport::Response resp = fetch_into(req, part).response;
    if (resp.head.status < 200 || resp.head.status >= 300)
        throw HttpError(static_cast<int>(resp.head.status),
                        transport::status_message(resp.head.status, resp.body));
    part.commit();
}

// Doubles from 1 second: n = 1, 2, 3, 4, 5 wait 1, 2, 4, 8, 16 seconds. From n = 6 the shift gives
// 32, which is capped at 30. Values below 1 are treated as 1, so the shift stays in range.
double transfer_backoff_seconds(int n) {
    return std::min(30.0, static_cast<double>(1LL << std::clamp(n - 1, 0, 5)));
}

// Repeats the transfer until the file is complete, continuing from the bytes already in part. An
// answer that is_file turns down is collected in memory and returned with the second field true,
// leaving part alone. An unsuccessful HTTP status is returned, not thrown, for the caller to
// judge. The part is not committed here.
Client::Impl::Fetched Client::Impl::fetch_into(
    const transport::Request& request, files::PartFile& part,
    const std::function<bool(const transport::Head&)>& is_file) {
    constexpr std::size_t MAX_ASIDE = 1024 * 1024;
    const std::string what = request.what.empty() ? std::string("download") : request.what;
    transport::Request req = request;
    std::optional<long long> total;  // the whole file's length, as its first answer announced
    std::string final_url;           // where the bytes came from (after redirects)
    int stuck = 0;                   // tries in a row that brought nothing new
    std::string last_failure = "bytes from elsewhere in the file";
    for (;;) {
        // The size at the start of this try has three uses: it is the offset a partial answer must
        // match, the length compared after a 416, and the mark that tells whether the try brought
        // anything.
        const std::uint64_t before = part.size();
        const bool resuming = before > 0;
        bool head_seen = false;
        bool aside = false;
        bool misplaced = false;  // a 206 of other bytes than asked for
        std::string aside_body;
        // The head is judged once, when the first chunk arrives, and that decision holds for the
        // rest of the try. Returning false stops the transfer.
        auto sink = [&](const transport::Head& head, std::string_view chunk) {
            if (!head_seen) {
                head_seen = true;
                final_url = head.url;
                if (is_file && !is_file(head)) {
                    aside = true;
                } else if (head.status == 206 && resuming) {
                    // With 1000 bytes present the request asks for "bytes=1000-". A 206 that
                    // starts anywhere else would put its bytes in the wrong place, so it is
                    // stopped before anything is written.
                    misplaced = transport::content_range_start(head.content_range) != before;
                    if (misplaced) return false;
                } else {
                    // The whole file (the storage ignored the range, or this is the first try).
                    if (resuming) part.restart();
                    // Taken from whole-file answers only: the content length of a 206 covers just
                    // the remaining bytes and would give too small a total.
                    if (head.content_length >= 0) total = head.content_length;
                }
            }
            if (aside) {
                // A chunk that would take the collected answer past 1 MiB is not added.
                if (aside_body.size() + chunk.size() > MAX_ASIDE) return false;
                aside_body.append(chunk);
                return true;
            }
            part.write(chunk);
            return true;
        };
        try {
            transport::Response resp = http.perform(req, sink);
            if (aside) return {transport::Response{resp.head, std::move(aside_body)}, true};
            const long status = resp.head.status;
            // Asked for the rest of a file it already has whole: a storage says so with 416.
            const bool had_it_all =
                status == 416 && resuming && total && static_cast<long long>(before) == *total;
            if (!misplaced && (had_it_all || status < 200 || status >= 300)) {
                // The part already holds as many bytes as the file has, for example 5000 of 5000
                // with "bytes=5000-" answered by 416. The status becomes 200 so that the caller
                // commits the file.
                if (had_it_all) resp.head.status = 200;
                return {std::move(resp), false};
            }
            if (!misplaced) {
                // A connection that ends early without an error is noticed by its length. The
                // exception is caught just below and so leads to a resume, not to a failure for
                // the caller.
                if (total && static_cast<long long>(part.size()) != *total)
                    throw TransportError(what + " was cut: " + std::to_string(part.size()) +
                                         " of " + std::to_string(*total) + " bytes came");
                return {std::move(resp), false};
            }
            // Bytes from somewhere else in the file: start again from its first byte.
            part.restart();
        } catch (const TransportError& e) {
            // Passed on when there is nothing to resume: an answer being collected aside is not
            // file data, and an empty final_url means no answer delivered any bytes yet.
            if (aside || final_url.empty()) throw;
            last_failure = e.what();
        }
        // Any growth sets the count back to zero, so a long download may break many times as long
        // as each try adds something. A restart that leaves the part no larger than before counts
        // as stuck.
        stuck = part.size() > before ? 0 : stuck + 1;
        if (stuck >= DOWNLOAD_TRIES)
            throw TransportError(what + " failed: " + std::to_string(DOWNLOAD_TRIES) +
                                 " tries to resume it brought nothing (" + last_failure + ")");
        // After a try that made progress the wait is 1 second; each further try without any
        // doubles it, up to the cap.
        base::Clock::sleep(transfer_backoff_seconds(stuck + 1));
        // The rest, from the storage the bytes came from; credentials go only to Kaggle itself.
        transport::Request rest;
        // A plain GET whatever the first request was: its method, body and headers are not carried
        // over, since final_url already points at the file itself.
        rest.method = "GET";
        rest.url = final_url;
        if (transport::origin_of(final_url) == transport::origin_of(request.url))
            rest.authorization = request.authorization;
        // With an empty part no range is sent, and the next turn handles the answer as a first
        // one.
        if (part.size() > 0) rest.headers = {"Range: bytes=" + std::to_string(part.size()) + "-"};
        rest.stall_seconds = request.stall_seconds;
        rest.what = request.what;
        req = std::move(rest);
    }
}

// Accepts "slug", which takes the signed-in account as owner and may therefore trigger a sign-in,
// or "owner/slug". Trailing slashes are ignored, so "owner/slug/" is the same reference.
RefParts Client::Impl::kernel_ref(Client& self, std::string_view ref) {
    auto parts = base::split(ref, '/');
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    RefParts out;
    if (parts.size() == 1) {
        out.owner = username(self);
        out.slug = parts[0];
    } else if (parts.size() == 2) {
        out.owner = parts[0];
        out.slug = parts[1];
    } else {
        throw std::invalid_argument("not a kernel reference (owner/slug): " + std::string(ref));
    }
    // Catches what the split lets through, such as "/slug" with its empty owner, or "owner/..".
    if (!_plain_segment(out.owner) || !_plain_segment(out.slug))
        throw std::invalid_argument("not a kernel reference (owner/slug): " + std::string(ref));
    return out;
}

// Accepts "slug", "owner/slug", "owner/slug/3" and "owner/slug/versions/3"; the last two both set
// version 3. Without a number the version keeps its default.
RefParts Client::Impl::dataset_ref(Client& self, std::string_view ref) {
    auto parts = base::split(ref, '/');
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    RefParts out;
    auto bad = [&] {
        return std::invalid_argument("not a dataset reference (owner/slug): " + std::string(ref));
    };
    auto version_of = [&](const std::string& text) -> long long {
        // Wrapped as a JSON string so that json_int applies its whole-text rule: "3" passes and
        // "3a" does not. Negative numbers are refused, zero is allowed.
        auto v = json_int(Json(text));
        if (!v || *v < 0) throw bad();
        return *v;
    };
    if (parts.size() == 1) {
        out.owner = username(self);
        out.slug = parts[0];
    } else if (parts.size() >= 2 && parts.size() <= 4) {
        out.owner = parts[0];
        out.slug = parts[1];
        if (parts.size() == 3) out.version = version_of(parts[2]);
        if (parts.size() == 4) {
            if (parts[2] != "versions") throw bad();
            out.version = version_of(parts[3]);
        }
    } else {
        throw bad();
    }
    if (!_plain_segment(out.owner) || !_plain_segment(out.slug)) throw bad();
    return out;
}

// --- Client -------------------------------------------------------------------------------------

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because deleting impl_ needs the complete Impl type.
Client::~Client() = default;

const std::string& Client::endpoint() const { return impl_->endpoint; }

// Returns a copy taken under the lock, so a later authenticate() cannot change it in the caller's
// hands.
std::optional<CredentialsOrigin> Client::credentials_origin() const {
    std::lock_guard lock(impl_->mu);
    return impl_->origin;
}

// Finds credentials, checks that they are complete, has a token confirmed by the service, and
// stores them as the last step. A username and key are stored without a request, so a wrong key
// shows only at the first call. Each run searches anew and replaces what was stored before.
void Client::authenticate() {
    CredentialsResolver resolver;
    {
        std::lock_guard lock(impl_->mu);
        // Copied under the lock and called outside it, since a resolver may take its time or use
        // this client.
        resolver = impl_->options.credentials;
    }
    std::optional<Credentials> found = resolver ? resolver() : find_credentials();
    if (found) {
        // The key is registered before any message about these credentials is made. The check for
        // a misplaced token comes before the completeness test, so its more specific message wins.
        remember_secret(found->key);
        if (auto misplaced = misplaced_token_message(*found)) throw AuthError(*misplaced);
    }
    // Either a token alone is enough, or the username and key must both be there.
    if (!found || (found->token.empty() && (found->username.empty() || found->key.empty())))
        throw AuthError(missing_credentials_message());
    remember_secret(found->key);
    remember_secret(found->token);
    {
        std::lock_guard lock(impl_->mu);
        // Recorded before the token is checked, so credentials_origin() can name the source even
        // when the check below throws.
        impl_->origin = CredentialsOrigin{found->source, found->uses_token()};
    }
    if (found->uses_token()) {
        // The token names its account only through the service.
        transport::Request req;
        req.method = "POST";
        req.url = impl_->endpoint + "/v1/" + std::string(SECURITY) + "/IntrospectToken";
        req.headers = {"Content-Type: application/json", "Accept: application/json"};
        req.authorization = "Bearer " + found->token;
        req.body = Json{{"token", found->token}}.dump();
        req.what = "IntrospectToken";
        // Sent directly and not through rpc(): rpc() asks authorization(), which finds no creds
        // yet and would call authenticate() again without end.
        transport::Response resp = impl_->http.perform(req);
        const long status = resp.head.status;
        const std::string hint =
            " Create a new token at https://www.kaggle.com/settings (API), or "
            "remove it to use KAGGLE_USERNAME/KAGGLE_KEY or kaggle.json.";
        // These statuses are about the token itself and become AuthError with advice on replacing
        // it. Others, such as 500, say nothing about the token and are thrown as HttpError.
        if (status == 400 || status == 401 || status == 403 || status == 404)
            throw AuthError("Kaggle did not accept the API token from " + found->source + " (" +
                            std::to_string(status) + ")." + hint);
        if (status < 200 || status >= 300)
            throw HttpError(static_cast<int>(status), transport::status_message(status, resp.body));
        Json doc = Json::parse(resp.body.begin(), resp.body.end(), nullptr, false);
        // A blank body is not reported as bad JSON. It goes on with a document that holds no keys,
        // so active stays false and the AuthError below is thrown.
        if (doc.is_discarded() && resp.body.find_first_not_of(" \t\r\n") != std::string::npos)
            throw HttpError(static_cast<int>(status),
                            not_json_message(_answer_subject("IntrospectToken"), resp.body));
        // Anything but a boolean true counts as inactive, including a missing field or the text
        // "true".
        const Json& active_value = json_pick(doc, {"active"});
        const bool active = active_value.is_boolean() && active_value.get<bool>();
        std::string user = json_text(doc, "username");
        // Both spellings of the field are accepted; the second is read only when the first gives
        // nothing.
        if (user.empty()) user = json_text(doc, "userName");
        if (!active || user.empty())
            throw AuthError("Kaggle did not accept the API token from " + found->source +
                            " (inactive or expired)." + hint);
        found->username = user;
    }
    std::lock_guard lock(impl_->mu);
    // Stored only after every check has passed, so other methods do not see credentials that were
    // refused.
    impl_->creds = std::move(found);
}

// Does not sign in by itself: without stored credentials it throws. Names other than "username"
// give empty text.
std::string Client::get_config_value(std::string_view name) const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->creds) throw AuthError("not signed in to Kaggle yet: authenticate first");
    if (name == "username") return impl_->creds->username;
    return {};
}

Json Client::rpc(std::string_view service, std::string_view method, const Json& body) {
    return impl_->rpc(*this, service, method, body);
}

}  // namespace kaggle
