#include "base/clock.hpp"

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
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Clock::sleep(double seconds) {
    {
        auto& f = _fake();
        std::unique_lock guard(f.lock);
        if (f.steady_active) {
            guard.unlock();
            check_interrupt();
            guard.lock();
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

ScopedFakeClock::~ScopedFakeClock() {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.steady_active = false;
}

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

bool adopt_fake_clock_from_parent(std::string_view variable) {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return false;
    bool adopt = false;
#ifndef _WIN32
    adopt = std::string(value) == std::to_string(::getppid());
    ::unsetenv(name.c_str());
#else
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

void ScopedFakeWallClock::set(double unix_seconds) {
    auto& f = _fake();
    std::lock_guard guard(f.lock);
    f.wall_active = true;
    f.wall_now = unix_seconds;
}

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

}  // namespace base
