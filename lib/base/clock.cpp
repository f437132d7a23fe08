/*
 * Supplies monotonic time, sleeping and Unix time, and lets a caller replace them with numbers
 * held in one process-wide state behind a mutex. The steady and the wall side have separate
 * switches, so faking one leaves the other real. While the steady side is faked, a sleep only
 * moves its number forward instead of waiting. The remaining functions turn times into text and
 * read ISO 8601 text back, computing days by arithmetic rather than through the system's time zone
 * data.
 */
#include "base/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/interrupt.hpp"

namespace base {

namespace {

// All fields are read and written under the lock. Each number counts as the current time only
// while its flag is set; ending a fake clears the flag and leaves the number behind.
struct FakeState {
    std::mutex lock;
    bool steady_active = false;
    double steady_now = 0;
    double slept = 0;
    bool wall_active = false;
    double wall_now = 0;
};

FakeState& _fake() {
    static auto* f = new FakeState;  // never destroyed: daemon threads may still read the clock
    return *f;
}

void _install_fake(double start) {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.steady_active = true;
    f.steady_now = start;
    f.slept = 0;
}

}  // namespace

double Clock::now() {
    {
        auto& f = _fake();
        std::lock_guard guard(f.lock);
        if (f.steady_active) return f.steady_now;
    }
    // Counted from an arbitrary start, so only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Clock::sleep(double seconds) {
    {
        auto& f = _fake();
        std::unique_lock guard(f.lock);
        if (f.steady_active) {
            // The mutex is not recursive: it is released here so that anything check_interrupt
            // runs can use the clock without deadlocking.
            guard.unlock();
            check_interrupt();
            guard.lock();
            // A zero or negative sleep still checks for an interrupt but never turns the time
            // back.
            if (seconds > 0) {
                f.steady_now += seconds;
                f.slept += seconds;
            }
            guard.unlock();
            std::this_thread::yield();  // let other threads see the new time
            return;
        }
    }
    sleep_interruptible_seconds(seconds);
}

bool Clock::is_fake() {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    return f.steady_active;
}

ScopedFakeClock::ScopedFakeClock(double start) { _install_fake(start); }

// Returns to the real clock, not to a fake installed earlier, so these scopes must not be nested.
ScopedFakeClock::~ScopedFakeClock() {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.steady_active = false;
}

// Moves the time without counting it as slept: from 1000, sleep(2) and advance(5) give a time of
// 1007 and 2 slept.
void ScopedFakeClock::advance(double seconds) {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.steady_now += seconds;
}

double ScopedFakeClock::slept() const {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    return f.slept;
}

// Takes on a fake clock starting at 1000 when the variable holds the parent's process id. The
// variable is removed whether or not it matches, so processes started later do not inherit it. No
// scope object owns this fake. On Windows the answer is always false.
bool adopt_fake_clock_from_parent(std::string_view variable) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return false;
    bool adopt = false;
#ifndef _WIN32
    // Matching the direct parent rejects a value passed down from a more distant ancestor. The
    // comparison has to precede the removal, since value points into the environment.
    adopt = std::string(value) == std::to_string(::getppid());
    ::unsetenv(name.c_str());
#else
    // An empty value deletes the variable on Windows.
    _putenv_s(name.c_str(), "");
#endif
    if (adopt) _install_fake(1000.0);
    return adopt;
}

double unix_time() {
    {
        auto& f = _fake();
        std::lock_guard guard(f.lock);
        if (f.wall_active) return f.wall_now;
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ScopedFakeWallClock::ScopedFakeWallClock(double unix_seconds) { set(unix_seconds); }

ScopedFakeWallClock::~ScopedFakeWallClock() {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.wall_active = false;
}

// Also switches the fake on, which is why the constructor needs nothing else.
void ScopedFakeWallClock::set(double unix_seconds) {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.wall_active = true;
    f.wall_now = unix_seconds;
}

// Reads the system's time directly, so a fake wall clock does not change it.
std::string local_time_of_day() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

std::string iso8601_utc(double unix_seconds) {
    // Rounding down keeps times before 1970 right: -0.5 becomes -1, 23:59:59 on the last day of
    // 1969, where a plain cast would give 0.
    const auto whole = static_cast<std::time_t>(std::floor(unix_seconds));
    std::tm tm{};
#ifdef _WIN32
    ::gmtime_s(&tm, &whole);
#else
    ::gmtime_r(&whole, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

namespace {

// The number written in the `count` digits at `at`, or -1 when they are not all digits.
int _number_at(std::string_view text, std::size_t at, std::size_t count) {
    // A result of 0 or more thus also proves that the text reaches at + count, which parse_iso8601
    // relies on before indexing.
    if (at + count > text.size()) return -1;
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t _days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01 the year
    // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Checks digits and separators at fixed positions, not ranges: a month of 13 passes.
std::optional<Iso8601> parse_iso8601(std::string_view text) {
    Iso8601 t;
    t.year = _number_at(text, 0, 4);
    t.month = _number_at(text, 5, 2);
    t.day = _number_at(text, 8, 2);
    // The day's digits end at position 10, so text[4] and text[7] are read only once they are
    // known to exist.
    if (t.year < 0 || t.month < 0 || t.day < 0 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    if (text.size() == 10) return t;
    t.has_time = true;
    t.hour = _number_at(text, 11, 2);
    t.minute = _number_at(text, 14, 2);
    if (!(text[10] == 'T' || text[10] == 't' || text[10] == ' ') || t.hour < 0 || t.minute < 0 ||
        text[13] != ':') {
        return std::nullopt;
    }
    // From here on, at marks the first character not yet read; seconds, fraction and zone are each
    // optional.
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        t.second = _number_at(text, at + 1, 2);
        if (t.second < 0) return std::nullopt;
        at += 3;
    }
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + 1) return std::nullopt;
        // Cut or padded to six digits: ".5" gives 500000 and ".1234567" gives 123456, without
        // rounding.
        std::string micro(text.substr(at + 1, std::min<std::size_t>(end - at - 1, 6)));
        micro.resize(6, '0');
        t.microsecond = _number_at(micro, 0, 6);
        at = end;
    }
    if (at == text.size()) return t;
    if (text[at] == 'Z' || text[at] == 'z') {
        if (at + 1 != text.size()) return std::nullopt;
        t.offset_sign = '+';
        return t;
    }
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    t.offset_sign = text[at];
    t.offset_hours = _number_at(text, at + 1, 2);
    std::size_t m = at + 3;
    // Both "+0530" and "+05:30" are accepted; "+05" alone fails because the minutes are required.
    if (m < text.size() && text[m] == ':') ++m;
    t.offset_minutes = _number_at(text, m, 2);
    if (t.offset_hours < 0 || t.offset_minutes < 0 || m + 2 != text.size()) return std::nullopt;
    return t;
}

std::optional<double> iso8601_unix(std::string_view text) {
    const std::optional<Iso8601> t = parse_iso8601(text);
    if (!t || !t->has_time) return std::nullopt;
    const double days = static_cast<double>(
        _days_from_civil(t->year, static_cast<unsigned>(t->month), static_cast<unsigned>(t->day)));
    // The sign covers hours and minutes together. 05:30 at +05:30 on 1970-01-01 is 19800 - 19800,
    // so 0.
    const double offset =
        (t->offset_hours * 60.0 + t->offset_minutes) * 60.0 * (t->offset_sign == '-' ? -1 : 1);
    return days * 86400.0 + t->hour * 3600.0 + t->minute * 60.0 + t->second + t->microsecond / 1e6 -
           offset;
}

}  // namespace base
