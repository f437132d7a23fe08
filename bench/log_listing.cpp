// A finished run whose log has 1,000,000 lines, fetched by the built program from the Kaggle
// simulator: one-shot `logs --output`, `pull` and `execute` (whose pull step reads the same
// listing). Each run is a child process; its peak RSS (peak_rss_MiB) shows that memory stays flat,
// under 30 MiB, although the listing is about 90 MB of JSON. Beside them, libcurl alone fetches the
// same answer into a file: `logs` should take no more than twice that time.
//
// The simulator is started first, on every core; then this program pins itself (and so the
// children it starts) to one core, since the client's work is single-threaded.
// KAGGLE_BENCH_LOG_LINES overrides the number of lines.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "pin.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

long log_lines() {
    if (const char* env = std::getenv("KAGGLE_BENCH_LOG_LINES")) return std::stol(env);
    return 1000000;
}

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "log-listing-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return dir;
}

// Writes the stored form of a log (a JSON array of events, one a line) as the text of a JSON
// string, piece by piece: this program stays small, so that the children it starts (which begin
// as its copy) are measured alone.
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

// The simulator with one finished kernel whose listing carries the big log; pushed kernels get the
// same listing, so that `execute` pulls it too.
class Simulator {
  public:
    Simulator() {
        const fs::path file = scratch() / "scenario.json";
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
        std::fputs("}}", text);
        std::fclose(text);

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string binary = FAKE_KAGGLE_BINARY;
        std::vector<std::string> args = {binary, "--scenario", file.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + binary);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) throw std::runtime_error("the simulator said: " + line);
        url_ = line.substr(prefix.size());
    }
    ~Simulator() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = 0;
    std::string url_;
};

Simulator& simulator() {
    static Simulator sim;
    return sim;
}

struct Outcome {
    int status = -1;
    double peak_rss_mib = 0;
};

// Runs the built program with `args` in an environment of its own; standard output and error go
// to /dev/null.
Outcome run_ostrel(const std::vector<std::string>& args) {
    const fs::path home = scratch() / "home";
    fs::create_directories(home);
    std::map<std::string, std::string> env = {
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"OSTREL_CONFIG_DIR", (home / "config").string()},
        {"OSTREL_DATA_DIR", (home / "data").string()},
        {"KAGGLE_CONFIG_DIR", (home / "kaggle").string()},
        {"KAGGLE_API_ENDPOINT", simulator().url()},
        {"KAGGLE_USERNAME", "alice"},
        {"KAGGLE_KEY", "bench-key"},
        {"TMPDIR", scratch().string()},
        {"COLUMNS", "120"},
    };
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string binary = OSTREL_BINARY;
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        return outcome;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return outcome;
}

void report(benchmark::State& state, const Outcome& last, double peak) {
    state.counters["peak_rss_MiB"] = peak;
    state.counters["lines"] = static_cast<double>(log_lines());
    if (last.status != 0) state.SkipWithError("the program failed");
}

void BM_LogsOutput(benchmark::State& state) {
    simulator();
    const fs::path copy = scratch() / "big.txt";
    Outcome last;
    double peak = 0;
    for (auto _ : state) {
        last = run_ostrel({"logs", "alice/big", "--output", copy.string()});
        peak = std::max(peak, last.peak_rss_mib);
    }
    report(state, last, peak);
}

void BM_Pull(benchmark::State& state) {
    simulator();
    const fs::path dest = scratch() / "pulled";
    Outcome last;
    double peak = 0;
    for (auto _ : state) {
        last = run_ostrel({"pull", "alice/big", "--output-dir", dest.string()});
        peak = std::max(peak, last.peak_rss_mib);
    }
    report(state, last, peak);
}

void BM_Execute(benchmark::State& state) {
    simulator();
    const fs::path project = scratch() / "big";
    fs::create_directories(project);
    std::ofstream(project / "kernel-metadata.json") << Json{
        {"id", "alice/big"},
        {"title", "big"},
        {"code_file", "big.py"},
        {"language", "python"},
        {"kernel_type", "script"}}.dump(2);
    std::ofstream(project / "big.py") << "print('step')\n";
    Outcome last;
    double peak = 0;
    for (auto _ : state) {
        last = run_ostrel(
            {"execute", "--interval", "1", "--timeout", "600", "--dir", project.string()});
        peak = std::max(peak, last.peak_rss_mib);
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
    const fs::path target = scratch() / "curl.json";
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
BENCHMARK(BM_Pull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Execute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    simulator();  // on every core, before this program pins itself
    bench::pin_to_one_core();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
