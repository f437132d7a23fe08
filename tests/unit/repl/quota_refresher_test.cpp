// The shell's quota refresher keeps the cached figure fresh on base::Clock's time, so a test moves
// it with the fake clock, and a refresh that fails does not end it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/event.hpp"
#include "base/threads.hpp"
#include "repl/repl.hpp"

namespace {

using ostrel::repl::QUOTA_REFRESH_SECONDS;

// Moves the fake clock on by `step` at a time until `count` reaches `want` (bounded in real time).
bool advance_until(base::ScopedFakeClock& clock, double step, const std::atomic<int>& count,
                   int want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        clock.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(QuotaRefresher, RefreshesEveryPeriodOfTheClockThroughFailuresUntilStopped) {
    base::ScopedFakeClock clock;
    base::Event stop;
    std::atomic<int> refreshes{0};
    std::vector<double> at;  // written before each count, read after it
    base::NamedThread refresher = base::spawn_named("test-quota", [&] {
        ostrel::repl::refresh_quota_until(stop, [&] {
            at.push_back(base::Clock::now());
            if (++refreshes == 2) throw std::runtime_error("Kaggle is down");
        });
    });

    ASSERT_TRUE(advance_until(clock, 0, refreshes, 1)) << "the first refresh is at once";
    ASSERT_TRUE(advance_until(clock, 10, refreshes, 3)) << "a failed refresh is tried again";
    stop.set();
    ASSERT_TRUE(refresher.join_for(10.0));
    ASSERT_EQ(refreshes.load(), 3);
    for (int turn : {1, 2}) {
        EXPECT_GE(at[turn] - at[turn - 1], QUOTA_REFRESH_SECONDS);
        EXPECT_LT(at[turn] - at[turn - 1], 2 * QUOTA_REFRESH_SECONDS);
    }
}

}  // namespace
