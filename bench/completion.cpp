// Tab on a typical line (budget: 1 ms) and the palette of every entry (budget: 0.2 ms), on one
// core, against the program's own command tree; the palette's first paint after "/" (budget:
// 0.5 ms); and Tab in a folder of 10,000 entries: the folder's read alone, the first Tab (budget:
// the read plus 1 ms) and a repeated Tab in the unchanged folder (budget: 1 ms), each offering
// every one of the 10,000 names.

#include "completion/completion.hpp"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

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

// One Tab's path listing, every entry kept as the editor keeps it.
std::size_t tab(const lineedit::Document& doc, const lineedit::PathOptions& options) {
    std::vector<lineedit::Completion> entries;
    lineedit::complete_path(doc, options, [&](lineedit::Completion c) {
        entries.push_back(std::move(c));
        return true;
    });
    return entries.size();
}

void list(benchmark::State& state, bool only_directories, bool first) {
    const std::filesystem::path& folder = big_folder();
    std::string word = folder.string() + "/entry_";
    lineedit::Document doc{word, word.size()};
    lineedit::PathOptions options;
    options.only_directories = only_directories;
    auto stamp = std::filesystem::last_write_time(folder);
    std::size_t n = 0;
    for (auto _ : state) {
        if (first) {
            // A new modification time (still long past): the kept listing no longer holds.
            state.PauseTiming();
            stamp -= std::chrono::seconds(1);
            std::filesystem::last_write_time(folder, stamp);
            state.ResumeTiming();
        }
        n = tab(doc, options);
        benchmark::DoNotOptimize(n);
    }
    state.counters["entries"] = static_cast<double>(n);
}

// The floor under the first Tab: reading the folder's names and types, nothing else.
void BM_ReadBigFolder(benchmark::State& state) {
    const std::string folder = big_folder().string();
    for (auto _ : state) {
        std::size_t n = 0;
        DIR* d = ::opendir(folder.c_str());
        while (const dirent* e = ::readdir(d)) n += e->d_type == DT_DIR ? 2 : 1;
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ReadBigFolder)->Unit(benchmark::kMicrosecond);

void BM_TabBigFolderFirst(benchmark::State& state) { list(state, false, true); }
BENCHMARK(BM_TabBigFolderFirst)->Unit(benchmark::kMicrosecond);

void BM_TabBigFolderRepeated(benchmark::State& state) { list(state, false, false); }
BENCHMARK(BM_TabBigFolderRepeated)->Unit(benchmark::kMicrosecond);

void BM_TabBigFolderRepeatedDirectories(benchmark::State& state) { list(state, true, false); }
BENCHMARK(BM_TabBigFolderRepeatedDirectories)->Unit(benchmark::kMicrosecond);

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
