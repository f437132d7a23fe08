#include <gtest/gtest.h>
#include <unistd.h>

#include "dashboard/dashboard.hpp"

namespace ostrel::dashboard {
namespace {

// The read loop on a pipe (the terminal's bytes without a terminal): arrows in every form become k
// and j, a lone Esc stays Esc, any other sequence is dropped whole (none of its bytes becomes a
// key), and the end of input ends the reader.
TEST(DashboardKeyReader, TurnsBytesIntoKeysAndEndsAtEndOfInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    detail::KeyReader::Shared shared;
    const std::string bytes =
        "q\x1b[A\x1b[Bj\x1b[D\x1b[1;5A\x1bOA\x1bOB\x1b[1;5B\x1b[24~\x1b]11;rgb:0/0/0\x07\x1b[3;1R"
        "\xc3\xa9\r";
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    _read_posix(fds[0], shared);  // returns at the end of input
    ::close(fds[0]);
    const std::deque<std::string> keys = shared.queue.snapshot();
    EXPECT_EQ(keys,
              (std::deque<std::string>{"q", "k", "j", "j", "k", "k", "j", "j", "\xc3\xa9", "\n"}));
}

TEST(DashboardKeyReader, LoneEscIsQuit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    detail::KeyReader::Shared shared;
    ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
    std::thread reader([&] { _read_posix(fds[0], shared); });
    ASSERT_TRUE(shared.queued.wait(5.0));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(shared.queue.snapshot(), (std::deque<std::string>{"\x1b"}));
}

TEST(DashboardKeyReader, OffATerminalNoModeAndNoKeys) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        detail::KeyReader keys(fds[0]);
        keys.open();
        ASSERT_EQ(::write(fds[1], "q", 1), 1);
        EXPECT_FALSE(keys.wait_key(0.3));
        keys.close();
        keys.close();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace ostrel::dashboard
