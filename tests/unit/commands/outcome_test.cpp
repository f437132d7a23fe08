// The end of a followed run: messages and exit codes of every final record, the time-out report
// with and without a cancel, the tick reporter and the kernel page address.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "commands/run_outcome.hpp"
#include "ui/output.hpp"

namespace {

using ostrel::api::RunStatus;
namespace commands = ostrel::commands;
namespace ui = ostrel::ui;

// Builds a status record in one expression. Without further arguments there is no failure text and
// no elapsed time.
RunStatus record(std::string status, std::string failure = {},
                 std::optional<double> elapsed = std::nullopt) {
    RunStatus r;
    r.status = std::move(status);
    r.failure = std::move(failure);
    r.elapsed = elapsed;
    return r;
}

// The exit code the call ended with, or nullopt when it returned.
std::optional<int> exit_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const base::CommandExit& e) {
        // Only CommandExit is turned into a code. Any other exception leaves the helper and fails
        // the test, so it cannot pass for a normal return.
        return e.code();
    }
    // A normal return stays distinct from an exit with code 0.
    return std::nullopt;
}

// Splits printed text into lines for comparison. A closing newline adds no empty entry, but blank
// lines in between are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty list,
// which is how the cases say that nothing was printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline is still taken; start then moves past the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct FinalCase {
    // Becomes part of the gtest name, so it must be unique within the suite and made of letters
    // and digits.
    const char* name;
    RunStatus final_record;
    // nullopt means the call has to return, as it does for a completed run; the other records end
    // in CommandExit.
    std::optional<int> exit_code;
    std::vector<std::string> out;  // human lines, in order
    std::vector<std::string> err;
};

class Finalise : public ::testing::TestWithParam<FinalCase> {};

TEST_P(Finalise, PrintsAndEnds) {
    const FinalCase& c = GetParam();
    ui::test_hook::Capture capture({.width = 200});  // lines as they are, unwrapped
    // Counts calls to the replaced cancel_kernel, so that the "warn" policy can be shown to leave
    // the session alone even for the timeout record.
    int cancels = 0;
    commands::ScopedRunService service(
        {.kernel_status = {}, .stream_logs = {}, .cancel_kernel = [&](std::string_view) {
             ++cancels;
             return std::string("cancelled");
         }});
    const auto code = exit_of([&] {
        commands::_finalise(c.final_record, "owner/my-model", 3600, "warn", "Run complete!");
    });
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(lines(capture.out()), c.out);
    EXPECT_EQ(lines(capture.err()), c.err);
    EXPECT_EQ(cancels, 0) << "warn never asks Kaggle for anything";
}

// The two closing hints, in printing order. They go to standard output even when the message
// before them went to standard error. A plain "error" record ends without them.
const std::string HINTS[] = {"\u2139  Check status:   ostrel status owner/my-model",
                             "\u2139  Read the logs:  ostrel logs owner/my-model"};

// The status is compared without regard to case and printed in lower case, and an empty one reads
// "unknown". An "error" record puts its failure text on the same line; "cancelled" gives it a
// second line. An unfamiliar word such as "Paused" counts as not completed. The timeout alone ends
// with 124, the code the Unix timeout command uses, and writes its whole report to standard
// output.
INSTANTIATE_TEST_SUITE_P(
    Records, Finalise,
    ::testing::Values(
        FinalCase{"Complete", record("complete"), std::nullopt, {"\u2713  Run complete!"}, {}},
        FinalCase{
            "CompleteUpperCase", record("COMPLETE"), std::nullopt, {"\u2713  Run complete!"}, {}},
        FinalCase{
            "ErrorWithoutFailure", record("error"), 1, {}, {"\u2717  Run failed: unknown error"}},
        FinalCase{"ErrorWithFailure",
                  record("error", "CUDA out of memory"),
                  1,
                  {},
                  {"\u2717  Run failed: CUDA out of memory"}},
        FinalCase{"CancelledWithFailure",
                  record("cancelled", "stopped by user"),
                  1,
                  {HINTS[0], HINTS[1]},
                  {"\u2717  Run did not complete \u2014 last status: cancelled",
                   "\u2717    stopped by user"}},
        FinalCase{"NoStatus",
                  record(""),
                  1,
                  {HINTS[0], HINTS[1]},
                  {"\u2717  Run did not complete \u2014 last status: unknown"}},
        FinalCase{"InventedWord",
                  record("Paused"),
                  1,
                  {HINTS[0], HINTS[1]},
                  {"\u2717  Run did not complete \u2014 last status: paused"}},
        FinalCase{"TimeoutWarn",
                  record("timeout", "Timed out after 3600s"),
                  124,
                  {"\u26a0  Timed out after 3600s \u2014 ostrel stopped waiting.",
                   "\u26a0  The kernel owner/my-model is STILL RUNNING on Kaggle.",
                   "\u26a0  It is STILL CONSUMING YOUR QUOTA until it finishes or you stop it.", "",
                   "\u2139  Stop it here:   https://www.kaggle.com/code/owner/my-model", HINTS[0],
                   HINTS[1]},
                  {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct CancelCase {
    const char* name;
    // What the fake cancel_kernel returns; the reported line is chosen from this word.
    std::string outcome;
    std::string line;  // the outcome's line
    // Tells which stream must carry the outcome line. This also decides how many lines standard
    // output has.
    bool on_stderr;
};

class TimeoutCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(TimeoutCancel, ReportsTheCancelOutcomeAndStillEnds124) {
    const CancelCase& c = GetParam();
    ui::test_hook::Capture capture({.width = 200});  // lines as they are, unwrapped
    // Keeps each reference passed to cancel_kernel, so the comparison below proves one single
    // request with the full owner/name form.
    std::vector<std::string> asked;
    commands::ScopedRunService service(
        {.kernel_status = {}, .stream_logs = {}, .cancel_kernel = [&](std::string_view ref) {
             asked.emplace_back(ref);
             return c.outcome;
         }});
    const auto code = exit_of([] { commands::_handle_timeout("owner/my-model", 60, "cancel"); });
    // The code stays 124 whatever became of the cancel request, so a caller sees the timeout even
    // if the cancel succeeded.
    EXPECT_EQ(code, 124);
    EXPECT_EQ(asked, std::vector<std::string>{"owner/my-model"});
    const auto out = lines(capture.out());
    if (c.on_stderr) {
        EXPECT_EQ(lines(capture.err()), std::vector<std::string>{c.line});
        // Seven lines remain on standard output when the outcome goes to standard error: three
        // opening lines, a blank one, the stop link and the two hints.
        ASSERT_EQ(out.size(), 7u);
    } else {
        // The outcome line makes it eight and sits at index 3, right after the three opening
        // lines. The size is asserted first because out[3] would otherwise read past the end of a
        // shorter report.
        ASSERT_EQ(out.size(), 8u);
        EXPECT_EQ(out[3], c.line);
    }
    EXPECT_EQ(out.back(), HINTS[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TimeoutCancel,
    ::testing::Values(
        CancelCase{"Cancelled", "cancelled",
                   "\u2713  Cancel requested \u2014 Kaggle should stop the session shortly.",
                   false},
        CancelCase{"Unsupported", "unsupported",
                   "\u26a0  This kaggle SDK build offers no way to cancel a session; nothing was "
                   "sent.  Stop it from the web page below.",
                   false},
        CancelCase{"Failed", "failed",
                   "\u2717  Cancel request failed \u2014 stop it from the web page below.", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TickReporter, PrintsEachChangeOfStateWithTheWaitedTime) {
    ui::test_hook::Capture capture({.width = 200});  // lines as they are, unwrapped
    auto on_tick = commands::_tick_reporter();
    // Six ticks give four lines, since a tick prints only when its state differs from the one
    // before. The second "queued" after "running" prints again, so the reporter compares with the
    // last state and not with all states seen. The waited time is rounded: 12.6 shows as 13s.
    for (const auto& r :
         {record("queued", "", 0.1), record("queued", "", 1.0), record("running", "", 12.6),
          record("running", "", 13.0), record("queued", ""), record("complete", "", 20.0)})
        on_tick(r);
    const auto out = lines(capture.out());
    ASSERT_EQ(out.size(), 4u) << capture.out();
    EXPECT_NE(out[0].find("queued"), std::string::npos);
    EXPECT_NE(out[1].find("running"), std::string::npos);
    EXPECT_NE(out[1].find("  (waited 13s)"), std::string::npos) << out[1];
    EXPECT_EQ(out[2].find("waited"), std::string::npos) << "no elapsed, no suffix";
    EXPECT_NE(out[3].find("complete"), std::string::npos);

    // A second reporter has its own memory.
    capture.clear();
    // The first reporter also ended on "complete". If the two shared their memory, this tick would
    // look like a repeat and print nothing.
    commands::_tick_reporter()(record("complete", "", 1.0));
    EXPECT_EQ(lines(capture.out()).size(), 1u);
}

TEST(KernelUrl, SplitsAtTheFirstSlash) {
    EXPECT_EQ(commands::_kernel_url("owner/my-model"),
              "https://www.kaggle.com/code/owner/my-model");
    // Without a slash the whole text is taken as the owner and the name is empty, which leaves the
    // trailing slash.
    EXPECT_EQ(commands::_kernel_url("lonely"), "https://www.kaggle.com/code/lonely/");
    // Only the first slash separates; the rest, "b/c", goes into the address as it is.
    EXPECT_EQ(commands::_kernel_url("a/b/c"), "https://www.kaggle.com/code/a/b/c");
}

TEST(RingBell, WritesNothingWhenStandardErrorIsNotATerminal) {
    ui::test_hook::Capture capture({.width = 200});  // lines as they are, unwrapped
    // The last argument, true, is what could add output here. Standard error is captured and
    // therefore no terminal, so it must stay empty.
    const auto code =
        exit_of([] { commands::_finalise(record("complete"), "o/s", 1, "warn", "Done!", true); });
    EXPECT_EQ(code, std::nullopt);
    EXPECT_EQ(capture.err(), "");
    // Compared as raw text and not through lines(), so that the closing newline is checked as
    // well.
    EXPECT_EQ(capture.out(), "\u2713  Done!\n");
}

}  // namespace
