#include "base/resize.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/waker.hpp"

namespace base {

namespace {

std::atomic<bool> g_resized{false};

// Never destroyed: the signal handler may run while the process ends.
Waker& _waker() {
    static Waker* w = new Waker;
    return *w;
}

std::atomic<const Waker*> g_handler_waker{nullptr};

extern "C" void _on_sigwinch(int) {
    const int saved = errno;
    g_resized.store(true);
    if (const Waker* w = g_handler_waker.load()) w->wake();
    errno = saved;
}

}  // namespace

void install_resize_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_handler_waker.store(&_waker());
        struct sigaction sa {};
        sa.sa_handler = _on_sigwinch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &sa, nullptr);
    });
}

bool take_resize() {
    // Drained first: a resize that lands in between leaves a spare wake-up, never a lost one.
    _waker().drain();
    return g_resized.exchange(false);
}

const Waker& resize_waker() { return _waker(); }

void raise_resize() {
    g_resized.store(true);
    _waker().wake();
}

}  // namespace base
