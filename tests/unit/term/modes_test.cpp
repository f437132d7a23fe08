/*
 * Runs the terminal mode guards, the size query and the input wait against a real pseudo-terminal.
 * A typical test saves the slave's attributes, changes them through a guard, and compares them
 * again once the guard is gone by scope exit, exception, early restore or a fatal signal. The wait
 * tests write keys on the master side and use wakers to end a wait from elsewhere.
 */
#include "term/modes.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "base/interrupt.hpp"
#include "base/waker.hpp"
#include "term/input.hpp"

namespace {

// A pseudo-terminal pair for the test's lifetime.
struct Pty {
    int master = -1;
    int slave = -1;
    // Uses EXPECT because a fatal assertion returns from the function, which a constructor does
    // not allow. The 100 by 30 size is what the size test first reads back.
    Pty() {
        struct winsize ws {};
        ws.ws_col = 100;
        ws.ws_row = 30;
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    // Tests declare the Pty before any mode guard, so the guard is destroyed first and still has
    // an open descriptor to restore.
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    struct termios attributes() const {
        struct termios t {};
        EXPECT_EQ(::tcgetattr(slave, &t), 0);
        return t;
    }
};

// Compares the four flag words and the control characters field by field, so padding bytes in the
// struct cannot cause a false difference.
bool same(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Boom {};

TEST(TerminalModes, CbreakKeepsSignalsAndOutputProcessing) {
    Pty pty;
    const struct termios before = pty.attributes();
    {
        term::CbreakMode keys(pty.slave);
        ASSERT_TRUE(keys.active());
        const struct termios t = pty.attributes();
        EXPECT_FALSE(t.c_lflag & ECHO);
        EXPECT_FALSE(t.c_lflag & ICANON);
        // With ISIG left on, Ctrl-C still raises a signal; with OPOST left on, a newline still
        // returns to the first column.
        EXPECT_TRUE(t.c_lflag & ISIG);
        EXPECT_TRUE(t.c_oflag & OPOST);
        // A read returns as soon as one byte is there and has no timer.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
    EXPECT_TRUE(same(pty.attributes(), before));
}

TEST(TerminalModes, RawPassesEveryKeyButKeepsLineEnds) {
    Pty pty;
    const struct termios before = pty.attributes();
    {
        term::RawMode raw(pty.slave);
        ASSERT_TRUE(raw.active());
        const struct termios t = pty.attributes();
        EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
        // Without ICRNL the Enter key arrives as a carriage return, and without IXON Ctrl-S and
        // Ctrl-Q arrive as keys instead of pausing output.
        EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
        EXPECT_TRUE(t.c_oflag & OPOST);
        EXPECT_EQ(t.c_cc[VMIN], 1);
    }
    EXPECT_TRUE(same(pty.attributes(), before));
}

TEST(TerminalModes, RestoredOnEveryWayOut) {
    Pty pty;
    const struct termios before = pty.attributes();
    for (auto kind : {term::TerminalMode::Kind::raw, term::TerminalMode::Kind::cbreak,
                      term::TerminalMode::Kind::echo_off}) {
        try {
            term::TerminalMode mode(pty.slave, kind);
            ASSERT_TRUE(mode.active());
            // Proves the mode changed something; otherwise the restore check below would pass
            // without any restoring.
            ASSERT_FALSE(same(pty.attributes(), before));
            throw Boom{};
        } catch (const Boom&) {
        }
        EXPECT_TRUE(same(pty.attributes(), before));
        // An early restore, then the destructor: the second does nothing.
        {
            term::TerminalMode mode(pty.slave, kind);
            mode.restore();
            EXPECT_FALSE(mode.active());
            EXPECT_TRUE(same(pty.attributes(), before));
        }
        EXPECT_TRUE(same(pty.attributes(), before));
    }
}

TEST(TerminalModes, NothingOffATerminal) {
    // A pipe stands for redirected input: the guard stays inactive and the size reads as 0.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    term::CbreakMode keys(p[0]);
    EXPECT_FALSE(keys.active());
    EXPECT_EQ(term::terminal_size(p[0]).columns, 0);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(TerminalSize, ReadOnDemand) {
    Pty pty;
    EXPECT_EQ(term::terminal_size(pty.slave).columns, 100);
    EXPECT_EQ(term::terminal_size(pty.slave).rows, 30);
    struct winsize ws {};
    ws.ws_col = 132;
    ws.ws_row = 50;
    // Setting the size on the master changes what the slave reports, so a size remembered from the
    // first call would fail here.
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(term::terminal_size(pty.slave).columns, 132);
    EXPECT_EQ(term::terminal_size(pty.slave).rows, 50);
}

TEST(WaitForInput, InputTimeOutAndWaker) {
    Pty pty;
    term::CbreakMode keys(pty.slave);
    base::Waker waker;
    EXPECT_EQ(term::wait_for_input(pty.slave, 0.01, {&waker}), term::InputReady::timed_out);
    std::thread t([&] { waker.wake(); });
    // A negative time waits without limit, so the waker alone can end this. It does not matter
    // whether the thread wakes before or during the wait, and a null entry in the list is passed
    // over.
    EXPECT_EQ(term::wait_for_input(pty.slave, -1, {nullptr, &waker}), term::InputReady::woken);
    t.join();
    EXPECT_TRUE(waker.pending());  // left for its owner
    // Still pending, the waker could end the next wait in place of the key.
    waker.drain();
    // One byte without a newline is enough, because cbreak mode has turned line buffering off.
    ASSERT_EQ(::write(pty.master, "q", 1), 1);
    EXPECT_EQ(term::wait_for_input(pty.slave, 5, {&waker}), term::InputReady::input);
    char c = 0;
    EXPECT_EQ(::read(pty.slave, &c, 1), 1);
    EXPECT_EQ(c, 'q');
}

TEST(WaitForInput, CtrlCEndsItThroughTheInterruptWaker) {
    Pty pty;
    base::clear_interrupt();
    // Raised before the wait starts, so the wait must notice an interrupt that is already pending;
    // with no time limit it would otherwise hang.
    base::raise_interrupt();
    EXPECT_EQ(term::wait_for_input(pty.slave, -1, {&base::interrupt_waker()}),
              term::InputReady::woken);
    EXPECT_TRUE(base::interrupt_pending());
    // The interrupt is process-wide state and would leak into later tests.
    base::clear_interrupt();
}

}  // namespace

namespace {

TEST(TerminalModes, RestoredWhenTheProcessIsTerminated) {
    Pty pty;
    const struct termios before = pty.attributes();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Death by signal runs no destructors, so the restore cannot come from this guard going
        // out of scope. The parent sees the result because both processes share the same terminal
        // device.
        term::CbreakMode keys(pty.slave);
        ::raise(SIGTERM);
        ::_exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must still be reported as killed by SIGTERM; restoring the terminal may not turn
    // that into a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(same(pty.attributes(), before));
}

}  // namespace
