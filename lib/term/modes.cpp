#include "term/modes.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "term/input.hpp"

namespace term {

Size terminal_size(int fd) {
    if (!is_terminal(fd)) return {};
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_col, ws.ws_row};
}

namespace {

// The modes held right now, for the termination signals: a process ended by SIGTERM, SIGHUP or
// SIGQUIT while a mode is held puts the terminal back first. A fixed table, so the handler reads it
// without a lock or an allocation.
struct Held {
    std::atomic<int> fd{-1};  // -1: free; published once `attributes` is written
    std::atomic<bool> claimed{false};
    std::atomic<unsigned long> order{0};
    struct termios attributes;
};
constexpr int HELD = 16;
Held g_held[HELD];
std::atomic<unsigned long> g_order{0};
constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

extern "C" void _restore_and_end(int signum) {
    // Per descriptor, the attributes saved first are the ones found before any mode.
    for (int i = 0; i < HELD; ++i) {
        const int fd = g_held[i].fd.load();
        if (fd < 0) continue;
        int first = i;
        for (int j = 0; j < HELD; ++j) {
            if (g_held[j].fd.load() == fd && g_held[j].order.load() < g_held[first].order.load())
                first = j;
        }
        ::tcsetattr(fd, TCSANOW, &g_held[first].attributes);
    }
    ::signal(signum, SIG_DFL);
    ::raise(signum);
}

// Installed once, and only over the default action: a handler of the program's own (the line
// editor's) is left as it is.
void _install_termination_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signum : TERMINATION_SIGNALS) {
            struct sigaction old {};
            if (::sigaction(signum, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = _restore_and_end;
            sigemptyset(&sa.sa_mask);
            ::sigaction(signum, &sa, nullptr);
        }
    });
}

int _hold(int fd, const struct termios& attributes) {
    for (int i = 0; i < HELD; ++i) {
        bool expected = false;
        if (!g_held[i].claimed.compare_exchange_strong(expected, true)) continue;
        g_held[i].attributes = attributes;
        g_held[i].order.store(++g_order);
        g_held[i].fd.store(fd);
        return i;
    }
    return -1;  // more modes at once than the table holds: this one is restored by its scope only
}

void _release(int slot) {
    if (slot < 0) return;
    g_held[slot].fd.store(-1);
    g_held[slot].claimed.store(false);
}

}  // namespace

struct TerminalMode::Saved {
    struct termios attributes;
    int slot = -1;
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
    _install_termination_handlers();
    saved->slot = _hold(fd, saved->attributes);
    if (::tcsetattr(fd, _action(kind), &changed) != 0) {
        _release(saved->slot);
        return;
    }
    saved_ = std::move(saved);
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() noexcept {
    if (!saved_) return;
    // Waiting for output to drain can be cut short by a signal (Ctrl-C): the restore is retried.
    while (::tcsetattr(fd_, _action(kind_), &saved_->attributes) != 0 && errno == EINTR) {
    }
    _release(saved_->slot);
    saved_.reset();
}

}  // namespace term
