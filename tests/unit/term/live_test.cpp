/*
 * Checks elapsed-time text, the progress display and the full-screen live region by reading back
 * the bytes they write. The fixture puts in-memory sinks in place of the standard streams, and a
 * test that needs a terminal switches standard output to the sink that claims to be one. A console
 * is built after that switch, the display is started, printed past and stopped, and the sink's
 * text is then searched for escape sequences and their order.
 */
#include "term/live.hpp"

#include <gtest/gtest.h>

namespace {

class LiveTest : public ::testing::Test {
  protected:
    void SetUp() override { term::set_standard_streams(&out, &err); }
    void TearDown() override { term::set_standard_streams(nullptr, nullptr); }
    // Replaces standard output alone; errors still go to the plain sink. The tests call it before
    // they build their Console.
    void use_terminal() { term::set_standard_streams(&tty, &err); }
    term::StringSink out{false, 0};
    // The 40 by 10 size comes back as the width and height handed to the full-screen render
    // callback.
    term::StringSink tty{true, 40, 10};
    term::StringSink err{false, 0};
};

TEST(FormatElapsed, HoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are cut, not rounded (5.9 gives 0:00:05), negative times show as zero, and hours
    // are not padded: 36000 + 3540 + 59 seconds is 10:59:59.
    const Case cases[] = {{0, "0:00:00"},    {5.9, "0:00:05"}, {61, "0:01:01"},
                          {3600, "1:00:00"}, {-3, "0:00:00"},  {36000 + 59 * 60 + 59, "10:59:59"}};
    for (const Case& c : cases) EXPECT_EQ(term::Progress::format_elapsed(c.seconds), c.text);
}

TEST_F(LiveTest, ProgressLineShowsSpinnerDescriptionAndElapsed) {
    term::Console console;
    term::Progress progress(console);
    const int task = progress.add_task("Pushing to Kaggle\u2026");
    // Read after add_task, so now + 65 is at least 65 seconds into the task. The match below stops
    // at "0:01:0", which leaves room for a few slow seconds.
    const double now = term::monotonic_seconds();
    auto lines = progress.lines(now + 65);
    ASSERT_EQ(lines.size(), 1u);
    const std::string text = term::to_text(lines[0], term::ColorDepth::none);
    const std::string frame = text.substr(0, text.find(' '));
    const auto& frames = term::Progress::spinner_frames();
    EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << text;
    EXPECT_NE(text.find(" Pushing to Kaggle\u2026 0:01:0"), std::string::npos) << text;
    progress.update(task, "[bold]Downloading[/bold]");
    EXPECT_NE(
        term::to_text(progress.lines(now)[0], term::ColorDepth::none).find(" Downloading 0:00:00"),
        std::string::npos);
}

TEST_F(LiveTest, SilentOffATerminal) {
    term::Console console;
    {
        term::Progress progress(console);
        progress.add_task("working");
        progress.start();
        console.print("a line");
        progress.stop();
    }
    EXPECT_EQ(out.text(), "a line\n");
}

TEST_F(LiveTest, TransientOnATerminalAndPrintsGoAbove) {
    use_terminal();
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    term::Progress progress(console);
    progress.add_task("working");
    progress.start();
    console.print("log line");
    progress.stop();
    const std::string text = tty.text();
    // Drawn, cleared for the printed line, drawn again below it, cleared at the end.
    const auto first = text.find("working");
    const auto printed = text.find("log line\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(printed, std::string::npos);
    EXPECT_LT(first, printed);
    // Searching from the printed line onwards proves a second drawing, not the first one found
    // again.
    EXPECT_NE(text.find("working", printed), std::string::npos);
    EXPECT_NE(text.find("\r\x1b[2K", printed), std::string::npos);
    // The last six bytes show the cursor again, matching the hide sequence that must be the very
    // first output.
    EXPECT_EQ(text.substr(text.size() - 6), "\x1b[?25h");
    EXPECT_EQ(text.find("\x1b[?25l"), 0u);
    // Nothing is drawn after it stopped.
    const std::size_t size = tty.text().size();
    console.print("after");
    EXPECT_EQ(tty.text().substr(size), "after\n");
}

TEST_F(LiveTest, FullScreenUsesTheAlternateScreenAndRestoresIt) {
    use_terminal();
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    term::LiveRegion live(
        console,
        [](int w, int h) {
            std::vector<term::Line> lines;
            lines.push_back(term::cells("size " + std::to_string(w) + "x" + std::to_string(h)));
            return lines;
        },
        term::LiveRegion::Options{4.0, false, true});
    live.start();
    live.refresh();
    live.stop();
    const std::string text = tty.text();
    EXPECT_EQ(text.find("\x1b[?1049h"), 0u);
    // The row is placed by absolute position and followed by an erase to the line's end, so
    // remains of a longer earlier row would not show.
    EXPECT_NE(text.find("\x1b[1;1Hsize 40x10\x1b[K"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 8), "\x1b[?1049l");
}

}  // namespace
