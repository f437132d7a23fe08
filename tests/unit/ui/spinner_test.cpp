#include <stdexcept>
#include <thread>

#include "term/sink.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;

TEST_F(OutputTest, SpinnerIsSilentInJsonMode) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer, .stdout_terminal = true, .stderr_terminal = true});
        ui::set_json(true);
        {
            ui::Spinner spinner("Pushing to Kaggle\u2026");
            EXPECT_TRUE(spinner.silent());
            spinner.update("still going");
        }
        EXPECT_EQ(out(), "");
        EXPECT_EQ(err(), "");
    }
}

TEST_F(OutputTest, SpinnerReadsJsonModeAgainWhenEntered) {
    plain();
    ui::Spinner spinner("message", std::defer_lock);
    ui::set_json(true);
    spinner.enter();
    EXPECT_TRUE(spinner.silent());
    spinner.exit();
    EXPECT_EQ(out() + err(), "");
}

TEST_F(OutputTest, FacilitySpinnerShowsNothingOffATerminal) {
    facility();
    { ui::Spinner spinner("Downloading output files\u2026"); }
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, FacilitySpinnerOnATerminalIsErasedWhenItStops) {
    capture({.renderer = true, .stdout_terminal = true});
    { ui::Spinner spinner("Searching\u2026"); }
    const std::string text = out();
    EXPECT_NE(text.find("Searching\u2026 0:00:0"), std::string::npos) << text;
    // The last thing written erases the line and gives the cursor back.
    EXPECT_EQ(text.substr(text.size() - 11), "\r\x1b[2K\x1b[?25h");
    EXPECT_EQ(err(), "");
}

TEST_F(OutputTest, FallbackSpinnerDrawsFramesAndBlanksTheLine) {
    plain();
    { ui::Spinner spinner("Downloading output files\u2026"); }
    const std::string text = out();
    // At most a frame or so was drawn for so short a step; the blanking is always there.
    const std::string blank = "\r" + std::string(29, ' ') + "\r";
    ASSERT_GE(text.size(), blank.size());
    EXPECT_EQ(text.substr(text.size() - blank.size()), blank);
    const std::string drawn = text.substr(0, text.size() - blank.size());
    if (!drawn.empty()) {
        EXPECT_EQ(drawn.rfind("\r\u280b Downloading output files\u2026", 0), 0u) << drawn;
    }
}

TEST_F(OutputTest, FallbackFrameCarriesColourOnlyWhenWanted) {
    env.set("FORCE_COLOR", std::string("1"));
    plain();
    {
        ui::Spinner spinner("go");
        // Wait for the first frame without timing anything: it is the first write of the thread.
        while (out().empty()) std::this_thread::yield();
    }
    EXPECT_EQ(out().rfind("\r\x1b[36m\u280b\x1b[0m go", 0), 0u) << out();
}

TEST_F(OutputTest, FallbackBlankingFollowsTheCurrentMessage) {
    plain();
    {
        ui::Spinner spinner("a");
        spinner.update("a longer message");
    }
    const std::string blank = "\r" + std::string(16 + 4, ' ') + "\r";
    EXPECT_EQ(out().substr(out().size() - blank.size()), blank);
}

TEST_F(OutputTest, SpinnerLetsTheFailurePassUnchanged) {
    for (bool renderer : {true, false}) {
        capture({.renderer = renderer, .stdout_terminal = true});
        try {
            ui::Spinner spinner("working");
            throw std::runtime_error("the step failed");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the step failed");
        }
        const std::string text = out();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), renderer ? 'h' : '\r');
    }
}

TEST(SpinnerFrames, TheTenBrailleFrames) {
    const auto& f = ui::Spinner::frames();
    const std::vector<std::string> expected = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                               "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.end()), expected);
}

}  // namespace

namespace {

using ui_test::OutputTest;

TEST_F(OutputTest, LogLinesPrintAboveAFacilitySpinner) {
    capture({.renderer = true, .stdout_terminal = true});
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
    capture({.renderer = true, .stdout_terminal = true});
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
