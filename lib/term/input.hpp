#pragma once
// Reading a line from the user's terminal, with echo turned off for secrets.

#include <optional>
#include <string>

namespace term {

// Turns echo off on a terminal file descriptor for its lifetime and restores the terminal's
// settings when it goes away, on every way out. Does nothing when `fd` is not a terminal.
class EchoOff {
public:
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
    struct Saved;
    Saved* saved_ = nullptr;
};

// Reads one line from `fd` (without its line break). nullopt at end of input. `interrupt_fd`,
// when not -1, is polled too: when it becomes readable the read stops and `on_interrupt` is
// called (which is expected to throw).
std::optional<std::string> read_line(int fd, int interrupt_fd = -1,
                                     void (*on_interrupt)() = nullptr);

// True when `fd` is open and a terminal.
bool is_terminal(int fd);

}  // namespace term
