/*
 * Checks the clocks that waiting code relies on and the conversion between Unix seconds and ISO
 * 8601 text. A fake clock replaces the real one for the whole process while its scoped object
 * lives, so each test must let it go before real time is read again. Sleeping on the fake moves
 * its time at once. Stamps are written in whole UTC seconds, while reading keeps fractions and
 * offsets and gives nullopt for text it cannot place in time.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.hpp"
#include "base/interrupt.hpp"

namespace {

TEST(Clock, RealClockMovesForward) {
    // ASSERT stops the test here, since a fake clock left in place would make the real-time checks
    // meaningless.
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
    // A negative sleep adds nothing: 500 + 3600 + 0.5 = 4100.5.
    base::Clock::sleep(-1);
    EXPECT_EQ(base::Clock::now(), 4100.5);
    EXPECT_EQ(fake.slept(), 3600.5);
    // advance moves the time but is not counted as sleep, so slept stays at 3600.5.
    fake.advance(10);
    EXPECT_EQ(base::Clock::now(), 4110.5);
    EXPECT_EQ(fake.slept(), 3600.5);
}

TEST(Clock, FakeSleepStillHonoursAnInterrupt) {
    base::ScopedFakeClock fake;
    base::raise_interrupt();
    EXPECT_THROW(base::Clock::sleep(1), base::Interrupted);
    // The interrupt is noticed before the virtual time moves, so the broken sleep adds nothing.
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
    // Fractions round down, not towards zero: -0.5 belongs to the second that starts at -1.
    // Cutting towards zero would give 1970.
    EXPECT_EQ(base::iso8601_utc(-0.5), "1969-12-31T23:59:59Z");
}

TEST(Iso8601, UnixTimeOfTheServicesForms) {
    constexpr double NOON = 1766318400.0;  // 2025-12-21T12:00:00Z
    // Text without an offset is read as UTC, and an offset is subtracted: 13:30 at +01:30 is
    // 12:00. Digits past the sixth are dropped, not rounded, so .1234567 gives .123456. An offset
    // of hours alone is refused.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"2025-12-21T12:00:00Z", NOON},
        {"2025-12-21T12:00:00", NOON},
        {"2025-12-21 12:00", NOON},
        {"2025-12-21T12:00:00.250Z", NOON + 0.25},
        {"2025-12-21T12:00:00,5z", NOON + 0.5},
        {"2025-12-21T12:00:00.1234567Z", NOON + 0.123456},
        {"2025-12-21T13:30:00+01:30", NOON},
        {"2025-12-21T13:30:00+0130", NOON},
        {"2025-12-21T10:00:00-02:00", NOON},
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {"2025-12-21", std::nullopt},  // a date is no point in time
        {"2025-12-21T12:00:00Zulu", std::nullopt},
        {"2025-12-21T12:00:00.Z", std::nullopt},
        {"2025-12-21T12:00:00+01", std::nullopt},
        {"2025-12-21X12:00", std::nullopt},
        {"2025-12-2", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(base::iso8601_unix(text), expected) << text;
}

TEST(Iso8601, PartsAsWritten) {
    const auto t = base::parse_iso8601("2026-01-05t07:08:09.5-03:30");
    ASSERT_TRUE(t);
    // Offset parts are kept positive, with the sign held apart, and .5 becomes 500000
    // microseconds.
    EXPECT_EQ((std::vector<int>{t->year, t->month, t->day, t->hour, t->minute, t->second,
                                t->microsecond, t->offset_hours, t->offset_minutes}),
              (std::vector<int>{2026, 1, 5, 7, 8, 9, 500000, 3, 30}));
    EXPECT_TRUE(t->has_time);
    EXPECT_EQ(t->offset_sign, '-');
    const auto date = base::parse_iso8601("2026-01-05");
    ASSERT_TRUE(date);
    EXPECT_FALSE(date->has_time);
    // Zero marks that no offset was written.
    EXPECT_EQ(date->offset_sign, 0);
}

}  // namespace
