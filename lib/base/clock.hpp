#pragma once
// Clocks.
//
// base::Clock is the process-wide steady clock for deadlines, polls and back-offs. Tests install a
// ScopedFakeClock: time then only moves when something sleeps (or the test advances it), and sleeps
// return at once, so pollers run instantly and deterministically.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

class Clock {
  public:
    // Seconds on the steady clock (an arbitrary origin), or virtual seconds under a fake clock.
    static double now();
    // Sleeps `seconds` (<= 0 returns at once after checking for an interrupt). Interruptible:
    // throws base::Interrupted when Ctrl-C arrives. Under a fake clock it advances virtual time
    // instead.
    static void sleep(double seconds);
    // True while a fake clock is installed.
    static bool is_fake();
};

// Installs a virtual clock for its lifetime (not nestable). Sleeps advance it instantly.
class ScopedFakeClock {
  public:
    explicit ScopedFakeClock(double start = 1000.0);
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
    ~ScopedFakeClock();

    void advance(double seconds);
    // Total virtual seconds slept through Clock::sleep since installation.
    double slept() const;
};

// For tests of the built program only: when the environment variable `variable` holds the process
// id of this process's parent, installs a fake steady clock for the rest of the process's life (as
// ScopedFakeClock does) and returns true. The variable is removed from the environment either way.
// Tying it to the parent's id keeps it from acting by accident: a value left in a shell's
// environment, or passed down to a process this one starts, names some other process.
bool adopt_fake_clock_from_parent(std::string_view variable);

// Wall clock: seconds since the Unix epoch (like Python's time.time()).
double unix_time();

// Installs a fixed wall-clock time for its lifetime (tests of time-to-live rules).
class ScopedFakeWallClock {
  public:
    explicit ScopedFakeWallClock(double unix_seconds);
    ScopedFakeWallClock(const ScopedFakeWallClock&) = delete;
    ScopedFakeWallClock& operator=(const ScopedFakeWallClock&) = delete;
    ~ScopedFakeWallClock();
    void set(double unix_seconds);
};

// The local time of day now, "HH:MM:SS" (the system's clock and time zone).
std::string local_time_of_day();

// ISO-8601 UTC stamp of a Unix time, e.g. "2026-12-21T12:18:24Z" (whole seconds).
std::string iso8601_utc(double unix_seconds);

}  // namespace base
