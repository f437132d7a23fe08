#include "term/modes.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "term/input.hpp"

namespace term {

Size terminal_size(int fd) {
    if (!is_terminal(fd)) return {};
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_col, ws.ws_row};
}

struct TerminalMode::Saved {
    struct termios attributes;
};

namespace {

// How the attributes are applied: the secret prompt discards what was typed before it; the key
// modes let pending output drain and keep type-ahead.
int _action(TerminalMode::Kind kind) {
    return kind == TerminalMode::Kind::echo_off ? TCSAFLUSH : TCSADRAIN;
}

void _adjust(struct termios& t, TerminalMode::Kind kind) {
    switch (kind) {
        case TerminalMode::Kind::echo_off:
            t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
            t.c_lflag |= ICANON;
            return;
        case TerminalMode::Kind::raw:
            t.c_iflag &= static_cast<tcflag_t>(~(BRKINT | ICRNL | INPCK | ISTRIP | IXON));
            t.c_cflag |= CS8;
            t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
            break;
        case TerminalMode::Kind::cbreak:
            t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
            break;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

TerminalMode::TerminalMode(int fd, Kind kind) : fd_(fd), kind_(kind) {
    if (!is_terminal(fd)) return;
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(fd, &saved->attributes) != 0) return;
    struct termios changed = saved->attributes;
    _adjust(changed, kind);
    if (::tcsetattr(fd, _action(kind), &changed) != 0) return;
    saved_ = std::move(saved);
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() noexcept {
    if (!saved_) return;
    // Waiting for output to drain can be cut short by a signal (Ctrl-C): the restore is retried.
    while (::tcsetattr(fd_, _action(kind_), &saved_->attributes) != 0 && errno == EINTR) {
    }
    saved_.reset();
}

}  // namespace term
