/*
 * Checks how the terminal layer chooses colour depth and line width, and how a Console turns
 * markup, rules and tables into text. The fixture redirects both standard streams into string
 * sinks, so each test prints and then compares what arrived. Detection is tested through free
 * functions fed from a private environment, while the printing tests set the depth by hand so that
 * their result does not depend on detection. The last test shares one console between threads.
 */
#include "term/console.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/term_env.hpp"
#include "term/env.hpp"
#include "term/table.hpp"

namespace {

// Points the standard streams at strings and gives the facility a private environment.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override { term::set_standard_streams(&out, &err); }
    // Runs before the fixture's members are destroyed, so the facility does not keep pointers to
    // sinks that are gone.
    void TearDown() override { term::set_standard_streams(nullptr, nullptr); }

    term::StringSink out{false, 0};
    term::StringSink err{false, 0};
    test_support::TermEnv env;
};

// The program's one colour decision: every stream, the line editor and the dashboard obey it.
TEST_F(ConsoleTest, ColourDepthFromTheTerminalAndTheEnvironment) {
    using D = term::ColorDepth;
    struct Case {
        std::map<std::string, std::string> env;
        bool terminal;
        D depth;
    };
    // Of the COLORTERM values tried, only "truecolor" and "24bit" raise the depth; "yes" leaves
    // xterm at standard. TERM=dumb beats COLORTERM on a terminal, yet gives way to FORCE_COLOR,
    // which lifts it to standard.
    const Case cases[] = {
        // TERM and COLORTERM say what the terminal shows.
        {{}, true, D::standard},
        {{{"TERM", "vt100"}}, true, D::standard},
        {{{"TERM", "xterm"}}, true, D::standard},
        {{{"TERM", "linux"}}, true, D::standard},
        {{{"TERM", "xterm-256color"}}, true, D::palette},
        {{{"TERM", "screen-256color"}}, true, D::palette},
        {{{"TERM", "xterm-direct"}}, true, D::truecolor},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, true, D::truecolor},
        {{{"TERM", "vt100"}, {"COLORTERM", "24bit"}}, true, D::truecolor},
        {{{"TERM", "xterm"}, {"COLORTERM", "yes"}}, true, D::standard},
        {{{"TERM", "dumb"}}, true, D::none},
        {{{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, true, D::none},
        // Not a terminal: no colour unless forced.
        {{{"TERM", "xterm-256color"}}, false, D::none},
        // NO_COLOR, present even empty, wins over everything.
        {{{"NO_COLOR", ""}}, true, D::none},
        {{{"NO_COLOR", ""}, {"COLORTERM", "truecolor"}}, true, D::none},
        {{{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}}, true, D::none},
        // FORCE_COLOR non-empty colours a pipe, and never gives less than 16 colours.
        {{{"FORCE_COLOR", "1"}}, false, D::standard},
        {{{"FORCE_COLOR", "1"}, {"TERM", "xterm-256color"}}, false, D::palette},
        {{{"FORCE_COLOR", "1"}, {"COLORTERM", "truecolor"}}, false, D::truecolor},
        {{{"FORCE_COLOR", "1"}, {"TERM", "dumb"}}, false, D::standard},
        {{{"FORCE_COLOR", ""}}, false, D::none},
    };
    for (const Case& c : cases) {
        // Must replace the variables of the row before, not add to them: a NO_COLOR left over from
        // an earlier row would turn the FORCE_COLOR rows to none.
        env.set(c.env);
        std::string where;
        for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
        EXPECT_EQ(term::detect_color_depth(c.terminal), c.depth)
            << where << (c.terminal ? "terminal" : "pipe");
    }
}

TEST_F(ConsoleTest, WidthFromTerminalThenColumnsThenEighty) {
    struct Case {
        int terminal_width;
        std::optional<std::string> columns;
        int width;
    };
    // A terminal width of 0 means it is not known. COLUMNS is used only then, and only as a
    // positive number: empty, "abc" and "-3" all end at 80.
    const Case cases[] = {
        {132, "50", 132}, {0, "50", 50},  {0, std::nullopt, 80},
        {0, "", 80},      {0, "abc", 80}, {0, "-3", 80},
    };
    for (const Case& c : cases) {
        // An absent COLUMNS becomes an empty map, which keeps it apart from the row where the
        // variable is set but empty.
        env.set(c.columns ? std::map<std::string, std::string>{{"COLUMNS", *c.columns}}
                          : std::map<std::string, std::string>{});
        EXPECT_EQ(term::detect_width(c.terminal_width), c.width);
    }
}

TEST_F(ConsoleTest, PrintsMarkupPlainOrColoured) {
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    // The backslash reaches the markup parser and makes the bracket literal, so "[x]" is printed
    // and not taken for a tag.
    console.print("[bold green]\u2713[/bold green]  done \\[x]");
    EXPECT_EQ(out.text(), "\u2713  done [x]\n");
    out.clear();
    console.set_color_depth(term::ColorDepth::palette);
    console.print("[bold green]\u2713[/bold green]  done");
    // Bold and green are merged into one sequence, 1;32, and the reset comes before the blanks, so
    // the rest of the line is unstyled.
    EXPECT_EQ(out.text(), "\x1b[1;32m\u2713\x1b[0m  done\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(ConsoleTest, RePointingTakesEffectOnTheNextLine) {
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    console.print("one");
    console.set_target(term::Target::standard_error);
    console.print("two");
    console.rule("three");
    console.set_target(term::Target::standard_output);
    console.print("four");
    EXPECT_EQ(out.text(), "one\nfour\n");
    EXPECT_NE(err.text().find("two\n"), std::string::npos);
    // The rule is matched by its title and the blanks around it only, which leaves its line
    // characters and length open.
    EXPECT_NE(err.text().find(" three "), std::string::npos);
}

TEST_F(ConsoleTest, FollowsTheStandardStreamsAtEachWrite) {
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    term::StringSink other;
    // The console already exists when the streams change, so it has to look its stream up on each
    // write and not keep the one it found when it was built.
    term::set_standard_streams(&other, &err);
    console.print("moved");
    EXPECT_EQ(other.text(), "moved\n");
    EXPECT_EQ(out.text(), "");
}

TEST_F(ConsoleTest, TablesAreFittedToTheConsoleWidth) {
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    console.set_width(24);
    term::Table t;
    t.add_column("name").add_column("description");
    t.add_row({"x", "a description far longer than the console is wide"});
    console.print(t);
    std::istringstream lines(out.text());
    std::string line;
    std::string all;
    while (std::getline(lines, line)) {
        // The limit applies to every line of the table, including its header and any border.
        EXPECT_LE(term::text_width(line), 24) << line;
        // The wrapped description is spread over several lines, so the words are looked for one at
        // a time in the joined text and not as a phrase.
        all += line;
    }
    // The description wraps over more lines of its row instead of losing its end.
    for (const char* word : {"description", "far", "longer", "console", "wide"})
        EXPECT_NE(all.find(word), std::string::npos) << word;
}

TEST_F(ConsoleTest, LinesFromManyThreadsStayWhole) {
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The console is shared by reference, but t is copied, because the loop changes it while
        // earlier threads may still be running.
        threads.emplace_back([&console, t] {
            for (int i = 0; i < 200; ++i) {
                console.print("thread " + std::to_string(t) + " line " + std::to_string(i) +
                              " [dim]with a styled tail[/dim]");
            }
        });
    }
    // All writers must be finished before the sink is read.
    for (auto& th : threads) th.join();
    std::istringstream lines(out.text());
    std::string line;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        // The styled tail is a separate run within the line. If threads could interleave between
        // runs, some line would lack its tail or start in the wrong place.
        ASSERT_NE(line.find(" with a styled tail"), std::string::npos) << line;
        ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
        seen.insert(line);
    }
    // Each pair of thread and line number gives a different text, so 8 * 200 = 1600 distinct lines
    // show that none was lost or doubled.
    EXPECT_EQ(seen.size(), 8u * 200u);
}

}  // namespace
