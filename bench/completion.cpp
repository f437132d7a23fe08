// Tab on a typical line (budget: 1 ms) and the palette of every entry (budget: 0.2 ms), on one
// core, against the program's own command tree; the palette's first paint after "/" (budget:
// 0.5 ms); and Tab in a folder of 10,000 entries, each Tab offering every one of the 10,000 names
// through the editor's completion thread: the folder's read alone, the first Tab (budget: the
// read plus 1 ms, measured beside the read in the same run) and a repeated Tab in the unchanged
// folder (budget: 1 ms).

#include "completion/completion.hpp"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "cli/cli.hpp"
#include "completion/completer.hpp"
#include "lineedit/completion_worker.hpp"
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

// The heap kept as the interactive shell keeps it.
[[maybe_unused]] const bool heap_kept = (base::keep_freed_heap(base::SHELL_KEPT_HEAP_BYTES), true);

// A folder of 10,000 files and folders, made once (removed at exit with the scratch folder), its
// modification time set a minute back: a listing read now is one the completer may keep.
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
        std::filesystem::last_write_time(
            p, std::filesystem::last_write_time(p) - std::chrono::minutes(1));
        return p;
    }();
    return folder;
}

// One Tab's path listing, every entry carried to the caller as the editor's completion thread
// carries them (in batches, under its lock) and kept as the editor keeps them.
class Tabber {
  public:
    explicit Tabber(lineedit::Completer completer) : worker_(std::move(completer), nullptr) {}
    explicit Tabber(bool only_directories)
        : Tabber(lineedit::path_completer({.only_directories = only_directories})) {}
    std::size_t tab(const lineedit::Document& doc) {
        worker_.submit(doc, ++generation_);
        worker_.wait_finished(generation_, 10.0);
        entries_.clear();
        bool finished = false;
        worker_.take(generation_, entries_, finished);
        return finished ? entries_.size() : 0;
    }

  private:
    lineedit::detail::CompletionWorker worker_;
    std::uint64_t generation_ = 0;
    std::vector<lineedit::Completion> entries_;
};

// The word typed before Tab: the start every name of the big folder shares.
lineedit::Document typed_in_big_folder() {
    const std::string word = big_folder().string() + "/entry_";
    return {word, word.size()};
}

// Gives the folder a new modification time (still long past): a kept listing no longer holds.
void touch_big_folder() {
    static auto stamp = std::filesystem::last_write_time(big_folder());
    stamp -= std::chrono::seconds(1);
    std::filesystem::last_write_time(big_folder(), stamp);
}

void list(benchmark::State& state, bool only_directories, bool first) {
    const lineedit::Document doc = typed_in_big_folder();
    Tabber tabber(only_directories);
    std::size_t n = 0;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            touch_big_folder();
            state.ResumeTiming();
        }
        n = tabber.tab(doc);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = static_cast<double>(n);
}

// The floor under the first Tab: reading the folder's names and types, nothing else.
std::size_t read_big_folder(const std::string& folder) {
    std::size_t n = 0;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(d)) n += e->d_type == DT_DIR ? 2 : 1;
    ::closedir(d);
    return n;
}

void BM_ReadBigFolder(benchmark::State& state) {
    const std::string folder = big_folder().string();
    for (auto _ : state) benchmark::DoNotOptimize(read_big_folder(folder));
}
BENCHMARK(BM_ReadBigFolder)->Unit(benchmark::kMicrosecond);

// The first Tab beside its floor, measured in the same run: each iteration reads the folder alone
// and completes in it with its listing made stale, in turns (which goes first alternates), so
// that a busy machine slows both alike. The time is the first Tab's; beyond_read_us is the median
// over the iterations of the Tab's time less the read's, the cost the program adds to the read.
void BM_TabBigFolderFirstBesideRead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string folder = big_folder().string();
    const lineedit::Document doc = typed_in_big_folder();
    Tabber tabber(false);
    std::vector<double> reads;
    std::vector<double> tabs;
    std::vector<double> beyond;
    std::size_t n = 0;
    for (auto _ : state) {
        touch_big_folder();
        const auto time = [](auto&& step) {
            const Clock::time_point from = Clock::now();
            step();
            return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
        };
        double read_us = 0;
        double tab_us = 0;
        const auto read = [&] { read_us = time([&] { read_big_folder(folder); }); };
        const auto tab = [&] { tab_us = time([&] { n = tabber.tab(doc); }); };
        if (reads.size() % 2 == 0) {
            read();
            tab();
        } else {
            tab();
            read();
        }
        reads.push_back(read_us);
        tabs.push_back(tab_us);
        beyond.push_back(tab_us - read_us);
        state.SetIterationTime(tab_us / 1e6);
    }
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const std::size_t mid = v.size() / 2;
        return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    };
    state.counters["read_us"] = median(reads);
    state.counters["first_tab_us"] = median(tabs);
    state.counters["beyond_read_us"] = median(beyond);
    state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_TabBigFolderFirstBesideRead)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

// After the paired figure: the file system's work for the many new modification times this makes,
// one after the other, would slow the reads beside it.
void BM_TabBigFolderFirst(benchmark::State& state) { list(state, false, true); }
BENCHMARK(BM_TabBigFolderFirst)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_TabBigFolderRepeated(benchmark::State& state) { list(state, false, false); }
BENCHMARK(BM_TabBigFolderRepeated)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same Tab as the shell completes it: the word is an argument of a command that takes a
// file, each name offered with the folder typed before it.
void BM_TabBigFolderRepeatedInShell(benchmark::State& state) {
    const std::string line = "convert " + big_folder().string() + "/entry_";
    const lineedit::Document doc{line, line.size()};
    Tabber tabber(make_completer(ostrel::cli::cli(), [] { return std::nullopt; }));
    std::size_t n = 0;
    for (auto _ : state) {
        n = tabber.tab(doc);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_TabBigFolderRepeatedInShell)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_TabBigFolderRepeatedDirectories(benchmark::State& state) { list(state, true, false); }
BENCHMARK(BM_TabBigFolderRepeatedDirectories)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// A terminal that types "/" and times the write that first shows the palette's menu.
class PaletteTerminal final : public lineedit::Terminal {
  public:
    std::optional<std::string> read(double timeout) override {
        std::unique_lock g(mu_);
        if (!typed_) {
            typed_ = true;
            typed_at_ = std::chrono::steady_clock::now();
            return "/";
        }
        if (painted_) return std::nullopt;  // end of input: the prompt call returns
        cv_.wait_for(g, std::chrono::duration<double>(timeout < 0 ? 1.0 : timeout),
                     [&] { return woken_ || painted_; });
        woken_ = false;
        return std::string();
    }
    void write(std::string_view bytes) override {
        std::lock_guard g(mu_);
        // The menu is the one thing drawn on a background.
        if (typed_ && !painted_ && bytes.find("48;2;") != std::string_view::npos) {
            elapsed_ = std::chrono::steady_clock::now() - typed_at_;
            painted_ = true;
        }
    }
    lineedit::TerminalSize size() override { return {100, 30}; }
    void wake() override {
        std::lock_guard g(mu_);
        woken_ = true;
        cv_.notify_all();
    }
    // Ready for the next prompt call; the time of the last one's first paint.
    double take_seconds() {
        std::lock_guard g(mu_);
        typed_ = painted_ = woken_ = false;
        return elapsed_.count();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool typed_ = false;
    bool painted_ = false;
    bool woken_ = false;
    std::chrono::steady_clock::time_point typed_at_;
    std::chrono::duration<double> elapsed_{};
};

void BM_PaletteFirstPaint(benchmark::State& state) {
    PaletteTerminal terminal;
    lineedit::Options options;
    options.completer = make_completer(ostrel::cli::cli(), [] { return std::nullopt; });
    options.bindings = make_palette_key_bindings();
    options.color = term::ColorDepth::truecolor;
    lineedit::Editor editor(terminal, std::move(options));
    const lineedit::PromptOptions prompt;
    for (auto _ : state) {
        editor.prompt(prompt);
        state.SetIterationTime(terminal.take_seconds());
    }
}
BENCHMARK(BM_PaletteFirstPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

PINNED_BENCHMARK_MAIN();
