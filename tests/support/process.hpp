#pragma once
// Running programs from tests: one-shot runs that capture everything, and long-running children
// (such as the Kaggle simulator) whose first line of output a test waits for.
//
// Each child runs in a process group of its own, so a time-out or a stop takes down whatever it
// started too. The time-out is a safety net against a hung program, never a measurement.
//
// Header-only, POSIX, no test-framework dependency.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace support {

struct RunOptions {
    // Variables added to (or replacing those of) the inherited environment.
    std::map<std::string, std::string> env;
    // Variables removed from the inherited environment.
    std::vector<std::string> unset_env;
    // Start from an empty environment instead of this process's own.
    bool clean_env = false;
    // Working directory of the child; empty: this process's own.
    std::filesystem::path cwd;
    // Text written to the child's stdin, which is then closed; nullopt: stdin is /dev/null.
    std::optional<std::string> input;
    // After this long the child's whole process group is killed and `timed_out` is set.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
    // The built `ostrel` runs on a fake steady clock, as the unit tests do: its back-offs, polls
    // and deadlines take no real time (OSTREL_TEST_FAKE_CLOCK, which names this process).
    bool fake_clock = false;
};

struct RunResult {
    int exit_code = -1;  // the exit status, or -1 when the child died of a signal
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;  // everything written to stdout
    std::string err;  // everything written to stderr
};

namespace detail {

inline void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace detail

// The variable that starts the built `ostrel` on a fake steady clock: it names this process, the
// one that starts the program, and the program heeds it only when started by this process.
inline std::pair<std::string, std::string> fake_clock_variable() {
    return {"OSTREL_TEST_FAKE_CLOCK", std::to_string(::getpid())};
}

namespace detail {

// argv and envp laid out before fork, so the child only calls async-signal-safe functions.
struct ExecImage {
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecImage(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
        argv_text.push_back(program);
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::map<std::string, std::string> vars;
        if (!options.clean_env) {
            for (char** e = environ; e && *e; ++e) {
                std::string entry(*e);
                auto eq = entry.find('=');
                if (eq == std::string::npos) continue;
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        for (const auto& name : options.unset_env) vars.erase(name);
        for (const auto& [name, value] : options.env) vars[name] = value;
        if (options.fake_clock) {
            const auto [name, value] = fake_clock_variable();
            vars[name] = value;
        }
        for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The PATH used to find a program named without a slash: the child's, else this process's.
inline std::string resolve_program(const std::string& program, const RunOptions& options) {
    if (program.find('/') != std::string::npos) return program;
    std::string path;
    if (auto it = options.env.find("PATH"); it != options.env.end()) {
        path = it->second;
    } else if (const char* p = std::getenv("PATH"); p && !options.clean_env) {
        path = p;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return program;
}

struct Spawned {
    pid_t pid = -1;
    int in = -1;   // write end of the child's stdin, or -1
    int out = -1;  // read end of its stdout
    int err = -1;  // read end of its stderr
};

// Starts the child in its own process group. Throws std::runtime_error when it cannot start.
inline Spawned spawn(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options, bool with_stdin) {
    const std::string path = resolve_program(program, options);
    ExecImage image(path, args, options);
    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2], status_pipe[2];
    if ((with_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(status_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string cwd = options.cwd.string();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        // Signals the test process ignores or blocks must not leak into the child.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int stdin_fd = with_stdin ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(stdin_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        int code = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            code = errno;
        } else {
            ::execve(image.argv[0], image.argv.data(), image.envp.data());
            code = errno;
        }
        ssize_t ignored = ::write(status_pipe[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before the parent signals it
    if (with_stdin) ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(status_pipe[1]);
    int code = 0;
    ssize_t got;
    do {
        got = ::read(status_pipe[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (with_stdin) ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(code));
    }
    Spawned s;
    s.pid = pid;
    s.in = with_stdin ? in_pipe[1] : -1;
    s.out = out_pipe[0];
    s.err = err_pipe[0];
    return s;
}

inline void decode_status(int status, RunResult& result) {
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace detail

// Runs `program` (a path, or a name looked up on PATH) with `args` to its end and returns what it
// wrote and how it ended. Throws std::runtime_error when the program cannot be started.
inline RunResult run(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {}) {
    using Clock = std::chrono::steady_clock;
    // A child that exits before reading all of its input must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    detail::Spawned child = detail::spawn(program, args, options, options.input.has_value());
    RunResult result;
    const std::string input = options.input.value_or("");
    std::size_t written = 0;
    if (child.in >= 0) {
        ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
        if (input.empty()) detail::close_fd(child.in);
    }
    const auto deadline = Clock::now() + options.timeout;
    char buf[65536];
    while (child.out >= 0 || child.err >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(-child.pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (child.out >= 0) {
            fds[n] = {child.out, POLLIN, 0};
            out_i = n++;
        }
        if (child.err >= 0) {
            fds[n] = {child.err, POLLIN, 0};
            err_i = n++;
        }
        if (child.in >= 0) {
            fds[n] = {child.in, POLLOUT, 0};
            in_i = n++;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(n),
                           static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        auto drain = [&](int index, int& fd, std::string& sink) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                detail::close_fd(fd);
            }
        };
        drain(out_i, child.out, result.out);
        drain(err_i, child.err, result.err);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(child.in, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size())
                detail::close_fd(child.in);
        }
    }
    detail::close_fd(child.in);
    detail::close_fd(child.out);
    detail::close_fd(child.err);
    int status = 0;
    if (result.timed_out) {
        ::waitpid(child.pid, &status, 0);
    } else {
        // Output closed; the child may still be running (it closed its streams, or handed them
        // to a grandchild). Wait for it within the same deadline.
        for (;;) {
            pid_t done = ::waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid) break;
            if (done < 0 && errno != EINTR) break;
            if (Clock::now() >= deadline) {
                ::kill(-child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                result.timed_out = true;
                break;
            }
            ::usleep(2000);
        }
    }
    detail::decode_status(status, result);
    return result;
}

// A long-running child: started at construction, its stdout read line by line on demand, its
// stderr collected on demand; stopped (SIGTERM to its group, then SIGKILL) at destruction.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {}) {
        ::signal(SIGPIPE, SIG_IGN);
        proc_ = detail::spawn(program, args, options, options.input.has_value());
        if (proc_.in >= 0) {
            const std::string& text = *options.input;
            std::size_t done = 0;
            while (done < text.size()) {
                ssize_t put = ::write(proc_.in, text.data() + done, text.size() - done);
                if (put <= 0 && errno != EINTR) break;
                if (put > 0) done += static_cast<std::size_t>(put);
            }
            detail::close_fd(proc_.in);
        }
        ::fcntl(proc_.err, F_SETFL, ::fcntl(proc_.err, F_GETFL) | O_NONBLOCK);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid() const { return proc_.pid; }
    bool running() const { return proc_.pid > 0 && !exited_; }

    // The next line of stdout without its line end; nullopt when stdout ended or `timeout`
    // passed first.
    std::optional<std::string> read_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (proc_.out < 0) return std::nullopt;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{proc_.out, POLLIN, 0};
            int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return std::nullopt;
            if (ready <= 0) continue;
            char buf[4096];
            ssize_t got = ::read(proc_.out, buf, sizeof buf);
            if (got > 0) {
                pending_.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                detail::close_fd(proc_.out);
            }
            collect_stderr();
        }
    }

    // What the child wrote to stderr so far.
    const std::string& stderr_text() {
        collect_stderr();
        return err_;
    }

    // Sends SIGTERM to the child's group and waits up to `grace` for it to end, then SIGKILL.
    // Returns how it ended (exit code or signal); output already read is not repeated.
    RunResult stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        RunResult result;
        if (proc_.pid <= 0) return result;
        if (!exited_) {
            ::kill(-proc_.pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + grace;
            for (;;) {
                pid_t done = ::waitpid(proc_.pid, &status_, WNOHANG);
                if (done == proc_.pid || (done < 0 && errno != EINTR)) break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    ::kill(-proc_.pid, SIGKILL);
                    ::waitpid(proc_.pid, &status_, 0);
                    result.timed_out = true;
                    break;
                }
                ::usleep(2000);
            }
            exited_ = true;
        }
        collect_stderr();
        detail::decode_status(status_, result);
        result.err = err_;
        detail::close_fd(proc_.out);
        detail::close_fd(proc_.err);
        proc_.pid = -1;
        return result;
    }

  private:
    void collect_stderr() {
        if (proc_.err < 0) return;
        char buf[4096];
        for (;;) {
            ssize_t got = ::read(proc_.err, buf, sizeof buf);
            if (got > 0) {
                err_.append(buf, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) detail::close_fd(proc_.err);
            break;
        }
    }

    detail::Spawned proc_;
    std::string pending_;
    std::string err_;
    int status_ = 0;
    bool exited_ = false;
};

#ifdef OSTREL_BINARY
// Runs the built `ostrel` with `args` (see run()). Pair it with isolated_env() from tmp.hpp.
inline RunResult run_ostrel(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run(OSTREL_BINARY, args, options);
}
#endif

}  // namespace support
