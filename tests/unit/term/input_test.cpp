/*
 * Tests line reading and echo control on real descriptors. Pipes supply input, end of file and the
 * interrupt signal, while a pseudo-terminal provides the echo flag that a pipe does not have.
 */
#include "term/input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void write(std::string_view s) {
        ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_write() {
        ::close(fds[1]);
        // Marks the end as closed, so the destructor does not close a descriptor number that may
        // have been reused.
        fds[1] = -1;
    }
};

TEST(ReadLine, OneLineWithoutItsEnd) {
    struct Case {
        const char* input;
        std::optional<std::string> line;
    };
    // An empty line gives an empty string, whereas end of file with nothing read gives no value.
    // Text cut off by end of file still counts as a line.
    const Case cases[] = {
        {"abc\nrest\n", "abc"}, {"crlf\r\n", "crlf"}, {"\n", ""},
        {"no end", "no end"},   {"", std::nullopt},
    };
    for (const Case& c : cases) {
        Pipe p;
        p.write(c.input);
        p.close_write();
        EXPECT_EQ(term::read_line(p.fds[0]), c.line) << c.input;
    }
}

struct Stop {};

TEST(ReadLine, StopsWhenTheInterruptPipeWakesIt) {
    // Its write end stays open, so there is neither data nor end of file, and only the interrupt
    // pipe can end the wait.
    Pipe input;  // never written
    Pipe interrupt;
    interrupt.write("x");
    EXPECT_THROW(term::read_line(input.fds[0], interrupt.fds[0], [] { throw Stop{}; }), Stop);
}

TEST(EchoOff, TurnsEchoOffAndRestoresIt) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    // Without echo on at the start, the checks below would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        term::EchoOff quiet(slave);
        EXPECT_TRUE(quiet.active());
        struct termios during {};
        ASSERT_EQ(::tcgetattr(slave, &during), 0);
        EXPECT_FALSE(during.c_lflag & ECHO);
    }
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(master);
    ::close(slave);
}

TEST(EchoOff, RestoresOnAnExceptionToo) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Unwinding destroys quiet before the handler runs, so the settings read afterwards show what
    // its destructor did.
    try {
        term::EchoOff quiet(slave);
        throw Stop{};
    } catch (const Stop&) {
    }
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(master);
    ::close(slave);
}

TEST(EchoOff, DoesNothingOffATerminal) {
    Pipe p;
    term::EchoOff quiet(p.fds[0]);
    EXPECT_FALSE(quiet.active());
    EXPECT_FALSE(term::is_terminal(p.fds[0]));
    EXPECT_FALSE(term::is_terminal(-1));
}

}  // namespace
