// Start-up of the built program against its budget: `ostrel --version` and `ostrel --help` within
// 3 ms wall time (median) and 10 MB peak resident memory.
//
// Each iteration spawns the program with its output sent to /dev/null and reaps it with wait4,
// which reports the child's peak RSS. Run with --benchmark_repetitions=N for the median.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kBudgetMs = 3.0;
constexpr double kBudgetRssKb = 10.0 * 1024;

// Runs the program once; returns its peak RSS in KB, or -1 when it could not be run.
long run_once(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = OSTREL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void Startup(benchmark::State& state, std::vector<std::string> args) {
    long peak = 0;
    for (auto _ : state) {
        long rss = run_once(args);
        if (rss < 0) {
            state.SkipWithError("the program could not be run, or did not exit with 0");
            return;
        }
        peak = std::max(peak, rss);
    }
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    state.counters["budget_rss_kb"] = kBudgetRssKb;
    state.counters["budget_ms"] = kBudgetMs;
    state.counters["rss_within_budget"] = peak <= kBudgetRssKb ? 1 : 0;
}

}  // namespace

BENCHMARK_CAPTURE(Startup, version, std::vector<std::string>{"--version"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });
BENCHMARK_CAPTURE(Startup, help, std::vector<std::string>{"--help"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

BENCHMARK_MAIN();
