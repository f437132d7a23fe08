#pragma once
// Named threads: a registry of the threads the program starts, counted by name.
//
// Linux caps kernel thread names at 15 bytes, so the full name lives in our own registry; the
// kernel name is set to the first 15 bytes for debuggers.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace base {

// Starts a detached thread registered under `name` until `fn` returns. Exceptions (and interrupts)
// escaping `fn` are caught and dropped.
void spawn_named(std::string name, std::function<void()> fn);

// The same, returning a joinable thread.
std::thread spawn_named_joinable(std::string name, std::function<void()> fn);

// How many registered threads named `name` are alive right now.
int live_threads(std::string_view name);

}  // namespace base
