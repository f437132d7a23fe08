// Dataset pull through the client against a loopback server: the archive streamed to disk, with
// and without extraction, beside plain libcurl writing the same archive to disk. Shows that the
// download runs at curl's speed and that memory stays flat: peak RSS after a 1 GiB dataset is the
// same as after a small one.
//
// The server makes the archive as it sends it (stored entries of pseudo-random bytes), so it costs
// neither memory nor disk. KAGGLE_BENCH_BYTES overrides the large size (default 1 GiB).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kaggle/client.hpp"
#include "loopback.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 1 << 20;
constexpr int ENTRIES = 8;

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A zip archive of ENTRIES stored files that together hold `total` bytes, laid out as pieces:
// fixed header bytes, or a run of file data (the chunk repeated). Read at any offset.
class Archive {
  public:
    Archive() {
        chunk_.resize(CHUNK);
        std::uint32_t x = 2463534242u;
        for (auto& c : chunk_) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        chunk_crc_ = crc32(0, reinterpret_cast<const Bytef*>(chunk_.data()), CHUNK);
    }

    void build(std::size_t total) {
        pieces_.clear();
        size_ = 0;
        const std::size_t per_entry = std::max<std::size_t>(total / ENTRIES, CHUNK) / CHUNK * CHUNK;
        std::string central;
        std::uint64_t offset = 0;
        for (int i = 0; i < ENTRIES; ++i) {
            const std::string name = "part-" + std::to_string(i) + ".bin";
            uLong crc = 0;
            for (std::size_t done = 0; done < per_entry; done += CHUNK)
                crc = crc32_combine(crc, chunk_crc_, static_cast<z_off_t>(CHUNK));
            std::string local;
            put32(local, 0x04034b50);
            put16(local, 20);
            put16(local, 0);  // flags
            put16(local, 0);  // stored
            put16(local, 0);
            put16(local, 0x21);  // time, date
            put32(local, static_cast<std::uint32_t>(crc));
            put32(local, static_cast<std::uint32_t>(per_entry));
            put32(local, static_cast<std::uint32_t>(per_entry));
            put16(local, static_cast<unsigned>(name.size()));
            put16(local, 0);
            local += name;
            put32(central, 0x02014b50);
            put16(central, 20);
            put16(central, 20);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0x21);
            put32(central, static_cast<std::uint32_t>(crc));
            put32(central, static_cast<std::uint32_t>(per_entry));
            put32(central, static_cast<std::uint32_t>(per_entry));
            put16(central, static_cast<unsigned>(name.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, static_cast<std::uint32_t>(offset));
            central += name;
            offset += local.size() + per_entry;
            add_bytes(std::move(local));
            pieces_.push_back({size_, per_entry, {}});
            size_ += per_entry;
        }
        std::string end;
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, ENTRIES);
        put16(end, ENTRIES);
        put32(end, static_cast<std::uint32_t>(central.size()));
        put32(end, static_cast<std::uint32_t>(offset));
        put16(end, 0);
        add_bytes(std::move(central));
        add_bytes(std::move(end));
    }

    std::size_t size() const { return size_; }

    // Up to `n` bytes from `offset` into `out`; the count written.
    std::size_t read(std::size_t offset, char* out, std::size_t n) const {
        for (const Piece& p : pieces_) {
            if (offset >= p.start + p.length) continue;
            const std::size_t at = offset - p.start;
            const std::size_t take = std::min(n, p.length - at);
            if (p.bytes.empty()) {
                const std::size_t in_chunk = at % CHUNK;
                const std::size_t run = std::min(take, CHUNK - in_chunk);
                std::copy_n(chunk_.data() + in_chunk, run, out);
                return run;
            }
            std::copy_n(p.bytes.data() + at, take, out);
            return take;
        }
        return 0;
    }

  private:
    struct Piece {
        std::size_t start;
        std::size_t length;
        std::string bytes;  // empty: file data
    };
    void add_bytes(std::string bytes) {
        const std::size_t n = bytes.size();
        pieces_.push_back({size_, n, std::move(bytes)});
        size_ += n;
    }

    std::string chunk_;
    uLong chunk_crc_ = 0;
    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
};

// DownloadDataset answers with a redirect to /storage/data.zip, as Kaggle's service does.
class Server {
  public:
    Server() {
        http_.http().Post("/v1/datasets.DatasetApiService/DownloadDataset",
                          [this](const httplib::Request&, httplib::Response& res) {
                              res.status = 302;
                              res.set_header("Location", url() + "/storage/data.zip");
                          });
        http_.http().Get("/storage/data.zip", [this](const httplib::Request&,
                                                     httplib::Response& res) {
            res.set_content_provider(archive_.size(), "application/zip",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         char buf[256 * 1024];
                                         const std::size_t n = archive_.read(
                                             offset, buf, std::min(length, sizeof buf));
                                         return n > 0 && sink.write(buf, n);
                                     });
        });
        http_.start();
    }
    std::string url() const { return http_.url(); }
    void set_size(std::size_t n) { archive_.build(n); }
    std::size_t archive_size() const { return archive_.size(); }

  private:
    Archive archive_;
    bench::LoopbackServer http_;  // last: it stops serving before the archive goes
};

Server& server() {
    static Server s;
    return s;
}

void pull(benchmark::State& state, bool unzip) {
    server().set_size(static_cast<std::size_t>(state.range(0)));
    const fs::path dest = bench::scratch() / "pulled";
    try {
        kaggle::Client client(bench::client_options(server().url()));
        client.authenticate();
        bench::settle_writes();
        for (auto _ : state) {
            auto got = client.dataset_download_files("bench/data", dest, unzip, true);
            benchmark::DoNotOptimize(got);
            state.PauseTiming();
            const bool whole = got.written.size() == (unzip ? ENTRIES : 1u);
            fs::remove_all(dest);
            bench::settle_writes();
            state.ResumeTiming();
            if (!whole) {
                state.SkipWithError("files missing");
                break;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server().archive_size()));
    state.counters["peak_rss_MiB"] = bench::own_peak_rss_mib();
}

void BM_DatasetPull(benchmark::State& state) { pull(state, true); }
void BM_DatasetPullNoUnzip(benchmark::State& state) { pull(state, false); }

void BM_PlainCurlDownload(benchmark::State& state) {
    server().set_size(static_cast<std::size_t>(state.range(0)));
    bench::time_curl_download(state, server().url() + "/storage/data.zip",
                              bench::scratch() / "plain.zip", server().archive_size());
}

}  // namespace

BENCHMARK(BM_PlainCurlDownload)->Apply(bench::transfer_sizes);
BENCHMARK(BM_DatasetPullNoUnzip)->Apply(bench::transfer_sizes);
BENCHMARK(BM_DatasetPull)->Apply(bench::transfer_sizes);

BENCHMARK_MAIN();
