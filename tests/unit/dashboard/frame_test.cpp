/*
 * Draws the dashboard from hand-made snapshots and checks which text appears, where it is cut and
 * which part gives way when room is short. Frame tests fill a DashboardView, often through
 * busy_view, and frame_text lays it out and renders it without colour, so joined and count_of can
 * search plain text. Pane heights are worked out from the screen height before the layout is
 * built, so both steps must use the same height. Other tests call the window, height and quota
 * helpers directly. The colour test paints through a live region and swaps the process-wide
 * standard streams, which it must put back.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "dashboard/dashboard.hpp"
#include "support/term_env.hpp"
#include "term/cells.hpp"
#include "term/console.hpp"
#include "term/env.hpp"
#include "term/live.hpp"
#include "term/sink.hpp"

namespace ostrel::dashboard {
namespace {

// The clock is a fixed string, so frames can be compared. With heights set to false the layout is
// built without pane heights and has to rely on cropping.
std::vector<std::string> frame_text(const DashboardView& v, int w, int h, bool heights = true) {
    const term::Layout layout =
        heights ? build_layout(v, "12:34:56", _log_height(h), _notebook_height(h))
                : build_layout(v, "12:34:56");
    return layout.render(w, h).to_text(term::ColorDepth::none);
}

// Ends each row with a newline, so a search cannot match text that runs from one row into the
// next.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

DashboardView busy_view(int notebooks, int logs) {
    DashboardView v;
    v.project = "/home/alice/proj";
    v.username = "alice";
    for (int i = 0; i < notebooks; ++i)
        v.notebooks.push_back({"alice/nb-" + std::to_string(i), "", {}, {}, {}});
    v.ref = "alice/nb-0";
    for (int i = 0; i < logs; ++i) v.logs.push_back("log line " + std::to_string(i));
    // 12.5 hours used of 30 leave 17.5 for the GPU; the TPU entry is absent.
    v.quota = Quota{QuotaEntry{12.5, 30.0}, std::nullopt, "2025-01-06T00:00:00+00:00"};
    return v;
}

TEST(DashboardFrame, EverySizeFillsTheScreenWithItsPanels) {
    for (auto [w, h] : {std::pair{60, 20}, {100, 30}, {200, 60}}) {
        const auto lines = frame_text(busy_view(30, 100), w, h);
        ASSERT_EQ(static_cast<int>(lines.size()), h);
        // Width is measured in terminal cells and not in bytes, because the borders take several
        // bytes but one cell each.
        for (const auto& l : lines) EXPECT_EQ(term::text_width(l), w) << l;
        const std::string all = joined(lines);
        // The corner is one character of three UTF-8 bytes, hence the substring of 3.
        EXPECT_EQ(lines[0].substr(0, 3), "\u256d");  // rounded corner
        EXPECT_NE(lines[1].find("ostrel 0."), std::string::npos);
        EXPECT_NE(lines[1].find("12:34:56"), std::string::npos);
        EXPECT_NE(all.find("notebooks (30)"), std::string::npos) << all;
        EXPECT_NE(all.find(" run "), std::string::npos);
        EXPECT_NE(all.find("logs \u2014 alice/nb-0"), std::string::npos);
        // The last row is the footer's bottom border, so its text sits one row higher, at h - 2.
        EXPECT_NE(lines[h - 2].find(std::string(w >= 100 ? KEY_HINTS : KEY_HINTS_SHORT)),
                  std::string::npos)
            << all;
        // The log pane shows exactly the last lines that fit: the newest at its bottom.
        EXPECT_EQ(count_of(all, "log line "), _log_height(h));
        EXPECT_NE(all.find("log line 99"), std::string::npos);
        // The notebook pane shows as many rows as fit, the selected first one among them.
        EXPECT_EQ(count_of(all, "alice/nb-"), std::min(30, _notebook_height(h)) + 2) << all;
        EXPECT_NE(all.find(">\u25cf alice/nb-0"), std::string::npos);
    }
}

TEST(DashboardFrame, EmptyListsAndNoQuota) {
    DashboardView v;
    for (auto [w, h] : {std::pair{60, 20}, {100, 30}, {200, 60}}) {
        const std::string all = joined(frame_text(v, w, h));
        EXPECT_NE(all.find("No notebook"), std::string::npos);
        EXPECT_NE(all.find("No output yet."), std::string::npos);
        EXPECT_NE(all.find("nothing attached"), std::string::npos);
        EXPECT_NE(all.find("notebooks (0)"), std::string::npos);
        EXPECT_NE(all.find("\u2014   project: \u2014"), std::string::npos) << all;
        // The quota placeholder is only checked from 100 columns up.
        if (w >= 100) {
            EXPECT_NE(all.find("quota \u2026"), std::string::npos) << all;
        }
    }
}

// A narrow footer gives up words before keys: the quota shortens (GPU figure, TPU figure, reset
// time), then the hints become their keys, and only then is the quota cut; no key is ever lost.
TEST(DashboardFrame, NarrowFooterShortensTheQuotaThenTheHintsAndKeepsEveryKey) {
    DashboardView v = busy_view(3, 3);
    // Hours left are the limit less the use: 30 - 12.5 = 17.5 for the GPU and 20 - 2 = 18 for the
    // TPU.
    v.quota = Quota{QuotaEntry{12.5, 30.0}, QuotaEntry{2.0, 20.0}, "2025-01-06T00:00:00+00:00"};
    struct Case {
        int width;
        std::string quota;
        std::string_view hints;
    };
    // The quota does not simply get shorter with the width. At 90 columns it is down to its two
    // figures beside the full hints; at 80 the short hints free enough room for a longer quota
    // again, and the shortening starts over from there.
    const Case cases[] = {
        {200, "GPU 17.5/30.0h left   TPU 18.0/20.0h left   resets 2025-01-06 00:00", KEY_HINTS},
        {130, "GPU 17.5h   TPU 18.0/20.0h left   resets 2025-01-06 00:00", KEY_HINTS},
        {120, "GPU 17.5h   TPU 18.0h   resets 2025-01-06 00:00", KEY_HINTS},
        {110, "GPU 17.5h  TPU 18.0h  resets 01-06 00:00", KEY_HINTS},
        {100, "GPU 17.5h  TPU 18.0h", KEY_HINTS},
        {90, "GPU 17.5h  TPU 18.0h", KEY_HINTS},
        {80, "GPU 17.5h   TPU 18.0/20.0h left   resets 2025-01-06 00:00", KEY_HINTS_SHORT},
        {60, "GPU 17.5h  TPU 18.0h  resets 01-06 00:00", KEY_HINTS_SHORT},
        {40, "GPU 17.5h  TPU 18.0h", KEY_HINTS_SHORT},
    };
    for (const Case& c : cases) {
        const auto lines = frame_text(v, c.width, 30);
        // Row 28 of 30 is the footer's text, just above its bottom border.
        const std::string& footer = lines[28];
        // The border before and the blank after pin the whole quota text, so a longer or a cut
        // form would not match.
        EXPECT_NE(footer.find("\u2502 " + c.quota + " "), std::string::npos) << c.width << footer;
        EXPECT_NE(footer.find(std::string(c.hints) + " \u2502"), std::string::npos)
            << c.width << footer;
    }
    // Narrower still: the quota is cut, the keys stay whole.
    for (int width : {36, 30}) {
        const std::string footer = frame_text(v, width, 30)[28];
        EXPECT_NE(footer.find(std::string(KEY_HINTS_SHORT) + " \u2502"), std::string::npos)
            << footer;
        // The hints were just found whole, so the ellipsis must come from the quota.
        EXPECT_NE(footer.find("\u2026"), std::string::npos) << footer;
    }
}

TEST(DashboardFrame, LongRefsAndLinesAreCutOnOneRow) {
    DashboardView v = busy_view(2, 0);
    v.notebooks[1].ref = "alice/" + std::string(300, 'r');
    v.logs.push_back(std::string(4000, 'x'));
    v.logs.push_back("after");
    const auto lines = frame_text(v, 100, 30);
    const std::string all = joined(lines);
    // Four letters directly before an ellipsis occur once per cut row, so a count of 1 shows that
    // the long line was cut and not wrapped.
    EXPECT_EQ(count_of(all, "xxxx\u2026"), 1);
    EXPECT_EQ(count_of(all, "rrrr\u2026"), 1);
    EXPECT_NE(all.find("after"), std::string::npos);
    for (const auto& l : lines) EXPECT_EQ(term::text_width(l), 100);
}

TEST(DashboardFrame, SelectionAtEitherEndStaysVisible) {
    DashboardView v = busy_view(30, 0);
    for (int sel : {0, 29}) {
        v.selected = sel;
        const std::string all = joined(frame_text(v, 60, 20));
        // The blank after the number makes sure the ref is shown whole.
        EXPECT_NE(all.find("alice/nb-" + std::to_string(sel) + " "), std::string::npos) << all;
    }
    v.selected = 29;
    const std::string all = joined(frame_text(v, 60, 20));
    // Twelve rows that end at 29 begin at 18, so 17 is the first notebook left out.
    EXPECT_NE(all.find("alice/nb-18"), std::string::npos);
    EXPECT_EQ(all.find("alice/nb-17 "), std::string::npos);
}

TEST(DashboardFrame, FirstFrameWithoutHeightsIsCropped) {
    // Without heights, far more rows are offered than fit, and the renderer has to crop them to
    // exactly 30 full-width lines.
    const auto lines = frame_text(busy_view(200, 2000), 100, 30, false);
    ASSERT_EQ(lines.size(), 30u);
    for (const auto& l : lines) EXPECT_EQ(term::text_width(l), 100);
}

TEST(DashboardFrame, SameSnapshotSameFrame) {
    const DashboardView v = busy_view(10, 10);
    EXPECT_EQ(frame_text(v, 100, 30), frame_text(v, 100, 30));
}

TEST(DashboardFrame, OutsideTextShowsAsTyped) {
    DashboardView v = busy_view(1, 0);
    v.ref = "alice/[bold]x";
    v.follow = false;
    // Square brackets must not be read as markup. ESC and BEL must show as ^[ and ^G, because
    // written raw they would make the terminal act on a title sequence.
    v.error = "bad [red] \x1b]0;t\x07";
    const std::string all = joined(frame_text(v, 200, 60));
    EXPECT_NE(all.find("logs \u2014 alice/[bold]x  (paused)"), std::string::npos) << all;
    EXPECT_NE(all.find("bad [red] ^[]0;t^G"), std::string::npos) << all;
    // Rendering without colour writes no escape codes of its own, so an ESC found here could only
    // come from the error text.
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
}

TEST(DashboardFrame, RunPanelRows) {
    DashboardView v;
    // Kernel, state and stream are the rows of a quiet panel. Failure, stopped and last error come
    // on top only when their text is set, which makes six.
    const std::string three = joined(frame_text(v, 100, 30));
    EXPECT_NE(three.find("kernel  nothing attached"), std::string::npos) << three;
    EXPECT_NE(three.find("stream  following"), std::string::npos);
    EXPECT_EQ(three.find("failure"), std::string::npos);
    v.status.failure = "OOM";
    v.fatal = "quota: no";
    v.error = "status: slow";
    const std::string six = joined(frame_text(v, 100, 30));
    // Labels are padded on the left to the ten columns of "last error", so the values line up.
    for (const char* row :
         {"   failure  OOM", "   stopped  quota: no", "last error  status: slow"}) {
        EXPECT_NE(six.find(row), std::string::npos) << row << "\n" << six;
    }
}

TEST(DashboardFrame, NotebookWindow) {
    using W = std::pair<int, int>;
    // The window is half-open and centred: it starts at selected - height / 2, kept between 0 and
    // count - height. For 15 of 30 with 10 rows that is 15 - 5 = 10; with 9 rows, 15 - 4 = 11.
    // Selecting 29 would give 24, which is pulled back to 20 so the window stays full.
    EXPECT_EQ(notebook_window(30, 0, 10), (W{0, 10}));
    EXPECT_EQ(notebook_window(30, 15, 10), (W{10, 20}));
    EXPECT_EQ(notebook_window(30, 15, 9), (W{11, 20}));
    EXPECT_EQ(notebook_window(30, 29, 10), (W{20, 30}));
    EXPECT_EQ(notebook_window(30, 2, 10), (W{0, 10}));
    // A missing, zero or negative height sets no limit, so the whole list is returned.
    for (std::optional<int> h : {std::optional<int>(5), std::optional<int>(), std::optional<int>(0),
                                 std::optional<int>(-1)}) {
        EXPECT_EQ(notebook_window(5, 3, h), (W{0, 5}));
    }
    EXPECT_EQ(notebook_window(0, 0, 10), (W{0, 0}));
}

// On a short screen the run box takes only the rows it fills and the log pane gets the rest; on a
// tall one it keeps its height, so a new row (a failure) does not move the log.
TEST(DashboardFrame, OnAShortScreenTheRunBoxTakesOnlyItsRows) {
    DashboardView v = busy_view(3, 100);
    const auto frame = [&](int w, int h) {
        // The same run height goes to _log_height and to build_layout; with two different values
        // the log lines would not match the room left for them.
        const int run = _run_height(v, h);
        return joined(build_layout(v, "12:34:56", _log_height(h, run), _notebook_height(h), run)
                          .render(w, h)
                          .to_text(term::ColorDepth::none));
    };
    EXPECT_EQ(_run_height(v, 20), 5);  // kernel, state, stream and two borders
    // Three more than the 4 that _log_height(20) gives when no run height is passed.
    EXPECT_EQ(count_of(frame(60, 20), "log line "), 7);
    v.error = "log stream: cut";
    // The error adds one row to the run box, and the log pane pays for it: 7 lines become 6.
    EXPECT_EQ(_run_height(v, 20), 6);
    EXPECT_EQ(count_of(frame(60, 20), "log line "), 6);
    EXPECT_NE(frame(60, 20).find("log line 99"), std::string::npos);
    EXPECT_EQ(_run_height(v, 30), RUN_PANEL_HEIGHT);
    // On 30 rows the box keeps its full height even with the error set, so the log count is the
    // default one.
    EXPECT_EQ(count_of(frame(100, 30), "log line "), _log_height(30));
}

TEST(DashboardFrame, TheNotebookTitleCountsEveryNotebook) {
    // 48 notebooks cannot all fit on 30 rows, so the title has to count the list and not the rows
    // shown.
    EXPECT_NE(joined(frame_text(busy_view(48, 0), 100, 30)).find("notebooks (48)"),
              std::string::npos);
}

TEST(DashboardFrame, PaneHeights) {
    // Both panes shrink with the screen down to a minimum, 3 rows for the log and 1 for the
    // notebooks. From 20 to 18 rows the notebook pane loses 2, while the log stops at 3.
    EXPECT_EQ(_log_height(20), 4);
    EXPECT_EQ(_notebook_height(20), 12);
    EXPECT_EQ(_log_height(18), 3);
    EXPECT_EQ(_notebook_height(18), 10);
    EXPECT_EQ(_log_height(5), 3);
    EXPECT_EQ(_notebook_height(5), 1);
}

TEST(DashboardQuota, HoursAndText) {
    // Seconds come as a number or as numeric text: 5400 / 3600 = 1.5 and "90" / 3600 = 0.025.
    // Anything else gives no value, which is kept apart from zero hours.
    EXPECT_EQ(quota_hours(5400), 1.5);
    EXPECT_EQ(quota_hours(7200), 2.0);
    EXPECT_EQ(quota_hours("90"), 0.025);
    EXPECT_FALSE(quota_hours("soon"));
    EXPECT_FALSE(quota_hours(nullptr));
    // The limit is 108000 / 3600 = 30 hours. The use is missing and stays empty in the entry; only
    // the formatted text counts it as zero, giving 30.0 of 30.0 left.
    const Quota q =
        quota_from_response(base::Json::parse(R"({"gpuQuota": {"totalTimeAllowed": 108000}})"));
    EXPECT_EQ(q.gpu, (QuotaEntry{std::nullopt, 30.0}));
    EXPECT_EQ(format_quota(q), "GPU 30.0/30.0h left   TPU \u2014");
    EXPECT_EQ(format_quota(std::nullopt), "quota \u2026");
    // Without a limit nothing can be called left, so the use is shown instead.
    EXPECT_EQ(_format_one_quota(QuotaEntry{3.0, std::nullopt}), "3.0h used");
    // Use beyond the limit would give -10 hours left, so the figure stops at zero.
    EXPECT_EQ(_format_one_quota(QuotaEntry{40.0, 30.0}), "0.0/30.0h left");
    EXPECT_EQ(_short_time("2025-01-06"), "2025-01-06");
    // Too short to hold hours and minutes, so the text comes back unchanged, its T included.
    EXPECT_EQ(_short_time("2025-01-06T1"), "2025-01-06T1");
    EXPECT_EQ(_short_time("2025-01-06T12:30"), "2025-01-06 12:30");
}

// The dashboard paints in the colour depth lib/term decided for its terminal, like every other
// output: no colour at all under NO_COLOR or TERM=dumb, never a palette or 24-bit code on a
// terminal of 16 colours.
TEST(DashboardFrame, PaintsInTheDecidedColourDepth) {
    struct Case {
        std::map<std::string, std::string> env;
        bool styled;        // any SGR sequence at all
        bool deep_allowed;  // palette or 24-bit codes may be written
    };
    // NO_COLOR counts as soon as it is set, even to an empty value, and wins over a capable TERM.
    // The vt100 case may be styled but must stay within the basic colours.
    const Case cases[] = {
        {{{"NO_COLOR", ""}, {"TERM", "xterm-256color"}}, false, false},
        {{{"TERM", "dumb"}}, false, false},
        {{{"TERM", "vt100"}}, true, false},
        {{{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}}, true, true},
    };
    DashboardView v = busy_view(3, 4);
    v.status.failure = "it broke";
    const term::Layout layout = build_layout(v, "12:34:56", _log_height(24), _notebook_height(24));
    const std::regex sgr("\x1b\\[[0-9;]*m");
    for (const Case& c : cases) {
        // Set before the console is made, because the colour depth is decided from these
        // variables.
        const test_support::TermEnv env(c.env);
        term::StringSink screen(true, 80, 24);
        term::StringSink err;
        term::set_standard_streams(&screen, &err);
        {
            // The inner block ends the live region and the console while the sinks are still
            // installed, so all they write is in the screen before it is read.
            term::Console console;
            term::LiveRegion live(console,
                                  [&](int w, int h) { return layout.render(w, h).lines(); },
                                  {.transient = false, .full_screen = true, .own_thread = false});
            live.start();
            // The region has no thread of its own, so this call paints on the test's thread and
            // the text can be read without waiting.
            live.refresh();
        }
        // The sinks are locals of this pass, so the global streams must let go of them before they
        // are destroyed.
        term::set_standard_streams(nullptr, nullptr);
        const std::string painted = screen.text();
        // The map is sorted by key, so a failure is labelled with the alphabetically first
        // variable, such as COLORTERM=truecolor.
        const std::string where = c.env.begin()->first + "=" + c.env.begin()->second;
        // Shows that a frame was painted at all; on an empty screen the checks for missing colour
        // codes would pass for nothing.
        EXPECT_NE(painted.find("it broke"), std::string::npos) << where;
        EXPECT_EQ(std::regex_search(painted, sgr), c.styled) << where;
        if (c.deep_allowed) continue;
        // In SGR codes 38 sets the foreground and 48 the background; a following 5 picks from the
        // 256-colour palette and a 2 gives a 24-bit colour.
        for (const char* deep : {"38;5;", "48;5;", "38;2;", "48;2;"})
            EXPECT_EQ(painted.find(deep), std::string::npos) << where << " " << deep;
    }
}

}  // namespace
}  // namespace ostrel::dashboard
