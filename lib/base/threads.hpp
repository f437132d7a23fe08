#pragma once
// Named threads: a registry of the threads the program starts, counted by name.
//
// Linux caps kernel thread names at 15 bytes, so the full name lives in our own registry; the
// kernel name is set to the first 15 bytes for debuggers.
//
//   base::NamedThread t = base::spawn_named("app-keys", [&](std::stop_token stop) {
//       while (!stop.stop_requested()) { ... }
//   });
//   t.request_stop();
//   t.join_for(1.0);   // bounded: a thread stuck in a read is left to end with the process

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "base/event.hpp"

namespace base {

// The handle of a thread started by spawn_named: a stop source shared with the thread and the
// thread's end. Like std::jthread it can ask the thread to stop and join it; unlike std::jthread,
// a handle dropped while its thread runs does not wait for it: it asks the thread to stop and lets
// it run on to its end (the program's background threads end with the process). detach() lets it
// run on without asking it to stop.
class NamedThread {
  public:
    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread();

    // Asks the thread to stop (its stop token says so); true when this call made the request.
    bool request_stop();
    std::stop_token get_stop_token() const { return stop_.get_token(); }
    std::stop_source get_stop_source() const { return stop_; }

    bool joinable() const { return thread_.joinable(); }
    // Waits for the thread to end.
    void join();
    // Waits at most `seconds` of real time; joins and returns true when it ended, else detaches it
    // (still registered by name until it ends) and returns false. Never throws.
    bool join_for(double seconds);
    // Lets the thread run on alone; the handle no longer refers to it.
    void detach();

    // Set when the thread's function has returned (or thrown); still there after detach() or a
    // bounded join that gave up. Waiting on it honours the fake clock and Ctrl-C as base::Event
    // does. Only for a handle that spawn_named made.
    const Event& ended() const { return *ended_; }

  private:
    friend NamedThread spawn_named_thread(std::string, std::function<void(std::stop_token)>);
    std::stop_source stop_{std::nostopstate};
    std::shared_ptr<Event> ended_;
    std::thread thread_;
};

// Starts a thread registered under `name` until `fn` returns. `fn` takes a std::stop_token or
// nothing. Exceptions (and interrupts) escaping `fn` are caught and dropped.
NamedThread spawn_named_thread(std::string name, std::function<void(std::stop_token)> fn);

template <class F>
NamedThread spawn_named(std::string name, F&& fn) {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        return spawn_named_thread(std::move(name),
                                  std::function<void(std::stop_token)>(std::forward<F>(fn)));
    } else {
        return spawn_named_thread(std::move(name), [f = std::function<void()>(std::forward<F>(fn))](
                                                       std::stop_token) { f(); });
    }
}

// How many registered threads named `name` are alive right now.
int live_threads(std::string_view name);

}  // namespace base
