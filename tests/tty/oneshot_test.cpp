// One-shot commands on a real terminal.

#include "support/tmux.hpp"

namespace {

TEST(OneShot, ACommandRunsAndEndsWithItsCode) {
    support::Terminal term({.columns = 100});
    term.start({OSTREL_BINARY, "paths", "show"});
    EXPECT_EQ(term.wait_exit(), 0);
    term.wait_for("Local Storage Paths");
    term.wait_for("History:   " + (term.config() / "history").string());
    EXPECT_EQ(term.stty_after(), term.stty_before());

    // The terminal is reused once wait_exit() has seen the first program end; an unknown command
    // gives 2 where the valid one gave 0.
    term.start({OSTREL_BINARY, "frobnicate"});
    EXPECT_EQ(term.wait_exit(), 2);
    term.wait_for("No such command 'frobnicate'.");
}

}  // namespace

namespace {

TEST(OneShot, TheSwitchesKeepTheShellClosedOnATerminal) {
    support::Terminal term({.columns = 100, .rows = 40});
    // Set before start() so that the program launches with it. Without arguments it then ends with
    // 2 and the usage text, while an explicit `repl` ends with 1.
    term.env()["OSTREL_NO_REPL"] = "yes";
    term.start({OSTREL_BINARY});
    EXPECT_EQ(term.wait_exit(), 2);
    EXPECT_TRUE(term.wait_for("Usage: ostrel"));
    term.start({OSTREL_BINARY, "repl"});
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_TRUE(term.wait_for("No usable terminal"));

    // Replaces "yes", under which `repl` already ended with 1 and this same message, so TERM=dumb
    // is the new condition here.
    term.env()["OSTREL_NO_REPL"] = " Off ";
    term.env()["TERM"] = "dumb";
    term.start({OSTREL_BINARY, "repl"});
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_TRUE(term.wait_for("No usable terminal"));
}

}  // namespace
