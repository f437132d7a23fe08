/*
 * Tests for a terminal, reads lines and waits for input, with separate Windows and POSIX versions
 * of the first two. The line reader blocks until the input or the interrupt descriptor is ready,
 * takes a single byte and waits again. The timed wait takes no bytes itself and only tells which
 * side became ready.
 */
#include "term/input.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <vector>

#include "base/waker.hpp"

namespace term {

#ifdef _WIN32

// _isatty also says yes for the NUL device: a console is what answers GetConsoleMode.
bool is_terminal(int fd) {
    if (fd < 0 || ::_isatty(fd) == 0) return false;
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

std::optional<std::string> read_line(int fd, int interrupt_fd, void (*on_interrupt)()) {
    std::string line;
    bool got_any = false;
    while (true) {
        const int fds[2] = {fd, interrupt_fd};
        const int ready = base::wait_readable(fds, interrupt_fd >= 0 ? 2 : 1, -1);
        if (ready < 0) break;
        if (ready == 1) {
            if (on_interrupt != nullptr) on_interrupt();
            continue;
        }
        char c = 0;
        const int n = ::_read(fd, &c, 1);
        if (n <= 0) break;
        got_any = true;
        if (c == '\n') break;
        line += c;
    }
    // A lone line break gives an empty string, while end of input before any byte gives nullopt;
    // an unended last line is still returned.
    if (!got_any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

#else

bool is_terminal(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1 && ::isatty(fd) == 1; }

std::optional<std::string> read_line(int fd, int interrupt_fd, void (*on_interrupt)()) {
    std::string line;
    bool got_any = false;
    while (true) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
        const nfds_t count = interrupt_fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            // A signal broke off the wait. If the handler returns instead of throwing, the part of
            // the line read so far is kept and the wait starts anew.
            if (errno == EINTR) {
                if (on_interrupt != nullptr) on_interrupt();
                continue;
            }
            break;
        }
        // Checked before the input, so an interrupt wins over bytes that are already waiting.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            if (on_interrupt != nullptr) on_interrupt();
            continue;
        }
        // Reading one byte at a time leaves whatever follows the line break for the next reader of
        // `fd`.
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        got_any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!got_any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

#endif

}  // namespace term

namespace term {

InputReady wait_for_input(int fd, double seconds,
                          std::initializer_list<const base::Waker*> wakers) {
    std::vector<int> fds{fd};
    // A null waker becomes -1 instead of being left out. `fd` stays at index 0, so any higher
    // index means a waker.
    for (const base::Waker* w : wakers) fds.push_back(w != nullptr ? w->fd() : -1);
    const int ready = base::wait_readable(fds.data(), static_cast<int>(fds.size()), seconds);
    if (ready < 0) return InputReady::timed_out;
    return ready == 0 ? InputReady::input : InputReady::woken;
}

}  // namespace term
