#pragma once
// The Kaggle service client: the one authenticated client per process and set of credentials, the
// credentials file, run states, kernels (listing, push, status, polling, cancel, outputs, source,
// logs) and datasets (listing, files, download, census, upload, references, remote checks).
//
// Every call to Kaggle goes through here. What a transfer did reaches the user through the event
// sink its call is given (`_shown_events`), off the data channel in JSON mode. Kernel, output and
// log calls run through `_with_api`, which answers an authorisation failure (401/403) with one
// fresh sign-in and one repeat. Cancel, `whoami` and the dataset calls take the client from
// `_get_api` directly.
//
// Failures: `base::CommandExit` carries the ready-made messages (failed sign-in, a refused push, a
// refused file listing); every other failure is an ordinary std::exception (kaggle::HttpError,
// kaggle::Unsupported, filesystem errors, LogStreamInterrupted).

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/exit.hpp"
#include "base/json.hpp"
#include "kaggle/events.hpp"

namespace base {
class Event;
}

namespace kaggle {
class Client;
class LibraryUnavailable;
class TextSource;
}  // namespace kaggle

namespace ostrel::api {

using Json = base::Json;
using ClientPtr = std::shared_ptr<kaggle::Client>;

// ---------------------------------------------------------------------------------------------
// Constants

// The run states after which a run never changes again.
inline constexpr std::array<std::string_view, 3> TERMINAL_STATES{"complete", "error", "cancelled"};

namespace detail {
// Normalised spellings of a cancel, mapped to our run states.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> STATUS_ALIASES{{
    {"cancel_requested", "cancelling"},
    {"cancelrequested", "cancelling"},
    {"canceling", "cancelling"},
    {"cancelling", "cancelling"},
    {"cancel_acknowledged", "cancelled"},
    {"cancelacknowledged", "cancelled"},
    {"canceled", "cancelled"},
    {"cancelled", "cancelled"},
}};
}  // namespace detail

// How subfolders of an uploaded dataset folder go up: each as one archive.
inline constexpr std::string_view DIR_MODE = "zip";

namespace detail {
// What the owner and the slug of a dataset reference must each match in full.
inline constexpr std::string_view REF_PART = "[A-Za-z0-9][A-Za-z0-9._-]*";
}  // namespace detail

namespace detail {
// The key of a log record's text.
inline constexpr std::string_view LOG_TEXT_KEY = "data";
}  // namespace detail

// "Updated via " followed by the program's name: the version note of an upload that names none.
const std::string& default_version_note();

// ---------------------------------------------------------------------------------------------
// Client core and authentication

// The credentials fingerprint: a new one (any field changed) means the next `_get_api` signs in
// again. It holds digests of the user name and key, never the values themselves.
struct CredentialsFingerprint {
    std::string config_dir;       // KAGGLE_CONFIG_DIR, or "" when unset
    std::string username_digest;  // _hash_secret(KAGGLE_USERNAME)
    std::string key_digest;       // _hash_secret(KAGGLE_KEY)
    std::string cred_path;        // _kaggle_cred_path() as text
    std::optional<std::int64_t>
        mtime_ns;  // kaggle.json's modification time, nullopt when it cannot be examined
    std::optional<std::uintmax_t> size;          // kaggle.json's size, likewise
    std::string token_digest;                    // _hash_secret(KAGGLE_API_TOKEN)
    std::optional<std::int64_t> token_mtime_ns;  // the access-token file's, likewise
    std::optional<std::uintmax_t> token_size;
    bool operator==(const CredentialsFingerprint&) const = default;
};

// Makes a new, not yet authenticated client.
using ClientFactory = std::function<ClientPtr()>;

// The factory for Kaggle clients. Ends the command with the install message when no client type is
// available.
ClientFactory _import_kaggle_class();
// A new client of our own Kaggle web client.
ClientPtr _new_kaggle_client();
// Replaces the client factory (tests); an empty one stands for "no client type available".
void _set_client_factory(ClientFactory factory);
// Puts the real factory back.
void _restore_client_factory();

// SHA-256 of the UTF-8 text as 64 lower-case hex digits; "" for an unset or empty value.
std::string _hash_secret(const std::optional<std::string>& value);
CredentialsFingerprint _credentials_fingerprint();
// kaggle.json in KAGGLE_CONFIG_DIR (when non-empty, used literally) else in ~/.kaggle.
std::filesystem::path _kaggle_cred_path();

// A newly made, authenticated client. The quick path (a valid authentication cache, not forced)
// makes no round trip; the full path verifies the credentials with the service and records the
// sign-in. A failed full path clears the authentication cache and ends the command with the sign-in
// message.
ClientPtr _authenticate(bool force_reauth);

// The one cached client for the current credentials (signs in when the fingerprint changed or when
// forced). Thread-safe: the lock is held through a sign-in, never while a service call runs.
ClientPtr _get_api(bool force_reauth = false);

// Forgets the cached client; the next `_get_api` signs in again.
void reset_api_cache();
// True while no client is cached (tests).
bool _api_cache_empty();

// Ends the command saying which library is missing and what to install.
[[noreturn]] void _library_unavailable(const kaggle::LibraryUnavailable& e);

// Whether a failure is Kaggle refusing the credentials: HTTP 401/403 when it carries a status,
// otherwise "401", "403", "unauthorized" or "forbidden" in its text (any case).
bool _is_auth_error(const std::exception& exc);

// Shows one of the client's own lines where it belongs: standard output, or standard error in
// JSON mode (standard output then holds only JSON documents). Cleaned like every text from the
// service, and written above a running spinner.
void _client_line(std::string_view text);

// The event sink a command hands to one transfer: each event's line goes through `_client_line`,
// except the kinds in `hidden` (a command that lists what a download wrote hides `downloaded` and
// `written`, and says it once itself).
kaggle::EventSink _shown_events(std::initializer_list<kaggle::Event::Kind> hidden = {});

// Runs `attempt` with the cached client; after an authorisation
// failure it drops the cache and runs it once more with a freshly signed-in client.
void _with_api_run(const std::function<void(kaggle::Client&)>& attempt);

// The exit of a call about a kernel that the service does not show this account: a command ends
// with its message, while a caller that waits for the kernel to appear (the dashboard, right after
// a project's first push) can catch it apart from a failed sign-in and ask again later.
class KernelNotFound : public base::CommandExit {
  public:
    using base::CommandExit::CommandExit;
};

// `_with_api` for a call about one kernel: a 403 or 404 (after the wrapper's repeat) ends the
// command (KernelNotFound) saying that the kernel does not exist or is not visible to this
// account; Kaggle answers both for a wrong reference and for someone else's private kernel.
void _with_kernel_run(std::string_view kernel_ref,
                      const std::function<void(kaggle::Client&)>& attempt);

template <class F>
auto _with_kernel(std::string_view kernel_ref, F&& call)
    -> std::invoke_result_t<F&, kaggle::Client&> {
    using R = std::invoke_result_t<F&, kaggle::Client&>;
    if constexpr (std::is_void_v<R>) {
        _with_kernel_run(kernel_ref, [&](kaggle::Client& client) { call(client); });
    } else {
        std::optional<R> result;
        _with_kernel_run(kernel_ref, [&](kaggle::Client& client) { result.emplace(call(client)); });
        return std::move(*result);
    }
}

// `_with_api_run` for a call with a result.
template <class F>
auto _with_api(F&& call) -> std::invoke_result_t<F&, kaggle::Client&> {
    using R = std::invoke_result_t<F&, kaggle::Client&>;
    if constexpr (std::is_void_v<R>) {
        _with_api_run([&](kaggle::Client& client) { call(client); });
    } else {
        std::optional<R> result;
        _with_api_run([&](kaggle::Client& client) { result.emplace(call(client)); });
        return std::move(*result);
    }
}

// {"username": the user name the client is configured with}.
Json whoami(bool force_reauth = false);

// True when kaggle.json exists or credentials of either kind are found (an API token, or a user
// name and key). Makes no call.
bool check_credentials();

// Where the credentials in use come from, for people: "API token from KAGGLE_API_TOKEN",
// "kaggle.json at <path>", "KAGGLE_USERNAME/KAGGLE_KEY", ...; nullopt when none are found.
std::optional<std::string> credentials_source();

// When the legacy key found is an API token (in KAGGLE_KEY or kaggle.json's "key", where Kaggle
// refuses it), the message saying so and where it belongs; nullopt otherwise.
std::optional<std::string> misplaced_token();

// Writes an API token to the access-token file (owner-only, atomically), makes it the one this
// process uses from now on, drops the cached client and returns the file's path.
std::filesystem::path save_token(std::string_view token);

// Writes kaggle.json ({"username", "key"}, owner-only, atomically), makes the credentials the ones
// this process uses from now on (in-process, not through setenv), drops the cached client and
// returns the file's path.
std::filesystem::path save_credentials(std::string_view username, std::string_view key);

// ---------------------------------------------------------------------------------------------
// Reading answers

// The first of `names` that `obj` holds with a non-null value, else `default_value`. Empty text,
// zero and false are values. A non-object `obj` gives the default.
Json _sdk(const Json& obj, std::initializer_list<std::string_view> names,
          const Json& default_value = nullptr);

// A timestamp as text: null and "" give nullopt, text passes unchanged, other values their JSON
// text.
std::optional<std::string> _iso_or_none(const Json& value);

// Drops control characters other than tab and line end from text that came from the service, so
// that it cannot steer the terminal when shown.
std::string _clean_service_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Run states and status records

// One run's status. `run_time` is the service's duration or null; `elapsed` is set by polling.
struct RunStatus {
    std::string status;   // a normalised run state
    std::string failure;  // the service's failure text, "" when none
    Json run_time;        // null when the service reports none
    std::optional<double> elapsed;
    // {"status", "failure", "run_time"[, "elapsed"]} in that order.
    Json to_json() const;
    bool operator==(const RunStatus&) const = default;
};

// Any state spelling of the service to our vocabulary: queued, running, complete, error,
// cancelling, cancelled, unknown (none given), or another word in the same lower-case, "_"-joined
// form.
std::string _normalise_state(const Json& value);
std::string _normalise_state(std::string_view value);
std::string _normalise_state(const std::string& value);
std::string _normalise_state(const char* value);

RunStatus _parse_status(const Json& raw);

// True for complete, error and cancelled, in any spelling the service uses.
bool is_terminal(const Json& state);
bool is_terminal(std::string_view state);
bool is_terminal(const std::string& state);
bool is_terminal(const char* state);

// ---------------------------------------------------------------------------------------------
// Kernels

struct KernelListRow {
    std::string ref;
    std::string title;
    std::optional<std::string> language;  // nullopt when absent or empty
    std::optional<std::string> type;
    std::optional<std::string> last_run;
    Json to_json() const;  // {"ref", "title", "language", "type", "last_run"}, nulls for nullopt
};

struct KernelRowDetail {
    std::optional<std::string> machine_shape;
    std::optional<std::string> last_run;
    Json to_json() const;  // {"machine_shape", "last_run"}
};

// One page (numbered from 1) of the user's own (mine) or the public kernel listing, in the
// service's order.
std::vector<KernelListRow> list_kernels(bool mine = true, std::string_view search = "",
                                        int page_size = 20, int page = 1);
// The listing row of one kernel (own listing first, then public), or nullopt when it is not found
// or the lookup fails. Only a failed sign-in (CommandExit) and an interrupt pass through.
std::optional<KernelRowDetail> kernel_row(std::string_view kernel_ref);
// "owner/slug" → "slug" (trailing "/" ignored; a text without "/" is its own slug).
std::string kernel_slug(std::string_view kernel_ref);

struct PushResult {
    // A source or tag Kaggle refused while it saved the version: the run goes on without it.
    struct Refused {
        std::string kind;  // "dataset", "notebook", "competition", "model", "tag"
        std::string name;
        std::string line() const { return "invalid " + kind + ": " + name; }
        Json to_json() const;  // {"kind", "name"}
    };
    std::string ref;
    std::string folder;  // the folder's path text exactly as passed in
    Json version;        // the new version's number, or null
    std::optional<std::string> url;
    std::vector<Refused> refused;
    Json to_json() const;  // {"ref", "folder", "version", "url", "refused"}
};

// Pushes a project folder as a new kernel version (which starts a run). An error reported by the
// service, or refused items with no version saved, ends the command with a message naming
// everything refused; refused items beside a saved version come back in `refused`.
PushResult push_kernel(const std::filesystem::path& folder);

RunStatus kernel_status(std::string_view kernel_ref);

// Seconds that remember whether they were given whole, for the time-out message ("3600s", "2.5s",
// "10.0s").
struct Seconds {
    double value;
    bool whole;
    Seconds(int v) : value(v), whole(true) {}  // NOLINT(google-explicit-constructor)
    Seconds(long v) : value(static_cast<double>(v)), whole(true) {}       // NOLINT
    Seconds(long long v) : value(static_cast<double>(v)), whole(true) {}  // NOLINT
    Seconds(double v) : value(v), whole(false) {}                         // NOLINT
    std::string text() const;
};

using PollCallback = std::function<void(const RunStatus&)>;

// Polls at once and then every `poll_interval` seconds (the last wait cut to the time left) until a
// terminal state (returned) or `timeout` (the time-out record: status "timeout"). Each record
// carries "elapsed" on the steady clock and goes to `callback`. Failures pass through.
RunStatus poll_until_done(std::string_view kernel_ref, double poll_interval = 10,
                          Seconds timeout = 3600, const PollCallback& callback = {});

// Asks the service to stop the kernel's run: "cancelled", "unsupported" (no way to cancel; nothing
// sent) or "failed". Never deletes anything and never fails for a refused cancel.
std::string cancel_kernel(std::string_view kernel_ref);

// ---------------------------------------------------------------------------------------------
// Outputs and source

// The regular expression that selects files by the globs (nullopt when both lists are empty): a
// file passes when some `only` glob (or none given) matches its whole relative path or a tail that
// starts after a "/", and no `exclude` glob does. ECMAScript syntax, searched from the start of the
// path.
std::optional<std::string> _output_filter_regex(const std::vector<std::string>& only = {},
                                                const std::vector<std::string>& exclude = {});
// Absolute, link-resolved paths of every regular file under `root`; empty on any walk failure.
std::set<std::string> _snapshot_files(const std::filesystem::path& root);

// Downloads the kernel's outputs into `dest` (created when missing) and returns exactly the files
// this download wrote: absolute, resolved, sorted, never the client's own "<slug>.log". When
// `log_written` is given it receives that log's path when this download wrote it, else nothing.
std::vector<std::string> pull_output(std::string_view kernel_ref, const std::filesystem::path& dest,
                                     const std::vector<std::string>& only = {},
                                     const std::vector<std::string>& exclude = {},
                                     std::optional<std::filesystem::path>* log_written = nullptr);

// How many output files the kernel has (listing only, 200 a page), or nullopt when that cannot be
// told. A failed sign-in and an interrupt pass through.
std::optional<long long> count_output_files(std::string_view kernel_ref);

// Downloads the kernel's source and kernel-metadata.json into `dest`; returns the first *.ipynb by
// name, else the first *.py, else `dest` itself.
std::filesystem::path pull_notebook(std::string_view kernel_ref, const std::filesystem::path& dest);

// ---------------------------------------------------------------------------------------------
// Logs

// A log stream that was cut or could not be opened. `count()` is the count to resume with; the
// message is the cause's message.
class LogStreamInterrupted : public std::runtime_error {
  public:
    LogStreamInterrupted(long long count, std::exception_ptr cause, const std::string& message);
    long long count() const { return count_; }
    std::exception_ptr cause() const { return cause_; }

  private:
    long long count_;
    std::exception_ptr cause_;
};

using LineCallback = std::function<void(const std::string&)>;
using StopTest = std::function<bool()>;

// Attaches to the kernel's live log (each attachment replays it from the start), skips the first
// `seen_count` events, asks `should_stop` before each event, hands each new event's text to
// `on_line` (line end included) and returns the new count. A return does not mean the run ended. A
// cut raises LogStreamInterrupted with the count reached; a client that cannot stream raises
// kaggle::Unsupported("kernels_logs_stream") before anything is called. `leave`, when given and
// set from another thread, ends the attachment at once (its connection closed, no error), also
// while the stream is quiet. `on_pause` (if set) is called whenever the lines received so far
// have all been handed on, and once more before a cut is raised.
long long stream_logs(std::string_view kernel_ref, const LineCallback& on_line,
                      long long seen_count = 0, const StopTest& should_stop = {},
                      const base::Event* leave = nullptr,
                      const std::function<void()>& on_pause = {});

// Seconds to wait before the next attachment to a live log, indexed by how many attachments in a
// row ended without news (or failed); the last one repeats. Every follower of a live log (`logs
// --follow`, the dashboard) backs off the same way.
inline constexpr std::array<double, 5> REATTACH_BACKOFF{2, 5, 10, 20, 30};
double reattach_backoff(long long index);

// The "data" pieces of a JSON array of log records, joined; any other text unchanged.
std::string _readable_log(const Json& blob);
// The same, read from `text` as it comes: each piece goes to `out` at once. False when the text is
// not such an array; `out` then got pieces to drop, and the text itself is the readable log.
bool _readable_log_pieces(kaggle::TextSource& text,
                          const std::function<void(std::string_view)>& out);
// The kernel's whole log as readable text, written to `out` (rewritten from its start) as it is
// fetched: memory stays flat whatever the log's size. False when the run has no log.
bool fetch_logs_to(std::string_view kernel_ref, std::FILE* out);
// The kernel's whole log as readable text.
std::string fetch_logs(std::string_view kernel_ref);

// Best effort, while a kernel runs: downloads its current outputs into `temp_dir` and returns the
// entries of the tracker's progress file, or nullopt when that cannot be had.
std::optional<Json> try_poll_progress(std::string_view kernel_ref,
                                      const std::filesystem::path& temp_dir);

// ---------------------------------------------------------------------------------------------
// Datasets

struct DatasetRow {
    std::string ref;
    std::string title;
    std::string size;         // _fmt_size of the total bytes
    std::string last_update;  // the service's text, "—" when none
    Json to_json() const;     // {"ref", "title", "size", "last_update"}
};

struct DatasetFileRow {
    std::string name;
    std::string size;
    Json to_json() const;  // {"name", "size"}
};

struct DatasetCensus {
    long long files = 0;
    std::vector<std::string> dirs;  // sorted names of the top-level subfolders
    long long bytes = 0;
    Json to_json() const;  // {"files", "dirs", "bytes"}
};

struct DatasetRef {
    std::string owner;
    std::string slug;
    std::optional<std::string> version;  // digits, or nullopt
    bool operator==(const DatasetRef&) const = default;
};

// One dataset record → DatasetRow; an absent "ref" or "title" is empty text (Kaggle omits "").
DatasetRow _fmt_dataset(const Json& d);
// Bytes as text in steps of 1024: "0.0 B", "1.5 KB", …, "1024.0 PB".
std::string _fmt_size(double n);
// The same for a JSON number; anything else fails.
std::string _fmt_size(const Json& n);

// The dataset listing filter: a search text, or the account's own datasets.
struct DatasetFilter {
    std::optional<std::string> search;
    bool mine = false;
};
// Up to `page_size` dataset records, page after page (20 a page, page 50 at most).
std::vector<Json> _dataset_page(kaggle::Client& api, int page_size, const DatasetFilter& kw);

std::vector<DatasetRow> search_datasets(std::string_view query, int page_size = 20);
std::vector<DatasetRow> list_my_datasets(int page_size = 20);
// Every file of the dataset (501 pages at most). An error text in an answer ends the command.
std::vector<DatasetFileRow> dataset_files(std::string_view owner_slug);

// Downloads the dataset into `dest` (created first) and returns the files this download wrote
// (the archive, or with `unzip` what came out of it), absolute, sorted. Files that were in the
// folder before and were not written again are not among them.
std::vector<std::string> download_dataset(std::string_view owner_slug,
                                          const std::filesystem::path& dest, bool unzip = true);

// Files, top-level folders and bytes of a folder, "dataset-metadata.json" left out.
// Whether an entry of an upload folder holds credentials and so is never sent: a file named
// kaggle.json, access_token or .env, or a folder named .kaggle, at any depth.
bool _is_credentials_entry(const std::filesystem::path& relative, bool is_folder);

// Something an upload leaves out for what it is or what it holds.
struct LeftOut {
    std::string path;    // relative to the folder, "/"-separated
    std::string reason;  // "a link to something outside the folder", ...
};

// What an upload of a folder sends, worked out before the first byte goes up: every folder is
// listed and every file read once (a link followed only when it stays inside the folder).
// Paths are relative to the folder ("/"-separated, a folder with a trailing "/"), sorted.
struct UploadPlan {
    DatasetCensus census;                  // exactly what goes up (dirs: top folders sent)
    std::vector<std::string> credentials;  // left out by name (_is_credentials_entry)
    std::vector<LeftOut> refused;          // left out: links leading out, linked folders, and
                                           // files whose bytes hold the account's key or token
    std::vector<std::string> hidden;       // other names beginning with "." that are sent
    // Whether the entry at `relative` stays behind (asked by the upload at any depth).
    bool leaves_out(const std::filesystem::path& relative, bool is_folder) const;
};

// The plan of an upload of `local_path`. A folder that cannot be listed or a file that cannot be
// read ends the command (base::CommandExit) with one line naming it and the plain reason, before
// anything is sent.
UploadPlan plan_upload(const std::filesystem::path& local_path);

// Uploads a folder as a new private dataset, or a new version of it (`update`), and returns its
// reference "<user>/<cleaned slug>". What `plan` leaves out is never sent. The folder's own
// dataset-metadata.json, if any, is back in place afterwards, however the upload ends (it waits in
// a sibling backup file meanwhile). What the upload does is told to `events`.
std::string upload_local_dataset(const std::filesystem::path& local_path, std::string_view slug,
                                 const UploadPlan& plan,
                                 const std::optional<std::string>& title = std::nullopt,
                                 bool update = false,
                                 const std::optional<std::string>& version_note = std::nullopt,
                                 const kaggle::EventSink& events = {});

// "owner/slug", "owner/slug/N" or "owner/slug/versions/N" taken apart; nullopt for anything else.
std::optional<DatasetRef> split_dataset_ref(std::string_view ref);
// The folder name under /kaggle/input/ for the reference.
std::string dataset_mount_slug(std::string_view ref);
// What Kaggle said when asked about a dataset.
enum class DatasetPresence {
    present,     // it answered the dataset's status
    missing,     // it says there is no such dataset (404, "not found", "does not exist")
    forbidden,   // it refused to tell (403, "forbidden"): no proof that the dataset is gone
    unverified,  // it could not be asked (network failure, 5xx, ...)
};
struct DatasetCheck {
    DatasetPresence presence = DatasetPresence::present;
    std::string reason;  // the failure's one-line text, "" when present
};
// Asks Kaggle about "owner/slug" (a version suffix dropped). A text without "/" is missing without
// asking. A failed sign-in ends the command; an interrupt passes through.
DatasetCheck check_dataset(std::string_view ref);

// Whether the account can see the dataset: false when it is missing or forbidden; a failure to
// ask counts as yes.
bool dataset_exists(std::string_view ref);
// Kaggle's word for the dataset's state ("ready", …), "missing", or "unknown".
std::string dataset_processing_status(std::string_view ref);

}  // namespace ostrel::api
