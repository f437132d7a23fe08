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

void install_resize_handler() { _sigwinch().install(SIGWINCH); }

bool take_resize() { return _sigwinch().take(); }

const Waker& resize_waker() { return _sigwinch().waker; }

void raise_resize() { _sigwinch().raise(); }

}  // namespace base
