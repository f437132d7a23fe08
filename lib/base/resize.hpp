#pragma once
// Terminal resizes (SIGWINCH).
//
// The handler only sets a flag and wakes resize_waker(); whoever draws to the terminal takes the
// flag and reads the terminal's size again (term::terminal_size) on its own thread.

namespace base {

class Waker;

// Installs the SIGWINCH handler (idempotent).
void install_resize_handler();

// True once the terminal has been resized since the last call; clears the flag and drains the
// waker.
bool take_resize();

// Woken at every resize; poll it beside the input (term::wait_for_input) to redraw at once.
const Waker& resize_waker();

// Acts as if the terminal had been resized (tests).
void raise_resize();

}  // namespace base
