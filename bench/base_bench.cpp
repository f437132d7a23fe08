// Costs of the base helpers that sit on hot paths: display width (tables, dashboard frames, the
// line editor) and the one-line JSON writer (a document per streamed log line in JSON mode).

#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace {

const std::string ASCII_LINE =
    "2026-12-21 12:00:01 epoch 3/10  loss=0.4213  acc=0.8812  lr=3.0e-4  step 1200/4000";
const std::string MIXED_LINE = "学习率 0.001 · エポック 3 ✓ café naïve 😀 done";

void BM_DisplayWidthAscii(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::display_width(ASCII_LINE));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASCII_LINE.size()));
}
BENCHMARK(BM_DisplayWidthAscii);

void BM_DisplayWidthMixed(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::display_width(MIXED_LINE));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MIXED_LINE.size()));
}
BENCHMARK(BM_DisplayWidthMixed);

void BM_TruncateToWidth(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(base::truncate_to_width(MIXED_LINE, 20));
}
BENCHMARK(BM_TruncateToWidth);

void BM_StripWhitespace(benchmark::State& state) {
    const std::string padded = "   \t" + ASCII_LINE + "  \n";
    for (auto _ : state) benchmark::DoNotOptimize(base::strip(padded));
}
BENCHMARK(BM_StripWhitespace);

void BM_DumpLineLogDocument(benchmark::State& state) {
    const base::Json doc = {{"line", MIXED_LINE}};
    for (auto _ : state) benchmark::DoNotOptimize(base::dump_line(doc));
}
BENCHMARK(BM_DumpLineLogDocument);

}  // namespace

BENCHMARK_MAIN();
