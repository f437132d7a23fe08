// A finished run whose log has 1,000,000 lines, fetched by the built program from the Kaggle
// simulator: one-shot `logs --output`, `pull` and `execute` (whose pull step reads the same
// listing). Each run is a child process; its peak RSS (peak_rss_MiB) shows that memory stays flat,
// under 30 MiB, although the listing is about 90 MB of JSON. Beside them, libcurl alone fetches the
// same answer into a file: `logs` should take no more than twice that time.
//
// The same log followed live: `logs --follow` of a run whose stream (server-sent events) carries
// the 1,000,000 lines, beside `curl -sN` of the same stream URL with the same headers, one after
// the other in the same run. The follow should take no more than 3.5 times curl's time, and
// spend at most 1 µs of its own CPU (user and system, as the kernel counts it) on each line; so
// should the one-shot `logs`. Each program's figures are the least disturbed of its runs (the
// fastest), since the machine may be busy with other work; memory must stay flat for the follow
// too.
//
// The simulator is started first, on every core; then this program pins itself (and so the
// children it starts) to one core, since the client's work is single-threaded.
// KAGGLE_BENCH_LOG_LINES overrides the number of lines.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "pin.hpp"
#include "support.hpp"
#include "support/fake_kaggle.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

long log_lines() { return static_cast<long>(bench::env_size("KAGGLE_BENCH_LOG_LINES", 1000000)); }

// Writes the stored form of a log (a JSON array of events, one a line) as the text of a JSON
// string, piece by piece: the 90 MB are never held in memory.
void write_log_text(std::FILE* out, long lines) {
    std::fputc('"', out);
    for (long i = 0; i < lines; ++i) {
        Json event = {
            {"stream_name", "stdout"},
            {"time", 1.0 + static_cast<double>(i) / 1000.0},
            {"data", "step " + std::to_string(i) + " loss=0." + std::to_string(i % 9973) + "\n"}};
        std::string piece = (i == 0 ? "[" : ",\n") + event.dump();
        if (i + 1 == lines) piece += "]";
        const std::string quoted = Json(piece).dump();  // the piece as JSON string text
        std::fwrite(quoted.data() + 1, 1, quoted.size() - 2, out);
    }
    std::fputc('"', out);
}

// Writes the same lines as the simulator's `logs` of a kernel: a JSON array of strings.
void write_log_lines(std::FILE* out, long lines) {
    std::fputc('[', out);
    for (long i = 0; i < lines; ++i) {
        std::fprintf(out, "%s\"step %ld loss=0.%ld\"", i == 0 ? "" : ",\n", i, i % 9973);
    }
    std::fputc(']', out);
}

// The simulator with one finished kernel whose listing carries the big log; pushed kernels get the
// same listing, so that `execute` pulls it too. Another finished kernel streams the same lines.
support::FakeKaggle start_simulator() {
    const fs::path file = bench::scratch() / "scenario.json";
    std::FILE* text = std::fopen(file.c_str(), "wb");
    if (text == nullptr) throw std::runtime_error("cannot write the scenario");
    const auto kernel = [&] {
        std::fputs(R"({"statuses": ["COMPLETE"], "log_text": )", text);
        write_log_text(text, log_lines());
        std::fputs("}", text);
    };
    std::fputs(R"({"credentials": {"username": "alice", "key": "bench-key"}, )", text);
    std::fputs(R"("kernel_defaults": )", text);
    kernel();
    std::fputs(R"(, "kernels": {"alice/big": )", text);
    kernel();
    std::fputs(R"(, "alice/streamed": {"statuses": ["COMPLETE"], "logs": )", text);
    write_log_lines(text, log_lines());
    std::fputs("}}}", text);
    std::fclose(text);
    return support::FakeKaggle::from_file(file);
}

const support::FakeKaggle& simulator() {
    static const support::FakeKaggle sim = start_simulator();
    return sim;
}

// The measured figures of a run of the built program with `args` in an environment of its own.
bench::Run run_ostrel(const std::vector<std::string>& args) {
    const fs::path root = bench::scratch() / "env";
    std::map<std::string, std::string> env = support::isolated_env(
        root, {.endpoint = simulator().url(), .username = "alice", .key = "bench-key"});
    env["TMPDIR"] = bench::scratch().string();
    env["COLUMNS"] = "120";
    std::vector<std::string> argv = {OSTREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return bench::run(argv, env);
}

void report(benchmark::State& state, const bench::Run& last, double peak) {
    state.counters["peak_rss_MiB"] = peak;
    state.counters["lines"] = static_cast<double>(log_lines());
    if (!last.ok()) state.SkipWithError("the program failed");
}

// The CPU a run spent on each line of the log, in µs.
double cpu_us_per_line(const bench::Run& run) {
    return run.cpu_ms * 1000.0 / static_cast<double>(log_lines());
}

void BM_LogsOutput(benchmark::State& state) {
    simulator();
    const fs::path copy = bench::scratch() / "big.txt";
    bench::Run last;
    double peak = 0;
    double least_cpu = 0;
    for (auto _ : state) {
        last = run_ostrel({"logs", "alice/big", "--output", copy.string()});
        peak = std::max(peak, last.peak_rss_mib());
        if (least_cpu == 0 || last.cpu_ms < least_cpu) least_cpu = last.cpu_ms;
    }
    report(state, last, peak);
    state.counters["cpu_us_per_line"] = cpu_us_per_line({.cpu_ms = least_cpu});
}

// `logs --follow` of the streamed kernel and `curl -sN` of its stream, alternately. The follow
// must have attached once: a second attachment would mean a cut, and a back-off in the time.
void BM_FollowBesideCurl(benchmark::State& state) {
    const support::FakeKaggle& sim = simulator();
    const std::string url = sim.url() + "/v1/kernels/logs/stream/alice/streamed";
    const std::vector<std::string> curl = {
        "/usr/bin/curl",   "-sSfN", "-H", "Accept: text/event-stream, */*", "-u",
        "alice:bench-key", url};
    double follow_ms = 0;
    double curl_ms = 0;
    double least_cpu = 0;
    double curl_cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        sim.clear_requests();
        const bench::Run follow = run_ostrel({"logs", "alice/streamed", "--follow"});
        const std::size_t attachments = sim.requests("logs").size();
        const bench::Run plain = bench::run(curl);
        if (!follow.ok() || attachments != 1) {
            state.SkipWithError(follow.ok() ? "the follow attached more than once"
                                            : "the follow failed");
            return;
        }
        if (!plain.ok()) {
            state.SkipWithError("curl failed");
            return;
        }
        if (follow_ms == 0 || follow.ms < follow_ms) follow_ms = follow.ms;
        if (curl_ms == 0 || plain.ms < curl_ms) curl_ms = plain.ms;
        if (least_cpu == 0 || follow.cpu_ms < least_cpu) least_cpu = follow.cpu_ms;
        if (curl_cpu == 0 || plain.cpu_ms < curl_cpu) curl_cpu = plain.cpu_ms;
        peak = std::max(peak, follow.peak_rss_mib());
    }
    state.counters["follow_ms"] = follow_ms;
    state.counters["curl_ms"] = curl_ms;
    state.counters["ratio"] = curl_ms > 0 ? follow_ms / curl_ms : 0;
    state.counters["cpu_us_per_line"] = cpu_us_per_line({.cpu_ms = least_cpu});
    state.counters["curl_cpu_us_per_line"] = cpu_us_per_line({.cpu_ms = curl_cpu});
    state.counters["peak_rss_MiB"] = peak;
    state.counters["lines"] = static_cast<double>(log_lines());
}

void BM_Pull(benchmark::State& state) {
    simulator();
    const fs::path dest = bench::scratch() / "pulled";
    bench::Run last;
    double peak = 0;
    for (auto _ : state) {
        last = run_ostrel({"pull", "alice/big", "--output-dir", dest.string()});
        peak = std::max(peak, last.peak_rss_mib());
    }
    report(state, last, peak);
}

void BM_Execute(benchmark::State& state) {
    simulator();
    const fs::path project = bench::scratch() / "big";
    fs::create_directories(project);
    std::ofstream(project / "kernel-metadata.json") << Json{
        {"id", "alice/big"},
        {"title", "big"},
        {"code_file", "big.py"},
        {"language", "python"},
        {"kernel_type", "script"}}.dump(2);
    std::ofstream(project / "big.py") << "print('step')\n";
    bench::Run last;
    double peak = 0;
    for (auto _ : state) {
        last = run_ostrel(
            {"execute", "--interval", "1", "--timeout", "600", "--dir", project.string()});
        peak = std::max(peak, last.peak_rss_mib());
    }
    report(state, last, peak);
}

size_t to_file(char* data, size_t size, size_t n, void* file) {
    return std::fwrite(data, size, n, static_cast<std::FILE*>(file));
}

// The same answer fetched by libcurl into a file: the transfer alone.
void BM_CurlSameAnswer(benchmark::State& state) {
    simulator();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url =
        simulator().url() + "/v1/kernels.KernelsApiService/ListKernelSessionOutput";
    const std::string body = R"({"userName":"alice","kernelSlug":"big","pageSize":1})";
    const fs::path target = bench::scratch() / "curl.json";
    for (auto _ : state) {
        std::FILE* file = std::fopen(target.c_str(), "wb");
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_USERPWD, "alice:bench-key");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, to_file);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
        const CURLcode rc = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        std::fclose(file);
        if (rc != CURLE_OK) state.SkipWithError(curl_easy_strerror(rc));
    }
    state.counters["lines"] = static_cast<double>(log_lines());
}

BENCHMARK(BM_CurlSameAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LogsOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FollowBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    simulator();  // on every core, before this program pins itself
    return bench::run_pinned_benchmarks(argc, argv);
}
