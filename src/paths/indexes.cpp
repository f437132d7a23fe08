/*
 * Keeps two JSON indexes on disk, one of downloaded datasets and one of uploaded folders, through
 * a single template. Each Index instance pairs a function that gives the file's location with one
 * that turns a JSON entry into a record, and most public functions just forward to an instance. A
 * change takes the file lock, loads, edits and writes back; a lookup only loads.
 * forget_local_upload and find_upload_by_path walk the upload index themselves, because they treat
 * bad content differently.
 */
#include <system_error>

#include "base/fs.hpp"
#include "paths/paths.hpp"
#include "paths/resolve.hpp"

namespace ostrel::paths {

namespace fs = std::filesystem;

namespace {

base::Json _load_index(const fs::path& file) {
    return base::read_state(file, base::Json::object()).value;
}

// Must run before the index is used as a map. A file holding null would otherwise be turned into
// an object by operator[] in put, and find on an array would just report the entry as absent.
void _require_object(const base::Json& index, const fs::path& file) {
    if (!index.is_object()) throw StateShapeError(file.string() + " does not hold a JSON object");
}

// A text field of a record: missing reads as "", a value that is not text as its JSON form.
std::string _field(const base::Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return {};
    return it->is_string() ? it->get<std::string>() : base::dump_line(*it);
}

const base::Json& _record(const base::Json& value, const std::string& ref, const fs::path& file) {
    if (!value.is_object()) {
        throw StateShapeError("the entry " + ref + " in " + file.string() +
                              " is not a JSON object");
    }
    return value;
}

DatasetRecord _dataset(const base::Json& value, const std::string& ref) {
    return {_field(_record(value, ref, _dataset_index()), "path")};
}

UploadRecord _upload(const base::Json& value, const std::string& ref) {
    const auto& rec = _record(value, ref, _local_uploads_index());
    return {_field(rec, "local_path"), _field(rec, "slug")};
}

// One local index file: a JSON object of records keyed by reference, each read by `read`. An index
// that holds something other than an object is refused (StateShapeError), never overwritten.
template <class Record>
struct Index {
    fs::path (*file)();
    Record (*read)(const base::Json& value, const std::string& ref);

    base::Json load() const {
        base::Json index = _load_index(file());
        _require_object(index, file());
        return index;
    }

    // Writers read, change and replace the file under its lock, so that no process loses another's
    // record; readers take no lock (the file is only ever replaced whole).
    void put(std::string_view ref, base::Json record) const {
        const base::FileLock lock(file());
        base::Json index = load();
        // Replaces an existing record as a whole; fields of the old one are not merged in.
        index[std::string(ref)] = std::move(record);
        base::write_state(file(), index);
    }

    std::optional<Record> get(std::string_view ref) const {
        const base::Json index = load();
        const std::string key(ref);
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        // Only the requested entry is checked for shape, so a malformed neighbour does not matter
        // here, whereas in list one malformed entry fails the whole call.
        return read(*it, key);
    }

    std::vector<std::pair<std::string, Record>> list() const {
        const base::Json index = load();
        std::vector<std::pair<std::string, Record>> out;
        for (auto it = index.begin(); it != index.end(); ++it) {
            out.emplace_back(it.key(), read(it.value(), it.key()));
        }
        return out;
    }

    bool remove(std::string_view ref) const {
        std::error_code ec;
        if (!fs::exists(file(), ec)) return false;  // and no folder made for its lock
        const base::FileLock lock(file());
        // Loaded only once the lock is held, since another process may have changed the file after
        // the existence check. If it has vanished, the load gives an empty object and the result
        // is false.
        base::Json index = load();
        if (index.erase(std::string(ref)) == 0) return false;
        base::write_state(file(), index);
        return true;
    }
};

// These hold function pointers only, so constructing them at start-up touches no file and fixes no
// location.
const Index<DatasetRecord> _datasets{_dataset_index, _dataset};
const Index<UploadRecord> _uploads{_local_uploads_index, _upload};

}  // namespace

base::Json _load_dataset_index() { return _load_index(_dataset_index()); }
base::Json _load_uploads_index() { return _load_index(_local_uploads_index()); }
// The two save functions take no lock and check no shape; a caller that loads, edits and saves has
// to hold the file's lock across all three steps.
void _save_dataset_index(const base::Json& index) { base::write_state(_dataset_index(), index); }
void _save_uploads_index(const base::Json& index) {
    base::write_state(_local_uploads_index(), index);
}

void record_dataset(std::string_view owner_slug, std::string_view local_path) {
    // The double braces make an object with one pair; single braces would make an array of two
    // texts.
    _datasets.put(owner_slug, base::Json{{"path", std::string(local_path)}});
}

std::optional<DatasetRecord> get_dataset_record(std::string_view owner_slug) {
    return _datasets.get(owner_slug);
}

std::vector<std::pair<std::string, DatasetRecord>> list_datasets() { return _datasets.list(); }

bool remove_dataset_record(std::string_view owner_slug) { return _datasets.remove(owner_slug); }

void record_local_upload(std::string_view kaggle_ref, std::string_view local_path,
                         std::string_view slug) {
    base::Json rec = base::Json::object();
    rec["local_path"] = std::string(local_path);
    rec["slug"] = std::string(slug);
    _uploads.put(kaggle_ref, std::move(rec));
}

std::optional<UploadRecord> get_local_upload(std::string_view kaggle_ref) {
    return _uploads.get(kaggle_ref);
}

std::vector<std::pair<std::string, UploadRecord>> list_local_uploads() { return _uploads.list(); }

bool remove_local_upload(std::string_view kaggle_ref) { return _uploads.remove(kaggle_ref); }

bool forget_local_upload(std::string_view ref) {
    const fs::path file = _local_uploads_index();
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    const base::FileLock lock(file);
    base::StateReadResult read;
    try {
        read = base::read_state(file, base::Json::object());
    } catch (const base::InvalidUtf8Error&) {
        return false;
    }
    // The read status is checked because the value alone cannot tell an unparseable file from an
    // empty index. A wrong shape also answers false here instead of throwing StateShapeError.
    if (read.how != base::StateRead::ok || !read.value.is_object()) return false;
    if (read.value.erase(std::string(ref)) == 0) return false;
    base::atomic_replace(file, base::dump_state(read.value));
    return true;
}

std::optional<std::pair<std::string, UploadRecord>> find_upload_by_path(
    std::string_view local_path) {
    const std::string wanted = _resolve(local_path).string();
    const base::Json index = _uploads.load();
    for (auto it = index.begin(); it != index.end(); ++it) {
        const auto& rec = _record(it.value(), it.key(), _local_uploads_index());
        auto lp = rec.find("local_path");
        // A missing path is refused rather than read as "", because _resolve turns "" into the
        // current folder, which could then match by accident. Entries after the first match are
        // not checked.
        if (lp == rec.end() || !lp->is_string()) {
            throw StateShapeError("the entry " + it.key() + " in " +
                                  _local_uploads_index().string() + " has no \"local_path\"");
        }
        // Both sides go through _resolve, so with /home/u as the current folder "data/" matches a
        // stored "/home/u/data". A relative stored path is taken from the folder that is current
        // now, not at upload time.
        if (_resolve(lp->get<std::string>()).string() == wanted) {
            return std::make_pair(it.key(), _upload(rec, it.key()));
        }
    }
    return std::nullopt;
}

}  // namespace ostrel::paths
