// The live dashboard in a real terminal, against the fake Kaggle service.
#include <gtest/gtest.h>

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

class Dashboard : public ::testing::Test {
  protected:
    void open(support::Terminal& term) {
        support::write_text(term.work() / "kernel-metadata.json",
                            R"({"id": "alice/demo", "title": "demo"})");
        term.start({OSTREL_BINARY, "ui", "--interval", "1"});
        ASSERT_TRUE(term.wait_until(
            [](const std::string& s) { return has(s, "notebooks (3)") && has(s, "alice/third"); },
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

}  // namespace
