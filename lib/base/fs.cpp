/*
 * Reads, replaces and locks whole files, with separate Windows and POSIX branches behind the same
 * functions. A replacement resolves links, fills a uniquely named temporary file beside the
 * target, flushes it and moves it over the target; a failure before that move leaves the target
 * untouched. keep_bad_copy builds on read_file and atomic_replace, and expand_user takes HOME
 * through env_get, so overrides apply to it. FileLock works on a separate lock file, and
 * atomic_replace does not take it: callers that read, change and write back must hold one
 * themselves.
 */
#include "base/fs.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/env.hpp"

namespace base {

namespace fs = std::filesystem;

namespace {

// Expects an errno value, which is why the Windows code passes constants such as EACCES instead of
// GetLastError().
[[noreturn]] void _fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

#ifndef _WIN32
mode_t _current_umask() {
    // umask can only be read by setting it; the pair runs in a few nanoseconds, and the program
    // never changes the umask elsewhere.
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
}
#endif

// Where a replace lands: a symbolic link is followed, so that a linked state file stays linked.
fs::path _target_of(const fs::path& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        // If the link cannot be resolved, the path itself is returned, and the final rename then
        // replaces the link.
        auto target = fs::weakly_canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

#ifdef _WIN32

// Windows keeps no mode bits: who may read a file is the folder's access list, which a file made
// under the user's profile inherits (owner only). The requested mode is so not applied here.
void _replace(const fs::path& requested, std::string_view content, std::optional<int>) {
    const fs::path path = _target_of(requested);
    static std::atomic<unsigned> counter{0};
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path tmp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The process id separates processes and the counter separates threads and calls. A name that
    // is already taken, perhaps left by an earlier run, costs one of 100 attempts; a different
    // error ends the search at once.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = dir /
              (L"." + path.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) +
               L"." + std::to_wstring(counter.fetch_add(1)) + L".tmp");
        file = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            _fail("cannot create temporary file", tmp, EACCES);
    }
    if (file == INVALID_HANDLE_VALUE) _fail("cannot create temporary file", tmp, EEXIST);

    // For failures while the handle is open: closes it, deletes the temporary file and throws, so
    // control does not come back to the caller.
    auto abandon = [&](const char* what, int err) {
        ::CloseHandle(file);
        ::DeleteFileW(tmp.c_str());
        _fail(what, path, err);
    };
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so larger content goes out in pieces of at most 1 GiB.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) abandon("cannot write", EIO);
        data += written;
        left -= written;
    }
    if (!::FlushFileBuffers(file)) abandon("cannot flush", EIO);
    ::CloseHandle(file);
    // The handle has to be closed by now: it was opened with no sharing, which would block the
    // move.
    if (!::MoveFileExW(tmp.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(tmp.c_str());
        _fail("cannot replace", path, EACCES);
    }
}

#else

void _replace(const fs::path& requested, std::string_view content, std::optional<mode_t> mode) {
    const fs::path path = _target_of(requested);
    struct stat st {};
    std::optional<mode_t> keep;
    if (::stat(path.c_str(), &st) == 0) keep = st.st_mode & 07777;
    // An explicit mode wins, then the bits of the existing file, then the default: with a umask of
    // 022, 0666 & ~022 gives 0644.
    const mode_t final_mode = mode ? *mode : keep ? *keep : (0666 & ~_current_umask());

    static std::atomic<unsigned> counter{0};
    // Taken from the resolved path, so for a link this is the folder of its target. The rename
    // below cannot cross file systems, so a general temporary folder would not do.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp");
        // O_EXCL refuses a name that already exists, even as a link. The file starts out
        // owner-only and gets its final mode before the first byte is written.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) _fail("cannot create temporary file", tmp, errno);
    }
    if (fd < 0) _fail("cannot create temporary file", tmp, EEXIST);

    // Callers pass errno as an argument, so its value is fixed before close and unlink can change
    // it.
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        _fail(what, path, err);
    };
    // fchmod is not subject to the umask, unlike the mode given to open, so the file gets exactly
    // final_mode.
    if (::fchmod(fd, final_mode) != 0) abandon("cannot set permissions", errno);
    if (!write_all(fd, content)) abandon("cannot write", errno);
    // Flushed before the rename; otherwise a crash could leave the new name pointing at missing or
    // partial content.
    if (::fsync(fd) != 0) abandon("cannot flush", errno);
    // abandon is not used from here on because it would close the descriptor a second time. errno
    // is saved first since unlink may overwrite it.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        _fail("cannot write", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        _fail("cannot replace", path, err);
    }
}

#endif

}  // namespace

// Each pass drops the bytes that were accepted: if 4 of 10 are written, the next call gets the
// remaining 6. Empty input returns true without a system call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        // _write returns an int, so a piece of at most 1 GiB keeps the count representable.
        const unsigned chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
        const int n = ::_write(fd, bytes.data(), chunk);
#else
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {  // no progress and no reason: never spin on it
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void atomic_replace(const fs::path& path, std::string_view content) {
    _replace(path, content, std::nullopt);
}

// The mask keeps the twelve permission bits and drops other values that fs::perms can carry. On
// Windows _replace ignores the mode.
void atomic_replace(const fs::path& path, std::string_view content, fs::perms mode) {
#ifdef _WIN32
    _replace(path, content, static_cast<int>(mode) & 07777);
#else
    _replace(path, content, static_cast<mode_t>(mode) & 07777);
#endif
}

#ifdef _WIN32

std::optional<std::string> read_file(const fs::path& path) {
    // Binary mode keeps the bytes as stored; text mode would turn CRLF into LF and stop at a
    // Ctrl-Z.
    const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return std::nullopt;
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        return std::nullopt;
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const int n = ::_read(fd, buf, sizeof buf);
        if (n < 0) {
            ::_close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::_close(fd);
    return out;
}

#else

std::optional<std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, so the file tested is the file read even if the
    // path changes meanwhile. It also turns away folders, which open accepts for reading.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size is just a hint for the allocation. The loop reads to the end of the file, so one
    // that grows or reports size 0 is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is repeated; another error discards what was read so far, so callers
        // never get a partial file.
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

#endif

namespace {

#ifdef _WIN32

// "~" is the user's profile folder; another user's home is not looked up.
std::optional<std::string> _own_home() { return env_get("USERPROFILE"); }

std::optional<std::string> _home_of_user(const std::string&) { return std::nullopt; }

#else

std::optional<std::string> _home_of_uid(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A return of 0 with a null result means there is no such entry. pw_dir points into buf, so it
    // is copied into a string before buf goes away.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return std::nullopt;
    return std::string(result->pw_dir);
}

std::optional<std::string> _home_of_user(const std::string& name) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result) {
        return std::nullopt;
    }
    return std::string(result->pw_dir);
}

std::optional<std::string> _own_home() { return _home_of_uid(::getuid()); }

#endif

}  // namespace

std::string expand_user(std::string_view path) {
    if (!path.starts_with('~')) return std::string(path);
    // For "~user/x" the slash is at 5 and the name is the 4 characters from index 1. Without a
    // slash the name runs to the end, so a bare "~" gives slash == 1, like "~/x".
    std::size_t slash = path.find('/', 1);
    if (slash == std::string_view::npos) slash = path.size();
    std::optional<std::string> home;
    if (slash == 1) {
        // The fallback applies when HOME is unset, not when it is empty: an empty HOME turns "~/x"
        // into "/x".
        home = env_get("HOME");
        if (!home) home = _own_home();
    } else {
        home = _home_of_user(std::string(path.substr(1, slash - 1)));
    }
    if (!home) return std::string(path);
    // Trailing slashes go because the rest of the path brings its own: "/home/u/" and "/x" make
    // "/home/u/x". A HOME of "/" shrinks to nothing, so a bare "~" needs the "/" supplied at the
    // end.
    std::string root = *home;
    while (!root.empty() && root.back() == '/') root.pop_back();
    std::string out = root + std::string(path.substr(slash));
    return out.empty() ? std::string("/") : out;
}

bool keep_bad_copy(const fs::path& path) {
    fs::path bad = path;
    bad += ".bad";
    try {
        // A readable file is copied and stays where it is; the move below is for one that
        // read_file could not return.
        if (auto content = read_file(path)) {
#ifdef _WIN32
            atomic_replace(bad, *content);
#else
            struct stat st {};
            // The copy takes the original's mode, so the content of an owner-only file does not
            // become readable to others under the new name.
            if (::stat(path.c_str(), &st) == 0) {
                atomic_replace(bad, *content, static_cast<fs::perms>(st.st_mode & 07777));
            } else {
                atomic_replace(bad, *content);
            }
#endif
            return true;
        }
        // Unreadable to us: move it aside whole rather than lose it.
        std::error_code ec;
        // A missing file ends up here too; the rename then fails and the result is false.
        fs::rename(path, bad, ec);
        return !ec;
    } catch (const std::exception&) {
        return false;
    }
}

std::string plain_reason(const std::error_code& ec) {
    // Maps a platform's own code to a portable condition, so the comparisons below work for system
    // codes as well as for the errno codes from _fail.
    const std::error_condition c = ec.default_error_condition();
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted)
        return "permission denied";
    if (c == std::errc::not_a_directory) return "is a file, not a folder";
    if (c == std::errc::is_a_directory) return "is a folder, not a file";
    if (c == std::errc::no_such_file_or_directory) return "does not exist";
    if (c == std::errc::file_exists) return "already exists";
    if (c == std::errc::no_space_on_device) return "the disk is full";
    if (c == std::errc::read_only_file_system) return "the file system is read-only";
    if (c == std::errc::too_many_symbolic_link_levels) return "too many links in a row";
    if (c == std::errc::filename_too_long) return "the name is too long";
    std::string text = ec.message();
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which bytes above 127 give where char is signed.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string local_failure(const fs::filesystem_error& e) {
    std::string where = e.path1().string();
    // A two-path failure, such as a rename, reads "a → b: does not exist".
    if (!e.path2().empty()) where += " → " + e.path2().string();
    if (where.empty()) return plain_reason(e.code());
    return where + ": " + plain_reason(e.code());
}

FileLock::FileLock(const fs::path& path) {
    const fs::path lock_path = path.string() + ".lock";
    std::error_code ec;
    // An error here is ignored: if the folder is still missing, opening the lock file fails and
    // the object holds nothing. Callers can tell through held().
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
#ifdef _WIN32
    // Full sharing lets other processes open the file too, so they queue at the lock below instead
    // of failing here.
    HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    // Without the fail-immediately flag this blocks until the lock is free. The zeroed OVERLAPPED
    // starts the range at offset 0, and the destructor unlocks the same range.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        ::CloseHandle(h);
        return;
    }
    handle_ = h;
#else
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // flock belongs to this open of the file, so two FileLock objects in one process exclude each
    // other as well. A signal during the wait just restarts it.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    handle_ = fd;
#endif
}

FileLock::~FileLock() {
    // Nothing was locked or left open if the constructor gave up, so there is nothing to release.
    if (handle_ == INVALID) return;
#ifdef _WIN32
    OVERLAPPED whole{};
    ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(handle_);
#else
    ::flock(handle_, LOCK_UN);
    ::close(handle_);
#endif
}

}  // namespace base
