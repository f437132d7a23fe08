// The shell as users touch it on a real terminal: pasted lines, Ctrl-C and Ctrl-\ during a
// command, a shell started inside a project, hints that keep the folder or kernel a line named.

#include <algorithm>

#include "support/fake_kaggle.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"
#include "tty/shell_screen.hpp"

namespace {

namespace fs = std::filesystem;
using support::has;
using support::occurrences;
using namespace std::chrono_literals;
using tty::LEGEND;
using tty::run_line;
using tty::wait_prompt;

void open(support::Terminal& term) {
    term.start({OSTREL_BINARY});
    ASSERT_TRUE(term.wait_for(LEGEND));
    ASSERT_TRUE(wait_prompt(term, ""));
}

TEST(ShellInput, EachPastedLineRunsInItsOwnBoxAndALastLineWithoutABreakStaysForEditing) {
    support::Terminal term({.columns = 80, .rows = 60});
    open(term);
    term.paste("paths show\nhints\n\nuse plain");
    ASSERT_TRUE(wait_prompt(term, "use plain"));
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    const std::string shown = term.history();
    EXPECT_FALSE(has(shown, "unexpected extra argument"));
    EXPECT_TRUE(has(shown, "History:"));
    // One box per line run, and the open one: no box for the blank line.
    EXPECT_EQ(occurrences(shown, "\u2502 > paths show"), 1u);
    EXPECT_EQ(occurrences(shown, "\u2502 > hints"), 1u);
    EXPECT_EQ(occurrences(shown, "\u256d"), 3u);
    // Each pasted line is its own history entry.
    term.key("C-u");
    term.key("Up");
    ASSERT_TRUE(wait_prompt(term, "hints"));
    term.key("Up");
    ASSERT_TRUE(wait_prompt(term, "paths show"));
    term.key("C-u");

    // A paste that ends in a line break runs its last line and leaves an empty prompt.
    term.paste("hints off\n");
    EXPECT_TRUE(term.wait_for("Next-step hints off."));
    ASSERT_TRUE(wait_prompt(term, ""));
    EXPECT_FALSE(has(term.history(), "\u2502 >  \n\u2502"));
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

// A shell on the simulator, with alice signed in and `kernels` as Kaggle has them.
support::FakeKaggle kaggle_with(const std::string& kernels) {
    return support::FakeKaggle(support::FakeJson::parse(
        R"({"credentials": {"username": "alice", "key": "fake-key"}, "kernels": )" + kernels +
        "}"));
}

TEST(ShellInput, CtrlCOrCtrlBackslashStopTheCommandAndTheNoteStartsItsOwnRow) {
    auto kaggle = kaggle_with(R"({"alice/demo": {"statuses": ["RUNNING"]}})");
    support::Terminal term({.columns = 100, .rows = 60, .endpoint = kaggle.url()});
    open(term);
    for (const std::string key : {"C-c", "C-\\"}) {
        SCOPED_TRACE(key);
        const std::size_t notes = occurrences(term.history(), "exit 130");
        const std::size_t polls = kaggle.requests("GetKernelSessionStatus").size();
        term.line("watch alice/demo --interval 1");
        ASSERT_TRUE(kaggle.wait_for("GetKernelSessionStatus", polls + 1));
        term.key(key);
        ASSERT_TRUE(term.wait_count("exit 130", notes + 1));
        ASSERT_TRUE(wait_prompt(term, ""));
    }
    const std::string shown = term.history();
    EXPECT_FALSE(has(shown, "^Cexit")) << shown;
    EXPECT_FALSE(has(shown, "^\\exit")) << shown;
    run_line(term, "hints");  // the shell went on after both
    EXPECT_TRUE(term.wait_for("Next-step hints are on."));
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(ShellInput, CtrlDAtAQuestionPutsAbortedOnARowOfItsOwn) {
    support::Terminal term({.columns = 100, .rows = 40});
    open(term);
    term.line("paths reset");
    ASSERT_TRUE(term.wait_for("[y/N]:"));
    term.key("C-d");
    ASSERT_TRUE(term.wait_for("Aborted"));
    ASSERT_TRUE(wait_prompt(term, ""));
    EXPECT_FALSE(has(term.history(), "[y/N]: Aborted")) << term.history();
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(ShellInput, AShellStartedInAProjectWorksOnIt) {
    support::Terminal term({.columns = 100, .rows = 40});
    const fs::path project = term.work() / "proj";
    fs::create_directories(project);
    support::write_text(project / "kernel-metadata.json", R"({"id": "alice/proj"})");
    term.start({OSTREL_BINARY}, project);
    ASSERT_TRUE(term.wait_for(LEGEND));
    ASSERT_TRUE(wait_prompt(term, ""));
    EXPECT_FALSE(has(term.history(), "no project")) << term.history();
    run_line(term, "pwd");
    EXPECT_FALSE(has(term.history(), "No project")) << term.history();
    EXPECT_TRUE(has(term.history(), project.string()));
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(ShellInput, AHintKeepsTheKernelTheLineNamed) {
    auto kaggle = kaggle_with(R"({"alice/beta": {"statuses": ["COMPLETE"]}})");
    support::Terminal term({.columns = 100, .rows = 40, .endpoint = kaggle.url()});
    open(term);
    run_line(term, "watch alice/beta --interval 1");
    EXPECT_TRUE(term.wait_for("next:  pull alice/beta"));
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(ShellInput, UseOfAnEmptyNameSaysSo) {
    support::Terminal term({.columns = 100, .rows = 40});
    open(term);
    run_line(term, "use ''");
    EXPECT_TRUE(term.wait_for("The folder name is empty."));
    EXPECT_FALSE(has(term.history(), "Invalid argument"));
    term.key("C-d");
    EXPECT_EQ(term.wait_exit(), 0);
}

}  // namespace
