#include "base/interrupt.hpp"

#include <signal.h>

#include <atomic>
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

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, [] { install_signal_waker(SIGINT, g_pending, _waker()); });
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
