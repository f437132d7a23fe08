/*
 * Turns signals into a pending flag plus a wake-up, both held in one process-wide SignalFlag that
 * SIGINT, SIGQUIT and raise_interrupt share. Waiters poll the waker's descriptor, then call
 * check_interrupt, which consumes the flag and throws on the calling thread.
 */
#include "base/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>

#include "base/exit.hpp"
#include "base/waker.hpp"

namespace base {

namespace {

SignalFlag& _sigint() {
    // Never deleted, so a signal arriving during static destruction still finds a live object.
    static auto* flag = new SignalFlag;
    return *flag;
}

const Waker& _waker() { return _sigint().waker; }

}  // namespace

void install_interrupt_handler() { _sigint().install(SIGINT); }

void install_quit_as_interrupt() {
#ifdef SIGQUIT
    _sigint().install(SIGQUIT);
#endif
}

bool interrupt_pending() { return _sigint().raised.load(); }

void check_interrupt() {
    // Tests and clears in one step, so of several threads checking at once only one throws for a
    // given raise.
    if (_sigint().raised.exchange(false)) {
        _waker().drain();
        throw Interrupted();
    }
}

void clear_interrupt() {
    _sigint().raised.store(false);
    _waker().drain();
}

int interrupt_fd() { return _waker().fd(); }

const Waker& interrupt_waker() { return _waker(); }

void raise_interrupt() { _sigint().raise(); }

void sleep_interruptible_seconds(double seconds) {
    check_interrupt();
    // Written as a negation so that NaN returns here too, along with zero and negative values.
    if (!(seconds > 0)) return;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const int fd = _waker().fd();
    for (;;) {
        const double left = seconds - std::chrono::duration<double>(clock::now() - start).count();
        if (left <= 0) return;
        if (wait_readable(&fd, 1, left) == 0 && !_sigint().raised.load()) {
            _waker().drain();  // a stale wake-up byte: keep sleeping
        }
        check_interrupt();
    }
}

}  // namespace base
