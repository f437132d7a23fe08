/*
 * Checks how live displays share a terminal with ordinary output. Surfaces are kept on a stack per
 * terminal: a line printed through any console there erases them, is written, and is followed by a
 * redraw. Fake surfaces make that order readable, and live regions then show the real escape bytes
 * for partial repaints, suspending and stopping. Most tests clear the sink between steps so that a
 * comparison covers one step alone.
 */
#include "term/surface.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "term/console.hpp"
#include "term/live.hpp"
#include "term/sink.hpp"

namespace {

// A surface of fixed rows whose bytes are easy to read in the written text.
struct Fake : term::LiveSurface {
    explicit Fake(std::string n) : name(std::move(n)) {}
    // The hooks return the bytes to write instead of writing them, so the stack decides when each
    // piece goes out.
    std::string erase() override { return "<erase " + name + ">"; }
    std::string redraw() override { return "[" + name + "]"; }
    std::string update() override { return "<update " + name + ">"; }
    std::string name;
};

class SurfaceTest : public ::testing::Test {
  protected:
    void TearDown() override {
        term::set_standard_streams(nullptr, nullptr);
        // Surfaces are registered outside the fixture, so one left behind by a test would disturb
        // the next; this catches it at its source.
        EXPECT_EQ(term::surface_count(), 0);
    }
    term::StringSink tty{true, 40, 10};
    term::StringSink other_tty{true, 40, 10};
};

// A line printed on the error console while a spinner runs on standard output.
std::string failure_line_during_a_spinner(term::StringSink& err_sink) {
    term::Console out(term::Target::standard_output);
    term::Console err(term::Target::standard_error);
    out.set_color_depth(term::ColorDepth::none);
    err.set_color_depth(term::ColorDepth::none);
    term::Progress progress(out);
    progress.add_task("pushing");
    progress.start();
    err.print("failure line");
    progress.stop();
    // Gives back what the error stream received: the spinner's bytes too when both streams share a
    // sink, and the line alone when they do not.
    return err_sink.text();
}

TEST_F(SurfaceTest, ALineOnTheErrorConsoleGoesAboveTheSpinnerOnTheSameTerminal) {
    term::set_standard_streams(&tty, &tty);  // both streams reach one terminal
    const std::string text = failure_line_during_a_spinner(tty);
    // The spinner was cleared before the line and drawn again after it, never glued to it.
    EXPECT_EQ(text.find("0:00:00failure"), std::string::npos) << text;
    // The row is cleared directly before the line, and the spinner's text must appear again
    // somewhere after it.
    const auto line = text.find("\r\x1b[2Kfailure line\n");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("pushing", line), std::string::npos) << text;
}

TEST_F(SurfaceTest, AnotherTerminalLeavesTheSurfaceAlone) {
    term::set_standard_streams(&tty, &other_tty);
    // An exact match, so not even a clearing sequence may reach the second terminal.
    EXPECT_EQ(failure_line_during_a_spinner(other_tty), "failure line\n");
}

TEST_F(SurfaceTest, StreamsOnOneDeviceShareItsSurfaces) {
    int master = -1, slave = -1, master2 = -1, slave2 = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::openpty(&master2, &slave2, nullptr, nullptr, nullptr), 0);
    // Each stream gets its own duplicate, because fclose also closes the descriptor; the originals
    // are closed separately at the end.
    std::FILE* a = ::fdopen(::dup(slave), "w");
    std::FILE* b = ::fdopen(::dup(slave), "w");
    std::FILE* c = ::fdopen(::dup(slave2), "w");
    term::FileSink sa(a), sb(b), sc(c);
    EXPECT_NE(sa.terminal_id(), 0u);
    // Two streams with different descriptors match because the device behind them is the same. An
    // id of 0 means no terminal, as for the default string sink below.
    EXPECT_EQ(sa.terminal_id(), sb.terminal_id());
    EXPECT_NE(sa.terminal_id(), sc.terminal_id());
    term::StringSink file;
    EXPECT_EQ(file.terminal_id(), 0u);
    for (std::FILE* f : {a, b, c}) std::fclose(f);
    for (int fd : {master, slave, master2, slave2}) ::close(fd);
}

TEST_F(SurfaceTest, StackedSurfacesAreErasedTopDownAndDrawnBottomUp) {
    Fake prompt("prompt"), spinner("spinner");
    // The extra text is written before the surface is first drawn, the place for something like
    // hiding the cursor.
    term::push_surface(prompt, tty, "<hide>");
    term::push_surface(spinner, tty);
    // Surfaces are separated by a newline, so the cursor rests on the last row of the top one.
    EXPECT_EQ(tty.text(), "<hide>[prompt]\n[spinner]");
    tty.clear();
    term::write_above(tty, "line\n");
    // Erasing starts at the cursor, in the top surface, and steps up one row to reach the one
    // below it in the stack. Drawing then runs the other way, from the oldest surface to the
    // newest.
    EXPECT_EQ(tty.text(), "<erase spinner>\x1b[1A<erase prompt>line\n[prompt]\n[spinner]");
    tty.clear();
    // The top surface alone is brought up to date; a lower one takes the ones above with it.
    term::refresh_surface(spinner);
    EXPECT_EQ(tty.text(), "<update spinner>");
    tty.clear();
    term::refresh_surface(prompt);
    EXPECT_EQ(tty.text(), "<erase spinner>\x1b[1A<erase prompt>[prompt]\n[spinner]");
    tty.clear();
    // Taking the lower one away draws the upper one where it was.
    term::pop_surface(prompt, false, "<show>");
    // The closing text goes out after both are erased and before the spinner is drawn again, so it
    // never lands inside a visible surface.
    EXPECT_EQ(tty.text(), "<erase spinner>\x1b[1A<erase prompt><show>[spinner]");
    tty.clear();
    term::pop_surface(spinner);
    EXPECT_EQ(tty.text(), "<erase spinner>");
    tty.clear();
    // With the stack empty, the text passes through unchanged.
    term::write_above(tty, "plain\n");
    EXPECT_EQ(tty.text(), "plain\n");
}

TEST_F(SurfaceTest, AScopeKeepsAPromptUnderOtherThreadsLines) {
    Fake prompt("prompt");
    {
        // Construction pushes and draws the surface; the end of the block erases it and then
        // writes the closing text.
        term::SurfaceScope open(prompt, tty, "", "<closed>");
        term::write_above(tty, "from a thread\n");
    }
    EXPECT_EQ(tty.text(), "[prompt]<erase prompt>from a thread\n[prompt]<erase prompt><closed>");
}

TEST_F(SurfaceTest, EveryConsoleSharesTheTerminalLock) {
    term::Console a(term::Target::standard_output);
    term::Console b(term::Target::standard_error);
    // Compares addresses: it must be one mutex object, since two consoles may write to the same
    // terminal and separate locks would let their bytes mix.
    EXPECT_EQ(&a.mutex(), &b.mutex());
    EXPECT_EQ(&a.mutex(), &term::terminal_lock());
}

// A caller-driven region showing whatever rows the test sets.
struct Rows {
    std::vector<std::string> rows;
    // The callback holds a pointer to this object, so the object must outlive the region and stay
    // where it is. Changes to rows appear at the next refresh; the size arguments are ignored.
    term::LiveRegion::RenderFn render() {
        return [this](int, int) {
            std::vector<term::Line> out;
            for (const auto& r : rows) out.push_back(term::cells(r));
            return out;
        };
    }
};

TEST_F(SurfaceTest, InlineRefreshRewritesOnlyTheRowsThatChanged) {
    term::set_standard_streams(&tty, &tty);
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    Rows content{{"one", "two", "three"}};
    // Without its own thread the region draws when the test asks, so the output is exact and rows
    // can be edited without a lock.
    term::LiveRegion live(console, content.render(), {.own_thread = false});
    live.start();
    // The cursor is hidden first, and no newline follows the last row, which leaves the cursor on
    // it.
    EXPECT_EQ(tty.text(), "\x1b[?25lone\ntwo\nthree");
    EXPECT_EQ(live.height(), 3);
    tty.clear();
    live.refresh();
    EXPECT_EQ(tty.text(), "");  // nothing changed, nothing written
    content.rows[1] = "TWO";
    live.refresh();
    // From the third row: up one, rewrite the second, erase its old tail, and back down one, so
    // the cursor ends where it started.
    EXPECT_EQ(tty.text(), "\x1b[1A\rTWO\x1b[K\x1b[1B");
    tty.clear();
    content.rows.push_back("four");  // another height: erased and drawn whole
    live.refresh();
    // Clearing uses the old height: three rows cleared with two steps up. The four new rows are
    // then drawn from the top.
    EXPECT_EQ(tty.text(), "\r\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2Kone\nTWO\nthree\nfour");
    tty.clear();
    live.stop();
    // Four rows now need three steps up, and the cursor is shown last.
    EXPECT_EQ(tty.text(), "\r\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[?25h");
}

// A full-screen display painted by its caller, as the dashboard does.
constexpr term::LiveRegion::Options PAINTED_BY_CALLER{
    .transient = false, .full_screen = true, .own_thread = false};

TEST_F(SurfaceTest, FullScreenRefreshRewritesOnlyChangedRowsAndRepaintsAfterALine) {
    term::set_standard_streams(&tty, &tty);
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    Rows content{{"head", "body"}};
    term::LiveRegion live(console, content.render(), PAINTED_BY_CALLER);
    live.start();
    // A full-screen region covers all ten terminal rows, though the content has two.
    EXPECT_EQ(live.height(), 10);
    // Enters the alternate screen, hides the cursor and begins a synchronized update before the
    // first row is placed.
    EXPECT_EQ(tty.text().find("\x1b[?1049h\x1b[?25l\x1b[?2026h\x1b[1;1Hhead\x1b[K\x1b[2;1Hbody"),
              0u);
    tty.clear();
    content.rows[1] = "BODY";
    live.refresh();
    // Row 1 is unchanged and not sent. The synchronized update around the row lets a terminal that
    // supports it show the frame in one step.
    EXPECT_EQ(tty.text(), "\x1b[?2026h\x1b[2;1HBODY\x1b[K\x1b[?2026l");
    tty.clear();
    console.print("stray");  // written over the frame: the next frame repaints every row
    // Row 10 has no content, so finding it placed and erased shows that the whole screen was
    // repainted, not just the changed rows.
    EXPECT_NE(tty.text().find("\x1b[10;1H\x1b[K"), std::string::npos);
    tty.clear();
    live.stop();
    EXPECT_EQ(tty.text(), "\x1b[?25h\x1b[?1049l");
}

TEST_F(SurfaceTest, SuspendHandsTheTerminalBackAndResumeDrawsItAgain) {
    term::set_standard_streams(&tty, &tty);
    term::Console console;
    console.set_color_depth(term::ColorDepth::none);
    Rows content{{"frame"}};
    term::LiveRegion live(console, content.render(), PAINTED_BY_CALLER);
    live.start();
    tty.clear();
    live.suspend();
    EXPECT_TRUE(live.suspended());
    EXPECT_EQ(tty.text(), "\x1b[?25h\x1b[?1049l");
    // Suspending takes the surface off the stack, which is why the print below reaches the
    // terminal with nothing added.
    EXPECT_EQ(term::surface_count(), 0);
    tty.clear();
    console.print("a command's output");
    live.refresh();  // nothing is drawn while suspended
    EXPECT_EQ(tty.text(), "a command's output\n");
    tty.clear();
    live.resume();
    // Starts again from the alternate screen and repaints unchanged content, since the earlier
    // frame can no longer be relied on.
    EXPECT_EQ(tty.text().find("\x1b[?1049h\x1b[?25l\x1b[?2026h\x1b[1;1Hframe\x1b[K"), 0u);
    live.stop();
}

TEST_F(SurfaceTest, StopRestoresTheTerminalOnAnException) {
    term::set_standard_streams(&tty, &tty);
    term::Console console;
    Rows content{{"frame"}};
    try {
        // Declared inside the try block so that unwinding destroys it: stop is never called, and
        // the destructor has to restore the terminal.
        term::LiveRegion live(console, content.render(), {.full_screen = true});
        live.start();
        throw std::runtime_error("paint failed");
    } catch (const std::runtime_error&) {
    }
    const std::string text = tty.text();
    // Looks at the last 14 bytes: showing the cursor takes 6, and leaving the alternate screen
    // takes 8.
    EXPECT_EQ(text.substr(text.size() - 14), "\x1b[?25h\x1b[?1049l");
}

}  // namespace
