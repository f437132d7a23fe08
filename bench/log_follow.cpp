// `logs --follow` of one log through 5 and through 500 stream cuts and the reconnections after
// them, against the Kaggle simulator. Each follow is a child process of its own; its peak RSS
// shows that memory stays flat however often the stream is cut: growth_MiB is the 500-cut peak
// less the 5-cut one, for the same log. Its budget is a fixed 1 MiB rather than a ratio: the
// peak is mostly the program itself (code, TLS and HTTP libraries), which has nothing to do with
// cuts, so a ratio would loosen as that grows; 1 MiB is well above the differences seen between
// runs (a few hundred KiB either way) and about what keeping 2 KiB for each cut would cost.
//
// The child is this program again (--follow-child REF), started through the benchmarks' launcher
// so that its figures are its own. It runs the command in-process under a fake clock, so that the
// follow's back-off waits (2 to 30 s between attachments) cost nothing, while every attachment is
// a real HTTP exchange with the simulator. The simulator is started first, on every core; then
// this program pins itself (and so its children) to one core.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/exit.hpp"
#include "commands/kernels.hpp"
#include "pin.hpp"
#include "support.hpp"
#include "support/cut_log.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"

namespace fs = std::filesystem;
using support::FakeJson;

namespace {

constexpr int LINES = 5000;

// The follow itself, in the child: the command as the program runs it, with a fake clock.
int follow_child(const char* ref) {
    ostrel::ui::initialize();
    base::ScopedFakeClock clock;
    ostrel::commands::LogsArgs args;
    args.kernel_ref = ref;
    args.follow = true;
    try {
        return ostrel::commands::logs(args);
    } catch (const base::CommandExit& e) {
        return e.code() == 0 ? 3 : e.code();
    } catch (const std::exception&) {
        return 3;
    }
}

std::string kernel_of(int cuts) { return "alice/cuts-" + std::to_string(cuts); }

// The simulator with one kernel per cut count, all with the same log.
const support::FakeKaggle& simulator() {
    static const support::FakeKaggle sim = [] {
        FakeJson kernels = FakeJson::object();
        for (const int cuts : {5, 500}) {
            FakeJson kernel = support::cut_log(LINES, cuts, 4).kernel;
            kernel["statuses"] = {"COMPLETE"};
            kernels[kernel_of(cuts)] = kernel;
        }
        return support::FakeKaggle(FakeJson{
            {"credentials", {{"username", "alice"}, {"key", "bench-key"}}}, {"kernels", kernels}});
    }();
    return sim;
}

// One follow of the kernel with `cuts` cuts in a child; an error text when it did not go through
// every attachment to the end of the run.
bench::Run follow(int cuts, std::string& why) {
    const support::FakeKaggle& sim = simulator();
    sim.reset();  // the attachments start again from the first
    const std::map<std::string, std::string> env = support::isolated_env(
        bench::scratch() / "env", {.endpoint = sim.url(), .username = "alice", .key = "bench-key"});
    const bench::Run run = bench::run(
        {fs::read_symlink("/proc/self/exe").string(), "--follow-child", kernel_of(cuts)}, env);
    const std::size_t attachments = sim.requests("logs").size();
    if (!run.ok()) {
        why = "the follow failed";
    } else if (attachments != static_cast<std::size_t>(cuts) + 1) {
        why = "the follow attached " + std::to_string(attachments) + " times, not " +
              std::to_string(cuts + 1);
    }
    return run;
}

void BM_FollowThroughCuts(benchmark::State& state) {
    double peak_few = 0;
    double peak_many = 0;
    for (auto _ : state) {
        std::string why;
        const bench::Run few = follow(5, why);
        const bench::Run many = follow(500, why);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        peak_few = std::max(peak_few, few.peak_rss_mib());
        peak_many = std::max(peak_many, many.peak_rss_mib());
    }
    state.counters["peak_rss_5_cuts_MiB"] = peak_few;
    state.counters["peak_rss_500_cuts_MiB"] = peak_many;
    state.counters["growth_MiB"] = peak_many - peak_few;
    state.counters["lines"] = LINES;
}

BENCHMARK(BM_FollowThroughCuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--follow-child") == 0) return follow_child(argv[2]);
    simulator();  // on every core, before this program pins itself
    return bench::run_pinned_benchmarks(argc, argv);
}
