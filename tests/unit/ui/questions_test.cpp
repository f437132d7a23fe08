/*
 * Covers questions to the user: when they can be asked, how they are read from a terminal, and
 * what is reported when nobody can answer. Without a terminal, confirm and ask throw NeedsAnswer,
 * which report_needs_answer turns into a message or a JSON document and an exit code. The reading
 * tests put a pseudo-terminal in place of standard input, type into its master side and let the
 * real prompts read from the slave side.
 */
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "base/exit.hpp"
#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

TEST(NeedsAnswer, TrimsQuestionAndRemedy) {
    const ui::NeedsAnswer e("  Delete the kernel?\n", "\tpass --yes  ");
    EXPECT_EQ(e.question, "Delete the kernel?");
    EXPECT_EQ(e.remedy, "pass --yes");
    // The reason given when the third argument is left out; ask raises NEEDS_INPUT instead.
    EXPECT_EQ(e.reason, "NEEDS_CONFIRMATION");
    EXPECT_STREQ(e.what(), "Delete the kernel?");
    const std::exception& as_ordinary = e;  // an ordinary failure
    EXPECT_STREQ(as_ordinary.what(), "Delete the kernel?");
}

TEST_F(OutputTest, NobodyCanAnswerInJsonModeOrWithoutATerminal) {
    capture({.stdin_terminal = true});
    EXPECT_TRUE(ui::can_ask());
    ui::set_json(true);
    EXPECT_FALSE(ui::can_ask());
    capture({.stdin_terminal = false});
    EXPECT_FALSE(ui::can_ask());
}

TEST_F(OutputTest, QuestionsThatCannotBeAskedRaiseAtOnce) {
    capture({.stdin_terminal = false});
    try {
        // The default of true is not taken as an answer: with nobody to ask, the question still
        // raises.
        ui::confirm("Overwrite?", true, "pass --force");
        // FAIL returns from the test without throwing, so the catch below cannot hide it.
        FAIL() << "confirm returned";
    } catch (const ui::NeedsAnswer& e) {
        EXPECT_EQ(e.reason, "NEEDS_CONFIRMATION");
        EXPECT_EQ(e.question, "Overwrite?");
        EXPECT_EQ(e.remedy, "pass --force");
    }
    try {
        ui::ask("Kaggle key", true);
        FAIL() << "ask returned";
    } catch (const ui::NeedsAnswer& e) {
        EXPECT_EQ(e.reason, "NEEDS_INPUT");
        EXPECT_EQ(e.remedy, "");
    }
    // Nothing was asked or printed.
    EXPECT_EQ(out() + err(), "");
}

TEST_F(OutputTest, UnanswerableQuestionReport) {
    struct Case {
        const char* remedy;
        const char* note;
    };
    // An empty remedy is replaced by a general hint, so the second line always tells the user what
    // to do.
    const Case cases[] = {{"Pass --yes to confirm.", "Pass --yes to confirm."},
                          {"", "Run this command in a terminal, where it can ask."}};
    for (const Case& c : cases) {
        facility();
        // The exit code is 2 here, against 1 for an unexpected error.
        EXPECT_EQ(ui::report_needs_answer(ui::NeedsAnswer("Cancel the run?", c.remedy), "watch"),
                  2);
        EXPECT_EQ(out(), "");
        EXPECT_EQ(err(), std::string("\u2717  Cancel the run?  \u2014 and there is nobody here to "
                                     "answer it.\n") +
                             c.note + "\n");
    }
}

TEST_F(OutputTest, UnanswerableQuestionReportInJsonMode) {
    facility();
    ui::set_json(true);
    EXPECT_EQ(ui::report_needs_answer(ui::NeedsAnswer("Key?", "", "NEEDS_INPUT")), 2);
    // The document keeps the empty remedy as it is; the general hint goes to standard error only.
    EXPECT_EQ(out(),
              "{\"ostrel\": \"0.10.2\", \"schema\": 1, \"ok\": false, \"command\": null, \"data\": "
              "{\"reason\": \"NEEDS_INPUT\", \"question\": \"Key?\", \"remedy\": \"\"}}\n");
    EXPECT_EQ(split_lines(err()).size(), 2u);
}

// Standard input replaced by a pseudo-terminal for one test.
class TerminalInput : public OutputTest {
  protected:
    // Keeps a copy of the real standard input before the slave side takes its number, so that
    // TearDown can put it back. If an assertion fails here the test body is skipped, but TearDown
    // still runs.
    void SetUp() override {
        OutputTest::SetUp();
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        saved_stdin = ::dup(STDIN_FILENO);
        ASSERT_GE(saved_stdin, 0);
        ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
        capture({.stdin_terminal = true});
    }
    // Restores standard input before its saved copy is closed. A descriptor still at -1 makes
    // these calls fail without touching an open file.
    void TearDown() override {
        ::dup2(saved_stdin, STDIN_FILENO);
        ::close(saved_stdin);
        ::close(master);
        ::close(slave);
    }
    // Bytes written to the master side arrive on standard input as if typed. A short write counts
    // as a failure.
    void type(std::string_view keys) {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Asks the terminal itself for its mode. The zeroed struct makes a failed query read as echo
    // off, and EXPECT is used because ASSERT cannot return from a function with a result.
    bool echo_on() {
        struct termios mode {};
        EXPECT_EQ(::tcgetattr(slave, &mode), 0);
        return (mode.c_lflag & ECHO) != 0;
    }
    int master = -1, slave = -1, saved_stdin = -1;
};

TEST_F(TerminalInput, ConfirmReadsAnAnswerAndFallsBackToTheDefault) {
    struct Case {
        const char* typed;
        bool default_answer;
        bool answer;
    };
    // Case is ignored and an empty line takes the default. An answer that is neither yes nor no is
    // asked again, so maybe followed by y gives true.
    const Case cases[] = {{"y\n", false, true}, {"YES\n", false, true},
                          {"n\n", true, false}, {"\n", true, true},
                          {"\n", false, false}, {"maybe\ny\n", false, true}};
    for (const Case& c : cases) {
        cap->clear();
        // Typed before the question is put; the terminal holds the lines until they are read.
        type(c.typed);
        EXPECT_EQ(ui::confirm("Go on?", c.default_answer), c.answer) << c.typed;
        // Only the start is compared, since a repeated question prints its prompt twice. The
        // capital letter marks the default.
        EXPECT_EQ(out().rfind(c.default_answer ? "Go on? [Y/n]: " : "Go on? [y/N]: ", 0), 0u);
    }
}

TEST_F(TerminalInput, HiddenAskTurnsEchoOffAndBackOn) {
    ASSERT_TRUE(echo_on());
    // Turning echo off discards type-ahead (so nothing typed early is shown), so the answer is
    // typed once the terminal is quiet.
    std::thread typist([this] {
        while (echo_on()) std::this_thread::yield();
        type("s3cret\n");
    });
    EXPECT_EQ(ui::ask("Kaggle key", true), "s3cret");
    // Joined before the checks, as the thread uses the fixture's terminal.
    typist.join();
    EXPECT_TRUE(echo_on());
    // The line break comes from ask itself, because the user's Enter is not echoed; the visible
    // question below adds none.
    EXPECT_EQ(out(), "Kaggle key: \n");
    EXPECT_EQ(out().find("s3cret"), std::string::npos);
}

TEST_F(TerminalInput, AskRepeatsOnAnEmptyAnswer) {
    type("\nalice\n");
    EXPECT_EQ(ui::ask("Username"), "alice");
    // The empty first line brings the prompt up a second time.
    EXPECT_EQ(out(), "Username: Username: ");
}

TEST_F(TerminalInput, EndOfInputAborts) {
    ::close(master);  // the terminal hangs up: end of input
    // Marks the descriptor as closed, so TearDown does not close the same number again.
    master = -1;
    try {
        ui::ask("Username");
        FAIL() << "ask returned";
    } catch (const base::CommandExit& e) {
        // End of input ends the command with code 1, unlike an empty answer, which would repeat
        // the question.
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), std::optional<std::string>("Aborted!"));
    }
}

}  // namespace
