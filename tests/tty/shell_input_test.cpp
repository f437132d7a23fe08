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

// The rows from the first that holds `text` on.
std::vector<std::string> rows_from(support::Terminal& term, const std::string& text) {
    auto rows = support::Terminal::split(term.history());
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const std::string& row) { return has(row, text); });
    return {at, rows.end()};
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

}  // namespace
