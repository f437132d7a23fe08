#pragma once
// Zip archives (libzip): extracting a downloaded dataset safely, and packing a folder for upload.
// Both stream entry by entry; no entry is held whole in memory.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kaggle::archive {

// An archive that cannot be unpacked as it is: damaged, lying about its sizes, or too large for
// the free space. Its message says which and that nothing of it was left behind.
class BadArchive : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Extracted {
    std::vector<std::filesystem::path> written;  // absolute paths, in archive order
    std::vector<std::string> refused;            // entry names that would escape, or are links
};

// Extracts every entry of `zip_path` under `dest` (which must exist). An entry whose name is
// absolute, has a ".." step, is a link, or would pass through a link out of `dest` is refused and
// listed; nothing is written for it. Throws BadArchive when an entry holds more than it declares,
// when an entry cannot be read, or when the declared total (with a margin) exceeds the free space
// of `dest`, and then leaves nothing of the archive in `dest`; std::runtime_error when the archive
// cannot be opened.
Extracted extract_zip(const std::filesystem::path& zip_path, const std::filesystem::path& dest);

// Answers true for an entry that must not be packed: its path relative to the folder being packed,
// and whether it is a folder (a folder left out is not entered).
using LeaveOut = std::function<bool(const std::filesystem::path& relative, bool is_folder)>;

// Packs the regular files under `folder` (recursively) into a new archive `zip_path`, entry names
// relative to `folder` with "/" separators, except what `leave_out` refuses. A link to a file is
// packed as that file when it resolves inside `confine` (given and not empty), and skipped
// otherwise; a linked folder is never entered. A folder with nothing to pack gives no archive at
// all: false, and no file is left at `zip_path`. Throws std::runtime_error.
bool zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip_path,
                const LeaveOut& leave_out = {}, const std::filesystem::path& confine = {});

}  // namespace kaggle::archive
