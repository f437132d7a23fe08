// Start-up of the built program against its budget: `ostrel --version` and `ostrel --help` within
// 3 ms wall time (median) and 5 MB peak resident memory.
//
// Each run starts the program with its output sent to /dev/null and waits for it (bench::run: its
// own wall time and peak RSS), on one core. The machine's own cost of starting a process is shown
// beside it: `ostrel --version` and `/bin/echo` run alternately in one benchmark, so a loaded
// machine slows both alike and their ratio stays readable.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pin.hpp"
#include "support.hpp"

namespace {

constexpr double BUDGET_MS = 3.0;
constexpr double BUDGET_RSS_KB = 5.0 * 1024;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Startup(benchmark::State& state, const std::vector<std::string>& args) {
    std::vector<std::string> argv{OSTREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    long peak = 0;
    for (auto _ : state) {
        const bench::Run run = bench::run(argv);
        if (!run.ok()) {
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
    long ours_peak = 0;
    long echo_peak = 0;
    for (auto _ : state) {
        const bench::Run a = bench::run({OSTREL_BINARY, "--version"});
        const bench::Run b = bench::run({"/bin/echo", "ostrel"});
        if (!a.ok() || !b.ok()) {
            state.SkipWithError("ostrel --version or /bin/echo could not be run");
            return;
        }
        ours.push_back(a.ms);
        echo.push_back(b.ms);
        ours_peak = std::max(ours_peak, a.peak_rss_kb);
        echo_peak = std::max(echo_peak, b.peak_rss_kb);
    }
    const double ours_ms = median(ours);
    const double echo_ms = median(echo);
    state.counters["ostrel_ms"] = ours_ms;
    state.counters["echo_ms"] = echo_ms;
    state.counters["ratio"] = echo_ms > 0 ? ours_ms / echo_ms : 0;
    state.counters["ostrel_peak_rss_kb"] = static_cast<double>(ours_peak);
    state.counters["echo_peak_rss_kb"] = static_cast<double>(echo_peak);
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

PINNED_BENCHMARK_MAIN();
