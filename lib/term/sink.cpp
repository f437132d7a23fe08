/*
 * Carries bytes to a stdio stream, to a descriptor or into a string, and answers what lies at the
 * other end. The platform differences are kept in a few helpers at the top, which the two
 * descriptor-based sinks share. Callers fetch the current sink from standard_output() or
 * standard_error(), which prefer an override over the process's own stream. pin() gives a sink for
 * longer use, with its own descriptor where one can be duplicated.
 */
#include "term/sink.hpp"

#ifdef _WIN32
#include <io.h>

#include "term/input.hpp"
#include "term/modes.hpp"
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>

#include "base/fs.hpp"

namespace term {
namespace {

#ifdef _WIN32

bool _fd_is_terminal(int fd) { return term::is_terminal(fd); }

void _fd_size(int fd, int& cols, int& rows) {
    const Size s = terminal_size(fd);
    cols = s.columns;
    rows = s.rows;
}

// A Windows process has one console: every terminal descriptor reaches the same one.
std::uint64_t _fd_terminal_id(int fd) { return _fd_is_terminal(fd) ? 1 : 0; }

bool _fd_closed(int fd) { return fd < 0 || ::_get_osfhandle(fd) == -1; }

int _fd_copy(int fd) { return ::_dup(fd); }

// Named without the leading underscore: the Windows C runtime has _lock_file and _unlock_file.
void lock_file(std::FILE* file) { ::_lock_file(file); }
void unlock_file(std::FILE* file) { ::_unlock_file(file); }

#else

bool _fd_is_terminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

void _fd_size(int fd, int& cols, int& rows) {
    // Zeroed first, so a descriptor that is no terminal, or a failed ioctl, reports 0 by 0.
    cols = rows = 0;
    if (!_fd_is_terminal(fd)) return;
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
}

std::uint64_t _fd_terminal_id(int fd) {
    if (!_fd_is_terminal(fd)) return 0;
    struct stat st {};
    // st_rdev names the device itself, so descriptors opened separately on one terminal get the
    // same id.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_rdev) + 1;  // + 1: never 0 for a terminal
}

bool _fd_closed(int fd) { return fd < 0 || ::fcntl(fd, F_GETFD) == -1; }

// The copy gets number 3 or higher, so it cannot slip into the place of a closed standard stream,
// and close-on-exec keeps it from programs started with exec.
int _fd_copy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void lock_file(std::FILE* file) { ::flockfile(file); }
void unlock_file(std::FILE* file) { ::funlockfile(file); }

#endif

std::atomic<Sink*>& _out_override() {
    static std::atomic<Sink*> p{nullptr};
    return p;
}
std::atomic<Sink*>& _err_override() {
    static std::atomic<Sink*> p{nullptr};
    return p;
}

}  // namespace

void FileSink::write(std::string_view bytes) {
    // This is the lock stdio itself takes on the stream, so a printf from another thread waits
    // too; it is recursive, so fwrite can take it again.
    lock_file(file_);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    unlock_file(file_);
}

void FileSink::flush() { std::fflush(file_); }

bool FileSink::is_terminal() const { return _fd_is_terminal(::fileno(file_)); }

int FileSink::terminal_width() const {
    int c = 0, r = 0;
    _fd_size(::fileno(file_), c, r);
    return c;
}

int FileSink::terminal_height() const {
    int c = 0, r = 0;
    _fd_size(::fileno(file_), c, r);
    return r;
}

std::uint64_t FileSink::terminal_id() const { return _fd_terminal_id(::fileno(file_)); }

bool FileSink::closed() const { return _fd_closed(::fileno(file_)); }

std::shared_ptr<Sink> FileSink::pin() {
    // The copy bypasses the stdio buffer: bytes still waiting there would otherwise appear after
    // later writes through the copy.
    std::fflush(file_);
    const int fd = ::fileno(file_);
    const int copy = fd >= 0 ? _fd_copy(fd) : -1;
    if (copy < 0) return std::make_shared<FileSink>(file_);
    return std::make_shared<FdSink>(copy);
}

FdSink::~FdSink() {
    // The sink owns its descriptor, and copying is deleted so that it is closed only once.
    if (fd_ >= 0) ::close(fd_);
}

void FdSink::write(std::string_view bytes) {
    // A failed write means the reader went away: nothing more can be delivered.
    (void)base::write_all(fd_, bytes);
}

bool FdSink::is_terminal() const { return _fd_is_terminal(fd_); }

int FdSink::terminal_width() const {
    int c = 0, r = 0;
    _fd_size(fd_, c, r);
    return c;
}

std::uint64_t FdSink::terminal_id() const { return _fd_terminal_id(fd_); }

bool FdSink::closed() const { return _fd_closed(fd_); }

std::shared_ptr<Sink> FdSink::pin() {
    const int copy = _fd_copy(fd_);
    // Aliasing an empty shared_ptr gives a pointer that owns nothing, so this sink must outlive
    // it.
    if (copy < 0) return std::shared_ptr<Sink>(std::shared_ptr<Sink>{}, this);
    return std::make_shared<FdSink>(copy);
}

void StringSink::write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    text_.append(bytes);
}

std::shared_ptr<Sink> StringSink::pin() {
    // The lock succeeds only when a shared_ptr already owns this sink; one on the stack gets a
    // non-owning pointer instead.
    if (auto self = weak_from_this().lock()) return self;
    return std::shared_ptr<Sink>(std::shared_ptr<Sink>{}, this);
}

std::string StringSink::text() const {
    std::lock_guard lock(mu_);
    return text_;
}

void StringSink::clear() {
    std::lock_guard lock(mu_);
    text_.clear();
}

// The process streams are never destroyed, so a thread still printing while the process ends
// never writes through a dead object.
Sink& standard_output() {
    static FileSink* process_out = new FileSink(stdout);
    Sink* o = _out_override().load();
    return o != nullptr ? *o : *process_out;
}

Sink& standard_error() {
    static FileSink* process_err = new FileSink(stderr);
    Sink* o = _err_override().load();
    return o != nullptr ? *o : *process_err;
}

void set_standard_streams(Sink* out, Sink* err) {
    _out_override().store(out);
    _err_override().store(err);
}

}  // namespace term
