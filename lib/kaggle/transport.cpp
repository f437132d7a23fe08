/*
 * Sends HTTP requests through libcurl and turns the answers into a head, a body and short messages
 * for the user. `perform` runs two nested loops, tries after a 429 outside and redirects inside,
 * and each pass calls `Impl::hop` with a fresh `HopState` that the C callbacks fill while the
 * transfer runs. A callback can't throw through libcurl, so it leaves its outcome in that state,
 * and `perform` turns it into a `Response` or an exception once `hop` has released its handles.
 * Hops of one `Transport` share DNS results, TLS sessions and connections under per-kind mutexes.
 * The free functions below parse headers and boil error bodies down to one printable line.
 */
#include "kaggle/transport.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "base/event.hpp"
#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "kaggle/curl_api.hpp"
#include "kaggle/errors.hpp"

namespace kaggle::transport {

namespace {

// Counts requests within one try: the tenth redirect answer in a row throws, so nine are followed.
constexpr int MAX_REDIRECTS = 10;
// Applies only when the request has a sink. Without one the body is the result itself and is kept
// whole.
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;
// Ceiling on what the server may ask for: a Retry-After of 3600 still waits 60 seconds.
constexpr double MAX_RETRY_WAIT = 60.0;
constexpr double DEFAULT_RETRY_WAIT = 2.0;
// With the two values below, a silent peer is given up on after 60 + 4 * 15 = 120 seconds.
constexpr long KEEPALIVE_IDLE_SECONDS = 60;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 15;
constexpr int KEEPALIVE_PROBES = 4;  // unanswered probes before the connection fails

// libcurl, loaded and initialised on first use (see curl_api.hpp).
const curl_api::Functions& _curl() { return curl_api::get(); }

// How one hop of a transfer went, filled by the callbacks.
struct HopState {
    // Set only while `hop` runs; the callbacks query the answer's head through it.
    CURL* easy = nullptr;
    // Points at the parameter of `perform`, which may be an empty function, so users test both the
    // pointer and its target.
    const BodySink* sink = nullptr;
    Head head;
    // Makes `_learn_head` work once per hop, however many body chunks arrive.
    bool head_known = false;
    bool to_sink = false;                 // this hop's body goes to the sink
    bool stopped = false;                 // the sink asked to stop
    bool interrupted = false;             // the user's interrupt aborted the transfer
    const base::Event* cancel = nullptr;  // the caller's: set, it ends the transfer as a stop
    // An exception of the sink, parked here because it must not unwind through libcurl's C frames;
    // `perform` rethrows it after the cleanup.
    std::exception_ptr sink_failure;
    // The whole answer when there is no sink; otherwise at most the first MAX_ERROR_BODY bytes of
    // an error answer.
    std::string body;
    std::string retry_after_text;
    std::string location;  // absolute redirect target
    FILE* upload = nullptr;
    const std::function<void(std::uint64_t)>* on_upload = nullptr;
    // Bytes read in this hop. It starts at 0 even when the upload begins at an offset within the
    // file.
    std::uint64_t uploaded = 0;
    long os_errno = 0;  // the system's error of a failed connect
};

// Takes the first header of that name from the last answer (index 0, request -1). The text belongs
// to the handle, so it is returned as a copy; a missing header and an empty one both give "".
std::string _header_value(CURL* easy, const char* name) {
    struct curl_header* h = nullptr;
    if (_curl().easy_header(easy, name, 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
        return h->value;
    return {};
}

// Called on the first body chunk, when the headers have all arrived, and again at the end of `hop`
// for answers without a body. If no answer came at all, the status stays 0 and `to_sink` false.
void _learn_head(HopState& st) {
    if (st.head_known) return;
    st.head_known = true;
    curl_api::getinfo(st.easy, CURLINFO_RESPONSE_CODE, &st.head.status);
    char* ct = nullptr;
    curl_api::getinfo(st.easy, CURLINFO_CONTENT_TYPE, &ct);
    st.head.content_type = ct ? ct : "";
    char* url = nullptr;
    curl_api::getinfo(st.easy, CURLINFO_EFFECTIVE_URL, &url);
    st.head.url = url ? url : "";
    // libcurl itself reports -1 for an unknown length, so callers see the same value in both
    // cases.
    curl_off_t length = -1;
    if (curl_api::getinfo(st.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        st.head.content_length = length;
    st.head.content_range = _header_value(st.easy, "Content-Range");
    // Only a 2xx body reaches the sink, so a sink that writes a file never receives an error page
    // or the body of a redirect.
    st.to_sink = st.sink && *st.sink && st.head.status >= 200 && st.head.status < 300;
}

// Returning fewer bytes than were offered makes libcurl abort the transfer with a write error. A
// stop and a failure of the sink both use that, and the state records which of the two it was.
extern "C" size_t _on_body(char* data, size_t size, size_t count, void* user) {
    auto& st = *static_cast<HopState*>(user);
    const size_t n = size * count;
    _learn_head(st);
    if (st.to_sink) {
        try {
            if (!(*st.sink)(st.head, std::string_view(data, n))) {
                st.stopped = true;
                return 0;
            }
        } catch (...) {
            st.sink_failure = std::current_exception();
            return 0;
        }
        return n;
    }
    // Redirect and error bodies: kept for the message, bounded; a redirect's body is not needed.
    if (st.head.status >= 300 && st.head.status < 400) return n;
    // With a sink, an error body is clipped but still read to its end: with 60000 bytes held, a
    // chunk of 10000 adds 5536, and the full count is returned so that the transfer goes on.
    const bool streaming = st.sink && *st.sink;
    if (!streaming) {
        st.body.append(data, n);
    } else if (st.body.size() < MAX_ERROR_BODY) {
        st.body.append(data, std::min(n, MAX_ERROR_BODY - st.body.size()));
    }
    return n;
}

// Feeds the request body from the file. A return of 0 tells libcurl that the upload is complete.
extern "C" size_t _on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto& st = *static_cast<HopState*>(user);
    if (!st.upload) return 0;
    const size_t got = std::fread(buffer, 1, size * count, st.upload);
    // `fread` gives 0 both at the end of the file and on an error. Without this test a read error
    // would look like a finished upload.
    if (got == 0 && std::ferror(st.upload)) return CURL_READFUNC_ABORT;
    st.uploaded += got;
    if (st.on_upload && *st.on_upload && got > 0) {
        // An exception here becomes a plain abort, so the caller of `perform` gets a
        // TransportError and not the handler's own exception.
        try {
            (*st.on_upload)(st.uploaded);
        } catch (...) {
            return CURL_READFUNC_ABORT;
        }
    }
    return got;
}

// libcurl calls this regularly, also while no data moves. A nonzero return aborts the transfer,
// and the flag lets `perform` report an interrupt instead of a network error.
extern "C" int _on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& st = *static_cast<HopState*>(user);
    if (base::interrupt_pending()) {
        st.interrupted = true;
        return 1;
    }
    return 0;
}

// Every new socket: the number of keepalive probes (curl sets the rest), where the system offers
// it, so that a dead peer is given up on after about two minutes instead of the system's ten.
extern "C" int _on_socket(void*, curl_socket_t fd, curlsocktype purpose) {
#ifdef TCP_KEEPCNT
    // The result of `setsockopt` is ignored on purpose of this being a refinement: if it fails,
    // the connection goes on with the system's own probe count.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int probes = KEEPALIVE_PROBES;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
                     sizeof probes);
    }
#else
    (void)fd;
    (void)purpose;
#endif
    return CURL_SOCKOPT_OK;
}

// The share handle's locks: one mutex per kind of shared data.
struct Share {
    CURLSH* handle = nullptr;
    // Indexed by libcurl's `curl_lock_data`. The mutexes can't be moved and libcurl keeps the
    // address of this struct, so it lives behind a pointer and stays put.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// The requested access mode is ignored: shared readers lock exclusively too, which lets a plain
// mutex serve, as the unlock callback isn't told the mode.
extern "C" void _share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].lock();
}
extern "C" void _share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<size_t>(data)].unlock();
}

// Moves a file being read to byte `offset`.
bool _seek(FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The second throw covers the case that `check_interrupt` returns, which a `noreturn` function
// must not let through.
[[noreturn]] void _throw_interrupted() {
    base::check_interrupt();
    throw base::Interrupted();
}

// Resolves a possibly relative Location against the URL it came from.
std::string _resolve(const std::string& base_url, const std::string& location) {
    // Setting a URL on a handle that already holds one resolves the new one against it, so the
    // base must go in first: a base path of /a/b and a location of "c" give /a/c. The result is
    // empty when either can't be parsed.
    CURLU* u = _curl().url();
    std::string out;
    if (_curl().url_set(u, CURLUPART_URL, base_url.c_str(), 0) == CURLUE_OK &&
        _curl().url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (_curl().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            out = full;
            // Memory handed out by libcurl goes back through its own `free`, since it may use
            // another allocator than this program.
            _curl().free(full);
        }
    }
    _curl().url_cleanup(u);
    return out;
}

}  // namespace

namespace {

// What went wrong, in a few words a user can act on.
std::string _network_reason(CURLcode rc, long os_errno, const std::string& curl_text) {
    switch (rc) {
        // libcurl has one code for every failed connect; the socket's own error tells a refused
        // port from an unreachable network.
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ECONNREFUSED) return "connection refused";
            if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH) return "network unreachable";
            if (os_errno == ETIMEDOUT) return "timed out";
            return "could not connect";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "host not found";
        case CURLE_OPERATION_TIMEDOUT:
            return "timed out";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return "TLS handshake failed: " + curl_text;
        default:
            // An empty text would leave the message without a reason, hence the fallback.
            return curl_text.empty() ? std::string("no answer") : base::lower_ascii(curl_text);
    }
}

}  // namespace

// What outlives a single request. All other handles are created and destroyed within `hop`, so
// this mutex and the locks of the share are what concurrent requests need from here.
struct Transport::Impl {
    std::string user_agent;
    std::mutex mu;  // guards user_agent and the lazy share
    std::unique_ptr<Share> share;

    // Creates the share on the first request and reuses it after that, so building a `Transport`
    // doesn't load libcurl. The lock callbacks and their user data are in place before any
    // transfer can use the handle.
    CURLSH* shared() {
        std::lock_guard lock(mu);
        if (!share) {
            share = std::make_unique<Share>();
            share->handle = _curl().share_init();
            curl_api::share_setopt(share->handle, CURLSHOPT_LOCKFUNC, _share_lock);
            curl_api::share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, _share_unlock);
            curl_api::share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
            curl_api::share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_api::share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_api::share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        return share->handle;
    }

    // Returns a copy made under the lock, so a running hop keeps its text whatever happens to the
    // member.
    std::string agent() {
        std::lock_guard lock(mu);
        return user_agent;
    }

    // A share can be released only when no easy handle uses it, so no request may be running at
    // this point. The mutexes are still alive here, as members are destroyed after this body.
    ~Impl() {
        if (share && share->handle) _curl().share_cleanup(share->handle);
    }

    // One hop: no redirect following. Fills `st`; returns curl's result.
    CURLcode hop(const Request& req, const std::string& url, const std::string& method,
                 bool send_body, bool send_auth, HopState& st, std::string& error_text);
};

// Returns libcurl's result for one request and answer. An interrupt or a cancel seen by the loop
// leaves the result as CURLE_OK and shows only in `st`, so callers must read the flags first. It
// throws only before the transfer starts. libcurl holds pointers to `st`, `errbuf` and the header
// list, which therefore all outlive the handle's work.
CURLcode Transport::Impl::hop(const Request& req, const std::string& url, const std::string& method,
                              bool send_body, bool send_auth, HopState& st,
                              std::string& error_text) {
    CURLSH* sh = shared();
    CURL* easy = _curl().easy_init();
    if (!easy) throw TransportError(req.what + ": could not start a transfer");
    st.easy = easy;
    // libcurl writes its detailed message here, so the buffer must last until the handle is
    // cleaned up. It starts empty so that a missing message can be told apart.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_api::setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_api::setopt(easy, CURLOPT_SHARE, sh);
    curl_api::setopt(easy, CURLOPT_URL, url.c_str());
    curl_api::setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // `perform` follows redirects itself, because it decides on each hop whether the credentials
    // go along and which method is used.
    curl_api::setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_api::setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_api::setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_api::setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_api::setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    // Fails the transfer as timed out when it stays under 1 byte per second for that many seconds.
    // Zero sets no limit, which a stream with long quiet spells needs.
    if (req.stall_seconds > 0) {
        curl_api::setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_api::setopt(easy, CURLOPT_LOW_SPEED_TIME, req.stall_seconds);
    }
    // A peer that vanished without a word (a dropped network, a sleeping laptop, a NAT that forgot
    // the connection) is found by TCP keepalive: probes after a minute of silence, and the
    // connection fails when a few go unanswered. A quiet but live peer answers them.
    curl_api::setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_api::setopt(easy, CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
    curl_api::setopt(easy, CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
    curl_api::setopt(easy, CURLOPT_SOCKOPTFUNCTION, _on_socket);
    curl_api::setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    const std::string agent_text = agent();
    curl_api::setopt(easy, CURLOPT_USERAGENT, agent_text.c_str());
    curl_api::setopt(easy, CURLOPT_WRITEFUNCTION, _on_body);
    curl_api::setopt(easy, CURLOPT_WRITEDATA, &st);
    // The progress callback is called only when this is switched off.
    curl_api::setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_api::setopt(easy, CURLOPT_XFERINFOFUNCTION, _on_progress);
    curl_api::setopt(easy, CURLOPT_XFERINFODATA, &st);

    // `slist_append` copies each text, but the handle only refers to the list, so the list is
    // freed after the transfer.
    struct curl_slist* headers = nullptr;
    for (const auto& h : req.headers) headers = _curl().slist_append(headers, h.c_str());
    std::string auth_header;
    // `send_auth` is false once a redirect has led away from the origin of the request, and the
    // credentials then stay behind.
    if (send_auth && !req.authorization.empty()) {
        auth_header = "Authorization: " + req.authorization;
        headers = _curl().slist_append(headers, auth_header.c_str());
    }
    // No "Expect: 100-continue" round trip before uploads.
    headers = _curl().slist_append(headers, "Expect:");

    // Opened anew on each hop, so a redirect that keeps the method, or another try after a 429,
    // sends the data from its start again.
    FILE* upload = nullptr;
    if (method == "GET") {
        curl_api::setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "PUT" && send_body && req.upload_file) {
#ifdef _WIN32
        upload = ::_wfopen(req.upload_file->c_str(), L"rb");
#else
        upload = std::fopen(req.upload_file->c_str(), "rb");
#endif
        // Nothing here is released automatically, so each early exit frees the list and the handle
        // before it throws.
        if (!upload) {
            _curl().slist_free_all(headers);
            _curl().easy_cleanup(easy);
            throw TransportError(req.what + ": cannot read " + req.upload_file->string() + ": " +
                                 std::strerror(errno));
        }
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(*req.upload_file, ec);
        // An offset beyond the end is cut back to the size. For a file of 1000 bytes and an offset
        // of 400, reading starts at byte 400 and a length of 600 is announced.
        const std::uint64_t from = ec ? 0 : std::min(req.upload_offset, size);
        if (from > 0 && !_seek(upload, from)) {
            // Saved at once, as `fclose` and the cleanup calls may overwrite `errno`.
            const int saved = errno;
            std::fclose(upload);
            _curl().slist_free_all(headers);
            _curl().easy_cleanup(easy);
            throw TransportError(req.what + ": cannot read " + req.upload_file->string() + ": " +
                                 std::strerror(saved));
        }
        st.upload = upload;
        st.on_upload = &req.on_upload;
        curl_api::setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_api::setopt(easy, CURLOPT_READFUNCTION, _on_upload);
        curl_api::setopt(easy, CURLOPT_READDATA, &st);
        curl_api::setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(ec ? 0 : size - from));
    } else {
        // Replaces only the method's name; the body options below decide what is sent with it.
        curl_api::setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (send_body) {
            // The explicit size lets the body hold zero bytes. libcurl does not copy the data, so
            // `req.body` must stay unchanged until the transfer ends.
            curl_api::setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body.size()));
            curl_api::setopt(easy, CURLOPT_POSTFIELDS, req.body.c_str());
        } else {
            // An explicit empty body makes libcurl announce a length of 0 instead of asking for
            // data through the read callback.
            curl_api::setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_api::setopt(easy, CURLOPT_POSTFIELDS, "");
        }
    }
    curl_api::setopt(easy, CURLOPT_HTTPHEADER, headers);

    // A multi handle so that the wait can also watch the interrupt pipe: Ctrl-C ends the transfer
    // at once, not at the next progress tick.
    CURLM* multi = _curl().multi_init();
    _curl().multi_add_handle(multi, easy);
    int running = 1;
#ifdef _WIN32
    // libcurl's poll takes sockets only, and the interrupt waker is an event there: an interrupt
    // is seen at the next second's wake-up or by the progress callback.
    int ifd = -1;
#else
    int ifd = base::interrupt_fd();
#endif
    CURLcode result = CURLE_OK;
    // The order within a round matters: transfer work first, then interrupt and cancel, then the
    // finished test, and the wait last. An interrupt that arrives as the transfer ends is thus
    // still noticed, and a finished transfer doesn't wait.
    while (running) {
        CURLMcode mc = _curl().multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            error_text = _curl().multi_strerror(mc);
            break;
        }
        if (base::interrupt_pending()) {
            st.interrupted = true;
            break;
        }
        if (st.cancel && st.cancel->is_set()) {
            st.stopped = true;  // the caller has left: the connection closes now
            break;
        }
        if (!running) break;
        // The interrupt descriptor, when watched, is added first. The test of `extra[0]` after the
        // poll relies on that position.
        struct curl_waitfd extra[2]{};
        unsigned extras = 0;
        if (ifd >= 0) extra[extras++] = curl_waitfd{ifd, CURL_WAIT_POLLIN, 0};
        if (st.cancel) extra[extras++] = curl_waitfd{st.cancel->fd(), CURL_WAIT_POLLIN, 0};
        int numfds = 0;
        // The limit of 1000 ms bounds how late a pending interrupt or cancel is noticed if no
        // descriptor wakes the loop.
        mc = _curl().multi_poll(multi, extras ? extra : nullptr, extras, 1000, &numfds);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            error_text = _curl().multi_strerror(mc);
            break;
        }
        // Readable without a pending interrupt means the byte will stay there; watching on would
        // make every later poll return at once and the loop spin.
        if (ifd >= 0 && (extra[0].revents & CURL_WAIT_POLLIN)) {
            if (base::interrupt_pending()) {
                st.interrupted = true;
                break;
            }
            ifd = -1;  // a stale wake-up byte that someone else will drain: stop watching it
        }
    }
    // `multi_perform` reports only failures of the multi handle. The result of the transfer itself
    // comes in its DONE message, which must be read before the handle is removed. A cancelled
    // transfer has no such message and keeps CURLE_OK.
    if (!st.interrupted && result == CURLE_OK) {
        int left = 0;
        while (CURLMsg* msg = _curl().multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
        }
    }
    // Covers answers that had no body and so never reached `_on_body`. Like the header lookups
    // below, it must come before the handle is cleaned up.
    _learn_head(st);
    if (result != CURLE_OK) curl_api::getinfo(easy, CURLINFO_OS_ERRNO, &st.os_errno);
    // The most specific text wins: a multi handle error set above, then the handle's own message,
    // then the general name of the code.
    if (result != CURLE_OK && error_text.empty()) {
        error_text = errbuf[0] ? errbuf : _curl().easy_strerror(result);
        while (!error_text.empty() && (error_text.back() == '\n' || error_text.back() == '\r'))
            error_text.pop_back();
    }
    st.retry_after_text = _header_value(easy, "Retry-After");
    // In a resumable upload 308 means that the server wants more data, and its Range header says
    // what it holds. `location` stays empty here, so `perform` returns the answer instead of
    // following it.
    if (req.resumable_upload && st.head.status == 308) {
        st.head.range = _header_value(easy, "Range");
    } else if (st.head.status >= 300 && st.head.status < 400) {
        // libcurl gives this address already made absolute. The raw header is resolved by hand
        // only when it gives none.
        char* loc = nullptr;
        curl_api::getinfo(easy, CURLINFO_REDIRECT_URL, &loc);
        st.location = loc ? loc : "";
        if (st.location.empty()) {
            std::string raw = _header_value(easy, "Location");
            if (!raw.empty()) st.location = _resolve(url, raw);
        }
    }
    // The easy handle leaves the multi handle before either is destroyed, and the list and the
    // file go only when the transfer can no longer use them.
    _curl().multi_remove_handle(multi, easy);
    _curl().multi_cleanup(multi);
    _curl().slist_free_all(headers);
    _curl().easy_cleanup(easy);
    st.easy = nullptr;
    if (upload) std::fclose(upload);
    st.upload = nullptr;
    return result;
}

Transport::Transport(std::string user_agent) : impl_(std::make_unique<Impl>()) {
    impl_->user_agent = std::move(user_agent);
}

// Defined here because destroying `impl_` needs the complete `Impl`.
Transport::~Transport() = default;

// Returns whatever status the server sent, errors included. Exceptions stand for an answer that
// never came or was cut, a failed redirect, an interrupt, or a failure of the sink.
Response Transport::perform(const Request& req, const BodySink& sink) {
    // Taken from the first address and never updated, so a redirect chain that comes back to this
    // origin gets the credentials again.
    const std::string origin = origin_of(req.url);
    // At least one request goes out, even for a limit of zero or less.
    const int max_tries = std::max(1, req.max_429_tries);
    // Each try starts over with the original address, method and body, whatever the redirects of
    // the last one changed.
    for (int attempt = 1;; ++attempt) {
        std::string url = req.url;
        std::string method = req.method;
        bool send_body = true;
        HopState st;
        for (int hops = 0;; ++hops) {
            // A full reset: a leftover `head_known` would keep the next hop from reading its own
            // head.
            st = HopState{};
            st.sink = &sink;
            st.cancel = req.cancel;
            std::string error_text;
            // Scheme, host and port must all match, so a redirect from https to http on the same
            // host also drops the credentials.
            const bool same_origin = origin_of(url) == origin;
            CURLcode rc = impl_->hop(req, url, method, send_body, same_origin, st, error_text);
            // These flags come before the result code, since an abort by a callback also yields an
            // error code and would otherwise be reported as a network failure.
            if (st.interrupted) _throw_interrupted();
            if (st.sink_failure) std::rethrow_exception(st.sink_failure);
            // A stop is no failure. If the caller cancelled before an answer came, the status in
            // the head is 0.
            if (st.stopped) return Response{st.head, std::move(st.body)};
            if (rc != CURLE_OK) {
                std::string what = req.what.empty() ? "request" : req.what;
                // The sink was already chosen for this body, so the answer had begun and the
                // message says it was cut, not that the server couldn't be reached.
                if (st.head_known && st.head.status > 0 && st.to_sink)
                    throw TransportError(what + " was cut: " + error_text);
                throw TransportError(origin_of(url), _network_reason(rc, st.os_errno, error_text),
                                     what);
            }
            const long status = st.head.status;
            const bool redirect =
                status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            // Other 3xx answers such as 304, and redirects without a usable address, are returned
            // to the caller as they are.
            if (!redirect || st.location.empty()) break;
            if (hops + 1 >= MAX_REDIRECTS)
                throw TransportError((req.what.empty() ? "request" : req.what) +
                                     " failed: too many redirects");
            // Everything before the first colon. Without a colon the whole text is taken, which
            // then fails the test below.
            const std::string scheme =
                base::lower_ascii(st.location.substr(0, st.location.find(':')));
            if (scheme != "http" && scheme != "https")
                throw TransportError((req.what.empty() ? "request" : req.what) +
                                     " failed: redirected to an unsupported address");
            // As browsers and Python's requests do: 301/302/303 turn a POST into a GET without
            // body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                // HEAD stays HEAD after a 303. A 307 or 308 doesn't come here and repeats the
                // method with its body.
                if (method != "HEAD") method = "GET";
                send_body = false;
            }
            url = st.location;
        }
        // With a limit of 3 there are at most two waits, and a third 429 is returned like any
        // other answer. A repeat can't give the sink duplicate data, because a 429 body never goes
        // to it.
        if (st.head.status == 429 && attempt < max_tries) {
            double wait = DEFAULT_RETRY_WAIT;
            if (auto secs = retry_after_seconds(st.retry_after_text)) wait = *secs;
            wait = std::clamp(wait, 0.0, MAX_RETRY_WAIT);
            base::sleep_interruptible_seconds(wait);
            continue;
        }
        return Response{st.head, std::move(st.body)};
    }
}

// Builds the value of a Basic authorization header: the base64 form of user, colon and key.
std::string basic_auth(std::string_view user, std::string_view key) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in;
    in.reserve(user.size() + key.size() + 1);
    in.append(user).append(":").append(key);
    std::string out;
    // Each started group of three bytes gives four characters: 5 bytes need (5 + 2) / 3 * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes above 0x7f from being sign-extended into the neighbouring bits. For
        // "a:b" the value is 0x613a62, and its four groups 24, 19, 41 and 34 give "YTpi".
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes are left, with the missing ones taken as zero and marked by "=". "a:" gives
    // "YTo="; a single byte ends in two signs.
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        const bool two = i + 1 < in.size();
        if (two) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += two ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return "Basic " + out;
}

// A table of our own, since HTTP/2 answers carry no reason text. An unlisted status gives "", and
// `status_message` then shows the number alone.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// Makes text from a server fit for one line of a terminal. Line ends become spaces, tabs stay, and
// other control characters become "?", so an escape sequence loses its ESC byte and shows as plain
// characters. Other UTF-8 passes through unchanged.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            out += ' ';
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += '?';  // a C1 control, U+0080..U+009F
            // Both bytes of the pair become one "?". A pair such as C2 A9 is outside the range and
            // is copied.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace kaggle::transport

namespace kaggle {

std::string not_json_message(std::string_view what, std::string_view body) {
    constexpr std::size_t SHOWN = 40;
    // The search gives npos for an empty or blank body, and `substr` would throw on that; the
    // minimum turns it into the body's size and so an empty head.
    const std::size_t start = std::min(body.size(), body.find_first_not_of(" \t\r\n"));
    std::string_view head = body.substr(start);
    const bool cut = head.size() > SHOWN;
    head = head.substr(0, SHOWN);
    // Never half a UTF-8 sequence at the cut.
    while (cut && !head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
        head.remove_suffix(1);
    // The loop above removed continuation bytes, so their lead byte must go too. A character that
    // ended exactly at the cut is dropped as well: 38 plain bytes plus one of two bytes leave 38.
    if (cut && !head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
        head.remove_suffix(1);
    return "Kaggle's answer to " + std::string(what) +
           " was not JSON (first bytes: " + transport::printable(head) + (cut ? "\u2026" : "") +
           ")";
}

}  // namespace kaggle

namespace kaggle::transport {

// Looks for a message in a JSON object in a fixed order: "message", then "error" as an object or a
// string, then "errorMessage" and "detail". If none holds text, the first line of the body is
// used. Blank bodies give "".
std::string service_message(std::string_view body) {
    std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    // Parsing with exceptions off gives a discarded value for a body that isn't JSON, such as an
    // HTML error page, which then goes to the text fallback.
    base::Json doc = base::Json::parse(body.begin(), body.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        // A value that isn't a string counts as empty, so the search goes on with the next key.
        auto text_of = [](const base::Json& v) -> std::string {
            return v.is_string() ? printable(v.get<std::string>()) : std::string();
        };
        if (doc.contains("message")) {
            if (auto m = text_of(doc["message"]); !m.empty()) return m;
        }
        if (doc.contains("error")) {
            const auto& e = doc["error"];
            if (e.is_object() && e.contains("message")) {
                if (auto m = text_of(e["message"]); !m.empty()) return m;
            }
            if (auto m = text_of(e); !m.empty()) return m;
        }
        for (const char* key : {"errorMessage", "detail"}) {
            if (doc.contains(key)) {
                if (auto m = text_of(doc[key]); !m.empty()) return m;
            }
        }
        // A lone code holds nothing to read: {"code":5} gives "" instead of the raw JSON. With a
        // second key the raw line is shown.
        if (doc.contains("code") && doc.size() == 1) return {};
    }
    return printable(first_text_line(body));
}

namespace {

// Tags that sit inside a line of text; every other tag ends one.
bool _inline_tag(std::string_view name) {
    static constexpr std::string_view INLINE[] = {"a",    "b",  "i",    "em",    "strong", "span",
                                                  "code", "tt", "font", "small", "big",    "u"};
    for (std::string_view n : INLINE)
        if (n == name) return true;
    return false;
}

// The text of markup: tags dropped (script and style with what they hold), the common entities
// decoded, block tags turned into line ends.
std::string _without_markup(std::string_view body) {
    // A single pass over the bytes that builds no document tree. Cut or malformed markup ends the
    // text early instead of failing.
    std::string out;
    out.reserve(std::min<std::size_t>(body.size(), 4096));
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '<') {
            const std::size_t close = body.find('>', i);
            // A "<" without its ">" is taken as a page cut within a tag, and the rest is dropped.
            if (close == std::string_view::npos) break;
            std::string_view tag = body.substr(i + 1, close - i - 1);
            const bool end_tag = !tag.empty() && tag.front() == '/';
            if (end_tag) tag.remove_prefix(1);
            // Stopping at a slash as well makes "<br/>" give the name "br".
            const std::size_t name_end = tag.find_first_of(" \t\r\n/");
            const std::string name = base::lower_ascii(tag.substr(0, name_end));
            i = close + 1;
            if (!end_tag && (name == "script" || name == "style")) {
                // Skips to the matching end tag but not past it; the next round reads that tag
                // like any other and ends the line there. If it is missing, the rest of the body
                // counts as script or style.
                const std::size_t end = base::lower_ascii(body.substr(i)).find("</" + name);
                if (end == std::string::npos) break;
                i += end;
                continue;
            }
            if (!_inline_tag(name)) out += '\n';
            continue;
        }
        if (c == '&') {
            // Decoded text isn't looked at again, so "&amp;lt;" gives "&lt;" and not "<". An
            // entity outside this list keeps its "&" and is copied as it stands.
            static constexpr std::pair<std::string_view, char> ENTITIES[] = {
                {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
            bool decoded = false;
            for (const auto& [entity, ch] : ENTITIES) {
                if (body.substr(i, entity.size()) == entity) {
                    out += ch;
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
            if (decoded) continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// Finds the first line with something other than blanks and shortens it to `max_chars` characters.
// Only a body whose first visible character is "<" is treated as markup.
std::string first_text_line(std::string_view body, std::size_t max_chars) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    const std::string text =
        body[start] == '<' ? _without_markup(body.substr(start)) : std::string(body.substr(start));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        // The line with its runs of blanks made one.
        std::string line;
        for (std::size_t i = at; i < end; ++i) {
            const char c = text[i];
            const bool blank = c == ' ' || c == '\t';
            // Drops blanks at the start of the line and after another blank. One at the end can
            // still remain, and the loop below removes it.
            if (blank && (line.empty() || line.back() == ' ')) continue;
            line += blank ? ' ' : c;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) {
            // Cut at a character boundary (UTF-8 continuation bytes are 10xxxxxx).
            std::size_t chars = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
                // The test is made at the start of a character, before it is counted, so a line of
                // exactly `max_chars` stays whole: with a limit of 3, "abc" is kept and "abcd"
                // becomes "abc…".
                if (chars++ == max_chars) return line.substr(0, i) + "…";
            }
            return line;
        }
        // Steps over one line-end byte. The two bytes of "\r\n" leave an empty line between them,
        // which the test above skips.
        at = end + 1;
    }
    return {};
}

// Each part appears only if it has text: a 404 with the message "no such kernel" gives "404 Not
// Found: no such kernel", and a 418 with an empty body gives "418".
std::string status_message(long status, std::string_view body) {
    std::string out = std::to_string(status);
    if (auto reason = reason_phrase(status); !reason.empty()) out.append(" ").append(reason);
    if (std::string msg = service_message(body); !msg.empty()) out.append(": ").append(msg);
    return out;
}

// Percent-encodes one part of a path. A "/" within it becomes "%2F" and so can't split the path.
// If libcurl returns null, the result is "".
std::string escape_segment(std::string_view segment) {
    char* out = _curl().easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
    std::string text = out ? out : "";
    _curl().free(out);
    return text;
}

// Gives scheme, host and port in one comparable form, with scheme and host in lower case. An
// address that can't be parsed gives "".
std::string origin_of(std::string_view url) {
    CURLU* u = _curl().url();
    std::string out;
    if (_curl().url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        _curl().url_get(u, CURLUPART_SCHEME, &scheme, 0);
        _curl().url_get(u, CURLUPART_HOST, &host, 0);
        // The flag fills in the scheme's usual port, so an https address without a port equals one
        // that spells out 443.
        _curl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (scheme && host) {
            out = base::lower_ascii(scheme) + "://" + base::lower_ascii(host) + ":" +
                  (port ? port : "");
        }
        _curl().free(scheme);
        _curl().free(host);
        _curl().free(port);
    }
    _curl().url_cleanup(u);
    return out;
}

namespace {

// A whole number at the start of `text`, its digits taken off; nullopt when there is none.
std::optional<std::uint64_t> _take_number(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

std::string_view _trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Reads the Range header of an unfinished upload as a count of bytes from the start. No header
// means that nothing is held yet and gives 0, while one that can't be understood gives nullopt.
std::optional<std::uint64_t> bytes_held(std::string_view range) {
    range = _trimmed(range);
    if (range.empty()) return 0;
    if (!range.starts_with("bytes=")) return std::nullopt;
    range.remove_prefix(6);
    const auto first = _take_number(range);
    // A range that starts later than 0 would leave a gap at the front, so it can't be told as a
    // simple count.
    if (!first || *first != 0 || !range.starts_with('-')) return std::nullopt;
    range.remove_prefix(1);
    const auto last = _take_number(range);
    if (!last || !range.empty()) return std::nullopt;
    // The last position is inclusive: "bytes=0-1048575" means 1048576 bytes.
    return *last + 1;
}

std::optional<std::uint64_t> content_range_start(std::string_view content_range) {
    content_range = _trimmed(content_range);
    if (!content_range.starts_with("bytes ")) return std::nullopt;
    content_range.remove_prefix(6);
    const auto first = _take_number(content_range);
    if (!first || !content_range.starts_with('-')) return std::nullopt;
    return first;
}

// The header holds either a number of seconds or a date, and both come out as seconds from now. On
// nullopt `perform` uses its default wait.
std::optional<double> retry_after_seconds(std::string_view value) {
    std::string text(value);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(text.begin());
    if (text.empty()) return std::nullopt;
    // Tested before the date parser, which could read a bare row of digits as a date.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // A row of digits too long for a double makes `stod` throw; that counts as no value.
        try {
            return std::stod(text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    const time_t when = _curl().getdate(text.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    const double diff = std::difftime(when, std::time(nullptr));
    // A date already past means no wait, never a negative one.
    return diff > 0 ? diff : 0.0;
}

}  // namespace kaggle::transport
