#pragma once
// The user's local preferences (config.json), the folder rules built on them, and the dataset and
// upload indexes (datasets.json, local_uploads.json), all in the configuration directory.
//
// Every location and default is worked out afresh on each call, so an environment override set at
// any time applies from the next call on. Reads are tolerant: a missing file, one that cannot be
// read and one that is not JSON read as the defaults (an empty index). Bytes that are not UTF-8 and
// a file that is JSON but not an object make the read fail. Writes replace the whole file
// atomically; a file that did not parse is kept beside as "<name>.bad" first.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace ostrel::paths {

// The content of config.json: "output_dir", "datasets_dir", "notebooks_dir", "projects" (per-kernel
// overrides keyed by kernel reference), the quota snapshots and any other key, in file order.
using ConfigMap = base::Json;

// A state file that is valid JSON of the wrong shape (config.json or an index that is not an
// object, an index entry that is not an object).
class StateShapeError : public std::runtime_error {
  public:
    explicit StateShapeError(const std::string& what) : std::runtime_error(what) {}
};

// ---- config.json -------------------------------------------------------------------------------

// The one stored "output_dir" value that is a choice, not a location: outputs go to
// <project>/output.
inline constexpr std::string_view PROJECT_OUTPUT = "project";

// The process-wide lock of config.json: held by every read of it and by every read-modify-write.
// Plain (not recursive): _load and _save never take it themselves.
std::mutex& _config_lock();

// Forwarders to identity::config_dir()/data_dir(); every operation reaches the directories through
// them. _config_dir() also makes sure the start-up load step (legacy import) ran first.
std::filesystem::path _config_dir();
std::filesystem::path _data_dir();

std::filesystem::path _config_file();          // <config>/config.json
std::filesystem::path _dataset_index();        // <config>/datasets.json
std::filesystem::path _local_uploads_index();  // <config>/local_uploads.json
// The interactive shell's history file, beside config.json. Creates nothing.
std::filesystem::path history_file();

// The four defaults, in order: output_dir, datasets_dir, notebooks_dir (under the data directory)
// and an empty "projects".
ConfigMap _defaults();

// Reads config.json with the defaults filled in (lock held by the caller).
ConfigMap _load();
// Writes `cfg` as config.json, creating the configuration directory (lock held by the caller).
void _save(const ConfigMap& cfg);

// The text stored for a typed value: "project" for output_dir when the value, trimmed and
// lower-cased, is "project"; otherwise the absolute path ("~" expanded, symbolic links and "."/".."
// resolved; the folder need not exist).
std::string _store_value(std::string_view key, std::string_view value);

// The whole ConfigMap, defaults filled in. A folder setting or override that is not text, and a
// "projects" that is not a map, are reported once (file, key, what it should be, what is used) and
// replaced by what applies without them; the file is not changed.
ConfigMap get_all();

// Where those reports go (standard error until the program names its warning line).
void set_config_warning(std::function<void(std::string_view)> warn);

// The effective value of `key`: the kernel's override when kernel_ref is non-empty and its override
// map has the key (even an empty value), else the top-level value, else the default, else "".
// get() gives text (a value that is not text is given as its JSON form); get_json() the raw value.
std::string get(std::string_view key, std::string_view kernel_ref = {});
base::Json get_json(std::string_view key, std::string_view kernel_ref = {});

// Stores _store_value(key, value) under the top-level key.
void set_global(std::string_view key, std::string_view value);
// Stores _store_value(key, value) in the kernel's override map (created at the end when missing).
void set_project(std::string_view kernel_ref, std::string_view key, std::string_view value);
// Removes one override (or, with no key, all of the kernel's); drops an emptied entry. A kernel
// without an entry leaves the file untouched.
void unset_project(std::string_view kernel_ref, std::optional<std::string_view> key = std::nullopt);
// Replaces the whole file with the defaults.
void reset();
// Stores `value` verbatim under the top-level key. Never fails: any failure is swallowed.
void remember(std::string_view key, const base::Json& value) noexcept;

// ---- folder rules ------------------------------------------------------------------------------

// The folder inside a project that receives outputs in project mode.
inline constexpr std::string_view PROJECT_OUTPUT_SUBDIR = "output";

// True when the effective "output_dir" for the kernel, trimmed and lower-cased, is "project".
bool wants_project_output(std::string_view kernel_ref = {});
// The effective "output_dir" with a leading "~" expanded ("project" has no meaning here).
std::filesystem::path effective_output_dir(std::string_view kernel_ref = {});
// Where a pull for the kernel lands: <project>/output in project mode with a project folder given
// (absolute, resolved); else the configured base (or, in project mode without a project folder,
// the default outputs folder) joined with the reference, "/" replaced by "_"; with no reference,
// the base itself.
std::filesystem::path kernel_output_dir(
    std::string_view kernel_ref = {},
    const std::optional<std::filesystem::path>& project = std::nullopt);
// The effective "datasets_dir" / "notebooks_dir" with a leading "~" expanded (not made absolute).
std::filesystem::path effective_datasets_dir(std::string_view kernel_ref = {});
std::filesystem::path effective_notebooks_dir(std::string_view kernel_ref = {});

// What `paths show` discloses, in this order: "config_file", "dataset_index", "history_file",
// "default_data", "platform" (the kernel name, e.g. "Linux"). All values are text.
base::Json config_locations();

// ---- dataset and upload indexes ---------------------------------------------------------------

// Where a downloaded dataset went (datasets.json, keyed by "owner/slug").
struct DatasetRecord {
    std::string path;
};
// A local folder uploaded as a dataset (local_uploads.json, keyed by the Kaggle reference).
struct UploadRecord {
    std::string local_path;
    std::string slug;
};

// The parsed index as it stands (any JSON value; an empty object for a missing, unreadable or
// unparseable file). Throws base::InvalidUtf8Error for bytes that are not UTF-8.
base::Json _load_dataset_index();
base::Json _load_uploads_index();
void _save_dataset_index(const base::Json& index);
void _save_uploads_index(const base::Json& index);

// Records (or replaces in place) the folder a dataset was downloaded into, exactly as passed.
void record_dataset(std::string_view owner_slug, std::string_view local_path);
std::optional<DatasetRecord> get_dataset_record(std::string_view owner_slug);
// The whole index in file order.
std::vector<std::pair<std::string, DatasetRecord>> list_datasets();
// True when an entry was removed (and the file rewritten); false (nothing written) when absent.
bool remove_dataset_record(std::string_view owner_slug);

void record_local_upload(std::string_view kaggle_ref, std::string_view local_path,
                         std::string_view slug);
std::optional<UploadRecord> get_local_upload(std::string_view kaggle_ref);
std::vector<std::pair<std::string, UploadRecord>> list_local_uploads();
bool remove_local_upload(std::string_view kaggle_ref);
// Like remove_local_upload, but a missing, unreadable or unparseable file answers false and is left
// byte for byte as it was.
bool forget_local_upload(std::string_view ref);
// The first entry (in file order) whose "local_path" names the same folder as `local_path`, both
// with "~" expanded, made absolute and resolved.
std::optional<std::pair<std::string, UploadRecord>> find_upload_by_path(
    std::string_view local_path);

}  // namespace ostrel::paths
