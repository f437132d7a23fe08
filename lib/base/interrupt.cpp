#include "base/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/exit.hpp"
#include "base/waker.hpp"

namespace base {

namespace {

std::atomic<bool> g_pending{false};

// Never destroyed: the signal handler may run while the process ends.
Waker& _waker() {
    static Waker* w = new Waker;
    return *w;
}

// Set before the handler is installed, so the handler never runs a static initialiser.
std::atomic<const Waker*> g_handler_waker{nullptr};

extern "C" void _on_sigint(int) {
    const int saved = errno;
    g_pending.store(true);
    if (const Waker* w = g_handler_waker.load()) w->wake();
    errno = saved;
}

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_handler_waker.store(&_waker());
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
        _waker().drain();
        throw Interrupted();
    }
}

void clear_interrupt() {
    g_pending.store(false);
    _waker().drain();
}

int interrupt_fd() { return _waker().fd(); }

const Waker& interrupt_waker() { return _waker(); }

void raise_interrupt() {
    g_pending.store(true);
    _waker().wake();
}

void sleep_interruptible_seconds(double seconds) {
    check_interrupt();
    if (!(seconds > 0)) return;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const int fd = _waker().fd();
    for (;;) {
        const double left = seconds - std::chrono::duration<double>(clock::now() - start).count();
        if (left <= 0) return;
        if (wait_readable(&fd, 1, left) == 0 && !g_pending.load()) {
            _waker().drain();  // a stale wake-up byte: keep sleeping
        }
        check_interrupt();
    }
}

}  // namespace base
