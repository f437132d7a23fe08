/*
 * Pins the exact text of status badges and of the short lines printed while a run goes on. Badges
 * are compared as markup strings, while the line tests compare what reaches the captured streams
 * once that markup is resolved. Calling facility() leaves the capture empty, so each expected
 * string holds only what was printed since.
 */
#include <regex>

#include "ui_fixture.hpp"

namespace ui = ostrel::ui;

namespace {

using ui_test::OutputTest;
using ui_test::split_lines;

TEST_F(OutputTest, BadgesOfEveryState) {
    struct Case {
        const char* status;
        const char* markup;
    };
    // Statuses are trimmed, lower-cased and have hyphens and blanks folded, so Cancel-Requested
    // finds the cancelling badge. One without a badge shows its folded form, as weird-new state
    // gives weird_new_state, with an opening bracket escaped so that it cannot act as markup. The
    // word unknown has its own mark, while an empty or blank status gets the general dot.
    const Case cases[] = {
        {"complete", "[bold green]\u2713 complete[/bold green]"},
        {"  COMPLETE ", "[bold green]\u2713 complete[/bold green]"},
        {"running", "[bold yellow]\u25cf running[/bold yellow]"},
        {"queued", "[dim]\u25cb queued[/dim]"},
        {"new-script", "[dim]\u25cb new script[/dim]"},
        {"new script", "[dim]\u25cb new script[/dim]"},
        {"error", "[bold red]\u2717 error[/bold red]"},
        {"timeout", "[bold red]\u23f1 timeout[/bold red]"},
        {"cancelling", "[bold yellow]\u25d0 cancelling[/bold yellow]"},
        {"Cancel-Requested", "[bold yellow]\u25d0 cancelling[/bold yellow]"},
        {"cancelled", "[bold magenta]\u25a0 cancelled[/bold magenta]"},
        {"unknown", "[dim]? unknown[/dim]"},
        {"", "[dim]\u25cf unknown[/dim]"},
        {"   ", "[dim]\u25cf unknown[/dim]"},
        {"weird-new state", "[dim]\u25cf weird_new_state[/dim]"},
        {"KernelWorkerStatus.RUNNING", "[dim]\u25cf kernelworkerstatus.running[/dim]"},
        {"[x]", "[dim]\u25cf \\[x][/dim]"},
    };
    facility();
    for (const Case& c : cases) EXPECT_EQ(ui::status_badge(c.status), c.markup) << c.status;
}

TEST_F(OutputTest, StatusLine) {
    facility();
    ui::status_line("running");
    EXPECT_EQ(out(), "\n  Status:   \u25cf running\n");
}

TEST_F(OutputTest, TickLineRoundsWaitedHalvesToEven) {
    struct Case {
        std::optional<double> waited;
        const char* suffix;
    };
    // A halfway value goes to the even neighbour: 12.5 gives 12 but 13.5 gives 14. A missing value
    // drops the suffix, 0.0 keeps it, and 59.6 stays in seconds as 60s.
    const Case cases[] = {
        {std::nullopt, ""},       {0.0, "  (waited 0s)"},   {12.4, "  (waited 12s)"},
        {12.5, "  (waited 12s)"}, {13.5, "  (waited 14s)"}, {0.4, "  (waited 0s)"},
        {59.6, "  (waited 60s)"},
    };
    for (const Case& c : cases) {
        facility();
        ui::tick_line("queued", c.waited, "10:11:12");
        EXPECT_EQ(out(), std::string("  [10:11:12]  \u25cb queued") + c.suffix + "\n");
    }
}

TEST_F(OutputTest, TickLineShowsTheTimeOfDayWithoutATimestamp) {
    facility();
    ui::tick_line("running");
    const auto lines = split_lines(out());
    ASSERT_EQ(lines.size(), 1u);
    // The clock supplies the value here, so only its shape can be matched.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("  \\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\]  \u25cf running")))
        << lines[0];
}

TEST_F(OutputTest, TransitionAndTrackerLines) {
    facility();
    ui::transition_line("complete", "[odd]");
    ui::tracker_line("[ostrel] cell tracker ready (3 cells)");
    EXPECT_EQ(out(), "\n  [[odd]]  \u2713 complete\n  [ostrel] cell tracker ready (3 cells)\n");
    env.set("FORCE_COLOR", std::string("1"));
    facility(std::nullopt);
    ui::tracker_line("t");
    EXPECT_EQ(out(), "\x1b[2m  t\x1b[0m\n");
}

TEST_F(OutputTest, RunStateLinesGoToStandardErrorInJsonMode) {
    facility();
    ui::set_json(true);
    ui::status_line("complete");
    ui::tick_line("running", 1.0);
    ui::transition_line("error");
    ui::tracker_line("ready");
    EXPECT_EQ(out(), "");
    // Status and transition lines each open with a line break and count as two; tick and tracker
    // count as one each.
    EXPECT_EQ(split_lines(err()).size(), 6u);
}

}  // namespace
