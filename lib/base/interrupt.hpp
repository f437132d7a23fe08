#pragma once
// The user-interrupt flag (Ctrl-C).
//
// SIGINT sets an atomic flag and writes a byte to a self-pipe so that waiters in poll() wake up.
// Interruptible waits check the flag and throw base::Interrupted.

#include <chrono>

namespace base {

class Waker;

// Installs the SIGINT handler (idempotent). Until it is installed, SIGINT keeps its default action.
void install_interrupt_handler();

// Makes SIGQUIT (Ctrl-\\) an interrupt like SIGINT (POSIX; nothing elsewhere). For an interactive
// shell, whose user stops a command with either key and expects the shell to go on.
void install_quit_as_interrupt();

// True while an interrupt is pending (not yet consumed).
bool interrupt_pending();

// Throws base::Interrupted (clearing the flag) when an interrupt is pending.
void check_interrupt();

// Clears a pending interrupt and drains the self-pipe.
void clear_interrupt();

// Read end of the self-pipe: becomes readable when an interrupt arrives (for poll()).
int interrupt_fd();

// The self-pipe itself: woken by every interrupt, drained when one is consumed or cleared. Pass it
// to a wait (base::wait_readable, term::wait_for_input) that Ctrl-C must end.
const Waker& interrupt_waker();

// Acts as if Ctrl-C had been pressed: sets the flag and wakes waiters.
void raise_interrupt();

// Sleeps for `seconds` on the real clock, waking early to throw base::Interrupted when an interrupt
// arrives (also when one is already pending).
void sleep_interruptible_seconds(double seconds);

template <class Rep, class Period>
void sleep_interruptible(std::chrono::duration<Rep, Period> d) {
    sleep_interruptible_seconds(std::chrono::duration<double>(d).count());
}

}  // namespace base
