// The editor on a real terminal: a private tmux server runs the driver program; the screen is
// read with capture-pane and every wait polls it against a deadline.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/text.hpp"
#include "support/tmux.hpp"

namespace {

namespace fs = std::filesystem;

// The driver on a terminal of 60 by 12, its history in history(); waits for its first prompt.
class Driver {
  public:
    Driver() {
        term.start({LINEEDIT_TTY_DRIVER, history().string()});
        term.wait_for("> ");
    }

    fs::path history() const { return term.root() / "history"; }
    // The driver has ended and the terminal is as it found it.
    void left_the_terminal_as_it_was() {
        term.wait_exit();
        EXPECT_EQ(term.stty_after(), term.stty_before());
    }

    support::Terminal term{{.columns = 60, .rows = 12}};
};

TEST(LineEditorTty, TypesRecallsSuggestsAndLeavesTheTerminalAsItWas) {
    Driver d;
    support::Terminal& t = d.term;
    t.wait_for("right");
    t.type("echo one");
    t.key("Enter");
    t.wait_for("got [echo one]");
    t.type("ec");
    t.wait_for("> echo one");  // the grey suggestion
    t.key("Right");
    t.type(" two");
    t.key("Enter");
    t.wait_for("got [echo one two]");
    t.type("dropped");
    t.key("C-c");
    t.key("Up");
    t.wait_for("> echo one two");
    t.key("C-u");
    t.key("C-d");
    t.wait_for("bye");
    d.left_the_terminal_as_it_was();
    EXPECT_EQ(t.screen().find("dropped]"), std::string::npos);
    EXPECT_EQ(support::read_text(d.history()), "echo one\necho one two\n");
    EXPECT_EQ(support::mode_of(d.history()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LineEditorTty, AnotherThreadsLineGoesAboveTheTypedText) {
    Driver d;
    support::Terminal& t = d.term;
    t.line("later");
    t.wait_for("got [later]");
    t.type("half typed");
    t.wait_for("from the other thread");
    t.wait_for("from the console");
    t.wait_for("> half typed");
    const std::string s = t.screen();
    EXPECT_LT(s.find("from the other thread"), s.find("from the console"));
    EXPECT_LT(s.find("from the console"), s.rfind("+--+"));
    EXPECT_LT(s.rfind("+--+"), s.rfind("> half typed"));
    t.key("Enter");
    t.wait_for("got [half typed]");
    t.key("C-d");
    t.wait_exit();
}

TEST(LineEditorTty, TerminationPutsTheTerminalBack) {
    Driver d;
    d.term.type("abc");
    d.term.wait_for("> abc");
    ASSERT_EQ(::kill(d.term.pid(), SIGTERM), 0);
    d.left_the_terminal_as_it_was();
}

TEST(LineEditorTty, AStopFromOutsideGivesTheTerminalBackAndTheEditorGoesOn) {
    Driver d;
    support::Terminal& t = d.term;
    t.type("abc");
    t.wait_for("> abc");
    ASSERT_EQ(::kill(t.pid(), SIGTSTP), 0);
    ::kill(t.pid(), SIGCONT);
    t.type("d");
    t.wait_for("> abcd");
    t.key("Enter");
    t.wait_for("got [abcd]");
    t.key("C-d");
    d.left_the_terminal_as_it_was();
}

TEST(LineEditorTty, ResizeRedrawsThePrompt) {
    Driver d;
    support::Terminal& t = d.term;
    t.type("some words");
    t.wait_for("> some words");
    t.resize(30, 12);
    t.type("!");
    t.wait_for("> some words!");
    t.key("Enter");
    t.wait_for("got [some words!]");
    t.key("C-d");
    t.wait_exit();
}

}  // namespace
