/*
 * Exercises the functions that keep one JSON record of a username, a verification time and a
 * lifetime in days, stored as session.json in the configuration directory. Tests either go through
 * save, set_ttl and clear, or put a record on disk themselves, then read it back through is_valid,
 * get_username, get_ttl and info. The wall clock is faked, so ages and remaining times are exact.
 * The file is the state that ties the calls together: what one call writes, the next one reads.
 */
#include "session/session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/clock.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = ostrel::session;
using base::Json;
using state_test::mode_of;
using state_test::read_text;
using state_test::StateTest;
using state_test::write_text;

constexpr double NOW = 1'800'000'000.0;
constexpr double DAY = 86400;

class Session : public StateTest {
  protected:
    fs::path file() const { return config() / "session.json"; }
    // Bypasses save, so a test can store records that save would not write, such as one without a
    // verification time.
    void write_record(const Json& rec) { write_text(file(), base::dump_state(rec)); }
    base::ScopedFakeWallClock wall_{NOW};
};

TEST_F(Session, NoRecordInAnyOfItsForms) {
    // The null entry stands for a missing file. The last entry holds a lone 0xE9 byte, which is
    // not valid UTF-8. All of them must read as no record, with the default lifetime of 7 days.
    for (const char* content :
         {static_cast<const char*>(nullptr), "{}", "not json", "[1]", "\"x\"",
          "{\"verified_at\": \"yesterday\"}", "{\"username\": \"caf\xe9\"}"}) {
        if (content) {
            write_text(file(), content);
        } else {
            fs::remove(file());
        }
        const char* label = content ? content : "(no file)";
        EXPECT_FALSE(session::is_valid()) << label;
        EXPECT_EQ(session::get_username(), std::nullopt) << label;
        EXPECT_EQ(session::get_ttl(), 7) << label;
        EXPECT_EQ(session::info(), (Json{{"status", "none"}})) << label;
    }
    // The last round left a file behind; clear must also accept that there is nothing to delete.
    fs::remove(file());
    EXPECT_NO_THROW(session::clear());
}

TEST_F(Session, SaveThenReadBack) {
    session::save("alice", 3);
    // Five seconds into 3 days leave 259195 seconds, which is 2d 23h 59m with the odd 55 seconds
    // dropped. The age of 5 / 3600 hours rounds to 0.0.
    wall_.set(NOW + 5);
    EXPECT_TRUE(session::is_valid());
    EXPECT_EQ(session::get_username(), "alice");
    EXPECT_EQ(base::dump_line(session::info()),
              R"({"status": "valid", "username": "alice", "ttl_days": 3, "age_hours": 0.0, )"
              R"("remaining": "2d 23h 59m", "expires": "2d 23h 59m"})");
    // Compared byte for byte, so key order, the two-space indent, the absent final newline and the
    // ".0" of the time are all fixed.
    EXPECT_EQ(
        read_text(file()),
        "{\n  \"username\": \"alice\",\n  \"verified_at\": 1800000000.0,\n  \"ttl_days\": 3\n}");
}

TEST_F(Session, FileIsOwnerOnly) {
    write_text(file(), "{}");
    // The file starts out readable by others, so save has to tighten an existing file and not just
    // create a new one with narrow rights.
    fs::permissions(file(), static_cast<fs::perms>(0644));
    session::save("bob");
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    session::set_ttl(9);
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Session, ValidityAtTheEdges) {
    struct Case {
        const char* name;
        double age;
        std::optional<std::int64_t> stored_ttl;
        std::optional<std::int64_t> asked_ttl;
        bool valid;
    };
    // The lifetime ends at the limit itself: an age of exactly 7 days is expired, half a second
    // less is valid. An asked lifetime of 2 beats the stored 7, but an asked 0 falls back to the
    // stored value. A stored 0 fails even at age 0, and a time one day ahead gives a negative age,
    // which is below the limit.
    const Case cases[] = {
        {"fresh", 0, 7, std::nullopt, true},
        {"exactly the ttl", 7 * DAY, 7, std::nullopt, false},
        {"just under", 7 * DAY - 0.5, 7, std::nullopt, true},
        {"no stored ttl counts 7", 6.9 * DAY, std::nullopt, std::nullopt, true},
        {"no stored ttl, past 7", 7.1 * DAY, std::nullopt, std::nullopt, false},
        {"asked ttl wins", 3 * DAY, 7, 2, false},
        {"asked zero is no argument", 3 * DAY, 7, 0, true},
        {"stored zero never valid", 0, 0, std::nullopt, false},
        {"future verification", -DAY, 1, std::nullopt, true},
    };
    for (const auto& c : cases) {
        Json rec = {{"username", "u"}, {"verified_at", NOW - c.age}};
        // An empty stored_ttl leaves the key out altogether, which is what brings in the default
        // of 7.
        if (c.stored_ttl) rec["ttl_days"] = *c.stored_ttl;
        write_record(rec);
        EXPECT_EQ(session::is_valid(c.asked_ttl), c.valid) << c.name;
    }
}

TEST_F(Session, RecordWithoutVerificationTimeIsExpired) {
    write_record(Json{{"username", "u"}, {"ttl_days", 7}});
    EXPECT_FALSE(session::is_valid());
    // The name is in the file, yet it is withheld because the record is not valid.
    EXPECT_EQ(session::get_username(), std::nullopt);
}

TEST_F(Session, InfoOfExpiredAndNearlyExpiredRecords) {
    // Seven days are 168 hours, exactly at the limit. A username stored as null stays null in the
    // output, unlike a missing one, which shows as "?" below.
    write_record(Json{{"username", nullptr}, {"verified_at", NOW - 7 * DAY}, {"ttl_days", 7}});
    EXPECT_EQ(base::dump_line(session::info()),
              R"({"status": "expired", "username": null, "ttl_days": 7, "age_hours": 168.0, )"
              R"("remaining": "expired", "expires": "now"})");
    write_record(Json{{"username", "u"}, {"verified_at", NOW - 7 * DAY + 30}, {"ttl_days", 7}});
    const Json near = session::info();
    EXPECT_EQ(near["status"], "valid");
    EXPECT_EQ(near["remaining"], "<1m");
    write_record(Json{{"verified_at", NOW + 3600}});
    const Json future = session::info();
    EXPECT_EQ(future["username"], "?");
    EXPECT_EQ(future["ttl_days"], 7);
    EXPECT_EQ(future["age_hours"], -1.0);
}

TEST_F(Session, DurationText) {
    // Units that come to zero are left out, so a day and 30 seconds is just "1d". A positive rest
    // below a minute shows as "<1m", while zero and negative values are "expired".
    const std::pair<double, const char*> cases[] = {
        {DAY + 3600 + 60 + 1, "1d 1h 1m"},
        {3600, "1h"},
        {7 * DAY, "7d"},
        {DAY + 30, "1d"},
        {59, "<1m"},
        {0.5, "<1m"},
        {0, "expired"},
        {-5, "expired"},
        {2 * 3600 + 5 * 60, "2h 5m"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(session::_fmt_duration(seconds), text) << seconds;
}

TEST_F(Session, AgeInHoursIsRoundedToOneDecimalTiesToEven) {
    const std::pair<double, double> cases[] = {
        {0.25 * 3600, 0.2},                      // an exact tie goes to the even digit
        {0.75 * 3600, 0.8}, {0.35 * 3600, 0.3},  // 0.35 lies just below the tie in binary
        {1.04 * 3600, 1.0}, {1.06 * 3600, 1.1}, {-0.25 * 3600, -0.2},
    };
    for (const auto& [age, hours] : cases) {
        write_record(Json{{"username", "u"}, {"verified_at", NOW - age}, {"ttl_days", 7}});
        EXPECT_EQ(session::info()["age_hours"].get<double>(), hours) << age;
    }
}

TEST_F(Session, HugeAndFractionalTtlsNeitherOverflowNorWrap) {
    struct Case {
        Json stored;
        std::int64_t ttl;
    };
    // Fractions are cut, so 7.9 gives 7, and negative values pass through. Numbers beyond the
    // signed 64-bit range stop at its maximum instead of wrapping to a negative lifetime.
    const Case cases[] = {
        {Json(30), 30},
        {Json(7.9), 7},
        {Json(-3), -3},
        {Json(1e300), std::numeric_limits<std::int64_t>::max()},
        {Json(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        write_record(Json{{"username", "u"}, {"verified_at", NOW}, {"ttl_days", c.stored}});
        EXPECT_EQ(session::get_ttl(), c.ttl) << c.stored;
    }
    // This many days is 8.64e19 seconds, more than a signed 64-bit integer can hold, so the
    // remaining time must not be computed in one.
    session::save("u", 1'000'000'000'000'000);
    const Json i = session::info();
    EXPECT_EQ(i["status"], "valid");
    EXPECT_EQ(i["remaining"], "1000000000000000d");
    EXPECT_EQ(i["expires"], i["remaining"]);
}

TEST_F(Session, SetTtlWithoutARecord) {
    // Creates a record with the lifetime alone. It counts as expired, not as "none", and a later
    // save can take the chosen 30 days over through get_ttl.
    session::set_ttl(30);
    EXPECT_EQ(read_text(file()), "{\n  \"ttl_days\": 30\n}");
    const Json i = session::info();
    EXPECT_EQ(i["status"], "expired");
    EXPECT_EQ(i["username"], "?");
    EXPECT_EQ(i["ttl_days"], 30);
    EXPECT_EQ(session::get_ttl(), 30);
    session::save("carol", session::get_ttl());
    EXPECT_EQ(
        read_text(file()),
        "{\n  \"username\": \"carol\",\n  \"verified_at\": 1800000000.0,\n  \"ttl_days\": 30\n}");
}

TEST_F(Session, SetTtlKeepsTheRecordAndJudgesByTheNewTtl) {
    session::save("dave", 7);
    // An age of 10 days is past the saved 7 but within the new 14, so the same record becomes
    // valid again.
    wall_.set(NOW + 10 * DAY);
    EXPECT_FALSE(session::is_valid());
    session::set_ttl(14);
    EXPECT_TRUE(session::is_valid());
    EXPECT_EQ(session::get_username(), "dave");
    EXPECT_EQ(session::get_ttl(), 14);
}

TEST_F(Session, ClearDeletesTheRecord) {
    session::save("erin");
    session::clear();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(session::is_valid());
}

TEST_F(Session, SaveFailsWhenTheFolderCannotBeMade) {
    // Only the home directory exists at the start of a test, so save normally makes the
    // configuration folder. A plain file at that path makes this impossible, and the error must
    // reach the caller.
    write_text(config(), "a file where the folder should be");
    EXPECT_THROW(session::save("x"), fs::filesystem_error);
}

}  // namespace
