#pragma once
// Running a program on a pseudo-terminal of its own, for commands that ask a question only when
// someone can answer it: the program's stdin, stdout and stderr are the terminal, and the test
// types each answer once the program's question has appeared on it.
//
// Header-only, POSIX, no test-framework dependency.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace support {

// One exchange: once `prompt` has appeared (after the previous one), `reply` is typed.
struct TerminalStep {
    std::string prompt;
    std::string reply;
};

// Runs `program` with exactly the environment `env` on a new terminal, typing the replies of
// `steps` in turn. `out` holds everything the terminal showed (stdout and stderr together, line
// ends as the terminal writes them, "\r\n"); `err` stays empty. A program still running after
// `timeout` is killed and `timed_out` set.
inline RunResult run_in_terminal(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::vector<TerminalStep>& steps = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    RunOptions options;
    options.env = env;
    options.clean_env = true;
    detail::ExecImage image(detail::resolve_program(program, options), args, options);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(image.argv[0], image.argv.data(), image.envp.data());
        ::_exit(127);
    }
    RunResult result;
    std::size_t step = 0;
    std::size_t seen = 0;  // output already matched against earlier prompts
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        if (step < steps.size()) {
            const auto at = result.out.find(steps[step].prompt, seen);
            if (at != std::string::npos) {
                seen = at + steps[step].prompt.size();
                const std::string& reply = steps[step].reply;
                if (::write(master, reply.data(), reply.size()) < 0) break;
                ++step;
                continue;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fd{master, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 500)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::read(master, buf, sizeof buf);
        if (got > 0) {
            result.out.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO: the program closed its end of the terminal
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    detail::decode_status(status, result);
    return result;
}

}  // namespace support
