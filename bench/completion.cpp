// Tab on a typical line (budget: 1 ms) and the palette of every entry (budget: 0.2 ms), on one
// core, against the program's own command tree.

#include "completion/completion.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "cli/cli.hpp"
#include "pin.hpp"

namespace {

using namespace ostrel::completion;

void complete(benchmark::State& state, const std::string& line) {
    auto& root = ostrel::cli::cli();
    for (auto _ : state) {
        SplitLine split = split_line(line);
        Analysis a = _analyse(root, split.tokens, split.word, std::nullopt);
        benchmark::DoNotOptimize(a);
    }
}

void BM_CompleteOption(benchmark::State& state) { complete(state, "execute --dir x --ti"); }
BENCHMARK(BM_CompleteOption)->Unit(benchmark::kMicrosecond);

void BM_CompleteSubcommand(benchmark::State& state) { complete(state, "dataset pu"); }
BENCHMARK(BM_CompleteSubcommand)->Unit(benchmark::kMicrosecond);

void BM_CompleteChoice(benchmark::State& state) { complete(state, "watch --on-timeout "); }
BENCHMARK(BM_CompleteChoice)->Unit(benchmark::kMicrosecond);

void BM_CompleteTopLevel(benchmark::State& state) { complete(state, ""); }
BENCHMARK(BM_CompleteTopLevel)->Unit(benchmark::kMicrosecond);

void BM_PaletteEveryEntry(benchmark::State& state) {
    auto& root = ostrel::cli::cli();
    for (auto _ : state) {
        auto entries = _palette(root, "");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_PaletteEveryEntry)->Unit(benchmark::kMicrosecond);

void BM_PaletteNarrowed(benchmark::State& state) { complete(state, "/pu"); }
BENCHMARK(BM_PaletteNarrowed)->Unit(benchmark::kMicrosecond);

}  // namespace

PINNED_BENCHMARK_MAIN();
