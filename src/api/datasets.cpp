// Datasets on the service: listing and search, file lists, download, upload, and the two remote
// checks. These take the client from `_get_api` directly: no repeat after an authorisation failure.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>

#include "api/api.hpp"
#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "kaggle/client.hpp"
#include "kaggle/credentials.hpp"
#include "kaggle/files.hpp"
#include "ui/output.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

namespace {
// Kaggle serves this many datasets a page, whatever is asked.
constexpr std::size_t DATASETS_PER_PAGE = 20;
// Bounds the paging: with 20 datasets a page, 50 pages give at most 1000, however many are asked
// for.
constexpr int LAST_DATASET_PAGE = 50;
// Tested after the counter goes up, so a listing ends with page 501 even if the service still
// names a next page.
constexpr int LAST_FILE_PAGE_COUNTER = 500;
}  // namespace

// Asks for page after page until `page_size` records are held, then cuts the surplus. For 45
// wanted, three full pages bring 60 records and the last 15 are dropped. Zero or less gives an
// empty list without a request.
std::vector<Json> _dataset_page(kaggle::Client& api, int page_size, const DatasetFilter& kw) {
    std::vector<Json> records;
    if (page_size <= 0) return records;
    const auto wanted = static_cast<std::size_t>(page_size);
    int page = 1;
    while (records.size() < wanted) {
        kaggle::DatasetListOptions options;
        options.mine = kw.mine;
        options.search = kw.search.value_or("");
        options.page = page;
        Json answer = api.dataset_list_with_response(options);
        Json items = _sdk(answer, {"datasets"});
        if (!items.is_array() || items.empty()) break;
        for (const Json& item : items) records.push_back(item);
        // A page that is not full is the last one, so the request that would find nothing is
        // saved.
        if (items.size() < DATASETS_PER_PAGE) break;
        if (++page > LAST_DATASET_PAGE) break;
    }
    if (records.size() > wanted) records.resize(wanted);
    return records;
}

namespace {
std::vector<DatasetRow> _rows_of(const std::vector<Json>& records, int page_size) {
    std::vector<DatasetRow> rows;
    for (std::size_t i = 0; i < records.size() && static_cast<int>(i) < page_size; ++i) {
        rows.push_back(_fmt_dataset(records[i]));
    }
    return rows;
}
}  // namespace

// Here `page_size` is the total number of rows wanted, not the size of one request.
// `list_my_datasets` takes the same path with another filter, so the same limits hold for both.
std::vector<DatasetRow> search_datasets(std::string_view query, int page_size) {
    ClientPtr api = _get_api();
    DatasetFilter filter;
    filter.search = std::string(query);
    return _rows_of(_dataset_page(*api, page_size, filter), page_size);
}

std::vector<DatasetRow> list_my_datasets(int page_size) {
    ClientPtr api = _get_api();
    DatasetFilter filter;
    filter.mine = true;
    return _rows_of(_dataset_page(*api, page_size, filter), page_size);
}

namespace {
// A string comes back without its quotes; any other value, such as a number, as its JSON text,
// where `get<std::string>` would throw.
std::string _text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}

// Null and "" both count as nothing there, which is how a missing error and a missing next page
// are recognised.
bool _empty_text(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}
}  // namespace

// Follows the next-page tokens and gathers rows in the order served. The first request goes out
// with no token; a failure on a later page throws, so a partial list is not returned.
std::vector<DatasetFileRow> dataset_files(std::string_view owner_slug) {
    ClientPtr api = _get_api();
    std::vector<DatasetFileRow> rows;
    std::optional<std::string> token;
    int counter = 0;
    while (true) {
        Json answer = api->dataset_list_files(owner_slug, token);
        Json error = _sdk(answer, {"error_message", "errorMessage"}, "");
        // The service can report an error inside an answer. This is looked at before the files, or
        // the failure would read as an empty dataset.
        if (!_empty_text(error)) {
            throw base::CommandExit("❌  Kaggle could not list files for " +
                                    std::string(owner_slug) + ":\n    " +
                                    _clean_service_text(_text(error)));
        }
        Json files = _sdk(answer, {"files", "dataset_files", "datasetFiles"});
        std::size_t on_page = 0;
        if (files.is_array()) {
            for (const Json& entry : files) {
                if (!entry.is_object() || !entry.contains("name")) {
                    throw std::out_of_range("a listed dataset file has no 'name'");
                }
                rows.push_back({_text(entry["name"]),
                                _fmt_size(_sdk(entry, {"total_bytes", "totalBytes"}, 0))});
                ++on_page;
            }
        }
        Json next = _sdk(answer, {"next_page_token", "nextPageToken"}, "");
        ++counter;
        // Besides a missing token and the page limit, a page without files ends the listing, so a
        // token that keeps coming with nothing behind it cannot prolong it.
        if (_empty_text(next) || on_page == 0 || counter > LAST_FILE_PAGE_COUNTER) return rows;
        token = _text(next);
    }
}

std::vector<std::string> download_dataset(std::string_view owner_slug, const fs::path& dest,
                                          bool unzip) {
    std::error_code ec;
    // Noted before the folder is created, because a failure may remove only a folder made here;
    // one that was there can hold the user's own files. `symlink_status` does not follow links, so
    // a dangling link at `dest` counts as something already there.
    const bool made = !fs::exists(fs::symlink_status(dest, ec));
    fs::create_directories(dest);
    ClientPtr api = _get_api();
    kaggle::FilesWritten written;
    try {
        written = api->dataset_download_files(owner_slug, dest, unzip, false, _shown_events());
    } catch (const kaggle::archive::BadArchive& bad) {
        if (made) fs::remove_all(dest, ec);
        throw base::CommandExit("\u274c  " + ui::clean_text(bad.what()) + ".");
    } catch (...) {
        // A failed download leaves none of its files behind (the client takes them away), and
        // no folder that this pull made.
        if (made) fs::remove_all(dest, ec);
        throw;
    }
    std::vector<fs::path> files = std::move(written.written);
    // Sorted first because `std::unique` drops only neighbours that are equal: b, a, b becomes a,
    // b, b and then a, b.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const fs::path& p : files) out.push_back(p.string());
    return out;
}

// --- upload
// ---------------------------------------------------------------------------------------

namespace {

constexpr std::string_view METADATA_NAME = "dataset-metadata.json";

// Lowers the case and turns spaces and underscores into hyphens: "My_Data Set" becomes
// "my-data-set". Other characters pass unchanged.
std::string _clean_slug(std::string_view slug) {
    std::string out = base::lower(slug);
    std::replace(out.begin(), out.end(), ' ', '-');
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Keeps the user's own dataset-metadata.json safe while a temporary one stands in its place. The
// user's file is moved aside, beside the folder (so it is not uploaded with it), and moved back
// byte for byte however the upload ends; if the process dies meanwhile, it is still on disk there.
class MetadataStandIn {
  public:
    explicit MetadataStandIn(const fs::path& folder)
        : target_(folder / std::string(METADATA_NAME)) {
        std::error_code ec;
        // With no file to keep, `held_` stays empty, which tells `restore` to delete the temporary
        // file instead of putting one back.
        if (!fs::exists(target_, ec)) return;
        // Read and checked before anything is moved, so a file that cannot be read or is not UTF-8
        // stops the upload with the folder untouched.
        auto text = base::read_file(target_);
        if (!text)
            throw fs::filesystem_error("cannot read", target_,
                                       std::make_error_code(std::errc::io_error));
        if (!base::valid_utf8(*text)) {
            throw std::runtime_error(target_.string() + " is not valid UTF-8 text");
        }
        held_ = std::move(*text);
        // Made absolute so that "." or a trailing slash still yields a folder name. For
        // "/data/set/" the last part is empty, the parent step gives "/data/set", and the backup
        // of process 1234 is "/data/.set.dataset-metadata.json.1234.keep".
        fs::path dir = fs::absolute(folder).lexically_normal();
        if (!dir.has_filename()) dir = dir.parent_path();
        backup_ =
            dir.parent_path() / ("." + dir.filename().string() + "." + std::string(METADATA_NAME) +
                                 "." + std::to_string(::getpid()) + ".keep");
        // The error code keeps a refused move from throwing, so the copy below can take its place.
        fs::rename(target_, backup_, ec);
        if (ec) {
            // The folder's parent refuses new files: keep a copy in the temporary folder instead,
            // and leave the user's file where it is until the temporary one replaces it.
            backup_ = fs::temp_directory_path() /
                      (std::string(METADATA_NAME) + "." + std::to_string(::getpid()) + ".keep");
            fs::copy_file(target_, backup_, fs::copy_options::overwrite_existing);
            moved_ = false;
        } else {
            moved_ = true;
        }
    }

    // Not copyable: two objects would both try to put the same file back.
    MetadataStandIn(const MetadataStandIn&) = delete;
    MetadataStandIn& operator=(const MetadataStandIn&) = delete;

    // Puts the folder back as it was found. Throws when the user's file cannot be put back (its
    // copy stays in the backup file then).
    void restore() {
        // Makes a second call do nothing, so the destructor is idle after a restore that worked.
        // `done_` is set last, so after a throw the destructor tries once more.
        if (done_) return;
        std::error_code ec;
        if (!held_) {
            fs::remove(target_, ec);  // already gone is fine
        } else if (moved_) {
            fs::rename(backup_, target_);
        } else {
            // Written from the text held in memory. The backup goes only after this has succeeded,
            // so it is still on disk if the write throws.
            base::atomic_replace(target_, *held_);
            fs::remove(backup_, ec);
        }
        done_ = true;
    }

    ~MetadataStandIn() {
        try {
            restore();
        } catch (...) {
            // Only reached on a way out that already carries its own failure; the backup stays.
        }
    }

    const fs::path& target() const { return target_; }

  private:
    fs::path target_;
    // The user's file as it was read; empty means there was none, which differs from a file with
    // no content.
    std::optional<std::string> held_;
    fs::path backup_;
    // True when the backup is the user's file itself, renamed; false when it is a copy, or when
    // there was nothing to keep.
    bool moved_ = false;
    bool done_ = false;
};

}  // namespace

// Goes by the last part of the path alone, so a match at any depth counts. `plan_upload` and
// `UploadPlan::leaves_out` both ask here, so what is reported and what is left out follow one
// rule.
bool _is_credentials_entry(const fs::path& relative, bool is_folder) {
    const std::string name = relative.filename().string();
    if (is_folder) return name == ".kaggle";
    return name == "kaggle.json" || name == "access_token" || name == ".env";
}

namespace {

constexpr std::string_view OUTSIDE_LINK = "a link to something outside the folder";
constexpr std::string_view LINKED_FOLDER = "a link to a folder";
constexpr std::string_view HOLDS_SECRET = "it holds your Kaggle API key or token";

[[noreturn]] void _unreadable(const fs::path& path, const std::error_code& ec) {
    throw base::CommandExit("\u274c  Cannot read  " + ui::clean_text(path.string()) + ":  " +
                            base::plain_reason(ec) + ".  Nothing was uploaded.");
}

// Reads the file once, start to end, telling `finder` every byte. Ends the command when it cannot.
void _read_through(const fs::path& path, kaggle::SecretFinder& finder) {
    // Cleared so that a value seen after a failed open comes from that open and not from an
    // earlier call; if none was set, EACCES stands in.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) _unreadable(path, std::error_code(errno ? errno : EACCES, std::generic_category()));
    // Read in pieces of 1 MiB, so memory use does not grow with the file.
    std::string buffer(1 << 20, '\0');
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read puts the stream in a failed state but still delivers bytes; the
        // count is therefore used before the loop looks at the stream again.
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) break;
        finder.feed(std::string_view(buffer.data(), got));
        // One hit settles the matter, so the rest of the file is not read.
        if (finder.found()) return;
    }
    // Reaching the end also sets the fail state, so `bad` is asked, which marks a real read error.
    if (file.bad()) _unreadable(path, std::error_code(EIO, std::generic_category()));
}

}  // namespace

// Called for each entry during the upload. Credentials are recognised by name again; the refused
// ones are matched by their exact relative path with forward slashes, the form in which
// `plan_upload` stored them.
bool UploadPlan::leaves_out(const fs::path& relative, bool is_folder) const {
    if (_is_credentials_entry(relative, is_folder)) return true;
    const std::string name = relative.generic_string();
    return std::any_of(refused.begin(), refused.end(),
                       [&name](const LeftOut& entry) { return entry.path == name; });
}

// Walks the folder once and sorts entries into credentials, refused, hidden and counted files,
// without sending anything. Each file that would be counted is read through for the user's key or
// token first. A folder or file that cannot be read ends the command, so a plan is not built from
// part of the folder.
UploadPlan plan_upload(const fs::path& local_path) {
    UploadPlan plan;
    std::set<std::string> dirs;
    kaggle::SecretFinder finder;
    // A hidden folder is named once, not entry by entry; its files are still read.
    auto in_hidden_folder = [&plan](const std::string& name) {
        return std::any_of(plan.hidden.begin(), plan.hidden.end(), [&name](const std::string& h) {
            return h.ends_with('/') && name.starts_with(h);
        });
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(local_path, ec);
    if (ec) _unreadable(local_path, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Tested again after the loop, because a failed step can also turn the iterator into the
        // end one and leave through the loop condition.
        if (ec) break;
        const fs::path path = it->path();
        const fs::path relative = path.lexically_relative(local_path);
        const std::string name = relative.generic_string();
        std::error_code type_ec;
        const bool is_link = it->is_symlink(type_ec);
        const bool is_folder = it->is_directory(type_ec);
        // A link is not treated as a credentials folder even when it is named ".kaggle" and leads
        // to one; it goes on to the link tests below.
        if (_is_credentials_entry(relative, is_folder && !is_link)) {
            plan.credentials.push_back(name + (is_folder && !is_link ? "/" : ""));
            // Without this the walk would enter the folder and list its contents one by one.
            if (is_folder) it.disable_recursion_pending();
            continue;
        }
        // Asked before the linked-folder test, so a link to a folder elsewhere is reported as
        // leading outside.
        if (is_link && !kaggle::files::resolves_inside(local_path, path)) {
            plan.refused.push_back({name, std::string(OUTSIDE_LINK)});
            continue;
        }
        if (is_link && is_folder) {
            plan.refused.push_back({name, std::string(LINKED_FOLDER)});
            continue;
        }
        const bool hidden = relative.filename().string().starts_with(".");
        if (is_folder) {
            // Sent whole: named once, not entry by entry.
            if (hidden && !in_hidden_folder(name)) plan.hidden.push_back(name + "/");
            continue;
        }
        if (!it->is_regular_file(type_ec) || relative.filename() == METADATA_NAME) continue;
        // One finder serves the whole walk; without the reset, a hit in one file would carry over
        // to the next.
        finder.reset();
        _read_through(path, finder);
        if (finder.found()) {
            plan.refused.push_back({name, std::string(HOLDS_SECRET)});
            continue;
        }
        const auto size = it->file_size(type_ec);
        if (type_ec) _unreadable(path, type_ec);
        plan.census.files += 1;
        plan.census.bytes += static_cast<long long>(size);
        // More than one part means the file lies in a subfolder, and its topmost folder is noted:
        // "a/b/c.csv" adds "a", "c.csv" adds nothing. A folder with no counted file does not
        // appear.
        if (std::distance(relative.begin(), relative.end()) > 1)
            dirs.insert(relative.begin()->string());
        if (hidden && !in_hidden_folder(name)) plan.hidden.push_back(name);
    }
    if (ec) {
        // The walk stopped at the folder it could not enter.
        std::error_code type_ec;
        fs::path where = local_path;
        // The iterator may already be the end one, which must not be dereferenced; the top folder
        // is named then.
        if (it != fs::recursive_directory_iterator() && it->is_directory(type_ec))
            where = it->path();
        _unreadable(where, ec);
    }
    plan.census.dirs.assign(dirs.begin(), dirs.end());
    // The file system promises no order for the walk, so the lists are sorted to read the same
    // each time.
    std::sort(plan.credentials.begin(), plan.credentials.end());
    std::sort(plan.hidden.begin(), plan.hidden.end());
    std::sort(plan.refused.begin(), plan.refused.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.path < b.path; });
    return plan;
}

// Expects a `plan` made for the same `local_path`, since its paths are relative to that folder.
// Signs in first, because the username forms the dataset's id, then uploads with temporary
// metadata in place and returns "owner/slug". For a new dataset `version_note` is not used.
std::string upload_local_dataset(const fs::path& local_path, std::string_view slug,
                                 const UploadPlan& plan, const std::optional<std::string>& title,
                                 bool update, const std::optional<std::string>& version_note,
                                 const kaggle::EventSink& events) {
    ClientPtr api = _get_api();
    std::string username = api->get_config_value("username");
    std::string cleaned = _clean_slug(slug);
    std::string ref = username + "/" + cleaned;

    Json meta = Json::object();
    // An empty title counts as none, and the cleaned slug takes its place.
    meta["title"] = title && !title->empty() ? *title : cleaned;
    meta["id"] = ref;
    meta["licenses"] = Json::array({Json{{"name", "other"}}});

    // Made before the temporary file is written, so the user's file is set aside first; if that
    // write throws, the destructor puts it back.
    MetadataStandIn stand_in(local_path);
    base::atomic_replace(stand_in.target(), base::dump_state(meta));

    // Holds `plan` by reference, which is enough because the caller's plan outlives both upload
    // calls.
    const kaggle::archive::LeaveOut leave_out = [&plan](const fs::path& relative, bool is_folder) {
        return plan.leaves_out(relative, is_folder);
    };
    // The failure is held back so that `restore` can be called in plain sight, where its own
    // failure is thrown; in the destructor it would be swallowed.
    std::exception_ptr failure;
    try {
        if (update) {
            api->dataset_create_version(local_path, version_note.value_or(default_version_note()),
                                        false, false, false, DIR_MODE, leave_out, events);
        } else {
            api->dataset_create_new(local_path, false, false, false, DIR_MODE, leave_out, events);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike. If it throws, that error goes out in place of the
    // upload's, since the user's file then still waits in its backup.
    stand_in.restore();
    if (failure) std::rethrow_exception(failure);
    return ref;
}

// --- remote checks
// ------------------------------------------------------------------------------------

namespace {

// A reference that cannot be split is passed on as it stands, which leaves it to `check_dataset`
// to notice a missing slash.
std::string _probe(std::string_view ref) {
    if (auto parsed = split_dataset_ref(ref)) return parsed->owner + "/" + parsed->slug;
    return std::string(ref);
}

bool _holds_any(const std::string& text, std::initializer_list<std::string_view> markers) {
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// How a failed status request reads: missing, forbidden, or no answer about the dataset at all.
DatasetPresence _presence_of(const std::exception& e) {
    // The status is asked first; other errors are judged by their text in lower case, so "404 -
    // Not Found" reads as missing. What matches nothing is unverified, which says only that the
    // question went unanswered.
    if (const auto* http = dynamic_cast<const kaggle::HttpError*>(&e)) {
        if (http->status() == 404) return DatasetPresence::missing;
        if (http->status() == 403) return DatasetPresence::forbidden;
    }
    const std::string text = base::lower(e.what());
    if (_holds_any(text, {"404", "not found", "does not exist"})) return DatasetPresence::missing;
    if (_holds_any(text, {"forbidden", "403"})) return DatasetPresence::forbidden;
    return DatasetPresence::unverified;
}

// Forbidden counts as not visible, the same as missing; unverified does not.
bool _not_visible(const std::exception& e) {
    return _presence_of(e) != DatasetPresence::unverified;
}

}  // namespace

// Turns a failed status request into a result instead of throwing. The sign-in stands outside the
// `try`, so its failure still ends the call and is not mistaken for news about the dataset.
DatasetCheck check_dataset(std::string_view ref) {
    std::string probe = _probe(ref);
    if (probe.find('/') == std::string::npos)
        return {DatasetPresence::missing, "not a dataset reference: " + probe};
    ClientPtr api = _get_api();
    try {
        api->dataset_status(probe);
        return {};
    } catch (const std::exception& e) {
        std::string reason = e.what();
        // Keeps the first line; with no line break `find` gives `npos`, and `substr` then keeps
        // the whole text.
        reason = reason.substr(0, reason.find('\n'));
        return {_presence_of(e), _clean_service_text(base::strip(reason))};
    }
}

bool dataset_exists(std::string_view ref) {
    // A failure to ask is no proof that the dataset is missing.
    const DatasetPresence presence = check_dataset(ref).presence;
    // Unverified therefore answers true.
    return presence != DatasetPresence::missing && presence != DatasetPresence::forbidden;
}

// Both missing and forbidden give "missing"; other failures are thrown on, so a lost connection is
// not shown as a state of the dataset.
std::string dataset_processing_status(std::string_view ref) {
    std::string probe = _probe(ref);
    ClientPtr api = _get_api();
    std::string state;
    try {
        state = api->dataset_status(probe);
    } catch (const std::exception& e) {
        if (_not_visible(e)) return "missing";
        throw;
    }
    // Trimmed and lowered so that callers can compare with fixed words: " Ready " becomes "ready".
    // A blank answer becomes "unknown".
    state = base::lower(base::strip(state));
    return state.empty() ? "unknown" : state;
}

}  // namespace ostrel::api
