#pragma once
// What the benchmarks that run programs or move files share: a program run to its end with its
// wall time, its own CPU time and peak memory, this process's peak memory, a scratch folder, and
// sizes taken from the environment. The Kaggle simulator and the isolated environment for a run of
// `ostrel` are the tests' own (support/fake_kaggle.hpp, support/tmp.hpp).
//
// A child's peak memory as the kernel reports it (wait4) is carried over exec from the process it
// began as, so a program started straight from a benchmark, which is larger, would report the
// benchmark's size. run() therefore starts it through bench_launcher (launcher.c), a small C
// program that starts it in turn and reports its figures: they are the program's own.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/tmp.hpp"

extern char** environ;

namespace bench {

// This process's peak resident memory so far, in MiB.
inline double own_peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The number in the environment variable `name` (a smaller or larger run), else `fallback`.
inline std::size_t env_size(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoull(text) : fallback;
}

// A folder of this program's own under the temporary directory ("<program>-XXXXXX"), made on
// first use and removed with everything in it when the program ends.
inline const std::filesystem::path& scratch() {
    static const support::TempDir dir(program_invocation_short_name);
    return dir.path();
}

// How a program run by run() ended.
struct Run {
    int status = -1;       // its exit code; -1 when it could not be started or a signal ended it
    double ms = 0;         // wall time from its start to its end
    long peak_rss_kb = 0;  // its own peak resident memory, in KiB
    double cpu_ms = 0;     // its own CPU time, user and system
    bool ok() const { return status == 0; }
    double peak_rss_mib() const { return static_cast<double>(peak_rss_kb) / 1024.0; }
};

namespace detail {

inline std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

inline Run run_with(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>* env) {
    Run run;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return run;
    std::vector<std::string> words{BENCH_LAUNCHER};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args = c_strings(words);
    std::vector<std::string> env_text;
    if (env != nullptr) {
        for (const auto& [name, value] : *env) env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp = c_strings(env_text);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                               env != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (rc != 0) {
        ::close(report[0]);
        return run;
    }
    // The launcher writes its one line when the program has ended, then exits.
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t got = ::read(report[0], buf, sizeof buf);
        if (got > 0) {
            text.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(report[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    int status = -1;
    long peak = 0;
    long long ns = 0;
    long long cpu_us = 0;
    if (std::sscanf(text.c_str(), "%d %ld %lld %lld", &status, &peak, &ns, &cpu_us) == 4) {
        run.status = status;
        run.peak_rss_kb = peak;
        run.ms = static_cast<double>(ns) / 1e6;
        run.cpu_ms = static_cast<double>(cpu_us) / 1e3;
    }
    return run;
}

}  // namespace detail

// Runs `argv` (argv[0] the program's path) to its end with its standard streams on /dev/null, in
// this process's environment.
inline Run run(const std::vector<std::string>& argv) { return detail::run_with(argv, nullptr); }

// The same in the environment `env` alone.
inline Run run(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env) {
    return detail::run_with(argv, &env);
}

}  // namespace bench
