#include <stdexcept>
#include <thread>

#include "term/sink.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;

TEST_F(OutputTest, SpinnerIsSilentInJsonMode) {
    capture({.stdout_terminal = true, .stderr_terminal = true});
    ui::set_json(true);
    {
        ui::Spinner spinner("Pushing to Kaggle\u2026");
        EXPECT_TRUE(spinner.silent());
        spinner.update("still going");
    }
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, SpinnerReadsJsonModeAgainWhenEntered) {
    facility();
    ui::Spinner spinner("message", std::defer_lock);
    ui::set_json(true);
    spinner.enter();
    EXPECT_TRUE(spinner.silent());
    spinner.exit();
    EXPECT_EQ(out() + err(), "");
}

TEST_F(OutputTest, SpinnerShowsNothingOffATerminal) {
    facility();
    { ui::Spinner spinner("Downloading output files\u2026"); }
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, SpinnerOnATerminalIsErasedWhenItStops) {
    capture({.stdout_terminal = true});
    { ui::Spinner spinner("Searching\u2026"); }
    const std::string text = out();
    EXPECT_NE(text.find("Searching\u2026 0:00:0"), std::string::npos) << text;
    // The last thing written erases the line and gives the cursor back.
    EXPECT_EQ(text.substr(text.size() - 11), "\r\x1b[2K\x1b[?25h");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, SpinnerLetsTheFailurePassUnchanged) {
    capture({.stdout_terminal = true});
    try {
        ui::Spinner spinner("working");
        throw std::runtime_error("the step failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the step failed");
    }
    const std::string text = out();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), 'h');  // the cursor given back
}

}  // namespace

namespace {

using ui_test::OutputTest;

TEST_F(OutputTest, LogLinesPrintAboveASpinner) {
    capture({.stdout_terminal = true});
    {
        ui::Spinner spinner("Streaming\u2026");
        ui::log_line("epoch 1 loss 0.5");
    }
    const std::string text = out();
    const auto line = text.find("\r\x1b[2Kepoch 1 loss 0.5\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("Streaming\u2026", line), std::string::npos);  // drawn again below it
}

}  // namespace

namespace {

using ui_test::OutputTest;

// Standard output and standard error on one terminal, as in a user's shell: a failure line on
// standard error while the spinner runs on standard output goes above the spinner, never glued to
// the end of its line.
TEST_F(OutputTest, AFailureLineGoesAboveTheSpinnerWhenBothStreamsShareATerminal) {
    capture({.stdout_terminal = true});
    term::set_standard_streams(&cap->out_sink(), &cap->out_sink());
    {
        ui::Spinner spinner("pushing");
        ui::error("failure line");
        ui::note("a note");
    }
    const std::string text = out();
    EXPECT_EQ(text.find("0:00:00\u2717"), std::string::npos) << text;
    const auto line = text.find("\r\x1b[2K\u2717  failure line\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("pushing", line), std::string::npos) << text;  // drawn again below it
    EXPECT_NE(text.find("\r\x1b[2Ka note\n"), std::string::npos) << text;
}

TEST_F(OutputTest, TheBellRingsOnlyOnATerminal) {
    capture({.stderr_terminal = false});
    ui::bell();
    EXPECT_EQ(err(), "");
    capture({.stderr_terminal = true});
    ui::bell();
    EXPECT_EQ(err(), "\a");
}

}  // namespace
