// A dataset upload through the client against the simulator, whole and cut three times (at a
// quarter, a half and three quarters of the file, the storage keeping 256 KiB blocks as Kaggle's
// does). Shows that a cut costs only the bytes in flight: "resent_MiB" is what reached the storage
// twice, against the file's size.
//
// KAGGLE_BENCH_BYTES overrides the large size (default 1 GiB).

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.hpp"
#include "kaggle/client.hpp"
#include "loopback.hpp"
#include "support.hpp"
#include "support/fake_kaggle.hpp"

namespace fs = std::filesystem;
using support::FakeJson;

namespace {

constexpr std::uint64_t BLOCK = 256 * 1024;

// The folder to upload: one file of `size` bytes.
fs::path folder_of(std::size_t size) {
    const fs::path folder = bench::scratch() / "upload";
    fs::create_directories(folder);
    std::ofstream(folder / "dataset-metadata.json")
        << FakeJson{{"id", "bench/large-rows"}, {"title", "Large rows"}}.dump();
    std::ofstream rows(folder / "rows.bin", std::ios::binary);
    const std::string chunk(1 << 20, 'r');
    for (std::size_t done = 0; done < size; done += chunk.size())
        rows.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    return folder;
}

void upload(benchmark::State& state, bool cut) {
    const auto size = static_cast<std::size_t>(state.range(0));
    FakeJson scenario{{"credentials", {{"username", "bench"}, {"key", "key"}}},
                      {"upload_granularity", BLOCK}};
    if (cut) scenario["upload_cuts"] = {size / 4, size / 2, size / 4 * 3};
    double resent = 0;
    try {
        const support::FakeKaggle sim(scenario);
        const fs::path folder = folder_of(size);
        kaggle::Client client(bench::client_options(sim.url()));
        base::ScopedFakeClock clock;  // no pauses between the tries
        for (auto _ : state) {
            state.PauseTiming();
            sim.reset();
            state.ResumeTiming();
            client.dataset_create_new(folder, false, true);
            const FakeJson blob = sim.state()["blobs"]["blob-1"];
            resent = static_cast<double>(blob["sent"].get<std::uint64_t>() - size) / (1 << 20);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["resent_MiB"] = resent;
    state.counters["cuts"] = cut ? 3 : 0;
}

void BM_DatasetUploadWhole(benchmark::State& state) { upload(state, false); }
void BM_DatasetUploadCutThreeTimes(benchmark::State& state) { upload(state, true); }

}  // namespace

BENCHMARK(BM_DatasetUploadWhole)->Apply(bench::transfer_sizes);
BENCHMARK(BM_DatasetUploadCutThreeTimes)->Apply(bench::transfer_sizes);

BENCHMARK_MAIN();
