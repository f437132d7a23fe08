// A keystroke at the line editor's prompt, handled and the prompt drawn again, on a terminal of
// 200 columns with a line that fills it, a boxed prompt of two lines with a right prompt, and a
// history of 100,000 entries feeding the grey suggestion and the prefix search. The process is
// pinned to one core: the figure is single-threaded.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lineedit/lineedit.hpp"
#include "pin.hpp"

namespace {

constexpr int COLUMNS = 200;
constexpr int HISTORY = 100000;

// A terminal whose every read is one iteration of the benchmark: the time between two reads is
// the time the editor took to handle the previous keystroke and draw.
class BenchTerminal final : public lineedit::Terminal {
  public:
    BenchTerminal(benchmark::State& state, std::string setup, std::vector<std::string> keys)
        : state_(state), setup_(std::move(setup)), keys_(std::move(keys)) {}

    std::optional<std::string> read(double) override {
        if (!setup_.empty()) return std::exchange(setup_, std::string());
        if (!state_.KeepRunning()) return std::nullopt;
        return keys_[next_++ % keys_.size()];
    }
    void write(std::string_view bytes) override { written_ += bytes.size(); }
    lineedit::TerminalSize size() override { return {COLUMNS, 50}; }
    void wake() override {}
    std::size_t written() const { return written_; }

  private:
    benchmark::State& state_;
    std::string setup_;
    std::vector<std::string> keys_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
};

std::shared_ptr<lineedit::History> big_history() {
    static std::shared_ptr<lineedit::History> h = [] {
        auto history = std::make_shared<lineedit::History>();
        const char* verbs[] = {"kernels push",     "kernels status",        "dataset pull",
                               "logs --follow",    "execute --timeout 600", "runtime use",
                               "pull --output out"};
        for (int i = 0; i < HISTORY; ++i) {
            history->add(std::string(verbs[i % 7]) + " project-" + std::to_string(i % 997) +
                         " --note run-" + std::to_string(i));
        }
        (void)history->suggest("k");  // the index is built once, before any keystroke
        return history;
    }();
    return h;
}

lineedit::PromptOptions boxed_prompt() {
    lineedit::PromptOptions p;
    std::string top = "\u256d";
    for (int i = 0; i < COLUMNS - 3; ++i) top += "\u2500";
    top += "\u256e";
    p.message = {{"class:box", top}, {"", "\n"}, {"class:box", "\u2502 "}, {"class:arrow", "> "}};
    p.rprompt = [] {
        return lineedit::FormattedText{{"class:rprompt", " train  \u00b7  GPU 12.5h "}};
    };
    p.style = {{"box", "#5f6b60"}, {"arrow", "#6cc494 bold"}, {"rprompt", "#5f6b60"}};
    p.refresh_interval = 60;
    return p;
}

// A line of `n` characters that starts like many history entries, so the suggestion lookup has a
// wide range of candidates.
std::string long_line(int n) {
    std::string line = "kernels push project-1";
    while (static_cast<int>(line.size()) < n) line += " x";
    line.resize(static_cast<std::size_t>(n));
    return line;
}

void run(benchmark::State& state, std::string setup, std::vector<std::string> keys) {
    lineedit::Options options;
    options.history = big_history();
    options.color = term::ColorDepth::truecolor;
    BenchTerminal t(state, std::move(setup), std::move(keys));
    lineedit::Editor editor(t, std::move(options));
    editor.prompt(boxed_prompt());
    state.counters["bytes/key"] =
        benchmark::Counter(static_cast<double>(t.written()), benchmark::Counter::kAvgIterations);
}

// Typing at the end of a line that fills the row: a character, then Backspace, each redrawn with
// the suggestion looked up again.
void BM_TypeAtEndOf200ColumnLine(benchmark::State& state) {
    run(state, long_line(COLUMNS - 8), {"x", "\x7f"});
}
BENCHMARK(BM_TypeAtEndOf200ColumnLine);

// Typing a prefix of many entries: the suggestion is found among thousands of candidates.
void BM_TypeWithSuggestion(benchmark::State& state) {
    run(state, "kernels push project-4", {"2", "\x7f"});
}
BENCHMARK(BM_TypeWithSuggestion);

// Moving the cursor within the long line.
void BM_CursorMoves(benchmark::State& state) {
    run(state, long_line(COLUMNS - 8) + "\x1b[H", {"\x1b[C", "\x1b[C", "\x1b[D"});
}
BENCHMARK(BM_CursorMoves);

// Up and Down through the history entries that start with the typed text.
void BM_PrefixSearchUpDown(benchmark::State& state) {
    run(state, "dataset pull", {"\x1b[A", "\x1b[A", "\x1b[B", "\x1b[B"});
}
BENCHMARK(BM_PrefixSearchUpDown);

}  // namespace

PINNED_BENCHMARK_MAIN();
