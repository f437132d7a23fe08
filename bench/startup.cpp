// Start-up of the built program against its budget: `ostrel --version` and `ostrel --help` within
// 3 ms wall time (median) and 5 MB peak resident memory.
//
// Each run spawns the program with its output sent to /dev/null and reaps it with wait4, which
// reports the child's peak RSS. The machine's own cost of starting a process is shown beside it:
// `ostrel --version` and `/bin/echo` run alternately in one benchmark, so a loaded machine slows
// both alike and their ratio stays readable.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double BUDGET_MS = 3.0;
constexpr double BUDGET_RSS_KB = 5.0 * 1024;

struct Run {
    bool ok = false;
    long peak_rss_kb = 0;
    double ms = 0;
};

// Runs `program` once with `args`, its standard streams on /dev/null.
Run run_once(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (rc != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_rss_kb = usage.ru_maxrss;
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Startup(benchmark::State& state, std::vector<std::string> args) {
    long peak = 0;
    for (auto _ : state) {
        const Run run = run_once(OSTREL_BINARY, args);
        if (!run.ok) {
            state.SkipWithError("the program could not be run, or did not exit with 0");
            return;
        }
        peak = std::max(peak, run.peak_rss_kb);
    }
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    state.counters["budget_rss_kb"] = BUDGET_RSS_KB;
    state.counters["budget_ms"] = BUDGET_MS;
}

// `ostrel --version` and `/bin/echo`, one after the other in every iteration.
void StartupBesideEcho(benchmark::State& state) {
    std::vector<double> ours;
    std::vector<double> echo;
    for (auto _ : state) {
        const Run a = run_once(OSTREL_BINARY, {"--version"});
        const Run b = run_once("/bin/echo", {"ostrel"});
        if (!a.ok || !b.ok) {
            state.SkipWithError("ostrel --version or /bin/echo could not be run");
            return;
        }
        ours.push_back(a.ms);
        echo.push_back(b.ms);
    }
    const double ours_ms = median(ours);
    const double echo_ms = median(echo);
    state.counters["ostrel_ms"] = ours_ms;
    state.counters["echo_ms"] = echo_ms;
    state.counters["ratio"] = echo_ms > 0 ? ours_ms / echo_ms : 0;
}

}  // namespace

BENCHMARK_CAPTURE(Startup, version, std::vector<std::string>{"--version"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Startup, help, std::vector<std::string>{"--help"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(StartupBesideEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

BENCHMARK_MAIN();
