#include "term/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace term {

struct EchoOff::Saved {
    struct termios mode;
};

EchoOff::EchoOff(int fd) : fd_(fd) {
    if (!is_terminal(fd)) return;
    auto* saved = new Saved{};
    if (::tcgetattr(fd, &saved->mode) != 0) {
        delete saved;
        return;
    }
    struct termios quiet = saved->mode;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        delete saved;
        return;
    }
    saved_ = saved;
    active_ = true;
}

EchoOff::~EchoOff() {
    if (saved_ != nullptr) {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_->mode);
        delete saved_;
    }
}

bool is_terminal(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1 && ::isatty(fd) == 1; }

std::optional<std::string> read_line(int fd, int interrupt_fd, void (*on_interrupt)()) {
    std::string line;
    bool got_any = false;
    while (true) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
        const nfds_t count = interrupt_fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                if (on_interrupt != nullptr) on_interrupt();
                continue;
            }
            break;
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            if (on_interrupt != nullptr) on_interrupt();
            continue;
        }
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

}  // namespace term
