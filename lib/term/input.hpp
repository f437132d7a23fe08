#pragma once
// Reading from the user's terminal: a line (echo turned off for secrets) and a wait for input that
// a waker can end.

#include <initializer_list>
#include <optional>
#include <string>

#include "term/modes.hpp"

namespace base {
class Waker;
}

namespace term {

// Turns echo off on a terminal file descriptor for its lifetime and restores the terminal's
// settings when it goes away, on every way out. Does nothing when `fd` is not a terminal.
class EchoOff : public TerminalMode {
  public:
    explicit EchoOff(int fd) : TerminalMode(fd, Kind::echo_off) {}
};

// Reads one line from `fd` (without its line break). nullopt at end of input. `interrupt_fd`,
// when not -1, is polled too: when it becomes readable the read stops and `on_interrupt` is
// called (which is expected to throw).
std::optional<std::string> read_line(int fd, int interrupt_fd = -1,
                                     void (*on_interrupt)() = nullptr);

// True when `fd` is open and a terminal.
bool is_terminal(int fd);

enum class InputReady {
    input,      // `fd` can be read without blocking (also at end of input or on an error)
    woken,      // one of the wakers was woken first; its wake-up is left for its owner to drain
    timed_out,  // neither within the time
};

// Waits at most `seconds` of real time (< 0: without a limit) for input on `fd`, or for one of
// `wakers` (null entries skipped): base::interrupt_waker() for Ctrl-C, base::resize_waker() for a
// resize, or a waker of the caller's own that another thread wakes. Input already waiting wins.
InputReady wait_for_input(int fd, double seconds,
                          std::initializer_list<const base::Waker*> wakers = {});

}  // namespace term
