#pragma once
// The `dataset` group's commands.
//
// Each command receives its parsed parameters as one struct (std::nullopt where a value was not
// given) and returns its exit code; it may also end by throwing base::CommandExit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::commands {

struct DatasetSearchArgs {
    std::string query;
    std::int64_t limit = 20;
};
int dataset_search(const DatasetSearchArgs& args);

struct DatasetListArgs {
    bool local = false;
};
int dataset_list(const DatasetListArgs& args);

struct DatasetFilesArgs {
    std::string owner_slug;
};
int dataset_files(const DatasetFilesArgs& args);

struct DatasetPullArgs {
    std::string owner_slug;
    std::optional<std::string> dest;
    bool no_unzip = false;
    bool force = false;  // download again without asking
};
int dataset_pull(const DatasetPullArgs& args);

struct DatasetRemoveArgs {
    std::string owner_slug;
    bool remove_files = false;  // --files
};
int dataset_remove(const DatasetRemoveArgs& args);

// PATH is an existing directory: checked before the command runs.
struct DatasetUploadArgs {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> title;
    bool update = false;
    std::optional<std::string> message;
};
int dataset_upload(const DatasetUploadArgs& args);

struct DatasetStatusArgs {
    std::string ref;
};
int dataset_status_cmd(const DatasetStatusArgs& args);

struct DatasetAttachArgs {
    std::string dataset_ref;
    std::string folder = ".";
    bool no_verify = false;
};
int dataset_attach(const DatasetAttachArgs& args);

struct DatasetDetachArgs {
    std::string dataset_ref;
    std::string folder = ".";
};
int dataset_detach(const DatasetDetachArgs& args);

struct DatasetSourcesArgs {
    std::string folder = ".";
};
int dataset_sources(const DatasetSourcesArgs& args);

int dataset_uploads();

// The size of everything below an existing folder as text: one decimal, a blank and B, KB, MB, GB
// or TB, stepping by 1024 (links to folders are not followed; unreadable subfolders add nothing).
std::string _dir_size(const std::filesystem::path& folder);
// A byte count in that form ("1023.0 B", "1.0 KB", …, "1024.0 TB").
std::string _local_size_text(double bytes);

// Where `dataset pull` saves a reference when no --dest is given: the datasets folder, then the
// owner, then the slug ("titanic" alone: titanic/titanic). Only a well-formed reference names a
// folder, so nothing typed can lead out of the datasets folder; anything else is a usage error.
std::filesystem::path _pull_destination(std::string_view owner_slug);

// Why `dataset remove --files` must not delete `folder` (a recorded dataset folder), or nothing
// when it may: it must lie strictly inside the datasets folder, be reached without passing through
// a symbolic link, be a folder, and hold neither the home folder nor the datasets folder.
std::optional<std::string> _deletion_refusal(const std::filesystem::path& folder);

}  // namespace ostrel::commands
