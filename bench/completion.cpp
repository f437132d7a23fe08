// Tab on a typical line (budget: 1 ms) and the palette of every entry (budget: 0.2 ms), on one
// core, against the program's own command tree; and the path listing Tab shows in a folder of
// 10,000 entries (capped, types from the directory read).

#include "completion/completion.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli.hpp"
#include "lineedit/lineedit.hpp"
#include "pin.hpp"
#include "support.hpp"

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

// A folder of 10,000 files and folders, made once (removed at exit with the scratch folder).
const std::filesystem::path& big_folder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path p = bench::scratch() / "big";
        std::filesystem::create_directory(p);
        for (int i = 0; i < 10000; ++i) {
            std::string name = "entry_" + std::to_string(i);
            if (i % 10 == 0) {
                std::filesystem::create_directory(p / name);
            } else {
                std::ofstream(p / (name + ".txt"));
            }
        }
        return p;
    }();
    return folder;
}

void list(benchmark::State& state, bool only_directories) {
    std::string word = big_folder().string() + "/entry_";
    lineedit::Document doc{word, word.size()};
    lineedit::PathOptions options;
    options.only_directories = only_directories;
    for (auto _ : state) {
        std::size_t n = 0;
        lineedit::complete_path(doc, options, [&](lineedit::Completion) {
            ++n;
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
}

void BM_ListBigFolder(benchmark::State& state) { list(state, false); }
BENCHMARK(BM_ListBigFolder)->Unit(benchmark::kMicrosecond);

void BM_ListBigFolderDirectories(benchmark::State& state) { list(state, true); }
BENCHMARK(BM_ListBigFolderDirectories)->Unit(benchmark::kMicrosecond);

}  // namespace

PINNED_BENCHMARK_MAIN();
