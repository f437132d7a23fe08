/*
 * Pairs an atomic flag with a waker descriptor: waiters test the flag and block on the descriptor
 * between tests. The flag alone decides the result, so a wake-up for another reason just leads to
 * another look. Both waits turn their limit into a deadline on Clock, and each has a separate loop
 * for a fake clock, whose time can move without making a descriptor readable.
 */
#include "base/event.hpp"

#include <algorithm>
#include <cmath>

#include "base/clock.hpp"
#include "base/interrupt.hpp"

namespace base {

namespace {

// Under a fake clock a background waiter looks again after this much real time...
constexpr double FAKE_SLICE_REAL = 0.001;
// ...and the main thread's wait gives the others this much real time (less when the event is set
// meanwhile) before it moves virtual time on by at most FAKE_STEP_VIRTUAL.
constexpr double FAKE_SLICE_REAL_MAIN = 0.01;
constexpr double FAKE_STEP_VIRTUAL = 0.01;

// NaN counts as no limit: it compares false with everything, so a deadline made from it would end
// one loop below at once and never end another.
bool _unbounded(double seconds) {
    return seconds < 0 || std::isinf(seconds) || std::isnan(seconds);
}

}  // namespace

void Event::set() {
    std::lock_guard guard(mu_);
    // A repeated set adds no second wake. The flag is stored before the wake, so a woken waiter
    // finds it true.
    if (set_.load()) return;
    set_.store(true);
    waker_.wake();
}

void Event::clear() {
    // Without the lock, a set() between the store and the drain would lose its wake, leaving the
    // flag true and the descriptor silent.
    std::lock_guard guard(mu_);
    set_.store(false);
    waker_.drain();
}

bool Event::wait(double seconds) const {
    if (is_set()) return true;
    const int fd = waker_.fd();
    if (Clock::is_fake()) {
        const double until = Clock::now() + seconds;
        // Short real-time slices are needed because another thread moving virtual time past the
        // deadline does not wake this poll.
        while (!is_set() && (_unbounded(seconds) || Clock::now() < until)) {
            wait_readable(&fd, 1, FAKE_SLICE_REAL);
        }
        return is_set();
    }
    if (_unbounded(seconds)) {
        while (!is_set()) wait_readable(&fd, 1, -1);
        return true;
    }
    const double until = Clock::now() + seconds;
    for (;;) {
        // The time left is taken before the flag is tested, so an event set right at the deadline
        // still returns true.
        const double left = until - Clock::now();
        if (is_set()) return true;
        if (left <= 0) return false;
        wait_readable(&fd, 1, left);
    }
}

bool Event::wait_interruptible(double seconds) const {
    // Checked before the flag, so a pending interrupt wins over an event that is already set.
    check_interrupt();
    if (is_set()) return true;
    const int fds[2] = {waker_.fd(), interrupt_waker().fd()};
    if (Clock::is_fake()) {
        const double until = Clock::now() + seconds;
        for (;;) {
            if (is_set()) return true;
            const double left = until - Clock::now();
            if (!_unbounded(seconds) && left <= 0) return false;
            wait_readable(fds, 2, FAKE_SLICE_REAL_MAIN);
            check_interrupt();
            if (is_set()) return true;
            // Virtual time moves only after the real pause found no event. A wait of 0.025
            // advances by 0.01, 0.01 and then about 0.005, so it does not overshoot its deadline.
            Clock::sleep(_unbounded(seconds) ? FAKE_STEP_VIRTUAL
                                             : std::min(FAKE_STEP_VIRTUAL, left));
        }
    }
    const double until = Clock::now() + seconds;
    for (;;) {
        const double left = until - Clock::now();
        if (is_set()) return true;
        if (!_unbounded(seconds) && left <= 0) return false;
        wait_readable(fds, 2, _unbounded(seconds) ? -1 : left);
        check_interrupt();
    }
}

}  // namespace base
