#pragma once
// An event flag that threads wait on: set once (or again after a clear), seen by every waiter.
//
// Waits are measured on base::Clock, so they follow a fake clock in tests. Two kinds of wait:
// - wait() is for background threads: Ctrl-C does not end it (the interrupt belongs to the main
//   thread), and under a fake clock it follows virtual time that others move.
// - wait_interruptible() is for the main thread: Ctrl-C ends it with base::Interrupted, and under
//   a fake clock it moves virtual time itself, in small steps, so that threads following the
//   clock keep up.
// fd() is readable exactly while the event is set, for a poll() beside other descriptors.

#include <atomic>
#include <mutex>

#include "base/waker.hpp"

namespace base {

class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void clear();
    bool is_set() const { return set_.load(); }

    // Waits until the event is set or `seconds` have passed (< 0 or infinite: no limit); returns
    // whether it is set.
    bool wait(double seconds) const;
    // The same, ended by Ctrl-C (base::Interrupted, also when one is already pending).
    bool wait_interruptible(double seconds) const;

    int fd() const { return waker_.fd(); }

  private:
    mutable std::mutex mu_;  // set() and clear() keep the flag and the pipe in step
    std::atomic<bool> set_{false};
    Waker waker_;
};

}  // namespace base
