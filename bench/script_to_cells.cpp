// Cutting a 10,000-line script into cells on one core (budget: 20 ms), the statement parse under
// it, and the complete parser alone (what a script the quick reader leaves costs).

#include <benchmark/benchmark.h>

#include <string>

#include "notebook/script_cells.hpp"
#include "pin.hpp"
#include "pysyntax/quick.hpp"
#include "pysyntax/statements.hpp"

namespace {

// A script of `lines` lines mixing functions with blank lines in their bodies, classes,
// dictionaries, comments and decorated definitions, as a long training script would.
std::string make_script(int lines) {
    std::string out = "import os\nimport sys\n\n";
    int n = 3;
    for (int i = 0; n < lines; ++i) {
        std::string k = std::to_string(i);
        std::string block;
        switch (i % 4) {
            case 0:
                block = "def func_" + k + "(a, b=2, *args, **kw):\n    \"\"\"Docstring " + k +
                        ".\"\"\"\n    total = a + b * " + k +
                        "\n\n    for x in range(total):\n        if x % 3 == 0:\n"
                        "            print(f'value {x}', x ** 2)\n        else:\n"
                        "            total -= x\n    return total\n\n\n";
                break;
            case 1:
                block = "data_" + k + " = {'key': [1, 2, 3], 'name': \"item " + k +
                        "\", 'nested': {'a': (" + k + ", 2)}}\n\n";
                break;
            case 2:
                block = "@register\nclass Thing" + k + "(Base):\n    attr = " + k +
                        "\n\n    def method(self, value):\n"
                        "        return [v for v in value if v > self.attr]\n\n\n";
                break;
            default:
                block = "# comment " + k + "\nresult_" + k + " = func_" + k + "(" + k +
                        ", b=1) if " + k + " > 2 else None\n\n";
        }
        for (char c : block) n += c == '\n';
        out += block;
    }
    return out;
}

const std::string& script() {
    static const std::string s = make_script(10000);
    return s;
}

void BM_ScriptToCells(benchmark::State& state) {
    for (auto _ : state) {
        auto cells = ostrel::notebook::script_to_cells(script());
        benchmark::DoNotOptimize(cells);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(script().size()));
}
BENCHMARK(BM_ScriptToCells)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseModule(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = pysyntax::parse_module(script());
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseModule)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseModuleFully(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = pysyntax::parse_module_fully(script());
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseModuleFully)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

PINNED_BENCHMARK_MAIN();
