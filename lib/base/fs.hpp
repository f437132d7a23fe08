#pragma once
// File helpers: whole-file reads, atomic replacement, home-folder expansion.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Replaces `path` with `content` atomically: a sibling temporary file in the same folder is
// written, flushed to disk and renamed over `path`, so a reader sees the old or the new content,
// never a mix. An existing file keeps its permission bits; a new file gets 0666 & ~umask (or `mode`
// below). The parent folder must exist. Throws std::filesystem::filesystem_error on failure (the
// temporary file is removed).
void atomic_replace(const std::filesystem::path& path, std::string_view content);

// The same; a new file gets exactly `mode`, and an existing file is set to `mode` as well (so a
// file that must be owner-only becomes owner-only even if it was not).
void atomic_replace(const std::filesystem::path& path, std::string_view content,
                    std::filesystem::perms mode);

// Writes every byte of `bytes` to the open descriptor `fd`, going on after a short or an
// interrupted write; false (errno saying why) when a write fails.
bool write_all(int fd, std::string_view bytes);

// The whole content of a regular file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Python's os.path.expanduser: a leading "~" becomes HOME (or the password-database home when HOME
// is unset), "~user" that user's home; anything else, or an unknown user, is returned unchanged.
std::string expand_user(std::string_view path);

// A path as the UTF-8 text that C libraries (libzip, libcurl) take: its own bytes on POSIX, the
// wide Windows form converted.
inline std::string utf8_path(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// Keeps a copy of a state file that could not be parsed as `<name>.bad` beside it (replacing an
// older copy), so that the next save does not lose what the user had. Never throws; returns false
// when no copy could be made.
bool keep_bad_copy(const std::filesystem::path& path);

// A local file failure in the words a user reads: "permission denied", "is a file, not a folder",
// "does not exist", ...; the system's own text, lower-cased, for anything else.
std::string plain_reason(const std::error_code& ec);

// "<path>: <plain reason>" for a filesystem failure (both paths when it names two).
std::string local_failure(const std::filesystem::filesystem_error& e);

// An advisory lock, exclusive between processes, on the lock file `<path>.lock` beside a file
// (created when missing, never removed: removing it would let two processes hold two locks on two
// files of one name); its folder is made when missing. Held from construction to destruction.
// Waits for another holder, in this process or another; a thread that holds a file's lock must not
// ask for it again. When the lock file cannot be made (a read-only folder), holds nothing rather
// than fail, since the file beside it cannot be written either.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return handle_ != INVALID; }

  private:
#ifdef _WIN32
    using Handle = void*;
    static inline Handle const INVALID = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    using Handle = int;
    static constexpr Handle INVALID = -1;
#endif
    Handle handle_ = INVALID;
};

}  // namespace base
