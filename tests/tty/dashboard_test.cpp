// The live dashboard in a real terminal, against the fake Kaggle service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/fake_kaggle.hpp"
#include "support/tmux.hpp"

namespace {

using support::has;
using namespace std::chrono_literals;

// A scenario: alice's notebooks, the first one the project's kernel with a numbered log.
support::FakeJson scenario(const support::FakeJson& logs) {
    support::FakeJson s = support::FakeJson::parse(R"({
        "credentials": {"username": "alice", "key": "fake-key"},
        "kernels": {
            "alice/demo": {"statuses": ["RUNNING"]},
            "alice/second": {"statuses": ["COMPLETE"], "logs": ["second says hello"]},
            "alice/third": {"statuses": ["COMPLETE"]}
        }})");
    s["kernels"]["alice/demo"]["logs"] = logs;
    return s;
}

support::FakeJson numbered(int n) {
    support::FakeJson lines = support::FakeJson::array();
    for (int i = 1; i <= n; ++i) lines.push_back("demo line " + std::to_string(i));
    return lines;
}

// The log streams of `ref` open at the simulator right now.
int open_streams(const support::FakeKaggle& kaggle, const std::string& ref) {
    const support::FakeJson state = kaggle.state();
    const auto streams = state.find("log_streams");
    if (streams == state.end() || !streams->contains(ref)) return 0;
    return (*streams)[ref].get<int>();
}

template <class Test>
bool within(std::chrono::milliseconds deadline, Test test) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (test()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return test();
}

class Dashboard : public ::testing::Test {
  protected:
    void open(support::Terminal& term, const std::string& ref = "alice/demo",
              const std::string& list = "notebooks (3)") {
        support::write_text(term.work() / "kernel-metadata.json",
                            R"({"id": ")" + ref + R"(", "title": "demo"})");
        term.start({OSTREL_BINARY, "ui", "--interval", "1"});
        ASSERT_TRUE(
            term.wait_until([&](const std::string& s) { return has(s, list) && has(s, "alice/"); },
                            "the notebook list", 60s));
    }

    // The program has ended with 0, the main screen is back and the terminal is as it was.
    void left_cleanly(support::Terminal& term) {
        EXPECT_EQ(term.wait_exit(60s), 0);
        EXPECT_FALSE(has(term.screen(), "notebooks ("));
        EXPECT_EQ(term.stty_before(), term.stty_after());
    }
};

TEST_F(Dashboard, ListsMovesAttachesAndStreams) {
    support::FakeKaggle kaggle(scenario(numbered(5)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("logs \u2014 alice/demo", 60s));
    EXPECT_TRUE(term.wait_for("demo line 5", 60s));
    EXPECT_TRUE(term.wait_for("project: work", 60s));
    EXPECT_TRUE(term.wait_for("GPU ", 60s));
    term.key("j");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return has(s, ">  alice/second"); },
                                "the selection on the second row", 60s));
    term.key("Down");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return has(s, ">  alice/third"); },
                                "the down arrow", 60s));
    term.key("Up");
    term.key("Enter");
    EXPECT_TRUE(term.wait_for("logs \u2014 alice/second", 60s));
    EXPECT_TRUE(term.wait_for("second says hello", 60s));
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return !has(s, "demo line"); },
                                "the old kernel's lines gone", 60s));
    term.key("q");
    left_cleanly(term);
}

TEST_F(Dashboard, PauseAndResumeLoseAndRepeatNothing) {
    support::FakeKaggle kaggle(scenario(numbered(12)));
    support::Terminal term({.columns = 100, .rows = 40, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("demo line 12", 60s));
    term.key("f");
    EXPECT_TRUE(term.wait_for("(paused)", 60s));
    EXPECT_TRUE(term.wait_for("paused", 60s));
    term.key("f");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return !has(s, "(paused)"); },
                                "following again", 60s));
    // Wait past a re-attachment: the replayed lines are skipped, none shown twice.
    std::this_thread::sleep_for(3s);
    const std::string shown = term.screen();
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(support::occurrences(shown, "demo line " + std::to_string(i) + " "), 1u)
            << i << "\n"
            << shown;
    }
    term.key("Escape");
    left_cleanly(term);
}

TEST_F(Dashboard, HostileLogLinesLeaveTheFrameIntact) {
    support::FakeKaggle kaggle(scenario(support::FakeJson::array(
        {"before", "\x1b[2Jwiped", "\x1b]0;pwned\x07titled", "over\rwritten", "after"})));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("after", 60s));
    const std::string shown = term.screen();
    EXPECT_TRUE(has(shown, "^[[2Jwiped")) << shown;
    EXPECT_TRUE(has(shown, "^[]0;pwned^Gtitled")) << shown;
    EXPECT_TRUE(has(shown, "over^Mwritten")) << shown;
    EXPECT_TRUE(has(shown, "notebooks (3)"));
    EXPECT_TRUE(has(shown, "q quit"));
    term.key("C-c");
    left_cleanly(term);
}

TEST_F(Dashboard, FollowsAResize) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    term.resize(140, 40);
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) {
            const auto lines = support::Terminal::split(s);
            return lines.size() >= 40 && has(lines[38], "q quit");
        },
        "the footer at the new bottom", 60s));
    term.key("q");
    left_cleanly(term);
}

TEST_F(Dashboard, ExecuteRunsOnThePlainTerminalAndEnterComesBack) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    term.key("x");
    EXPECT_TRUE(term.wait_for("ostrel execute", 60s));
    EXPECT_TRUE(term.wait_for("Press Enter to return to the dashboard", 120s));
    term.key("Enter");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return has(s, "notebooks (3)"); },
                                "the dashboard back", 60s));
    term.key("q");
    EXPECT_EQ(term.wait_exit(60s), 0);
    EXPECT_EQ(term.stty_before(), term.stty_after());
}

TEST_F(Dashboard, RefusesOffATerminal) {
    support::Terminal term({.columns = 100, .rows = 30});
    term.start({"sh", "-c", std::string(OSTREL_BINARY) + " --json ui | cat"});
    EXPECT_TRUE(term.wait_for("The dashboard needs a terminal", 60s));
    EXPECT_EQ(term.wait_exit(60s), 0);  // the exit code of `cat`
}

// A project whose kernel is not on Kaggle yet (right after init): its absence is the last error,
// asked again, and the run's real state shows as soon as the kernel exists.
TEST_F(Dashboard, AKernelNotPushedYetShowsItsStateOnceItExists) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term, "alice/fresh");
    EXPECT_TRUE(term.wait_for("does not exist", 60s));
    EXPECT_FALSE(has(term.screen(), "stopped"));
    support::FakeJson pushed = scenario(numbered(3));
    pushed["kernels"]["alice/fresh"] =
        support::FakeJson::parse(R"({"statuses": ["RUNNING"], "logs": ["fresh says hello"]})");
    kaggle.set_scenario(pushed);
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) {
            return has(s, "running") && !has(s, "does not exist") && has(s, "fresh says hello");
        },
        "the new kernel's state and log", 60s));
    EXPECT_FALSE(has(term.screen(), "stopped"));
    term.key("q");
    left_cleanly(term);
}

// Kaggle often sends several lines in one event: each is a row of the log pane.
TEST_F(Dashboard, EachLineOfAnEventIsARow) {
    support::FakeKaggle kaggle(
        scenario(support::FakeJson::array({"bulk line 1\nbulk line 2\nbulk line 3\n", "after"})));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("after", 60s));
    int rows_with_bulk = 0;
    for (const std::string& row : term.rows()) {
        EXPECT_LE(support::occurrences(row, "bulk line"), 1u) << row;
        rows_with_bulk += has(row, "bulk line") ? 1 : 0;
    }
    EXPECT_EQ(rows_with_bulk, 3) << term.screen();
    term.key("q");
    left_cleanly(term);
}

// Switching kernels leaves the old stream at once, even a quiet one (its connection closed), and
// starts the new one at once; nothing of the old one reaches the new panel.
TEST_F(Dashboard, SwitchingKernelsLeavesTheOldStreamAtOnce) {
    support::FakeJson story = scenario(numbered(3));
    story["kernels"]["alice/demo"]["log_hold_ms"] = 120000;  // quiet, open for two minutes
    support::FakeKaggle kaggle(story);
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("demo line 3", 60s));
    ASSERT_TRUE(within(30s, [&] { return open_streams(kaggle, "alice/demo") == 1; }));
    term.key("j");
    EXPECT_TRUE(term.wait_for(">  alice/second", 60s));
    term.key("Enter");
    // Before the change the old stream stayed until its next event or drop, two minutes here.
    EXPECT_TRUE(within(3s, [&] { return open_streams(kaggle, "alice/demo") == 0; }));
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) { return has(s, "second says hello") && !has(s, "demo line"); },
        "the new log, at once", 3s));
    EXPECT_FALSE(has(term.screen(), "log stream:")) << term.screen();
    term.key("q");
    left_cleanly(term);
}

// A stream that ends routinely (closed without its end marker while the run goes on) is
// re-attached without a word; a failure that lasts is shown with its next try, and r tries now.
TEST_F(Dashboard, RoutineStreamEndsAreQuietAndLastingFailuresSayWhenTheyRetry) {
    support::FakeJson story = scenario(numbered(5));
    story["kernels"]["alice/demo"]["log_attachments"] = support::FakeJson::parse("[3, 5]");
    story["kernels"]["alice/second"]["log_attachments"] =
        support::FakeJson::parse(R"([{"status": 503}, {"status": 503}])");
    support::FakeKaggle kaggle(story);
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("demo line 5", 60s));
    ASSERT_TRUE(kaggle.wait_for("logs", 3, 60s));  // two cuts, then a stream that ends
    EXPECT_FALSE(has(term.screen(), "last error")) << term.screen();
    EXPECT_FALSE(has(term.screen(), "LogStreamInterrupted")) << term.screen();

    term.key("j");
    term.key("Enter");
    EXPECT_TRUE(term.wait_for("trying again at", 60s));
    term.key("r");
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) { return has(s, "second says hello") && !has(s, "last error"); },
        "the stream back, the error gone", 60s));
    term.key("q");
    left_cleanly(term);
}

// Re-attaching to a log that has stopped growing backs off (2 s, then 5 s, ...), and the events
// already shown are not shown again.
TEST_F(Dashboard, ReattachingToAStoppedLogBacksOff) {
    support::FakeKaggle kaggle(scenario(numbered(20)));
    support::Terminal term({.columns = 100, .rows = 40, .endpoint = kaggle.url()});
    open(term);
    ASSERT_TRUE(kaggle.wait_for("logs", 2, 60s));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(kaggle.wait_for("logs", 3, 60s));
    EXPECT_GT(std::chrono::steady_clock::now() - second, 3500ms);
    const std::string shown = term.screen();
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(support::occurrences(shown, "demo line " + std::to_string(i) + " "), 1u) << i;
    }
    term.key("q");
    left_cleanly(term);
}

// The dashboard's process, started from the interactive shell that `start_shell` opened.
pid_t dashboard_pid(support::Terminal& term) {
    pid_t child = 0;
    within(30s, [&] {
        const std::string shell = std::to_string(term.pid());
        const std::string kids =
            support::read_text("/proc/" + shell + "/task/" + shell + "/children");
        if (kids.empty()) return false;
        child = static_cast<pid_t>(std::stol(kids));
        return true;
    });
    return child;
}

// An interactive shell with job control, as a user has, running the dashboard and then saying
// how it ended and in which modes it left the terminal.
const std::string REPORT =
    "echo \"ended=$?\"; stty -a | grep -o -- '-\\?echo ' | head -1 | tr a-z A-Z";

void start_dashboard_in_a_shell(support::Terminal& term) {
    support::write_text(term.work() / "kernel-metadata.json",
                        R"({"id": "alice/demo", "title": "demo"})");
    term.start({"bash", "--norc", "--noprofile", "-i"});
    ASSERT_TRUE(term.wait_for("bash-", 30s));
    term.type(std::string(OSTREL_BINARY) + " ui --interval 1; " + REPORT);
    term.key("Enter");
    ASSERT_TRUE(term.wait_until(
        [](const std::string& s) { return has(s, "notebooks (3)") && has(s, "demo line 3"); },
        "the dashboard", 60s));
}

// SIGTERM and SIGHUP give the terminal back before the program ends (the main screen, the cursor
// shown, echo on again), and the exit says which signal it was.
TEST_F(Dashboard, TerminationSignalsGiveTheTerminalBackFirst) {
    for (const auto& [signum, code] : {std::pair{SIGTERM, 143}, {SIGHUP, 129}}) {
        support::FakeKaggle kaggle(scenario(numbered(3)));
        support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
        start_dashboard_in_a_shell(term);
        ASSERT_EQ(term.pane("#{alternate_on}"), "1");
        ::kill(dashboard_pid(term), signum);
        EXPECT_TRUE(term.wait_for("ended=" + std::to_string(code), 60s)) << term.screen();
        EXPECT_TRUE(term.wait_for("ECHO", 30s));
        EXPECT_FALSE(has(term.screen(), "-ECHO"));
        EXPECT_FALSE(has(term.screen(), "notebooks ("));
        EXPECT_EQ(term.pane("#{alternate_on}"), "0");
        EXPECT_EQ(term.pane("#{cursor_flag}"), "1");
    }
}

// Ctrl-Z gives the terminal back while stopped; `fg` and the dashboard takes it again and draws
// its whole frame.
TEST_F(Dashboard, CtrlZGivesTheTerminalBackAndFgRedraws) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    start_dashboard_in_a_shell(term);
    term.key("C-z");
    EXPECT_TRUE(term.wait_for("Stopped", 30s)) << term.screen();
    EXPECT_EQ(term.pane("#{alternate_on}"), "0");
    EXPECT_EQ(term.pane("#{cursor_flag}"), "1");
    EXPECT_FALSE(has(term.screen(), "notebooks ("));
    term.type("fg");
    term.key("Enter");
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) { return has(s, "notebooks (3)") && has(s, "demo line 3"); },
        "the whole frame again", 60s));
    EXPECT_EQ(term.pane("#{alternate_on}"), "1");
    term.key("j");  // keys work again
    EXPECT_TRUE(term.wait_for(">  alice/second", 30s));
    term.key("q");
    // A job stopped in the middle of a command list loses the rest of the list: asked anew.
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return !has(s, "notebooks ("); },
                                "the shell again", 60s));
    term.type(REPORT);
    term.key("Enter");
    EXPECT_TRUE(term.wait_for("ended=0", 60s));
    EXPECT_TRUE(term.wait_for("ECHO", 30s));
    EXPECT_FALSE(has(term.screen(), "-ECHO"));
    EXPECT_EQ(term.pane("#{cursor_flag}"), "1");
}

// Ctrl-Up and application-mode arrows move; an unknown sequence is dropped whole, none of its
// bytes taken as keys (a stray "x" would start a run, a "q" would quit).
TEST_F(Dashboard, KeySequencesAreDecodedWhole) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term);
    term.type("\x1bOB");  // down, application mode
    EXPECT_TRUE(term.wait_for(">  alice/second", 60s));
    term.type("\x1b[1;5B");  // Ctrl-Down
    EXPECT_TRUE(term.wait_for(">  alice/third", 60s));
    term.type("\x1b[1;5A");  // Ctrl-Up
    EXPECT_TRUE(term.wait_for(">  alice/second", 60s));
    term.type("\x1b[99;1x\x1b[2;3q\x1b]0;x\x07");  // unknown CSI sequences and an OSC string
    term.key("k");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return has(s, ">\u25cf alice/demo"); },
                                "the selection back on the first row", 60s));
    EXPECT_FALSE(has(term.screen(), "ostrel execute"));
    term.key("q");
    left_cleanly(term);
}

// At 60 columns the footer keeps every key (in their short form) and a shortened quota.
TEST_F(Dashboard, NarrowFooterKeepsEveryKey) {
    support::FakeKaggle kaggle(scenario(numbered(3)));
    support::Terminal term({.columns = 60, .rows = 20, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("q j/k \u23ce r f x", 60s));
    EXPECT_TRUE(term.wait_for("GPU ", 60s));
    term.key("q");
    left_cleanly(term);
}

// Every notebook of the account is listed, and the title counts them all.
TEST_F(Dashboard, ListsEveryPageOfNotebooks) {
    support::FakeJson story = scenario(numbered(3));
    for (int i = 1; i <= 45; ++i)
        story["kernels"]["alice/extra-" + std::to_string(i)] = support::FakeJson::object();
    support::FakeKaggle kaggle(story);
    support::Terminal term({.columns = 100, .rows = 30, .endpoint = kaggle.url()});
    open(term, "alice/demo", "notebooks (48)");
    for (int i = 0; i < 47; ++i) term.key("j");
    EXPECT_TRUE(term.wait_until([](const std::string& s) { return has(s, ">  alice/"); },
                                "the last row selected", 60s));
    term.key("q");
    left_cleanly(term);
}

// A short screen: the run box takes only its rows and the log shows the rest (7 lines at 60×20).
TEST_F(Dashboard, ShortScreenGivesTheLogTheRunBoxSpareRows) {
    support::FakeKaggle kaggle(scenario(numbered(12)));
    support::Terminal term({.columns = 60, .rows = 20, .endpoint = kaggle.url()});
    open(term);
    EXPECT_TRUE(term.wait_for("demo line 12", 60s));
    EXPECT_TRUE(term.wait_until(
        [](const std::string& s) { return has(s, "demo line 6 ") && !has(s, "demo line 5 "); },
        "seven log lines", 60s))
        << term.screen();
    term.key("q");
    left_cleanly(term);
}

}  // namespace
