#include "base/clock.hpp"

#include <gtest/gtest.h>

#include "base/exit.hpp"
#include "base/interrupt.hpp"

namespace {

TEST(Clock, RealClockMovesForward) {
    ASSERT_FALSE(base::Clock::is_fake());
    const double a = base::Clock::now();
    base::Clock::sleep(0.002);
    EXPECT_GE(base::Clock::now() - a, 0.002);
}

TEST(Clock, FakeClockSleepsAdvanceVirtualTimeOnly) {
    base::ScopedFakeClock fake(500.0);
    EXPECT_TRUE(base::Clock::is_fake());
    EXPECT_EQ(base::Clock::now(), 500.0);
    // An hour of back-off costs nothing.
    base::Clock::sleep(3600);
    base::Clock::sleep(0.5);
    base::Clock::sleep(-1);
    EXPECT_EQ(base::Clock::now(), 4100.5);
    EXPECT_EQ(fake.slept(), 3600.5);
    fake.advance(10);
    EXPECT_EQ(base::Clock::now(), 4110.5);
    EXPECT_EQ(fake.slept(), 3600.5);
}

TEST(Clock, FakeSleepStillHonoursAnInterrupt) {
    base::ScopedFakeClock fake;
    base::raise_interrupt();
    EXPECT_THROW(base::Clock::sleep(1), base::Interrupted);
    EXPECT_EQ(fake.slept(), 0);
}

TEST(Clock, FakeClockIsRemovedWithItsScope) {
    { base::ScopedFakeClock fake(1.0); }
    EXPECT_FALSE(base::Clock::is_fake());
    EXPECT_GT(base::Clock::now(), 0.0);
}

TEST(WallClock, FakeWallClockAndIsoStamps) {
    {
        base::ScopedFakeWallClock wall(1'700'000'000.25);
        EXPECT_EQ(base::unix_time(), 1'700'000'000.25);
        wall.set(0);
        EXPECT_EQ(base::unix_time(), 0.0);
    }
    EXPECT_GT(base::unix_time(), 1'600'000'000.0);
    EXPECT_EQ(base::iso8601_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(base::iso8601_utc(1'700'000'000.9), "2023-11-14T22:13:20Z");
    EXPECT_EQ(base::iso8601_utc(-1.0), "1969-12-31T23:59:59Z");
    EXPECT_EQ(base::iso8601_utc(-0.5), "1969-12-31T23:59:59Z");
}

}  // namespace
