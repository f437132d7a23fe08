// The log stream reader: lines per second through the parser and the event callback, for the live
// form (server-sent events) and the stored form (one JSON array), fed in network-sized pieces.

#include <benchmark/benchmark.h>

#include <string>

#include "kaggle/log_events.hpp"

namespace {

constexpr int LINES = 100000;
constexpr std::size_t PIECE = 16 * 1024;

// The raw string keeps `\n` as a backslash and an n, a JSON escape the parser must decode; event 7
// has time 7.125.
std::string event(int i) {
    return R"({"stream_name":"stdout","time":)" + std::to_string(i) +
           R"(.125,"data":"epoch 3 step )" + std::to_string(i) + R"( loss=0.4123 acc=0.91\n"})";
}

// Built on the first call, before the timed loop starts, and shared by later runs.
const std::string& sse_body() {
    static const std::string body = [] {
        std::string b;
        for (int i = 0; i < LINES; ++i) b += "data: " + event(i) + "\n\n";
        // Not JSON and not one of the LINES events: if it reached the callback, the count in run()
        // would be off by one.
        b += "data: END_OF_LOG\n\n";
        return b;
    }();
    return body;
}

const std::string& array_body() {
    static const std::string body = [] {
        std::string b = "[";
        // The separator goes before each event but the first, so the array has no trailing comma.
        for (int i = 0; i < LINES; ++i) b += (i ? "\n," : "") + event(i);
        b += "\n]";
        return b;
    }();
    return body;
}

void run(benchmark::State& state, const std::string& body, const char* content_type) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Counted afresh for each pass, while `bytes` adds up over them all.
        std::size_t seen = 0;
        kaggle::LogEventReader reader(content_type, [&](const base::Json& e) {
            bytes += e["data"].get_ref<const std::string&>().size();
            ++seen;
            return true;
        });
        // Pieces end at fixed offsets, mostly inside an event, so the reader has to carry the rest
        // over; substr shortens the last one.
        for (std::size_t i = 0; i < body.size(); i += PIECE)
            reader.feed(std::string_view(body).substr(i, PIECE));
        benchmark::DoNotOptimize(reader.finish());
        if (seen != LINES) state.SkipWithError("lost events");
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * LINES);
    // Counts the whole body, framing included, not just the text in `data`.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_LiveEvents(benchmark::State& state) { run(state, sse_body(), "text/event-stream"); }
void BM_StoredArray(benchmark::State& state) { run(state, array_body(), "application/json"); }

}  // namespace

BENCHMARK(BM_LiveEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredArray)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
