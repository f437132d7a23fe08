#include "base/resize.hpp"

#include <signal.h>

#include <atomic>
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

}  // namespace

void install_resize_handler() {
    static std::once_flag once;
    std::call_once(once, [] { install_signal_waker(SIGWINCH, g_resized, _waker()); });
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
