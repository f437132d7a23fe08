#pragma once
// A waker: a self-pipe that a thread, or a signal handler, writes one byte into so that a poll()
// on its read end returns.
//
// wake() is async-signal-safe. The byte stays until drain(), so every poller sees the wake-up
// until its owner consumes it.

#include <atomic>

namespace base {

class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Makes fd() readable (no effect when it already is). Safe inside a signal handler.
    void wake() const;
    // Consumes every pending wake-up.
    void drain() const;
    // True while a wake-up is pending (a poll of fd() that does not wait).
    bool pending() const;
    // The read end, for poll(); -1 when the pipe could not be made (then nothing ever wakes).
    int fd() const { return read_fd_; }

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
#ifdef _WIN32
    // Windows: a manual-reset event stands for the pipe, and fd() is a number above every C
    // runtime descriptor that wait_readable maps back to the event.
    void* event_ = nullptr;
#endif
};

// A flag that a signal raises, and a waker woken each time; the handler does nothing else. Made
// once per signal and never destroyed (the handler may run while the process ends).
struct SignalFlag {
    std::atomic<bool> raised{false};
    Waker waker;

    // Installs the handler for `signum` (idempotent); it restarts interrupted system calls.
    void install(int signum);
    // What the signal does: sets the flag and wakes.
    void raise();
    // Clears the flag; true when it was raised. The waker is drained first, so a signal that lands
    // in between leaves a spare wake-up, never a lost one.
    bool take();
};

// Waits at most `seconds` on the real clock (< 0: without a limit) until one of `fds` is readable.
// Returns the index of the first readable one, or -1 at the time-out. Negative fds are skipped.
// A signal arriving meanwhile does not end the wait early unless it writes to one of the fds.
int wait_readable(const int* fds, int count, double seconds);

}  // namespace base
