#pragma once
// Clocks.
//
// base::Clock is the process-wide steady clock for deadlines, polls and back-offs. Tests install a
// ScopedFakeClock: time then only moves when something sleeps (or the test advances it), and sleeps
// return at once, so pollers run instantly and deterministically.

#include <chrono>
#include <cstdint>
#include <optional>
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

// The parts of an ISO-8601 date-time as services write it: "YYYY-MM-DD", then optionally "T" (or
// "t" or a blank) and "HH:MM[:SS][.fraction]" ("," also starts the fraction), then optionally "Z"
// or a UTC offset "+HH:MM", "+HHMM" ("-" likewise). Fields are read as written, not range-checked.
struct Iso8601 {
    int year = 0, month = 0, day = 0;
    bool has_time = false;  // false: a date alone
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;   // the fraction, cut to microseconds
    char offset_sign = 0;  // '+' or '-' with an offset ("Z" reads as '+' 00:00), 0 without one
    int offset_hours = 0, offset_minutes = 0;
};
// nullopt for text that is not such a date-time, whole.
std::optional<Iso8601> parse_iso8601(std::string_view text);

// The Unix time of an ISO-8601 date-time (parse_iso8601; one without an offset reads as UTC), or
// nullopt for a date alone or text that is no date-time.
std::optional<double> iso8601_unix(std::string_view text);

}  // namespace base
