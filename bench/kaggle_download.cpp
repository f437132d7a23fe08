// Output download through the client against a loopback server, beside plain libcurl writing the
// same bytes to disk. Shows throughput (bytes/s) and that memory stays flat: peak RSS after a
// 1 GiB download is the same as after a small one.
//
// KAGGLE_BENCH_BYTES overrides the large size (default 1 GiB).

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "kaggle/client.hpp"
#include "loopback.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

// Serves /blob/<n> as n bytes, and one kernel output page naming it.
class Server {
  public:
    Server() {
        chunk_.assign(1 << 20, 'x');
        http_.http().Get(R"(/blob/(\d+))", [this](const httplib::Request& req,
                                                  httplib::Response& res) {
            const std::size_t n = std::stoull(req.matches[1].str());
            res.set_content_provider(n, "application/octet-stream",
                                     [this](size_t, size_t length, httplib::DataSink& sink) {
                                         sink.write(chunk_.data(), std::min(length, chunk_.size()));
                                         return true;
                                     });
        });
        http_.http().Post("/v1/kernels.KernelsApiService/ListKernelSessionOutput",
                          [this](const httplib::Request&, httplib::Response& res) {
                              base::Json page{
                                  {"files",
                                   {{{"fileName", "model.bin"},
                                     {"url", url() + "/blob/" + std::to_string(size_)}}}},
                                  {"log", ""}};
                              res.set_content(page.dump(), "application/json");
                          });
        http_.start();
    }
    std::string url() const { return http_.url(); }
    void set_size(std::size_t n) { size_ = n; }

  private:
    std::string chunk_;
    std::size_t size_ = 0;
    bench::LoopbackServer http_;  // last: it stops serving before the rest goes
};

Server& server() {
    static Server s;
    return s;
}

void BM_ClientOutputDownload(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    server().set_size(n);
    const fs::path dest = bench::scratch() / "client";
    try {
        kaggle::Client client(bench::client_options(server().url()));
        client.authenticate();
        bench::settle_writes();
        for (auto _ : state) {
            auto got = client.kernels_output("bench/k", dest);
            benchmark::DoNotOptimize(got);
            state.PauseTiming();
            fs::remove_all(dest);
            bench::settle_writes();
            state.ResumeTiming();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["peak_rss_MiB"] = bench::own_peak_rss_mib();
}

void BM_PlainCurlDownload(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    bench::time_curl_download(state, server().url() + "/blob/" + std::to_string(n),
                              bench::scratch() / "plain.bin", n);
}

}  // namespace

BENCHMARK(BM_ClientOutputDownload)->Apply(bench::transfer_sizes);
BENCHMARK(BM_PlainCurlDownload)->Apply(bench::transfer_sizes);

BENCHMARK_MAIN();
