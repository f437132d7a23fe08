#include "notebook/exact_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "base/fs.hpp"
#include "notebook/json_form.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel::notebook {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void _fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

std::string _random_part() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string part(10, 'x');
    for (char& c : part) c = ALPHABET[rng() % (sizeof ALPHABET - 1)];
    return part;
}

}  // namespace

std::string _read_exact(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) _fail("cannot read", path, EISDIR);
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) _fail("cannot open", path, errno ? errno : ENOENT);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) _fail("cannot read", path, EIO);
    require_utf8(text, path.filename().string());
    return text;
}

#ifndef _WIN32

void _write_exact(const fs::path& path, std::string_view text) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";

    // Step 1: an exclusive, owner-only sibling. Its failure propagates with nothing to clean up.
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tmp = dir / (path.filename().string() + "." + _random_part() + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) _fail("cannot create a temporary file beside", path, errno);
    }
    if (fd < 0) _fail("cannot create a temporary file beside", path, EEXIST);

    // Steps 3 to 5 under one guard: any failure or interruption removes the temporary file and
    // travels on unchanged; the target still holds its previous bytes.
    try {
        if (!base::write_all(fd, text)) _fail("cannot write", tmp, errno);
        if (::fsync(fd) != 0) _fail("cannot flush to disk", tmp, errno);
        int closing = fd;
        fd = -1;
        if (::close(closing) != 0) _fail("cannot close", tmp, errno);

        // The target's permission bits (through a link, those of the file it points to); a
        // target that does not exist yet leaves the new file owner-only.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);

        if (::rename(tmp.c_str(), path.c_str()) != 0) _fail("cannot replace", path, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
            _fail("cannot remove the temporary file", tmp, errno);
        }
        throw;
    }
}

#else  // _WIN32

void _write_exact(const fs::path& path, std::string_view text) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    fs::path tmp;
    for (int attempt = 0; attempt < 64; ++attempt) {
        tmp = dir / (path.filename().string() + "." + _random_part() + ".tmp");
        if (!fs::exists(tmp)) break;
    }
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) _fail("cannot create a temporary file beside", path, errno);
    try {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) _fail("cannot write", tmp, EIO);
        out.close();
        std::error_code ec;
        fs::permissions(tmp, fs::status(path, ec).permissions(), ec);
        fs::rename(tmp, path);  // MoveFileEx with replace: atomic on one volume
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
}

#endif

}  // namespace ostrel::notebook
