// The quota cache: quota_view answers as snapshots, and the silent, best-effort stores.

#include "common/quota_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "api/api.hpp"
#include "base/env.hpp"
#include "base/fs.hpp"
#include "session/session.hpp"
#include "support/fake_kaggle.hpp"
#include "ui/output.hpp"

namespace ostrel::common {
namespace {

using base::Json;

// An empty `hours` means the answer carried no value, which is kept apart from 0.0, a real count
// of zero hours.
struct HoursCase {
    Json value;
    std::optional<double> hours;
};

class QuotaHoursTest : public ::testing::TestWithParam<HoursCase> {};

TEST_P(QuotaHoursTest, SecondsBecomeHours) {
    // The comparison is exact, with no tolerance: 5400 / 3600 is exactly 1.5 in binary, and for
    // 151.5 seconds the conversion must yield the very double that 151.5 / 3600 gives.
    EXPECT_EQ(_quota_hours(GetParam().value), GetParam().hours) << GetParam().value.dump();
}

// Integer, float, numeric text, text with a trailing `s` and text with blanks around it must all
// agree on 1.5 for 5400 seconds. Null gives no value, while 0 gives 0.0, so a caller can tell an
// absent figure from an unused quota.
INSTANTIATE_TEST_SUITE_P(Values, QuotaHoursTest,
                         ::testing::Values(HoursCase{nullptr, std::nullopt}, HoursCase{5400, 1.5},
                                           HoursCase{5400.0, 1.5}, HoursCase{"5400", 1.5},
                                           HoursCase{"5400s", 1.5},  // a duration: 90 minutes
                                           HoursCase{" 5400 ", 1.5},
                                           HoursCase{"151.500s", 151.5 / 3600}, HoursCase{0, 0.0}));

TEST(QuotaHours, NonNumbersRaise) {
    // A numeric start is not enough: "5400 hours" must raise even though "5400s" is accepted.
    // Empty text raises too instead of counting as null or zero, and `true` must not pass for the
    // number 1.
    for (const Json& bad :
         {Json("soon"), Json(""), Json("5400 hours"), Json::object(), Json::array(), Json(true)}) {
        EXPECT_THROW(_quota_hours(bad), std::invalid_argument) << bad.dump();
    }
}

struct IsoCase {
    std::string text;
    std::string iso;
};

class IsoTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoTest, RendersTheResetTime) {
    EXPECT_EQ(_iso_reset_time(GetParam().text), GetParam().iso);
}

// `Z` becomes `+00:00` and an offset gains its colon, but a text without an offset gets none. A
// zero fraction is dropped, .5 is padded to .500000, and .123456789 is cut to .123456, where
// rounding would give .123457. Missing seconds are filled with 00, and a bare date stays a date.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsoTest,
    ::testing::Values(IsoCase{"2026-12-28T00:00:00Z", "2026-12-28T00:00:00+00:00"},
                      IsoCase{"2026-12-28T00:00:00.000Z", "2026-12-28T00:00:00+00:00"},
                      IsoCase{"2026-12-28T01:02:03.5Z", "2026-12-28T01:02:03.500000+00:00"},
                      IsoCase{"2026-12-28T01:02:03.123456789Z", "2026-12-28T01:02:03.123456+00:00"},
                      IsoCase{"2026-12-28T01:02:03+0530", "2026-12-28T01:02:03+05:30"},
                      IsoCase{"2026-12-28T01:02:03-08:00", "2026-12-28T01:02:03-08:00"},
                      IsoCase{"2026-12-28T01:02:03", "2026-12-28T01:02:03"},
                      IsoCase{"2026-12-28 01:02", "2026-12-28T01:02:00"},
                      IsoCase{"2026-12-28", "2026-12-28"}));

TEST(IsoResetTime, TextThatIsNoDateTimeRaises) {
    // Apart from the first, these texts are close to valid ones: a date without its day, a
    // one-digit hour, a letter after `Z`, and a one-digit offset. A parser that stopped at the
    // first part it understood would let some of them through.
    for (const char* bad : {"next monday", "2026-12", "2026-12-28T1", "2026-12-28T01:02:03Zq",
                            "2026-12-28T01:02:03+5"}) {
        EXPECT_THROW(_iso_reset_time(bad), std::invalid_argument) << bad;
    }
}

// `name` becomes part of the generated test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct SnapshotCase {
    std::string name;
    Json response;
    Json snapshot;
};

class SnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotTest, BuildsTheSnapshot) {
    Json got = quota_snapshot(GetParam().response);
    EXPECT_EQ(got, GetParam().snapshot) << got.dump();
    // Keys in the documented order.
    std::vector<std::string> keys;
    for (const auto& [key, unused] : got.items()) keys.push_back(key);
    // The order gpu, tpu, resets is not alphabetical, so this holds only while `Json` keeps keys
    // in the order they were inserted; a sorted object would put resets before tpu.
    EXPECT_EQ(keys, (std::vector<std::string>{"gpu", "tpu", "resets"}));
}

// Both spellings of the keys lead to the same snapshot, with 108000 seconds becoming 30.0 hours.
// Absent parts differ by kind: a missing quota block is null, a missing used time inside a block
// is 0.0, a missing total is null, and a missing or empty reset time is "".
INSTANTIATE_TEST_SUITE_P(
    Answers, SnapshotTest,
    ::testing::Values(SnapshotCase{"camel_case_answer",
                                   Json::parse(R"({"quotaRefreshTime": "2026-12-28T00:00:00Z",
                                     "gpuQuota": {"timeUsed": 5400, "totalTimeAllowed": 108000},
                                     "tpuQuota": {"timeUsed": 0, "totalTimeAllowed": 72000}})"),
                                   Json::parse(R"({"gpu": {"used": 1.5, "total": 30.0},
                                     "tpu": {"used": 0.0, "total": 20.0},
                                     "resets": "2026-12-28T00:00:00+00:00"})")},
                      SnapshotCase{"snake_case_answer_without_tpu",
                                   Json::parse(R"({"gpu_quota": {"time_used": "5400s",
                                                   "total_time_allowed": "108000s"}})"),
                                   Json::parse(R"({"gpu": {"used": 1.5, "total": 30.0}, "tpu": null,
                                     "resets": ""})")},
                      SnapshotCase{"missing_durations",
                                   Json::parse(R"({"gpuQuota": {}, "quotaRefreshTime": ""})"),
                                   Json::parse(R"({"gpu": {"used": 0.0, "total": null}, "tpu": null,
                                     "resets": ""})")},
                      SnapshotCase{"empty_answer", Json::object(),
                                   Json::parse(R"({"gpu": null, "tpu": null, "resets": ""})")}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(QuotaSnapshot, UsedIsAlwaysAFloat) {
    Json got = quota_snapshot(Json::parse(R"({"gpuQuota": {"timeUsed": 0}})"));
    // Json equality treats 0 and 0.0 as the same number, so the table above cannot notice an
    // integer here; only the type check can.
    EXPECT_TRUE(got["gpu"]["used"].is_number_float());
}

TEST(QuotaSnapshot, MalformedAnswersRaise) {
    // A bad duration or reset time inside an answer surfaces as an exception, not as a null field.
    // The stores tested below are the ones that keep failures quiet.
    EXPECT_THROW(quota_snapshot(Json::parse(R"({"gpuQuota": {"timeUsed": "lots"}})")),
                 std::invalid_argument);
    EXPECT_THROW(quota_snapshot(Json::parse(R"({"quotaRefreshTime": "whenever"})")),
                 std::invalid_argument);
}

// With Kaggle unreachable the stores fail silently and leave config.json as it was.
class QuotaStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Tests within one process take turns with the same path, because TearDown deletes it.
        dir_ =
            std::filesystem::temp_directory_path() / ("ostrel-quota-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "config");
        env_.set("OSTREL_CONFIG_DIR", (dir_ / "config").string());
        env_.set("OSTREL_DATA_DIR", (dir_ / "data").string());
        env_.set("KAGGLE_CONFIG_DIR", (dir_ / "kaggle").string());
        env_.set("KAGGLE_USERNAME", "someone");
        env_.set("KAGGLE_KEY", "not-a-real-key");
        env_.set("KAGGLE_API_TOKEN", std::nullopt);
        env_.set("HOME", dir_.string());
        // Nothing listens on port 9 of the loopback address.
        env_.set("KAGGLE_API_ENDPOINT", "http://127.0.0.1:9");
        // The session is saved first and config.json is written last, so the file holds exactly
        // `CONFIG` when a test starts, whatever the earlier step put there.
        session::save(std::string("someone"));
        base::atomic_replace(dir_ / "config" / "config.json", CONFIG);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A file that has disappeared reads as "<missing>", so a comparison fails with a clear text
    // instead of reading an empty optional.
    std::string config() const {
        return base::read_file(dir_ / "config" / "config.json").value_or("<missing>");
    }

    // Tests compare this text byte for byte, so even a rewrite of the same data with other spacing
    // counts as a change.
    static constexpr std::string_view CONFIG = "{\n  \"quota\": {\"gpu\": null}\n}";
    std::filesystem::path dir_;
    base::ScopedEnv env_;
};

TEST_F(QuotaStoreTest, RefreshReturnsFalseAndStoresNothing) {
    // The capture must exist before the call, or output printed by the call would not be recorded.
    ui::test_hook::Capture capture;
    EXPECT_FALSE(refresh_quota_cache());
    EXPECT_EQ(config(), CONFIG);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(QuotaStoreTest, RememberAtPushSwallowsTheFailure) {
    ui::test_hook::Capture capture;
    EXPECT_NO_THROW(_remember_quota_at_push("owner/slug"));
    EXPECT_EQ(config(), CONFIG);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

// Against the Kaggle simulator, whose default quota is 30 GPU hours with 151.5 s used.
TEST_F(QuotaStoreTest, StoresTheLatestSnapshotAndOnePerPushedKernel) {
    support::FakeKaggle kaggle;
    // This replaces the unreachable endpoint from SetUp. The cache is reset after the change and
    // again at the end, so that state tied to one endpoint is not carried over to another.
    env_.set("KAGGLE_API_ENDPOINT", kaggle.url());
    api::reset_api_cache();
    ui::test_hook::Capture capture;

    EXPECT_TRUE(refresh_quota_cache());
    _remember_quota_at_push("owner/slug");
    _remember_quota_at_push("owner/slug");  // a second push replaces the first one's snapshot
    base::Json cfg = base::Json::parse(config());
    // A missing key reads as null here, so this stops the test before the nested reads below work
    // on something that is no object.
    ASSERT_TRUE(cfg["quota"].is_object()) << cfg.dump();
    EXPECT_DOUBLE_EQ(cfg["quota"]["gpu"]["used"].get<double>(), 151.5 / 3600);
    EXPECT_DOUBLE_EQ(cfg["quota"]["gpu"]["total"].get<double>(), 30.0);
    // The simulator's usage does not change between the calls, so the per-kernel snapshot must
    // equal the general one.
    EXPECT_EQ(cfg["quota_at_push:owner/slug"], cfg["quota"]);
    std::size_t at_push_keys = 0;
    for (const auto& [key, unused] : cfg.items()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (key.rfind("quota_at_push:", 0) == 0) ++at_push_keys;
    }
    EXPECT_EQ(at_push_keys, 1u);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    api::reset_api_cache();
}

}  // namespace
}  // namespace ostrel::common
