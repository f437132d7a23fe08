// `status --detail`: date-times read with and without offsets, the running span, the shape names
// and which facts the detail keeps from its sources.

#include "commands/kernels_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ostrel::commands;
using Json = nlohmann::ordered_json;

// Passed to _detail_from as the current time, which keeps the running time independent of the real
// clock. A start at 10:57:55 is then 1 h 2 min 5 s back, or 3725 seconds.
constexpr double NOON = 1766318400.0;  // 2025-12-21T12:00:00Z

TEST(RunSpan, HoursMinutesSeconds) {
    // The two largest units are shown and the rest is cut off, not rounded: 3725 is 3600 + 120 +
    // 5, so the 5 seconds are dropped. At exactly 3600 and 60 the larger unit takes over and the
    // smaller one still appears as 0.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {3725, "1h 2m"}, {3600, "1h 0m"}, {125, "2m 5s"}, {60, "1m 0s"}, {42, "42s"}, {0, "0s"},
    };
    for (const auto& [seconds, span] : cases) EXPECT_EQ(_run_span(seconds), span) << seconds;
}

TEST(ShapeName, KnownShapesNamedOthersUnchanged) {
    EXPECT_EQ(_shape_name("NvidiaTeslaT4"), "T4 GPU");
    EXPECT_EQ(_shape_name("NvidiaTeslaP100"), "P100 GPU");
    EXPECT_EQ(_shape_name("Tpu1VmV38"), "TPU v3-8");
    EXPECT_EQ(_shape_name("NvidiaL4x4"), "NvidiaL4x4");
}

// Sets just the two fields these cases vary; the rest of the row keeps its defaults.
ostrel::api::KernelRowDetail row(std::optional<std::string> shape,
                                 std::optional<std::string> last) {
    ostrel::api::KernelRowDetail r;
    r.machine_shape = std::move(shape);
    r.last_run = std::move(last);
    return r;
}

// The GPU hours are the difference between the two snapshots, rounded to two decimals: 11.236 -
// 10.0 gives 1.24. The quota itself is passed on unrounded.
TEST(DetailFrom, KeysOnlyUnderTheirConditions) {
    const Json quota = Json::parse(R"({"gpu": {"used": 11.236, "total": 30.0}, "tpu": null})");
    const Json at_push = Json::parse(R"({"gpu": {"used": 10.0, "total": 30.0}})");
    struct Case {
        std::string name;
        std::optional<ostrel::api::KernelRowDetail> row;
        std::string state;
        Json quota, at_push;
        Json expected;
    };
    // A listed row always contributes last_run, as null if it never ran, while a missing row
    // contributes nothing. Running seconds need the state "running" and a readable start that is
    // not in the future. Usage of 9.5 after 10.0 at push means the quota was reset, so no
    // difference is given.
    const std::vector<Case> cases = {
        {"running an hour", row("NvidiaTeslaT4", "2025-12-21T10:57:55Z"), "running", quota, at_push,
         Json::parse(R"({"accelerator": "NvidiaTeslaT4", "last_run": "2025-12-21T10:57:55Z",
                         "running_seconds": 3725, "quota_gpu": {"used": 11.236, "total": 30.0},
                         "gpu_hours_since_push": 1.24})")},
        {"complete run: no running time", row("", "2025-12-21T10:57:55Z"), "complete", nullptr,
         nullptr, Json::parse(R"({"last_run": "2025-12-21T10:57:55Z"})")},
        {"start in the future", row(std::nullopt, "2025-12-21T12:00:01Z"), "running", nullptr,
         nullptr, Json::parse(R"({"last_run": "2025-12-21T12:00:01Z"})")},
        {"unreadable start", row(std::nullopt, "soon"), "running", nullptr, nullptr,
         Json::parse(R"({"last_run": "soon"})")},
        {"never run", row(std::nullopt, std::nullopt), "running", nullptr, nullptr,
         Json::parse(R"({"last_run": null})")},
        {"not listed, quota reset since push", std::nullopt, "running",
         Json::parse(R"({"gpu": {"used": 9.5, "total": null}})"), at_push,
         Json::parse(R"({"quota_gpu": {"used": 9.5, "total": null}})")},
        {"no snapshot at push", std::nullopt, "running", quota, Json::object(),
         Json::parse(R"({"quota_gpu": {"used": 11.236, "total": 30.0}})")},
        {"no gpu quota", std::nullopt, "running", Json::parse(R"({"gpu": null})"), at_push,
         Json::object()},
    };
    // Equality of ordered JSON objects also compares the order of their keys, so the expected
    // documents must list them in the order they are added.
    for (const auto& c : cases)
        EXPECT_EQ(_detail_from(c.row, c.state, c.quota, c.at_push, NOON), c.expected) << c.name;
}

}  // namespace
