// The dataset operations of kaggle::Client: listing, files, download, upload, status.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "kaggle/archive.hpp"
#include "kaggle/client.hpp"
#include "kaggle/client_impl.hpp"
#include "kaggle/files.hpp"

namespace kaggle {
namespace fs = std::filesystem;

namespace {

// These names go into impl_->rpc calls; the download also puts DATASETS straight into its URL.
constexpr std::string_view DATASETS = "datasets.DatasetApiService";
constexpr std::string_view BLOBS = "blobs.BlobApiService";

// The files of an upload folder that are its own metadata, not data.
bool _is_metadata_file(const std::string& name) {
    // The same two names that _dataset_metadata looks for; keep both lists in step. _upload_items
    // applies this to regular files directly in the upload folder, and the comparison is
    // case-sensitive.
    return name == "dataset-metadata.json" || name == "datapackage.json";
}

// Divides by 1024 until the value is below 1024 or the unit is TB: 512 gives "512B", 1536 gives
// "1.5KB". Whole bytes are printed without a decimal.
std::string _fmt_bytes(std::uintmax_t n) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(n);
    int u = 0;
    // The bound on u keeps the index inside the five units, so larger sizes stay in TB.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    // Large enough for the longest result: the greatest 64-bit size prints as "16777216.0TB", 12
    // characters.
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f%s" : "%.1f%s", v, units[u]);
    return buf;
}

// A temporary folder removed with everything in it when this goes out of scope.
class TempDir {
  public:
    // Creates the folder or throws. When it throws, the destructor does not run, and there is no
    // folder to remove.
    TempDir() {
#ifdef _WIN32
        // No mkdtemp: a fresh name is tried until one is created (create_directory fails on
        // an existing folder, so two uploads never share one).
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            fs::path p = fs::temp_directory_path() / ("upload-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) path_ = p;
        }
        if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
        std::string pattern = (fs::temp_directory_path() / "upload-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
        // null-terminated copy of the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary folder");
        path_ = buf.data();
#endif
    }
    // The error_code form reports a failed removal without throwing, which matters because this
    // may run while another exception is passing through. What could not be removed is left
    // behind.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Not copyable: the first copy to be destroyed would remove the folder while the other still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The status word as Kaggle's own client prints it: "READY", "DatabundleVersionStatus.READY",
// "ready" and "notYetPersisted" all become lower-case, "_"-joined names.
std::string _status_word(const Json& value) {
    // The position is the numeric status, so the order must not change: 5 is "ready".
    static const char* names[] = {"not_yet_persisted",
                                  "blobs_received",
                                  "blobs_decompressed",
                                  "blobs_copied_to_sds",
                                  "individual_blobs_compressed",
                                  "ready",
                                  "failed",
                                  "deleted",
                                  "reprocessing"};
    // A null, which dataset_status also passes when the answer has no status, counts as number 0.
    if (value.is_null()) return names[0];
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        // A number outside 0 to 8 comes back as its digits, so 12 gives "12".
        if (n >= 0 && n < static_cast<long long>(std::size(names))) return names[n];
        return std::to_string(n);
    }
    if (!value.is_string()) return value.dump();
    std::string text = value.get<std::string>();
    // Keeps what follows the last dot: "DatabundleVersionStatus.READY" becomes "READY".
    if (auto dot = text.rfind('.'); dot != std::string::npos) text = text.substr(dot + 1);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // An underscore goes in only where a lower-case letter meets an upper-case one:
        // "notYetPersisted" becomes "not_yet_persisted", while "READY" becomes plain "ready". The
        // casts are needed because the <cctype> functions are undefined for negative char values.
        if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(text[i - 1])))
            out += '_';
        out += static_cast<char>(std::tolower(c));
    }
    // Runs after lower-casing, so "DATABUNDLE_VERSION_STATUS_READY" also ends as "ready".
    if (out.starts_with("databundle_version_status_"))
        out = out.substr(std::string_view("databundle_version_status_").size());
    return out;
}

// A refusal inside a successful create answer is a failure.
void _check_create_answer(const Json& answer, std::string_view what) {
    // Both refusals are thrown with code 200, since the call itself had succeeded. A non-empty
    // "error" is looked at before "status".
    std::string error = json_text(answer, "error");
    if (!error.empty())
        throw HttpError(200, std::string(what) + " refused: " + transport::printable(error));
    auto it = answer.find("status");
    // A missing, non-string or empty status is accepted, and case does not matter: "OK" and "ok"
    // pass, "Error" throws.
    if (it != answer.end() && it->is_string()) {
        std::string status = it->get<std::string>();
        const std::string lower = base::lower_ascii(status);
        if (!lower.empty() && lower != "ok")
            throw HttpError(200, std::string(what) + " refused: " + transport::printable(status));
    }
}

// For a zipped subfolder, `local` is an archive in the scratch folder, so that folder must exist
// until the upload is over.
struct UploadItem {
    fs::path local;    // the file whose bytes go up
    std::string name;  // its name on Kaggle
};

}  // namespace

// Returns "" when the length fits, both limits included, and otherwise a full sentence for the
// user. Length is counted in UTF-8 code points by skipping continuation bytes: "é" is the bytes C3
// A9 and counts as one.
std::string dataset_name_problem(std::string_view what, std::string_view text) {
    const auto n = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    }));
    if (n >= DATASET_NAME_MIN && n <= DATASET_NAME_MAX) return {};
    return "The dataset's " + std::string(what) + " \"" + transport::printable(text) + "\" is " +
           std::to_string(n) + (n == 1 ? " character" : " characters") + " long; Kaggle takes " +
           std::to_string(DATASET_NAME_MIN) + " to " + std::to_string(DATASET_NAME_MAX) + ".";
}

// --- Listing ------------------------------------------------------------------------------------

Json Client::dataset_list_with_response(const DatasetListOptions& options) {
    // Whatever shape the service answers with, the result is an object whose "datasets" is an
    // array; dataset_list relies on this. `mine` takes precedence over `user`, and empty options
    // are left out of the request.
    Json body = Json::object();
    if (options.mine) {
        body["group"] = "DATASET_SELECTION_GROUP_MY";
    } else if (!options.user.empty()) {
        body["group"] = "DATASET_SELECTION_GROUP_USER";
        body["user"] = options.user;
    }
    if (!options.search.empty()) body["search"] = options.search;
    if (!options.sort_by.empty()) body["sortBy"] = options.sort_by;
    // Pages count from 1; zero or a negative page asks for the first.
    body["page"] = std::max(1, options.page);
    Json answer = impl_->rpc(*this, DATASETS, "ListDatasets", body);
    // A bare array is wrapped into the object form, with an empty token because it carries no next
    // page.
    if (answer.is_array()) return Json{{"datasets", answer}, {"nextPageToken", ""}};
    if (!answer.is_object()) answer = Json::object();
    if (!answer.contains("datasets") || !answer["datasets"].is_array())
        answer["datasets"] = Json::array();
    return answer;
}

Json Client::dataset_list(const DatasetListOptions& options) {
    // The element is copied into the return value before the temporary answer is destroyed.
    return dataset_list_with_response(options)["datasets"];
}

Json Client::dataset_list_files(std::string_view dataset_ref,
                                const std::optional<std::string>& page_token, int page_size) {
    // The version is sent only when the reference names one, and an absent or empty page token is
    // not sent. The answer is handed back as it came, without the reshaping that
    // dataset_list_with_response does.
    RefParts ref = impl_->dataset_ref(*this, dataset_ref);
    Json body{{"ownerSlug", ref.owner}, {"datasetSlug", ref.slug}, {"pageSize", page_size}};
    if (ref.version) body["datasetVersionNumber"] = *ref.version;
    if (page_token && !page_token->empty()) body["pageToken"] = *page_token;
    return impl_->rpc(*this, DATASETS, "ListDatasetFiles", body);
}

std::string Client::dataset_status(std::string_view dataset_ref) {
    // Only owner and slug are sent: a version in the reference has no effect on the question
    // asked.
    RefParts ref = impl_->dataset_ref(*this, dataset_ref);
    Json answer = impl_->rpc(*this, DATASETS, "GetDatasetStatus",
                             Json{{"ownerSlug", ref.owner}, {"datasetSlug", ref.slug}});
    // find gives end() for a missing key and also for an answer that is not an object; both become
    // null, which _status_word turns into "not_yet_persisted".
    auto it = answer.find("status");
    return _status_word(it == answer.end() ? Json() : *it);
}

// --- Download -----------------------------------------------------------------------------------

FilesWritten Client::dataset_download_files(std::string_view dataset_ref, const fs::path& path,
                                            bool unzip, bool quiet, const EventSink& events) {
    RefParts ref = impl_->dataset_ref(*this, dataset_ref);
    // A failed download leaves no folder it made behind.
    std::optional<fs::path> made;
    // Climbs from the wanted folder to the first ancestor that exists, so `made` ends as the
    // topmost folder to be created. With /data present and /data/a/b wanted, it becomes /data/a.
    // When the wanted folder exists it stays empty, and nothing is removed later. symlink_status
    // makes a dangling link count as existing.
    for (fs::path at = files::absolute_path(path); !at.empty(); at = at.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(at, ec))) break;
        made = at;
        // The parent of the root is the root itself, so without this the climb would not end
        // there.
        if (at == at.parent_path()) break;
    }
    // Removes the created folders on every way out that has not set `done`, exceptions included.
    // It must be set up after the climb and before create_directories, since afterwards nothing
    // tells new folders from old ones.
    struct Unmake {
        const std::optional<fs::path>& made;
        bool done = false;
        ~Unmake() {
            std::error_code ec;
            if (!done && made) fs::remove_all(*made, ec);
        }
    } unmake{made};
    fs::create_directories(path);
    // canonical needs an existing folder, so it follows the creation. It resolves links, so the
    // target is confined against the real location.
    const fs::path root = fs::canonical(path);
    auto target = files::confined_target(root, ref.slug + ".zip");
    if (!target) throw UnsafePath("the dataset's name leads outside " + root.string());

    Json body{{"ownerSlug", ref.owner}, {"datasetSlug", ref.slug}};
    if (ref.version) body["datasetVersionNumber"] = *ref.version;
    // Built by hand instead of through rpc, because the answer is an archive that goes to a file.
    transport::Request req;
    req.method = "POST";
    req.url = impl_->endpoint + "/v1/" + std::string(DATASETS) + "/DownloadDataset";
    req.headers = {"Content-Type: application/json"};
    req.authorization = impl_->authorization(*this);
    req.body = body.dump();
    req.what = "download of " + ref.owner + "/" + ref.slug;
    if (!quiet)
        tell(events, Event::Kind::note, *target,
             "Downloading " + ref.slug + ".zip to " + root.string() + "\n");

    // Declared after `unmake` and therefore destroyed before it: on a failure the part file is
    // finished with before its folder is removed.
    files::PartFile part(*target);
    // A JSON answer in place of the archive is the service explaining why not.
    const auto fetched = impl_->fetch_into(req, part, [](const transport::Head& head) {
        // True lets the body go into the part file; false sets it aside in the response, which
        // shows below as fetched.aside.
        return head.content_type.find("application/json") == std::string::npos;
    });
    const transport::Response& resp = fetched.response;
    const long status = resp.head.status;
    // Checked before `aside`, so an HTTP error is reported by its own status whatever its content
    // type.
    if (status < 200 || status >= 300)
        throw HttpError(static_cast<int>(status), transport::status_message(status, resp.body));
    if (fetched.aside) {
        const std::string& json_answer = resp.body;
        // Parsing without exceptions: malformed JSON yields a discarded value, which is not an
        // object, and the HTTP status then stands.
        Json doc = Json::parse(json_answer.begin(), json_answer.end(), nullptr, false);
        long code = status;
        if (doc.is_object() && doc.contains("code") && doc["code"].is_number_integer())
            code = doc["code"].get<long>();
        // The code inside the JSON is the error's status only from 400 up: {"code": 403} in a 200
        // answer throws 403, while {"code": 5} throws with 200. The message is built from the
        // inner code in both cases.
        throw HttpError(
            static_cast<int>(code >= 400 ? code : status),
            "DownloadDataset: no archive came: " + transport::status_message(code, json_answer));
    }
    // Reached only after the status and the content type have been accepted, so an error answer is
    // not committed as the archive.
    part.commit();
    if (!quiet)
        tell(events, Event::Kind::downloaded, *target, "Downloaded " + target->string() + "\n");

    FilesWritten out;
    if (!unzip) {
        out.written.push_back(*target);
        // Without this the destructor would remove a newly made folder together with the archive
        // just saved in it.
        unmake.done = true;
        return out;
    }
    if (!quiet)
        tell(events, Event::Kind::note, *target, "Unzipping " + target->filename().string() + "\n");
    // A failure takes away what the archive had written, and the archive itself: an archive
    // that lies about its sizes is not worth keeping, and a folder this pull made goes too.
    archive::Extracted extracted;
    std::error_code ec;
    try {
        extracted = archive::extract_zip(*target, root);
    } catch (...) {
        // The error_code form keeps a failed removal from replacing the extraction error, which is
        // thrown on. `done` is still false, so folders made for this download go too.
        fs::remove(*target, ec);
        throw;
    }
    fs::remove(*target, ec);
    // Set once extraction has succeeded. Refused entries do not count as a failure: the rest is
    // kept, and each refusal is reported even when `quiet` is set.
    unmake.done = true;
    for (const auto& name : extracted.refused)
        tell(events, Event::Kind::refused, name,
             "Refused an archive entry that leads outside " + root.string() + ": " +
                 transport::printable(name) + "\n");
    out.written = std::move(extracted.written);
    out.refused = std::move(extracted.refused);
    return out;
}

// --- Upload -------------------------------------------------------------------------------------

namespace {

// Sends `item` (`size` bytes) to the resumable upload session at `url`: one PUT of the whole
// file; after a cut or a 5xx the storage is asked what it holds and only the rest is sent (see
// Client::dataset_create_version).
void _put_resumable(Client::Impl& impl, const std::string& url, const UploadItem& item,
                    std::uint64_t size, const std::function<void(std::uint64_t)>& on_sent) {
    // Each round either sends the bytes from `held` on or asks the storage what it holds. A 308
    // answer updates `held`; a lost connection or a 5xx makes it unknown, so the next round asks.
    // The loop ends with 200 or 201, an error that is not retried, or too many failures in a row.
    const std::string what = "upload of " + item.name;
    const std::string total = std::to_string(size);
    std::uint64_t held = 0;  // what the storage holds, as it last said
    bool known = true;       // false after a failure, until the storage has said again
    int stuck = 0;           // failures in a row since the storage last took more
    for (;;) {
        transport::Request req;
        req.method = "PUT";
        req.url = url;
        req.resumable_upload = true;
        req.what = what;
        // An empty file has held equal to size from the start and still needs its one PUT, hence
        // the test for zero. When a non-empty file is wholly held but not yet confirmed, the other
        // branch asks for the final answer.
        if (known && (held < size || size == 0)) {
            req.upload_file = item.local;
            // Progress is reported for the whole file, so `held` is captured by value as the base
            // of this request: 400 bytes held and 50 sent reports 450.
            req.upload_offset = held;
            if (on_sent)
                req.on_upload = [&on_sent, held](std::uint64_t sent) { on_sent(held + sent); };
            req.headers = {"Content-Type: application/octet-stream"};
            // With 400 of 1000 bytes held this gives "bytes 400-999/1000". size - 1 cannot wrap,
            // because held is above zero and below size here.
            if (held > 0)
                req.headers.push_back("Content-Range: bytes " + std::to_string(held) + "-" +
                                      std::to_string(size - 1) + "/" + total);
        } else {
            // What do you hold? (No body; curl's form type is left out.)
            req.headers = {"Content-Range: bytes */" + total, "Content-Type:"};
        }
        std::string failure;
        try {
            const transport::Response resp = impl.http.perform(req);
            const long status = resp.head.status;
            if (status == 200 || status == 201) return;
            if (status == 308) {
                // The Range of a 308 answer tells how much has arrived. More than the file's size,
                // or a value that cannot be read, ends the upload, since no offset could be
                // trusted after it.
                const auto now_held = transport::bytes_held(resp.head.range);
                if (!now_held || *now_held > size)
                    throw HttpError(308, what + ": the storage's answer makes no sense (Range: " +
                                             transport::printable(resp.head.range) + ")");
                // The storage's figure replaces ours even when it is lower, but only a higher one
                // counts as progress.
                const bool took_more = *now_held > held;
                held = *now_held;
                known = true;
                if (took_more) {
                    // Progress clears the failure count and goes on at once, without the wait
                    // below.
                    stuck = 0;
                    continue;
                }
                failure = "the storage took no more of it";
            } else if (status >= 500) {
                failure = transport::status_message(status, resp.body);
                // A server error does not say how many bytes were kept, so sending again from the
                // old offset could be wrong.
                known = false;
            } else if (status == 404 || status == 410) {
                // The session itself is gone, so repeating the request at this address cannot
                // help.
                throw HttpError(static_cast<int>(status),
                                what + ": the storage no longer knows the upload (" +
                                    transport::status_message(status, resp.body) +
                                    "); run the upload again");
            } else {
                throw HttpError(static_cast<int>(status),
                                transport::status_message(status, resp.body));
            }
        } catch (const TransportError& e) {
            // A broken connection may have delivered part of the data, so it is handled like a
            // 5xx: ask first, then resume.
            failure = e.what();
            known = false;
        }
        // Failed queries count as well as failed sends, and so does a 308 without progress: a cut
        // followed by such an answer makes two. The last permitted failure throws without waiting,
        // and being outside the try block it is not caught above.
        if (++stuck >= UPLOAD_TRIES)
            throw TransportError(what + " failed " + std::to_string(UPLOAD_TRIES) +
                                 " times in a row without progress: " + failure);
        base::Clock::sleep(transfer_backoff_seconds(stuck));
    }
}

// Uploads one file: StartBlobUpload, then its bytes to the session it opened. Returns the token
// that names the upload in a create request.
std::string _upload_blob(Client& client, Client::Impl& impl, const UploadItem& item,
                         std::size_t index, std::size_t count, bool quiet,
                         const EventSink& events) {
    // The size is read once and used for the announced length, the ranges and the progress, so the
    // file must not change until its upload ends.
    std::error_code ec;
    const auto size = fs::file_size(item.local, ec);
    if (ec) throw std::runtime_error("cannot read " + item.local.string() + ": " + ec.message());
    // The modification time in seconds since 1970. It stays 0 when stat fails, which does not stop
    // the upload.
    long long mtime = 0;
#ifdef _WIN32
    struct _stat64 st {};
    if (::_wstat64(item.local.c_str(), &st) == 0) mtime = static_cast<long long>(st.st_mtime);
#else
    struct stat st {};
    if (::stat(item.local.c_str(), &st) == 0) mtime = static_cast<long long>(st.st_mtime);
#endif
    // Builds every event of this file, and does nothing when `quiet` is set or there is no sink.
    // It captures by reference, so it must not be kept beyond this call.
    auto told = [&](Event::Kind kind, std::uint64_t done, std::string text) {
        if (quiet || !events) return;
        Event event;
        event.kind = kind;
        event.path = item.name;
        event.text = std::move(text);
        event.done = done;
        event.total = static_cast<std::uint64_t>(size);
        event.index = index;
        event.count = count;
        events(event);
    };
    told(Event::Kind::sending, 0, "Starting upload for file " + item.name + "\n");
    Json start = impl.rpc(client, BLOBS, "StartBlobUpload",
                          Json{{"type", "DATASET"},
                               {"name", item.name},
                               {"contentLength", static_cast<long long>(size)},
                               {"lastModifiedEpochSeconds", mtime}});
    const std::string token = json_text(start, "token");
    const std::string create_url = json_text(start, "createUrl");
    // Both are required: the address takes the bytes, and the token is what the create request
    // later names the file by.
    if (token.empty() || create_url.empty())
        throw HttpError(200,
                        "StartBlobUpload: the answer carries no upload address for " + item.name);

    // Left empty when nobody listens; _put_resumable then installs no progress callback.
    std::function<void(std::uint64_t)> on_sent;
    if (!quiet && events) on_sent = [&](std::uint64_t done) { told(Event::Kind::sent, done, ""); };
    _put_resumable(impl, impl.absolute_url(create_url), item, size, on_sent);
    told(Event::Kind::uploaded, static_cast<std::uint64_t>(size),
         "Upload successful: " + item.name + " (" + _fmt_bytes(size) + ")\n");
    // Reached only after the storage has confirmed the whole file, since _put_resumable throws
    // otherwise.
    return token;
}

// Archiving subfolders as tar is not offered; skipping them silently would lose them.
void _check_dir_mode(std::string_view dir_mode) {
    // Any other word, "tar" for example, throws. Both create methods call this before their first
    // request.
    if (dir_mode != "zip" && dir_mode != "skip")
        throw Unsupported("dataset upload with dir_mode " + std::string(dir_mode));
}

// The upload's files (in name order) and the archives of its subfolders (with dir_mode "zip").
std::vector<UploadItem> _upload_items(const fs::path& folder, std::string_view dir_mode,
                                      const fs::path& scratch, const archive::LeaveOut& leave_out,
                                      const EventSink& events) {
    // Directory iteration has no defined order, so the entries are collected and sorted; the
    // upload order and the numbers in the events are then repeatable.
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    std::vector<UploadItem> items;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Links are dealt with first because is_regular_file and is_directory follow them. A link
        // to a file inside the folder passes both link tests and goes up under the link's own
        // name.
        std::error_code ec;
        // A link goes up as what it names only when that lies inside the folder: a link to the
        // user's credentials or to /etc/passwd would put them into a dataset.
        if (entry.is_symlink(ec) && !files::resolves_inside(folder, entry.path())) {
            // No message for a link the caller already leaves out. `leave_out` is tested before it
            // is called, because calling an empty std::function throws.
            if (!(leave_out && leave_out(name, entry.is_directory(ec))))
                tell(events, Event::Kind::refused, name,
                     "Left out " + name + ": a link to something outside the folder\n");
            continue;
        }
        // A linked folder is not entered: it could lead round in a circle, or anywhere.
        if (entry.is_symlink(ec) && entry.is_directory(ec)) {
            if (!(leave_out && leave_out(name, true)))
                tell(events, Event::Kind::refused, name,
                     "Left out " + name + ": a link to a folder\n");
            continue;
        }
        if (entry.is_regular_file(ec)) {
            if (!_is_metadata_file(name) && !(leave_out && leave_out(name, false)))
                items.push_back({entry.path(), name});
        } else if (entry.is_directory(ec) && dir_mode == "zip") {
            // Asked before archiving, so a folder that is left out is not packed at all.
            if (leave_out && leave_out(name, true)) continue;
            // Written to the scratch folder so that the user's folder stays unchanged; "img"
            // becomes "img.zip".
            const fs::path zip = scratch / (name + ".zip");
            archive::LeaveOut inside;
            if (leave_out) {
                // Paths inside the archive are relative to the subfolder, while the caller's rule
                // expects them relative to the upload folder: "a/b.png" within "img" is asked
                // about as "img/a/b.png".
                inside = [&leave_out, &name](const fs::path& relative, bool is_folder) {
                    return leave_out(fs::path(name) / relative, is_folder);
                };
            }
            // A folder with nothing in it to send goes up as nothing.
            if (archive::zip_folder(entry.path(), zip, inside, folder))
                items.push_back({zip, name + ".zip"});
        }
    }
    return items;
}

// The files[] of a create request, each with its description and columns from `resources`.
Json _new_files(const Json& meta, const std::vector<UploadItem>& items,
                const std::vector<std::string>& tokens) {
    // tokens[i] must belong to items[i]; the callers fill `tokens` by going through `items` in
    // order.
    Json out = Json::array();
    const Json* resources = nullptr;
    if (auto it = meta.find("resources"); it != meta.end() && it->is_array()) resources = &*it;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Json file{{"token", tokens[i]}};
        if (resources) {
            for (const auto& res : *resources) {
                // Matched exactly against the name on Kaggle, so a zipped subfolder is described
                // under "img.zip", not "img". The first match is used and the search stops there.
                if (json_text(res, "path") != items[i].name) continue;
                if (auto d = json_text(res, "description"); !d.empty()) file["description"] = d;
                auto schema = res.find("schema");
                if (schema != res.end() && schema->is_object()) {
                    auto fields = schema->find("fields");
                    if (fields != schema->end() && fields->is_array()) {
                        Json columns = Json::array();
                        // Columns are numbered from 0 in the order listed. A field without a name
                        // still takes a number, so the later ones keep their positions.
                        int order = 0;
                        for (const auto& f : *fields) {
                            Json col{{"order", order++}};
                            if (auto n = json_text(f, "name"); !n.empty()) col["name"] = n;
                            if (auto t = json_text(f, "type"); !t.empty()) col["type"] = t;
                            if (auto d = json_text(f, "description"); !d.empty())
                                col["description"] = d;
                            columns.push_back(std::move(col));
                        }
                        file["columns"] = std::move(columns);
                    }
                }
                break;
            }
        }
        out.push_back(std::move(file));
    }
    return out;
}

// The first of the two files that exists decides. If it is unreadable or not a JSON object this
// throws, and does not fall back to the second.
Json _dataset_metadata(const fs::path& folder) {
    for (const char* name : {"dataset-metadata.json", "datapackage.json"}) {
        const fs::path p = folder / name;
        std::error_code ec;
        if (!fs::exists(p, ec)) continue;
        auto content = base::read_file(p);
        if (!content) throw std::runtime_error("cannot read " + p.string());
        Json doc = Json::parse(content->begin(), content->end(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            throw std::runtime_error(p.string() + " is not a JSON object");
        return doc;
    }
    throw std::runtime_error("dataset-metadata.json not found in " + folder.string());
}

// Accepts exactly one slash with text on both sides: "me/data" gives "me" and "data", while "me/",
// "/data" and "a/b/c" throw.
std::pair<std::string, std::string> _owner_slug(const Json& meta, const fs::path& folder) {
    const std::string id = json_text(meta, "id");
    const auto slash = id.find('/');
    if (id.empty() || slash == std::string::npos || slash == 0 || slash + 1 == id.size() ||
        id.find('/', slash + 1) != std::string::npos)
        throw std::runtime_error("dataset-metadata.json in " + folder.string() +
                                 " needs an id of the form owner/slug");
    return {id.substr(0, slash), id.substr(slash + 1)};
}

// Whether Kaggle knows owner/slug: GetDatasetStatus answers for it (404: it does not; another
// failure is thrown, since nothing can be said).
bool _dataset_known(Client& client, const std::string& owner, const std::string& slug) {
    try {
        client.dataset_status(owner + "/" + slug);
        return true;
    } catch (const TransportError&) {
        // Passed on before the status is looked at: a failed connection says nothing about whether
        // the dataset exists.
        throw;
    } catch (const HttpError& e) {
        if (e.status() == 404) return false;
        throw;
    }
}

// Gives an array in every case: empty when the metadata has no keyword list, and without any
// entries that are not strings.
Json _keywords(const Json& meta) {
    Json out = Json::array();
    if (auto it = meta.find("keywords"); it != meta.end() && it->is_array()) {
        for (const auto& k : *it) {
            if (k.is_string()) out.push_back(k);
        }
    }
    return out;
}

}  // namespace

Json Client::dataset_create_new(const fs::path& folder, bool is_public, bool quiet,
                                bool /*convert_to_csv: the service no longer converts*/,
                                std::string_view dir_mode, const archive::LeaveOut& leave_out,
                                const EventSink& events) {
    // The metadata, names and dir_mode are checked before the first request, and the existence
    // check comes before any file is sent, so a refusal costs no upload. The dataset itself is
    // created last, from the tokens of the finished uploads.
    Json meta = _dataset_metadata(folder);
    auto [owner, slug] = _owner_slug(meta, folder);
    const std::string title = json_text(meta, "title");
    if (title.empty())
        throw std::runtime_error("dataset-metadata.json in " + folder.string() + " needs a title");
    // Only the first entry of "licenses" is used; without a usable name there, "unknown" is sent.
    std::string license = "unknown";
    if (auto it = meta.find("licenses"); it != meta.end() && it->is_array() && !it->empty()) {
        if (auto name = json_text((*it)[0], "name"); !name.empty()) license = name;
    }
    _check_dir_mode(dir_mode);
    using Named = std::pair<std::string_view, std::string_view>;
    // The slug is checked before the title, and the first problem found is the one reported.
    for (const auto& [what, text] : {Named{"slug", slug}, Named{"title", title}}) {
        if (std::string problem = dataset_name_problem(what, text); !problem.empty())
            throw UploadRefused(UploadRefused::Kind::name, problem);
    }
    if (_dataset_known(*this, owner, slug))
        throw UploadRefused(UploadRefused::Kind::exists,
                            owner + "/" + slug +
                                " is already one of the account's datasets on Kaggle; nothing was "
                                "uploaded. Upload a new version of it, or choose another name.");
    // Must outlive the upload loop, since items of zipped subfolders point into it. It is removed
    // on return and on an exception alike.
    TempDir scratch;
    auto items = _upload_items(folder, dir_mode, scratch.path(), leave_out, events);
    std::vector<std::string> tokens;
    // Files go up one at a time, numbered from 1 for the events. A failure leaves by exception, so
    // no create request is sent with files lacking.
    for (std::size_t i = 0; i < items.size(); ++i)
        tokens.push_back(_upload_blob(*this, *impl_, items[i], i + 1, items.size(), quiet, events));

    Json body = Json::object();
    body["ownerSlug"] = owner;
    body["slug"] = slug;
    body["title"] = title;
    body["licenseName"] = license;
    body["isPrivate"] = !is_public;
    // Optional texts are sent only when the metadata has them.
    if (auto v = json_text(meta, "subtitle"); !v.empty()) body["subtitle"] = v;
    if (auto v = json_text(meta, "description"); !v.empty()) body["description"] = v;
    body["categoryIds"] = _keywords(meta);
    body["files"] = _new_files(meta, items, tokens);
    Json answer = impl_->rpc(*this, DATASETS, "CreateDataset", body);
    // An answer that arrives normally can still carry a refusal, so it is checked before it is
    // returned.
    _check_create_answer(answer, "Dataset creation");
    return answer;
}

Json Client::dataset_create_version(const fs::path& folder, std::string_view version_notes,
                                    bool quiet, bool /*convert_to_csv*/, bool delete_old_versions,
                                    std::string_view dir_mode, const archive::LeaveOut& leave_out,
                                    const EventSink& events) {
    // Follows the same order as dataset_create_new with the opposite existence check: here the
    // dataset must already be known. Title and license are neither required nor sent, and the name
    // lengths are not checked.
    Json meta = _dataset_metadata(folder);
    auto [owner, slug] = _owner_slug(meta, folder);
    _check_dir_mode(dir_mode);
    if (!_dataset_known(*this, owner, slug))
        throw UploadRefused(UploadRefused::Kind::missing,
                            "Kaggle has no dataset " + owner + "/" + slug +
                                " to add a version to; nothing was uploaded. Create it as a new "
                                "dataset first.");
    // Holds the zipped subfolders until every upload below is done.
    TempDir scratch;
    auto items = _upload_items(folder, dir_mode, scratch.path(), leave_out, events);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < items.size(); ++i)
        tokens.push_back(_upload_blob(*this, *impl_, items[i], i + 1, items.size(), quiet, events));

    // The version's own fields are nested under "body" in the request, beside the owner and slug
    // that say which dataset it belongs to.
    Json inner = Json::object();
    inner["versionNotes"] = std::string(version_notes);
    inner["deleteOldVersions"] = delete_old_versions;
    inner["files"] = _new_files(meta, items, tokens);
    if (auto v = json_text(meta, "subtitle"); !v.empty()) inner["subtitle"] = v;
    if (auto v = json_text(meta, "description"); !v.empty()) inner["description"] = v;
    inner["categoryIds"] = _keywords(meta);
    Json answer = impl_->rpc(*this, DATASETS, "CreateDatasetVersion",
                             Json{{"ownerSlug", owner}, {"datasetSlug", slug}, {"body", inner}});
    _check_create_answer(answer, "Dataset version");
    return answer;
}

}  // namespace kaggle
