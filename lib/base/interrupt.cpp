#include "base/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "base/exit.hpp"

namespace base {

namespace {

std::atomic<bool> g_pending{false};
int g_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;

void _make_pipe() {
    std::call_once(g_pipe_once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            g_pipe[0] = g_pipe[1] = -1;
        }
    });
}

void _wake() {
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n =
            ::write(g_pipe[1], &byte, 1);  // full pipe: already awake
    }
}

void _drain() {
    if (g_pipe[0] < 0) return;
    char buf[64];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

extern "C" void _on_sigint(int) {
    const int saved = errno;
    g_pending.store(true);
    _wake();
    errno = saved;
}

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        _make_pipe();
        struct sigaction sa {};
        sa.sa_handler = _on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
    });
}

bool interrupt_pending() { return g_pending.load(); }

void check_interrupt() {
    if (g_pending.exchange(false)) {
        _drain();
        throw Interrupted();
    }
}

void clear_interrupt() {
    g_pending.store(false);
    _drain();
}

int interrupt_fd() {
    _make_pipe();
    return g_pipe[0];
}

void raise_interrupt() {
    _make_pipe();
    g_pending.store(true);
    _wake();
}

void sleep_interruptible_seconds(double seconds) {
    check_interrupt();
    if (!(seconds > 0)) return;
    // A longer wait than a century (or an infinite one) is held there, so the deadline below
    // cannot overflow the clock's integer ticks.
    constexpr double longest = 100.0 * 365 * 86400;
    if (seconds > longest) seconds = longest;
    _make_pipe();
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(seconds));
    for (;;) {
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero()) return;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        struct pollfd p {
            g_pipe[0], POLLIN, 0
        };
        const int timeout = ms > 1000000 ? 1000000 : static_cast<int>(ms);
        const int rc = ::poll(&p, g_pipe[0] >= 0 ? 1 : 0, timeout);
        if (rc > 0 && !g_pending.load()) _drain();  // a stale wake-up byte: keep sleeping
        check_interrupt();
    }
}

}  // namespace base
