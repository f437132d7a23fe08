#include "base/resize.hpp"

#include <signal.h>

#include "base/waker.hpp"

namespace base {

namespace {

SignalFlag& _sigwinch() {
    static auto* flag = new SignalFlag;
    return *flag;
}

}  // namespace

// Windows has no resize signal: the console reports a resize among its input events, and the
// terminal's input reader raises the flag itself (raise_resize).
#ifdef _WIN32
void install_resize_handler() {}
#else
void install_resize_handler() { _sigwinch().install(SIGWINCH); }
#endif

bool take_resize() { return _sigwinch().take(); }

const Waker& resize_waker() { return _sigwinch().waker; }

void raise_resize() { _sigwinch().raise(); }

}  // namespace base
