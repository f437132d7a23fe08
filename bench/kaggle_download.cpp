// Output download through the client against a loopback server, beside plain libcurl writing the
// same bytes to disk. Shows throughput (bytes/s) and that memory stays flat: peak RSS after a
// 1 GiB download is the same as after a small one.
//
// KAGGLE_BENCH_BYTES overrides the large size (default 1 GiB).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "kaggle/client.hpp"

namespace fs = std::filesystem;

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::size_t large_size() {
    if (const char* env = std::getenv("KAGGLE_BENCH_BYTES")) return std::stoull(env);
    return std::size_t{1} << 30;
}

// Serves /blob/<n> as n bytes, and one kernel output page naming it.
class Server {
  public:
    Server() {
        chunk_.assign(1 << 20, 'x');
        svr_.Get(R"(/blob/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoull(req.matches[1].str());
            res.set_content_provider(n, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         (void)offset;
                                         sink.write(chunk_.data(), std::min(length, chunk_.size()));
                                         return true;
                                     });
        });
        svr_.Post("/v1/kernels.KernelsApiService/ListKernelSessionOutput",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      (void)req;
                      base::Json page{{"files",
                                       {{{"fileName", "model.bin"},
                                         {"url", url() + "/blob/" + std::to_string(size_)}}}},
                                      {"log", ""}};
                      res.set_content(page.dump(), "application/json");
                  });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        svr_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_size(std::size_t n) { size_ = n; }

  private:
    httplib::Server svr_;
    std::string chunk_;
    std::size_t size_ = 0;
    int port_ = 0;
    std::thread thread_;
};

Server& server() {
    static Server s;
    return s;
}

fs::path scratch() {
    static fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kaggle-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        return fs::path(pattern.c_str());
    }();
    return dir;
}

void BM_ClientOutputDownload(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    server().set_size(n);
    kaggle::ClientOptions opts;
    opts.user_agent = "bench/1";
    opts.endpoint = server().url();
    opts.credentials = [] {
        return std::optional<kaggle::Credentials>(kaggle::Credentials{"bench", "key", "", "bench"});
    };
    kaggle::Client client(std::move(opts));
    client.authenticate();
    const fs::path dest = scratch() / "client";
    for (auto _ : state) {
        auto got = client.kernels_output("bench/k", dest);
        benchmark::DoNotOptimize(got);
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

extern "C" size_t write_file(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

void BM_PlainCurlDownload(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string url = server().url() + "/blob/" + std::to_string(n);
    const fs::path target = scratch() / "plain.bin";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        FILE* out = std::fopen(target.c_str(), "wb");
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_file);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::fclose(out);
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

}  // namespace

BENCHMARK(BM_ClientOutputDownload)
    ->Arg(16 << 20)
    ->Arg(static_cast<int64_t>(large_size()))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainCurlDownload)
    ->Arg(16 << 20)
    ->Arg(static_cast<int64_t>(large_size()))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
