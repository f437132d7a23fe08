// `logs --follow` against the Kaggle simulator through hundreds of stream cuts and reconnects:
// every line is printed once and in order, the waits between attachments follow the back-off
// rules, and the follow ends with its usual note when the run has finished. The fake clock makes
// the back-off sleeps free.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "base/clock.hpp"
#include "base/env.hpp"
#include "commands/kernels.hpp"
#include "support/cut_log.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"

namespace {

namespace api = ostrel::api;
namespace commands = ostrel::commands;
namespace ui = ostrel::ui;
using support::FakeJson;

constexpr int LINES = 3000;
constexpr int CUTS = 500;
constexpr const char* REF = "alice/demo";

struct FollowCase {
    const char* name;
    int longest_run;  // the most cuts in a row without progress
    std::vector<std::string> notes;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

// What the follow must do with a cut log: seconds slept in all, and the run-state questions asked
// between the cuts (while the run is confirmed alive).
struct Expected {
    double waits = 0;
    int alive_checks = 0;
};

Expected expected_of(const std::vector<bool>& progressed) {
    // After progress 2 s; after the first to fourth cut in a row without progress 5, 10, 20 and
    // 30 s, and 30 s after every later one, which from the fifth on also asks the run state.
    static constexpr double WAITS[] = {2, 5, 10, 20, 30};
    Expected e;
    int failures = 0;
    for (const bool progress : progressed) {
        failures = progress ? 0 : failures + 1;
        if (failures >= 5) ++e.alive_checks;
        e.waits += WAITS[std::min(failures, 4)];
    }
    return e;  // the clean end that follows finds the run finished: no wait after it
}

class FollowThroughCuts : public ::testing::TestWithParam<FollowCase> {
  protected:
    FollowThroughCuts() {
        env_.set("HOME", tmp_.path().string())
            .set("KAGGLE_CONFIG_DIR", (tmp_.path() / "kaggle").string())
            .set("OSTREL_CONFIG_DIR", (tmp_.path() / "config").string())
            .set("OSTREL_DATA_DIR", (tmp_.path() / "data").string())
            .set("KAGGLE_API_TOKEN", std::nullopt)
            .set("KAGGLE_USERNAME", "alice")
            .set("KAGGLE_KEY", "secret");
        api::reset_api_cache();
    }
    // The client lets its connections go before the simulator stops, which then need not wait
    // for them to fall idle.
    ~FollowThroughCuts() override { api::reset_api_cache(); }

    support::TempDir tmp_;
    base::ScopedEnv env_;
    std::optional<support::FakeKaggle> kaggle_;
};

TEST_P(FollowThroughCuts, PrintsEveryLineOnceAndEndsWhenTheRunHasFinished) {
    const FollowCase& c = GetParam();
    const support::CutLog log = support::cut_log(LINES, CUTS, c.longest_run);
    const Expected expected = expected_of(log.progressed);
    FakeJson kernel = log.kernel;
    // Confirmed alive at every check between the cuts; finished when the log has ended.
    kernel["statuses"] = FakeJson::array();
    for (int i = 0; i < expected.alive_checks; ++i) kernel["statuses"].push_back("RUNNING");
    kernel["statuses"].push_back("COMPLETE");
    const support::FakeKaggle& kaggle = kaggle_.emplace(FakeJson{
        {"credentials", {{"username", "alice"}, {"key", "secret"}}}, {"kernels", {{REF, kernel}}}});
    env_.set("KAGGLE_API_ENDPOINT", kaggle.url());

    base::ScopedFakeClock clock;
    ui::test_hook::Capture capture({.width = 200});  // lines as they are, unwrapped
    commands::LogsArgs args;
    args.kernel_ref = REF;
    args.follow = true;
    const int code = commands::logs(args);

    EXPECT_EQ(code, 0);
    std::string printed;
    for (const std::string& line : log.lines) printed += line + "\n";
    const std::string out = capture.out();
    if (out != printed) {
        const auto at = std::mismatch(out.begin(), out.end(), printed.begin(), printed.end()).first;
        ADD_FAILURE() << "standard output differs from the log from line "
                      << std::count(out.begin(), at, '\n') + 1 << " of " << LINES << " on:\n"
                      << std::string(at, std::min(at + 200, out.end()));
    }
    std::string notes;
    for (const std::string& note : c.notes) notes += note + "\n";
    EXPECT_EQ(capture.err(), notes);
    EXPECT_EQ(kaggle.requests("logs").size(), static_cast<std::size_t>(CUTS + 1));
    EXPECT_EQ(kaggle.requests("GetKernelSessionStatus").size(),
              static_cast<std::size_t>(expected.alive_checks + 1));
    EXPECT_EQ(clock.slept(), expected.waits);
}

const std::string FINISHED = "Run finished.  The complete log:  ostrel logs alice/demo";

INSTANTIATE_TEST_SUITE_P(
    Follow, FollowThroughCuts,
    ::testing::Values(
        // Fewer cuts without progress in a row than the follow tolerates: it asks nothing until
        // the log ends.
        FollowCase{"ShortRunsWithoutProgress", 4, {FINISHED}},
        // Longer runs: each cut from the fifth in a row on asks whether the run is alive; the
        // note that says so comes once.
        FollowCase{
            "LongRunsWithoutProgress",
            7,
            {"Log stream keeps dropping — still reconnecting; the run is alive.", FINISHED}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
