/*
 * Turns a name given by the service into a path that stays under a destination folder, and writes
 * files so that the target changes only once its new bytes are complete. confined_target first
 * applies safe_relative_name, a pure text test, then walks the disk folder by folder, since text
 * alone can't show where a link leads. A caller hands the resulting path to a PartFile, calls
 * write as often as needed and commit once at the end. Leaving without commit removes the
 * temporary file, so errors need no cleanup by the caller.
 */
#include "kaggle/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kaggle::files {
namespace fs = std::filesystem;

namespace {

// Splits at both separators and drops empty and "." steps: "a//b/./c.txt" gives a, b, c.txt. A
// ".." is kept for the caller to refuse. The views point into `name`, which must outlive them.
std::vector<std::string_view> _parts(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Compares whole components, not characters, so /data/output is not inside /data/out. Both paths
// must already be canonical.
bool _inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty() && std::next(r) == root.end()) return true;  // trailing separator
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

mode_t _file_mode() {
    static mode_t mode = [] {
        // umask can only be read by setting it, so it is put straight back. With a mask of 022 the
        // result is 0644.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

bool safe_relative_name(std::string_view name) {
    if (name.empty()) return false;
    // A control character (NUL, ESC, BEL, CR, DEL, C1) would steer a terminal that shows the name,
    // and no real output is named so.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // C1 controls are two bytes in UTF-8, C2 80 to C2 9F; C2 A0, a no-break space, passes.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return false;
    }
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
    auto parts = _parts(name);
    // A name such as "./" has no step left.
    if (parts.empty()) return false;
    for (auto part : parts) {
        if (part == "..") return false;
    }
    return true;
}

std::optional<fs::path> confined_target(const fs::path& root, std::string_view name) {
    if (!safe_relative_name(name)) return std::nullopt;
    std::error_code ec;
    const fs::path root_real = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    auto parts = _parts(name);
    fs::path dir = root_real;
    // Walk the folders on the way: existing ones must be folders inside root (a link is followed
    // only when it stays inside); missing ones are created, and then cannot be links.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        fs::path next = dir / fs::path(std::string(parts[i]));
        auto st = fs::symlink_status(next, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
        if (!ec && fs::exists(st)) {
            if (fs::is_symlink(st)) {
                // Walking on from the resolved folder keeps later steps checked against where the
                // link really leads.
                fs::path real = fs::canonical(next, ec);
                if (ec || !_inside(root_real, real) || !fs::is_directory(real, ec))
                    return std::nullopt;
                dir = real;
                continue;
            }
            if (!fs::is_directory(st)) return std::nullopt;
            dir = next;
            continue;
        }
        ec.clear();
        fs::create_directory(next, ec);
        if (ec) return std::nullopt;
        dir = next;
    }
    fs::path target = dir / fs::path(std::string(parts.back()));
    auto st = fs::symlink_status(target, ec);
    // A link here is not followed: the rename in commit replaces the link itself.
    if (!ec && fs::is_directory(st)) return std::nullopt;
    return target;
}

PartFile::PartFile(fs::path target) : target_(std::move(target)) {
    // In the target's own folder, so the rename stays on one file system.
    std::string pattern =
        (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0)
        throw std::runtime_error("cannot write " + target_.string() + ": " + std::strerror(errno));
#ifndef _WIN32
    ::fchmod(fd, _file_mode());  // Windows: the folder's access list applies
#endif
    temp_ = fs::path(buf.data());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        std::error_code ec;
        // The destructor does not run when a constructor throws.
        fs::remove(temp_, ec);
        throw std::runtime_error("cannot write " + target_.string() + ": " + std::strerror(errno));
    }
    std::setvbuf(file_, nullptr, _IOFBF, 256 * 1024);
}

PartFile::~PartFile() {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void PartFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw std::runtime_error("cannot write " + target_.string() + ": " + std::strerror(errno));
    size_ += bytes.size();
}

void PartFile::restart() {
    // Flushed first, because buffered bytes written after the truncation would bring old data
    // back.
    bool failed = std::fflush(file_) != 0;
    std::rewind(file_);
#ifdef _WIN32
    failed = failed || ::_chsize_s(::_fileno(file_), 0) != 0;
#else
    failed = failed || ::ftruncate(::fileno(file_), 0) != 0;
#endif
    if (failed)
        throw std::runtime_error("cannot write " + target_.string() + ": " + std::strerror(errno));
    size_ = 0;
}

void PartFile::commit() {
    // ferror also catches a failure from an earlier write; errno is saved because fclose may
    // overwrite it.
    const bool failed = std::fflush(file_) != 0 || std::ferror(file_);
    const int saved = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (failed)
        throw std::runtime_error("cannot write " + target_.string() + ": " + std::strerror(saved));
    std::error_code ec;
    // If this fails, temp_ is still set and the destructor removes the file.
    fs::rename(temp_, target_, ec);
    if (ec) throw std::runtime_error("cannot write " + target_.string() + ": " + ec.message());
    temp_.clear();
}

void write_whole(const fs::path& target, std::string_view content) {
    PartFile part(target);
    part.write(content);
    part.commit();
}

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

}  // namespace kaggle::files
