// `logs --follow` of one log through 5 and through 500 stream cuts and the reconnections after
// them, against the Kaggle simulator. Each follow is a child process of its own; its peak RSS
// shows that memory stays flat however often the stream is cut: growth_MiB is the 500-cut peak
// less the 5-cut one, for the same log. Its budget is a fixed 1 MiB rather than a ratio: the
// peak is mostly the program itself (code, TLS and HTTP libraries), which has nothing to do with
// cuts, so a ratio would loosen as that grows; 1 MiB is well above the differences seen between
// runs (a few hundred KiB either way) and about what keeping 2 KiB for each cut would cost.
//
// The child is this program again (--follow-child REF REPORT): it runs the command in-process under
// a fake clock, so that the follow's back-off waits (2 to 30 s between attachments) cost nothing,
// while every attachment is a real HTTP exchange with the simulator. The simulator is started
// first, on every core; then this program pins itself (and so its children) to one core.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/exit.hpp"
#include "commands/kernels.hpp"
#include "pin.hpp"
#include "support/cut_log.hpp"
#include "support/fake_kaggle.hpp"
#include "support/tmp.hpp"
#include "ui/output.hpp"

extern char** environ;

namespace fs = std::filesystem;
using support::FakeJson;

namespace {

constexpr int LINES = 5000;

// The command's own peak resident memory, in KiB: VmHWM is that of this process's memory alone,
// whereas the peak that wait4 reports carries over exec that of the process it began as.
long own_peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The follow itself, in the child: the command as the program runs it, with a fake clock; its
// peak memory goes to `report`.
int follow_child(const char* ref, const char* report) {
    ostrel::ui::initialize();
    base::ScopedFakeClock clock;
    ostrel::commands::LogsArgs args;
    args.kernel_ref = ref;
    args.follow = true;
    int code = 3;
    try {
        code = ostrel::commands::logs(args);
    } catch (const base::CommandExit& e) {
        if (e.message()) std::fprintf(stderr, "%s\n", e.message()->c_str());
        code = e.code() == 0 ? 3 : e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::ofstream(report) << own_peak_kib() << "\n";
    return code;
}

std::string kernel_of(int cuts) { return "alice/cuts-" + std::to_string(cuts); }

// The simulator with one kernel per cut count, all with the same log; and the environment that
// points the children at it.
struct Service {
    support::TempDir home{"log-follow-bench"};
    std::optional<support::FakeKaggle> kaggle;

    Service() {
        FakeJson kernels = FakeJson::object();
        for (const int cuts : {5, 500}) {
            FakeJson kernel = support::cut_log(LINES, cuts, 4).kernel;
            kernel["statuses"] = {"COMPLETE"};
            kernels[kernel_of(cuts)] = kernel;
        }
        kaggle.emplace(FakeJson{{"credentials", {{"username", "alice"}, {"key", "bench-key"}}},
                                {"kernels", kernels}});
        const fs::path dir = home.path();
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("OSTREL_CONFIG_DIR", (dir / "config").c_str(), 1);
        ::setenv("OSTREL_DATA_DIR", (dir / "data").c_str(), 1);
        ::setenv("KAGGLE_CONFIG_DIR", (dir / "kaggle").c_str(), 1);
        ::setenv("KAGGLE_API_ENDPOINT", kaggle->url().c_str(), 1);
        ::setenv("KAGGLE_USERNAME", "alice", 1);
        ::setenv("KAGGLE_KEY", "bench-key", 1);
        ::unsetenv("KAGGLE_API_TOKEN");
    }
};

Service& service() {
    static Service s;
    return s;
}

struct Follow {
    bool ok = false;
    double peak_rss_mib = 0;
    std::string why;  // what went wrong, when it did
};

// One follow of the kernel with `cuts` cuts in a child; standard output to /dev/null.
Follow follow(int cuts) {
    Service& s = service();
    s.kaggle->reset();  // the attachments start again from the first
    const std::string ref = kernel_of(cuts);
    const fs::path err = s.home.path() / "follow.err";
    const fs::path report = s.home.path() / "follow.peak";
    std::vector<std::string> args = {"/proc/self/exe", "--follow-child", ref, report.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Follow out;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        out.why = std::string("cannot start the follow: ") + std::strerror(spawned);
        return out;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    long peak_kib = 0;
    std::ifstream(report) >> peak_kib;
    out.peak_rss_mib = static_cast<double>(peak_kib) / 1024.0;

    std::stringstream notes;
    notes << std::ifstream(err).rdbuf();
    const std::size_t attachments = s.kaggle->requests("logs").size();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.why = "the follow failed: " + notes.str();
    } else if (peak_kib <= 0) {
        out.why = "the follow did not report its peak memory";
    } else if (notes.str().find("Run finished.") == std::string::npos) {
        out.why = "the follow did not see the run finish: " + notes.str();
    } else if (attachments != static_cast<std::size_t>(cuts) + 1) {
        out.why = "the follow attached " + std::to_string(attachments) + " times, not " +
                  std::to_string(cuts + 1);
    } else {
        out.ok = true;
    }
    return out;
}

void BM_FollowThroughCuts(benchmark::State& state) {
    double peak_few = 0;
    double peak_many = 0;
    for (auto _ : state) {
        const Follow few = follow(5);
        const Follow many = follow(500);
        for (const Follow* f : {&few, &many}) {
            if (!f->ok) {
                state.SkipWithError(f->why.c_str());
                return;
            }
        }
        peak_few = std::max(peak_few, few.peak_rss_mib);
        peak_many = std::max(peak_many, many.peak_rss_mib);
    }
    state.counters["peak_rss_5_cuts_MiB"] = peak_few;
    state.counters["peak_rss_500_cuts_MiB"] = peak_many;
    state.counters["growth_MiB"] = peak_many - peak_few;
    state.counters["lines"] = LINES;
}

BENCHMARK(BM_FollowThroughCuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--follow-child") == 0)
        return follow_child(argv[2], argv[3]);
    service();  // the simulator on every core, before this program pins itself
    bench::pin_to_one_core();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
