#pragma once
// What the transfer benchmarks share: an HTTP server on a free loopback port, the options of a
// Kaggle client that speaks to it, and plain libcurl writing a URL to a file: the speed a download
// through the client is compared with.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kaggle/client.hpp"
#include "support.hpp"

namespace bench {

// Serves on 127.0.0.1, on a port the system picks, from a thread of its own once start() is
// called, until destroyed. Routes are added to http() before start().
class LoopbackServer {
  public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        if (!thread_.joinable()) return;
        http_.stop();
        thread_.join();
    }

    httplib::Server& http() { return http_; }
    void start() {
        port_ = http_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::yield();
    }
    // "http://127.0.0.1:PORT".
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    httplib::Server http_;
    int port_ = 0;
    std::thread thread_;
};

// A client of the service at `endpoint`, signed in as a made-up account.
inline kaggle::ClientOptions client_options(const std::string& endpoint) {
    kaggle::ClientOptions opts;
    opts.user_agent = "ostrel-bench/1";
    opts.endpoint = endpoint;
    opts.credentials = [] {
        return std::optional<kaggle::Credentials>(kaggle::Credentials{"bench", "key", "", "bench"});
    };
    return opts;
}

namespace detail {

inline size_t write_to_file(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

}  // namespace detail

// GET `url` into `target` with libcurl alone; an empty text on success, else what went wrong.
inline std::string curl_download(const std::string& url, const std::filesystem::path& target) {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) return curl_easy_strerror(initialised);
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (out == nullptr) return "cannot write " + target.string();
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, detail::write_to_file);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    const bool closed = std::fclose(out) == 0;
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
    return closed ? "" : "cannot write " + target.string();
}

// A benchmark's loop that fetches `url` (`bytes` long) into `target` with libcurl alone, the file
// removed between rounds outside the timing; the throughput and this process's peak memory.
// Writes what earlier runs left in the page cache out to disk, and waits for it, so that a timed
// download does not share the disk with the writing back of the one before it (a gigabyte run
// after another measured either side by up to a half).
inline void settle_writes() { ::sync(); }

inline void time_curl_download(benchmark::State& state, const std::string& url,
                               const std::filesystem::path& target, std::size_t bytes) {
    settle_writes();
    for (auto _ : state) {
        const std::string failure = curl_download(url, target);
        state.PauseTiming();
        std::filesystem::remove(target);
        settle_writes();
        state.ResumeTiming();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_MiB"] = own_peak_rss_mib();
}

// The size of the large transfer: 1 GiB, or KAGGLE_BENCH_BYTES.
inline std::size_t large_size() { return env_size("KAGGLE_BENCH_BYTES", std::size_t{1} << 30); }

// How every transfer benchmark runs: once at 16 MiB, then once at the large size (small first:
// peak memory only grows, so the large run's figure shows any growth), in wall milliseconds.
inline void transfer_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(16 << 20)
        ->Arg(static_cast<int64_t>(large_size()))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace bench
