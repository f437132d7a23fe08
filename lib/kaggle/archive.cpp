/*
 * Unpacks a zip archive into a folder and packs a folder into a new archive, with every libzip
 * call going through the function table behind _zip(). Extraction first adds up the sizes the
 * entries declare and compares them with the free space, then writes entry by entry while an Undo
 * object records what appeared, so that an exception on the way removes it again. Packing first
 * collects and sorts the paths, then queues them as sources, and the archive is written when it is
 * closed. Handles are held by unique_ptr with the closers below, so early returns and throws
 * release them.
 */
#include "kaggle/archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "kaggle/files.hpp"
#include "kaggle/zip_api.hpp"

namespace kaggle::archive {
namespace fs = std::filesystem;

namespace {

// libzip, loaded on first use (see zip_api.hpp).
const zip_api::Functions& _zip() { return zip_api::get(); }

// Discards instead of closing: changes not yet written are dropped. That suits the read-only
// archive of extract_zip and the early exits of zip_folder, which takes the handle out of the
// pointer before its real close.
struct ZipCloser {
    void operator()(zip_t* z) const {
        if (z) _zip().discard(z);
    }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const {
        if (f) _zip().fclose(f);
    }
};

// The text is copied into a string before error_fini, because the message belongs to the error
// object and goes away with it.
std::string _zip_error(int code) {
    zip_error_t err;
    _zip().error_init_with_code(&err, code);
    std::string text = _zip().error_strerror(&err);
    _zip().error_fini(&err);
    return text;
}

// For entries made on Unix, the upper 16 bits of the external attributes are the file mode. A link
// with mode 0120777 is stored as 0xA1FF0000; shifted down and masked with 0170000 it leaves
// 0120000, the link type.
bool _is_link_entry(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (_zip().file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    // The Unix mode bits of the entry, whatever system reads it.
    constexpr zip_uint32_t TYPE_MASK = 0170000, LINK_TYPE = 0120000;
    return ((attributes >> 16) & TYPE_MASK) == LINK_TYPE;
}

}  // namespace

namespace {

// The first folder on the way from `root` to `target` that does not exist yet (what writing
// `target` creates), or nothing when they all exist.
std::optional<fs::path> _first_missing(const fs::path& root, const fs::path& target) {
    // Steps through the parent folders only, not the last name. With root/a present and a target
    // of a/b/c/x.txt, the answer is root/a/b. symlink_status looks at the link itself, so a
    // dangling link counts as existing.
    fs::path at = root;
    std::error_code ec;
    for (const auto& step : target.lexically_relative(root).parent_path()) {
        at /= step;
        if (!fs::exists(fs::symlink_status(at, ec))) return at;
    }
    return std::nullopt;
}

// What an extraction has put in place so far, taken away again unless it is kept: a failure
// leaves none of the archive behind.
class Undo {
  public:
    explicit Undo(fs::path root) : root_(std::move(root)) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    // Runs during unwinding too, so it uses the error_code overloads and carries on past a removal
    // that fails. Files go first, then the recorded folders, latest first; remove_all takes
    // whatever lies beneath them.
    ~Undo() {
        if (kept_) return;
        std::error_code ec;
        for (const auto& file : files_) fs::remove(file, ec);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove_all(*it, ec);
    }
    // Called before `target` is written.
    void will_write(const fs::path& target) {
        // Records just the topmost missing folder, since removing that one takes the deeper ones
        // along. Folders that exist at this moment are not recorded and so survive an undo, which
        // is why the call has to come before anything creates them.
        if (auto missing = _first_missing(root_, target)) folders_.push_back(*missing);
    }
    void wrote(const fs::path& target) { files_.push_back(target); }
    void keep() { kept_ = true; }

  private:
    fs::path root_;
    std::vector<fs::path> files_;
    std::vector<fs::path> folders_;
    bool kept_ = false;
};

// Room kept free beyond an archive's declared total: file system blocks and metadata.
std::uintmax_t _space_margin(std::uintmax_t total) { return 16 * 1024 * 1024 + total / 50; }

// Decimal megabytes with one digit after the point: 1500000 bytes read as "1.5 MB".
std::string _mb(std::uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

Extracted extract_zip(const fs::path& zip_path, const fs::path& dest) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> z(
        _zip().open(base::utf8_path(zip_path).c_str(), ZIP_RDONLY, &code));
    // With no archive handle to ask for a message, the reason comes from the code that open filled
    // in.
    if (!z)
        throw std::runtime_error("cannot open archive " + zip_path.string() + ": " +
                                 _zip_error(code));
    const zip_int64_t count = _zip().get_num_entries(z.get(), 0);
    // What each entry declares it holds; nothing is written unless the whole fits.
    std::vector<zip_uint64_t> declared(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    std::uintmax_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        _zip().stat_init(&st);
        // An entry without a known size keeps the 0 it was given above, so the first byte read
        // from it exceeds its limit and fails the extraction.
        if (_zip().stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE))
            declared[static_cast<std::size_t>(i)] = st.size;
        total += declared[static_cast<std::size_t>(i)];
    }
    std::error_code space_ec;
    const fs::space_info space = fs::space(dest, space_ec);
    // A declared total of 1000000000 bytes needs a margin of 16777216 + 20000000, so 1036777216
    // bytes must be free. When the free space cannot be determined the check is skipped and the
    // extraction goes ahead.
    if (!space_ec && total + _space_margin(total) > space.available)
        throw BadArchive("the archive " + zip_path.filename().string() + " unpacks to " +
                         _mb(total) + " but only " + _mb(space.available) + " are free in " +
                         dest.string() +
                         "; nothing was unpacked. Free some space, or pull it with "
                         "--no-unzip");

    Extracted out;
    // Declared ahead of the loop so that an exception thrown in it reaches the destructor with
    // kept_ still false.
    Undo undo(dest);
    // One 256 KiB buffer serves all entries, so memory use does not grow with their size.
    std::string buffer(256 * 1024, '\0');
    for (zip_int64_t i = 0; i < count; ++i) {
        base::check_interrupt();
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = _zip().get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw_name) continue;
        const std::string name = raw_name;
        const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        // Checked before will_write() and confined_target(), so a refused name touches nothing on
        // disk. Refusal is not an error: the loop goes on with the next entry.
        if (!files::safe_relative_name(name) || _is_link_entry(z.get(), index)) {
            out.refused.push_back(name);
            continue;
        }
        if (is_dir) {
            // Made through a placeholder name so that the same link checks apply.
            undo.will_write(dest / (name + "_"));
            // For the entry "a/b/" the placeholder path is "a/b/_", whose parent folders are
            // exactly the a and a/b that the entry stands for. No file is written under the
            // placeholder.
            auto target = files::confined_target(dest, name + "_");
            if (!target) out.refused.push_back(name);
            continue;
        }
        // Has to precede confined_target(): a folder made on the way to the target would otherwise
        // look as if it had been there before and would stay after a failure.
        undo.will_write(dest / name);
        auto target = files::confined_target(dest, name);
        if (!target) {
            out.refused.push_back(name);
            continue;
        }
        std::unique_ptr<zip_file_t, EntryCloser> entry(_zip().fopen_index(z.get(), index, 0));
        if (!entry)
            throw BadArchive("the archive " + zip_path.filename().string() +
                             " is damaged: its entry " + name + " cannot be read (" +
                             _zip().strerror(z.get()) + "); nothing was unpacked");
        files::PartFile part(*target);
        const zip_uint64_t limit = declared[static_cast<std::size_t>(i)];
        zip_uint64_t written = 0;
        for (;;) {
            const zip_int64_t got = _zip().fread(entry.get(), buffer.data(), buffer.size());
            if (got < 0)
                throw BadArchive("the archive " + zip_path.filename().string() +
                                 " is damaged: its entry " + name + " cannot be read (" +
                                 _zip().file_strerror(entry.get()) + "); nothing was unpacked");
            if (got == 0) break;
            written += static_cast<zip_uint64_t>(got);
            // Compared before the chunk is written, so no byte beyond the declared size reaches
            // the part file. The free space check relied on those declared sizes.
            if (written > limit)
                throw BadArchive("the archive " + zip_path.filename().string() +
                                 " is damaged or hostile: its entry " + name +
                                 " holds more than the " + std::to_string(limit) +
                                 " bytes it declares; nothing was unpacked");
            part.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        // Reached only once the entry was read to its end; a throw in the loop above skips it. The
        // undo list takes the target right after, so a later entry's failure removes this file
        // too.
        part.commit();
        undo.wrote(*target);
        out.written.push_back(*target);
    }
    // From here the destructor leaves everything in place. Refused entries do not prevent this;
    // the caller learns of them from the result.
    undo.keep();
    return out;
}

bool zip_folder(const fs::path& folder, const fs::path& zip_path, const LeaveOut& leave_out,
                const fs::path& confine) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> z(
        _zip().open(base::utf8_path(zip_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!z)
        throw std::runtime_error("cannot create archive " + zip_path.string() + ": " +
                                 _zip_error(code));
    std::vector<fs::path> entries;
    std::error_code ec;
    // An error while walking ends the loop through ec and is thrown after it, so a folder that was
    // read only in part does not become an archive.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;  // an entry that cannot be typed is no file to pack
        // Handled before leave_out is asked. The is_directory and is_regular_file tests follow the
        // link, so a linked folder fails the regular file test and is skipped, and a linked file
        // goes on only if it resolves inside confine.
        if (it->is_symlink(type_ec)) {
            if (it->is_directory(type_ec)) it.disable_recursion_pending();
            if (confine.empty() || !it->is_regular_file(type_ec) ||
                !files::resolves_inside(confine, it->path()))
                continue;
        }
        const bool is_folder = it->is_directory(type_ec);
        if (leave_out && leave_out(it->path().lexically_relative(folder), is_folder)) {
            if (is_folder) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(type_ec)) entries.push_back(it->path());
    }
    if (ec) throw std::runtime_error("cannot read folder " + folder.string() + ": " + ec.message());
    // Directory order is unspecified; sorting makes the entry order depend on the paths alone.
    std::sort(entries.begin(), entries.end());
    if (entries.empty()) return false;  // libzip would write no file for an empty archive
    for (const auto& path : entries) {
        const std::string name = path.lexically_relative(folder).generic_string();
        // Start 0 and length -1 mean the whole file. libzip reads it when the archive is closed,
        // so the files must stay in place until then.
        zip_source_t* src = _zip().source_file(z.get(), base::utf8_path(path).c_str(), 0, -1);
        if (!src)
            throw std::runtime_error("cannot add " + path.string() + ": " +
                                     _zip().strerror(z.get()));
        // On success the archive owns the source and frees it. On failure it still belongs to the
        // caller, hence the source_free before the throw.
        if (_zip().file_add(z.get(), name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            _zip().source_free(src);
            throw std::runtime_error("cannot add " + path.string() + ": " +
                                     _zip().strerror(z.get()));
        }
    }
    // A successful close frees the handle, so the unique_ptr must let go first or it would be
    // released twice. A failed close leaves the handle open: its message is copied, then it is
    // discarded.
    zip_t* raw = z.release();
    if (_zip().close(raw) != 0) {
        std::string why = _zip().strerror(raw);
        _zip().discard(raw);
        throw std::runtime_error("cannot write archive " + zip_path.string() + ": " + why);
    }
    return true;
}

}  // namespace kaggle::archive
