// The live dashboard's own CPU while the user only watches, in the states it spends most of its
// time in: nothing attached, attached to a quiet log (the stream open, nothing arriving), to a log
// that grows 10 lines a second, and to a 200,000-line log that has stopped growing while the run
// goes on (every attachment replays the whole log, then ends; measured once the re-attach
// back-off has reached its longest pause, where such a log stays). Each is the built program in a
// real terminal (tmux on a private socket, 200×60) against the Kaggle simulator; its CPU time
// (user and system, every thread) is read from /proc over 60 s after it has settled, and given as a
// percentage of one core (budget: 2 %).
//
// The simulator is started first, on every core; then this program pins itself, and so the
// terminal and the dashboard, to one core.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pin.hpp"
#include "support/fake_kaggle.hpp"
#include "support/process.hpp"
#include "support/tmp.hpp"

namespace fs = std::filesystem;
using support::FakeJson;
using namespace std::chrono_literals;

namespace {

constexpr double WINDOW_SECONDS = 60.0;
constexpr double SETTLE_SECONDS = 5.0;
constexpr int BIG_LOG = 200000;

FakeJson numbered(const std::string& word, int n) {
    FakeJson lines = FakeJson::array();
    for (int i = 1; i <= n; ++i) lines.push_back(word + " line " + std::to_string(i));
    return lines;
}

FakeJson scenario() {
    FakeJson s = FakeJson::parse(R"({"credentials": {"username": "alice", "key": "fake-key"}})");
    FakeJson& k = s["kernels"];
    k["alice/quiet"] = {{"statuses", {"RUNNING"}}, {"log_hold_ms", 3600000}};
    k["alice/quiet"]["logs"] = numbered("quiet", 20);
    // 10 lines a second for longer than the window.
    k["alice/chatty"] = {{"statuses", {"RUNNING"}}, {"log_delay_ms", 100}};
    k["alice/chatty"]["logs"] = numbered("chatty", 2000);
    k["alice/stopped"] = {{"statuses", {"RUNNING"}}};
    k["alice/stopped"]["logs"] = numbered("stopped", BIG_LOG);
    for (int i = 0; i < 20; ++i) k["alice/other-" + std::to_string(i)] = FakeJson::object();
    return s;
}

// The simulator of every run: one, started before the pinning.
support::FakeKaggle* g_kaggle = nullptr;

// CPU seconds (user and system, all threads) of a process, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // After the name: state (3), ppid ... utime is field 14 and stime 15 of the whole line.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One dashboard in a private tmux server, opened on a project of `ref` (none: nothing attached).
class Dashboard {
  public:
    Dashboard(const std::string& endpoint, const std::string& ref) : root_("dash-idle") {
        const fs::path work = root_.path() / "work";
        fs::create_directories(work);
        if (!ref.empty()) {
            std::ofstream(work / "kernel-metadata.json")
                << R"({"id": ")" << ref << R"(", "title": "bench"})";
        }
        std::string command = "cd " + quoted(work.string()) + " && exec env -i";
        auto env = support::isolated_env(
            root_.path(), {.endpoint = endpoint, .username = "alice", .key = "fake-key"});
        env.erase("NO_COLOR");
        env["TERM"] = "xterm-256color";
        for (const auto& [name, value] : env) command += " " + quoted(name + "=" + value);
        command += " " + quoted(OSTREL_BINARY) + " ui";
        tmux({"new-session", "-d", "-s", "b", "-x", "200", "-y", "60", command});
        pid_ = static_cast<pid_t>(
            std::stol(tmux({"display-message", "-p", "-t", "b", "#{pane_pid}"})));
    }
    ~Dashboard() { tmux({"kill-server"}); }
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;

    pid_t pid() const { return pid_; }
    std::string screen() const { return tmux({"capture-pane", "-p", "-t", "b"}); }

  private:
    static std::string quoted(const std::string& word) {
        std::string out = "'";
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string tmux(const std::vector<std::string>& args) const {
        std::vector<std::string> full{"-S", (root_.path() / "sock").string(), "-f", "/dev/null"};
        full.insert(full.end(), args.begin(), args.end());
        support::RunOptions options;
        options.timeout = 30s;
        return support::run("tmux", full, options).out;
    }

    support::TempDir root_;
    pid_t pid_ = 0;
};

// Attachments of `ref`'s log stream so far.
std::size_t attachments(const std::string& ref) {
    std::size_t n = 0;
    for (const FakeJson& r : g_kaggle->requests("logs"))
        if (r.value("path", "").find(ref) != std::string::npos) ++n;
    return n;
}

// `settle_attachments`: for a log that has stopped growing, the window starts once the re-attach
// back-off has reached its longest pause (the fifth attachment), the state such a log stays in.
void measure(benchmark::State& st, const std::string& ref, const std::string& shown,
             std::size_t settle_attachments = 0) {
    for (auto _ : st) {
        Dashboard dash(g_kaggle->url(), ref);
        // Settled: the frame shows what the state is about, and a few seconds have passed.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (dash.screen().find(shown) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        if (dash.screen().find(shown) == std::string::npos) {
            st.SkipWithError(("the dashboard never showed " + shown).c_str());
            return;
        }
        const auto settle_until = std::chrono::steady_clock::now() + 120s;
        while (attachments(ref) < settle_attachments &&
               std::chrono::steady_clock::now() < settle_until)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_SECONDS));
        const double cpu0 = cpu_seconds(dash.pid());
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(WINDOW_SECONDS));
        const double cpu = cpu_seconds(dash.pid()) - cpu0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        st.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    }
}

void BM_DashboardIdleNothingAttached(benchmark::State& st) { measure(st, "", "nothing attached"); }
void BM_DashboardIdleQuietLog(benchmark::State& st) { measure(st, "alice/quiet", "quiet line 20"); }
void BM_DashboardIdle10LinesPerSecond(benchmark::State& st) {
    measure(st, "alice/chatty", "chatty line 10 ");
}
void BM_DashboardIdleStoppedBigLog(benchmark::State& st) {
    measure(st, "alice/stopped", "stopped line " + std::to_string(BIG_LOG), 5);
}

}  // namespace

BENCHMARK(BM_DashboardIdleNothingAttached)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DashboardIdleQuietLog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DashboardIdle10LinesPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DashboardIdleStoppedBigLog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    support::FakeKaggle kaggle(scenario());  // on every core
    g_kaggle = &kaggle;
    return bench::run_pinned_benchmarks(argc, argv);
}
