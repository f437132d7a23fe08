// The dashboard's frame at its largest: 200 notebooks and a full 2,000-line log buffer on a 200x60
// screen, from the snapshot to the rows of text a live display compares with the last frame (the
// budget is 2 ms, pinned to one core), and the process's CPU while the paint loop idles at four
// frames a second (the budget is 2 % of one core).

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "dashboard/dashboard.hpp"
#include "pin.hpp"

namespace {

using ostrel::dashboard::DashboardState;

std::shared_ptr<DashboardState> busy_state() {
    auto state = std::make_shared<DashboardState>("/home/alice/project", "alice/notebook-0");
    std::vector<ostrel::api::KernelListRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({"alice/notebook-number-" + std::to_string(i), ""});
    state->set_notebooks(std::move(rows));
    state->move(120);
    for (int i = 0; i < 2000; ++i) {
        state->append_log("step " + std::to_string(i) + "\tloss=0." +
                          std::to_string(i * 37 % 1000) + "  accuracy=0." +
                          std::to_string(i * 91 % 1000) + "\n");
    }
    state->set_username("alice");
    return state;
}

// One frame: snapshot, layout, cells, text rows, and the count of rows that changed since the
// previous frame (what the live display rewrites).
int one_frame(const DashboardState& state, std::vector<std::string>& last, int w, int h) {
    const auto layout = ostrel::dashboard::build_layout(state.snapshot(), "12:00:00",
                                                        ostrel::dashboard::_log_height(h),
                                                        ostrel::dashboard::_notebook_height(h));
    std::vector<std::string> rows = layout.render(w, h).to_text(term::ColorDepth::truecolor);
    int changed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i >= last.size() || rows[i] != last[i]) ++changed;
    }
    last = std::move(rows);
    return changed;
}

void BM_DashboardFrame200x60(benchmark::State& st) {
    auto state = busy_state();
    std::vector<std::string> last;
    int line = 2000;
    for (auto _ : st) {
        // A new log line each frame, as while a run streams.
        state->append_log("step " + std::to_string(line++) + "\n");
        benchmark::DoNotOptimize(one_frame(*state, last, 200, 60));
    }
}
BENCHMARK(BM_DashboardFrame200x60)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The paint loop's own cost while nothing happens: a frame every tick for five seconds.
void BM_DashboardIdleCpu(benchmark::State& st) {
    auto state = busy_state();
    std::vector<std::string> last;
    for (auto _ : st) {
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 20; ++tick) {
            benchmark::DoNotOptimize(one_frame(*state, last, 200, 60));
            state->stop().wait(ostrel::dashboard::TICK);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        st.counters["cpu_percent_of_one_core"] = 100.0 * (process_cpu_seconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_DashboardIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

PINNED_BENCHMARK_MAIN();
