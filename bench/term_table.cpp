// Rendering speed of the facility's core: a 200-row table laid out and turned into text, the same
// through the output unit's print_table, and a full-screen frame composed on a canvas.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "term/cells.hpp"
#include "term/panel.hpp"
#include "term/table.hpp"
#include "ui/output.hpp"

namespace {

// Every cell is derived from the row number alone, so each run renders the same text. Row 0 gets a
// Japanese title, "python", "script" and the day 10. Every fifth title is in characters that take
// two terminal columns each, so layout has to measure width rather than count characters. The day
// stays between 10 and 29.
std::vector<std::vector<std::string>> sample_rows(int n) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows.push_back({"owner-" + std::to_string(i % 17) + "/notebook-number-" + std::to_string(i),
                        i % 5 == 0
                            ? "\u65e5\u672c\u8a9e\u306e\u30ce\u30fc\u30c8 " + std::to_string(i)
                            : "A notebook about experiment " + std::to_string(i),
                        i % 2 == 0 ? "python" : "r", i % 3 == 0 ? "script" : "notebook",
                        "2026-12-" + std::to_string(10 + i % 20) + " 12:34"});
    }
    return rows;
}

// These headings follow the order of the five cells that sample_rows puts in a row; change both
// together.
const std::vector<std::string> COLUMNS = {"Ref", "Title", "Language", "Type", "Last run"};

void BM_TableRender200Rows(benchmark::State& state) {
    const auto rows = sample_rows(200);
    // The benchmark's argument is the width in columns: 200, 80 and 40 in turn.
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Built anew in every round, so the figure covers filling the table as well as laying it
        // out and turning it into text.
        term::Table table;
        table.set_title("Notebooks");
        for (const auto& c : COLUMNS) table.add_column(c);
        for (const auto& r : rows) table.add_row(r);
        std::string text;
        for (const auto& line : table.render(width)) {
            text += term::to_text(line, term::ColorDepth::truecolor, true);
            text += '\n';
        }
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TableRender200Rows)->Arg(200)->Arg(80)->Arg(40);

void BM_PrintTable200Rows(benchmark::State& state) {
    const auto rows = sample_rows(200);
    // Set up once outside the loop; the clear() in each round is timed together with the printing.
    ostrel::ui::test_hook::Capture capture({.width = 100});
    for (auto _ : state) {
        ostrel::ui::print_table("Notebooks", COLUMNS, rows);
        capture.clear();
    }
}
BENCHMARK(BM_PrintTable200Rows);

// The layout tree, the rows and the log are built once; a round costs one render at 120 by 40 and
// its conversion to text. The draw callbacks hold references to rows and log, which therefore have
// to outlive the rendering.
void BM_FullScreenFrame120x40(benchmark::State& state) {
    const auto rows = sample_rows(200);
    std::vector<term::Line> log;
    for (int i = 0; i < 500; ++i) {
        log.push_back(term::cells("[" + std::to_string(i) + "] epoch " + std::to_string(i % 30) +
                                  " loss 0.0" + std::to_string(i % 97)));
    }
    term::Layout root;
    term::Layout header("header", 3), body("body"), footer("footer", 1);
    header.set_draw([](term::Canvas& c, int x, int y, int w, int h) {
        term::draw_panel(c, x, y, w, h,
                         {term::markup_cells("[bold]ostrel[/bold]  alice  GPU 3.2/30 h")});
    });
    term::Layout list("list", std::nullopt, 1), run("run", std::nullopt, 2);
    list.set_draw([&rows](term::Canvas& c, int x, int y, int w, int h) {
        std::vector<term::Line> lines;
        // Two rows fewer than the panel's height, and no more than there are rows; a height below
        // 3 lists nothing.
        for (int i = 0; i < h - 2 && i < static_cast<int>(rows.size()); ++i) {
            lines.push_back(term::cells(rows[static_cast<std::size_t>(i)][0]));
        }
        term::draw_panel(c, x, y, w, h, lines, "Notebooks");
    });
    run.set_draw([&log](term::Canvas& c, int x, int y, int w, int h) {
        // The height must lie between 2 and 502, or the range below leaves the 500 log lines. A
        // height of 36 would show the last 34, numbers 466 to 499.
        const int shown = h - 2;
        std::vector<term::Line> tail(log.end() - shown, log.end());
        term::draw_panel(c, x, y, w, h, tail, "Log");
    });
    footer.set_draw([](term::Canvas& c, int x, int y, int w, int) {
        c.draw(x, y, term::markup_cells("[dim]q quit  x execute  r refresh[/dim]"), w);
    });
    // The inner split comes first, so body already has its two panes when it is handed to root.
    body.split_row({list, run});
    root.split_column({header, body, footer});
    for (auto _ : state) {
        const term::Canvas canvas = root.render(120, 40);
        benchmark::DoNotOptimize(canvas.to_text(term::ColorDepth::truecolor));
    }
}
BENCHMARK(BM_FullScreenFrame120x40);

}  // namespace

BENCHMARK_MAIN();
