#pragma once
// The client of Kaggle's web service.
//
// Every operation speaks the RPC form of the service: POST {base}/v1/{package.Service}/{Method}
// with a camelCase JSON body, answered with camelCase JSON. Answers are handed back as the
// service's own JSON (base::Json), so callers read fields by their camelCase names; where an
// operation's result is a set of files, a small struct lists exactly what was written.
//
// base is https://api.kaggle.com, or the full URL in KAGGLE_API_ENDPOINT (e.g.
// http://127.0.0.1:8711) when that is set.
//
// Behaviour shared by every operation:
//   - Failures: kaggle::HttpError for an HTTP failure status ("404 Not Found: <service message>"),
//     kaggle::TransportError for no answer (curl's message), kaggle::AuthError for missing
//     credentials, kaggle::Unsupported for something the service cannot do here, kaggle::UnsafePath
//     for a refused file name (only where an operation says it throws it). A 429 answer is retried
//     after its Retry-After (at most 3 tries, at most 60 s of waiting each).
//   - The user's interrupt (base::interrupt_pending) aborts a transfer at once and the operation
//     throws base::Interrupted; a half-written file is removed.
//   - Downloads stream to disk; nothing is held whole in memory. Redirects are followed by hand; a
//     redirect to another host gets no Kaggle credentials.
//   - Every file name from the service or from an archive is confined to its destination folder;
//     a refused name is written nowhere, listed in `refused` and reported on the progress sink.
//   - No message, log line or progress text ever holds the key or the token.
//   - Progress text (what Kaggle's own client prints) goes to the progress sink, if one is set.
// Nothing of curl or TLS is initialised before the first request.
//
// A Client may be shared by several threads: each call makes its own transfer; connections, DNS
// answers and TLS sessions are shared between calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "kaggle/archive.hpp"
#include "kaggle/credentials.hpp"
#include "kaggle/errors.hpp"

namespace base {
class Event;
}

namespace kaggle {

using Json = base::Json;

// The one reader of a whole number Kaggle sends (sizes, counts, ids, versions): protobuf's JSON
// form writes a 64-bit integer as a string of digits, so a JSON number and its decimal text are
// both read; anything else is nullopt.
std::optional<long long> json_int(const Json& value);

// Receives progress text, one piece at a time (each piece ends with a line end).
using ProgressSink = std::function<void(std::string_view)>;

// Supplies credentials each time the client authenticates; nullopt means "none found".
using CredentialsResolver = std::function<std::optional<Credentials>()>;

// Receives one log event (normally an object {"stream_name", "time", "data"}); returns false to
// stop the stream at once.
using LogEventHandler = std::function<bool(const Json& event)>;

// A text handed on in pieces as it is read, never held whole (a kernel's log).
class TextSource {
  public:
    virtual ~TextSource() = default;
    // Up to `n` bytes into `out`; 0 at the end of the text.
    virtual std::size_t read(char* out, std::size_t n) = 0;
};

// Reads a log from its source; what it leaves unread is skipped.
using LogReader = std::function<void(TextSource& log)>;

inline constexpr std::string_view DEFAULT_ENDPOINT = "https://api.kaggle.com";

struct ClientOptions {
    // Where credentials come from; empty: find_credentials().
    CredentialsResolver credentials;
    // The User-Agent header of every request, e.g. "tool/1.2.3". Required: the client names the
    // program that uses it and has no name of its own.
    std::string user_agent;
    // Progress text; empty: none is written.
    ProgressSink progress;
    // Base URL; empty: KAGGLE_API_ENDPOINT, else DEFAULT_ENDPOINT.
    std::string endpoint;
};

// What a download wrote.
struct FilesWritten {
    std::vector<std::filesystem::path> written;  // absolute paths, in the order written
    std::vector<std::string> refused;  // names refused as unsafe, as the service gave them
};

struct KernelListOptions {
    bool mine = false;     // the account's own kernels (group PROFILE); else everyone's
    std::string search{};  // "" for no search
    int page_size = 20;
    int page = 1;
    std::string user{};  // kernels of this user, "" for none
};

struct DatasetListOptions {
    bool mine = false;     // the account's own datasets (group MY)
    std::string search{};  // "" for no search
    std::string user{};    // datasets of this user, "" for none
    int page = 1;
    std::string sort_by{};  // e.g. "DATASET_SORT_BY_UPDATED"; "" for the service's default
};

// Where the credentials a client took came from, for messages; never the secrets themselves.
struct CredentialsOrigin {
    std::string source;  // a variable's name ("KAGGLE_USERNAME/KAGGLE_KEY") or a file's path
    bool token = false;  // an API token rather than a user name with a key
};

// Kaggle's rule for a new dataset's slug and title: each 6 to 50 characters.
inline constexpr std::size_t DATASET_NAME_MIN = 6;
inline constexpr std::size_t DATASET_NAME_MAX = 50;
// Why Kaggle would refuse `text` as a new dataset's `what` ("slug" or "title"), as a sentence
// that names it and its length ("The dataset's slug "data" is 4 characters long; Kaggle takes 6 to
// 50."); "" when it is fine. Characters are counted as code points.
std::string dataset_name_problem(std::string_view what, std::string_view text);

// A Google-style duration ("151.500s", "0s", "3600s") in seconds; nullopt for anything else.
std::optional<double> parse_duration_seconds(std::string_view text);

class Client {
  public:
    // Throws std::invalid_argument when options.user_agent is empty.
    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The base URL in use (no trailing "/").
    const std::string& endpoint() const;

    // --- Authentication -----------------------------------------------------------------------

    // Takes the credentials from the resolver. A user name with a key needs no round trip (as with
    // Kaggle's own client); a token is introspected once to learn the account's user name. Throws
    // AuthError when none are found or the service does not accept the token.
    void authenticate();
    // Where the credentials of the last authenticate() came from (also when the service then
    // refused them); nullopt before any were found.
    std::optional<CredentialsOrigin> credentials_origin() const;
    // "username": the account's user name; any other name: "" (nothing else is configured here).
    // Throws AuthError before a successful authenticate().
    std::string get_config_value(std::string_view name) const;

    // --- Kernels ------------------------------------------------------------------------------

    // One page of kernels: the array under "kernels" of ListKernels (each a KernelMetadata object:
    // ref, title, language, kernelType, lastRunTime, machineShape, ...).
    Json kernels_list(const KernelListOptions& options = {});

    // Pushes the project folder: reads <folder>/kernel-metadata.json and its code_file (confined to
    // the folder), sends SaveKernel and returns the answer as it came (ref, url, versionNumber,
    // error, invalidDatasetSources, invalidKernelSources, invalidCompetitionSources,
    // invalidModelSources, invalidTags). A refusal reported inside the answer (`error`, invalid*
    // lists) is NOT thrown: the caller reads it and decides. Throws std::runtime_error for a
    // missing or malformed metadata file or code file, UnsafePath for a code_file outside the
    // folder.
    Json kernels_push(const std::filesystem::path& folder);

    // GetKernelSessionStatus of "owner/slug": {"status", "failureMessage", ...} as the service
    // says.
    Json kernels_status(std::string_view kernel_ref);

    // Stops the kernel's current run. The service cancels by kernel session id, which it reveals in
    // no answer for a pushed kernel: when the status answer carries none (kernelSessionId or
    // sessionId), this throws Unsupported("kernels_cancel") and sends no cancel request.
    void kernels_cancel(std::string_view kernel_ref);
    // CancelKernelSession by session id. An `errorMessage` in the answer is thrown as HttpError.
    void cancel_kernel_session(std::int64_t kernel_session_id);

    // Downloads every output file of the kernel's latest run into `path` (created when missing),
    // walking every page of ListKernelSessionOutput; each file streams from its URL straight to
    // disk (fetched without Kaggle credentials). When `file_pattern` is given, only files whose
    // name it matches (ECMAScript regex, searched anywhere in the name) are downloaded. The run's
    // log (from the first page, when it has one) is written as <path>/<slug>.log, last, streamed
    // from the answer to the file without being held in memory. Returns exactly the files written.
    // A file cut midway is asked for again from the byte it has ("Range: bytes=N-"), a few times,
    // before the cut fails the call; a file appears under its name only when whole.
    FilesWritten kernels_output(std::string_view kernel_ref, const std::filesystem::path& path,
                                const std::optional<std::string>& file_pattern = std::nullopt);

    // One page of ListKernelFiles: {"files": [{name, size, creationDate}], "nextPageToken"}.
    Json kernels_list_files(std::string_view kernel_ref,
                            const std::optional<std::string>& page_token = std::nullopt,
                            int page_size = 200);

    // GetKernel: writes the kernel's source into `path` (created when missing) under its code_file
    // name, or <slug> plus the extension of its language and type; with `metadata`, also
    // kernel-metadata.json in the local project form. Returns the files written.
    FilesWritten kernels_pull(std::string_view kernel_ref, const std::filesystem::path& path,
                              bool metadata = true);

    // Follows the kernel's log: GET {base}/v1/kernels/logs/stream/{owner}/{slug}. A live run
    // answers with server-sent events; a finished one with its stored log, a JSON array of the same
    // events. Each event goes to `on_event` the moment it has arrived, in log order; a `data:`
    // payload that is not a JSON object is handed on as {"data": payload + "\n"}. Returns when the
    // stream ends (the END_OF_LOG sentinel, or the end of the stored log) or when `on_event`
    // returns false. A stream cut before its end throws TransportError ("log stream cut ..."), an
    // HTTP failure HttpError. Whatever `on_event` throws passes through unchanged. Each call
    // replays the log from its start. `leave`, when given and set from another thread, ends the
    // stream at once, also while it is quiet: its connection closes and the call returns.
    // `on_pieces_handed` (if set) is called each time the events of one received piece of the
    // answer have all been handed on: a caller that holds its output back flushes it there, so
    // that every line still shows as soon as it has come.
    void kernels_logs_stream(std::string_view kernel_ref, const LogEventHandler& on_event,
                             const base::Event* leave = nullptr,
                             const std::function<void()>& on_pieces_handed = {});

    // The whole log of the kernel's latest run, as the service stores it (the `log` text of
    // ListKernelSessionOutput, normally a JSON array of events as text), handed to `reader` as it
    // is parsed from the answer: memory stays flat whatever the log's size. `reader` is not called
    // when the run has no log (Kaggle leaves an empty one out).
    void kernels_logs(std::string_view kernel_ref, const LogReader& reader);
    // The same log as one text; "" when it has none.
    std::string kernels_logs(std::string_view kernel_ref);

    // GetAcceleratorQuotaStatistics: {"quotaRefreshTime", "gpuQuota", "tpuQuota"}, each quota
    // {"timeUsed", "timeReserved", "totalTimeAllowed", "minimumTimeAllowed", ...}, with every
    // duration turned into a number of seconds ("151.500s" -> 151.5). Absent quotas stay absent.
    Json quota_view();

    // --- Datasets -----------------------------------------------------------------------------

    // One page of ListDatasets: {"datasets": [Dataset...], "nextPageToken"}.
    Json dataset_list_with_response(const DatasetListOptions& options = {});
    // The same page's array of datasets (each with ref, title, totalBytes, lastUpdated, ...).
    Json dataset_list(const DatasetListOptions& options = {});

    // One page of ListDatasetFiles of "owner/slug[/version]": {"datasetFiles": [{name, totalBytes,
    // ...}], "errorMessage", "nextPageToken"}, as the service said it (an `errorMessage` is not
    // thrown; the caller reads it).
    Json dataset_list_files(std::string_view dataset_ref,
                            const std::optional<std::string>& page_token = std::nullopt,
                            int page_size = 20);

    // DownloadDataset of "owner/slug[/version]": follows the service's redirect and streams the
    // archive to <path>/<slug>.zip (path created when missing). With `unzip`, extracts it into
    // `path` (entries confined to `path`; unsafe ones refused) and removes the archive. `quiet`
    // silences progress text. Returns the files written. A cut archive resumes as an output file
    // does (kernels_output).
    FilesWritten dataset_download_files(std::string_view dataset_ref,
                                        const std::filesystem::path& path, bool unzip = false,
                                        bool quiet = false);

    // Creates a dataset from `folder` and its dataset-metadata.json (title, id "owner/slug",
    // licenses, subtitle, description, keywords, resources). Each regular file is uploaded
    // (StartBlobUpload, then a PUT of its bytes); with dir_mode "zip" each subfolder goes up as one
    // <name>.zip, with "skip" they are left out; any other dir_mode throws Unsupported before
    // anything is sent. Whatever `leave_out` refuses (asked with the path relative to `folder`, at
    // any depth) is neither uploaded nor packed. Returns the CreateDataset answer (ref, url,
    // status). A refusal in the answer (`error`, or a `status` other than "ok") throws HttpError.
    // Before any byte goes up, throws UploadRefused when the slug or the title breaks Kaggle's
    // rule (dataset_name_problem) or Kaggle already knows the dataset (GetDatasetStatus answers).
    // Each file's PUT resumes after a cut or a 5xx from what the storage holds (see
    // dataset_create_version).
    Json dataset_create_new(const std::filesystem::path& folder, bool is_public = false,
                            bool quiet = false, bool convert_to_csv = false,
                            std::string_view dir_mode = "skip",
                            const archive::LeaveOut& leave_out = {});

    // A new version of the dataset named by the folder's dataset-metadata.json; uploads as above,
    // then CreateDatasetVersion. Refusals throw HttpError as above; UploadRefused, before any byte
    // goes up, when Kaggle has no such dataset (GetDatasetStatus answers 404).
    //
    // A file goes up in one PUT to the resumable session StartBlobUpload opened. After a cut or a
    // 5xx the storage is asked what it holds ("Content-Range: bytes */<size>", answered 308 with
    // "Range: bytes=0-<last>") and only the rest is sent; a 308 is never taken for a redirect. It
    // gives up after UPLOAD_TRIES failures in a row that brought the storage nothing new.
    Json dataset_create_version(const std::filesystem::path& folder, std::string_view version_notes,
                                bool quiet = false, bool convert_to_csv = false,
                                bool delete_old_versions = false,
                                std::string_view dir_mode = "skip",
                                const archive::LeaveOut& leave_out = {});

    // The processing state of "owner/slug" as Kaggle's lower-case word: "ready", "failed", ...
    std::string dataset_status(std::string_view dataset_ref);

    // --- Low level ----------------------------------------------------------------------------

    // POST {base}/v1/{service}/{method} with `body`; the parsed answer ({} for an empty body).
    Json rpc(std::string_view service, std::string_view method, const Json& body);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kaggle
