#pragma once
// Writing files that the service names, safely: every name is confined to its destination folder,
// and each file is written beside its final place and renamed into it only once complete, so a cut
// download never leaves a truncated file under the real name (nor destroys an earlier good copy).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kaggle::files {

// Whether `name` (a relative name, "/" or "\" separated) can name a file under a folder: not empty,
// not absolute, no drive letter, no ".." step, no control character (C0 with tab and NUL, DEL,
// C1). Pure text test.
bool safe_relative_name(std::string_view name);

// The path under `root` that `name` names, with its missing parent folders created. nullopt (and
// nothing created) when the name is unsafe or an existing folder on the way is a link that leads
// out of `root`, or is no folder. `root` itself must exist.
std::optional<std::filesystem::path> confined_target(const std::filesystem::path& root,
                                                     std::string_view name);

// A file being written: bytes go to a hidden sibling; commit() renames it onto `target`.
// Destroyed without commit (a failure, an interrupt), the partial file is removed.
class PartFile {
  public:
    explicit PartFile(std::filesystem::path target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Throws std::runtime_error on a write failure (disk full, ...).
    void write(std::string_view bytes);
    // Empties it, to be written again from its first byte.
    void restart();
    void commit();
    const std::filesystem::path& target() const { return target_; }
    // The bytes written so far.
    std::uint64_t size() const { return size_; }

  private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

// Writes `content` to `target` through a PartFile.
void write_whole(const std::filesystem::path& target, std::string_view content);

// The absolute, lexically normal form of a path (no link resolution).
std::filesystem::path absolute_path(const std::filesystem::path& p);

}  // namespace kaggle::files
