// Parsing one command line against a tree of the program's size (about 40 commands): the
// in-process run the shell does per line, and the resilient parse completion may do per key.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "clikit/clikit.hpp"

namespace {

// Root with three root options, 22 top-level commands and two groups of 9 commands each.
clikit::Group& tree() {
    // Built on the first call and shared by all three benchmarks, each of which calls this before
    // its timed loop, so construction is never measured. The root is allocated with new and never
    // deleted, so no destructor of the tree runs at exit.
    static clikit::Group* root = [] {
        auto* g = new clikit::Group("ostrel");
        g->invoke_without_command = true;
        g->context_settings.help_option_names = std::vector<std::string>{"-h", "--help"};
        g->add(clikit::version_option("0.10.2"));
        g->add(clikit::flag({"--json", "json_mode"}).make_eager().unexposed());
        // Adds to the command in place through the reference, giving every command the same
        // parameters. The empty callback leaves parsing and dispatch as the work being timed.
        auto add_run_options = [](clikit::Command& c) {
            c.add(clikit::argument("notebook").optional())
                .add(clikit::option({"--dir", "folder"}).defaults_to(".").shown())
                .add(clikit::option({"--runtime", "rt_name"}))
                .add(clikit::option({"--output-dir"}))
                .add(clikit::option({"--interval"}).integer().defaults_to(15).shown())
                .add(clikit::option({"--timeout"}).integer().defaults_to(3600).shown())
                .add(clikit::flag({"--pull-notebook", "pull_nb"}))
                .add(clikit::flag({"--no-pull"}))
                .add(clikit::option({"--gpu/--no-gpu", "gpu"}))
                .add(
                    clikit::option({"--on-timeout"}).choice({"warn", "cancel"}).defaults_to("warn"))
                .add(clikit::option({"--only"}).repeatable())
                .call([](clikit::Context&) {});
        };
        // These 21 and "execute" make 22; the two groups add 2 x 9 = 18, for 40 commands in all.
        for (int i = 0; i < 21; ++i) {
            add_run_options(g->command("cmd" + std::to_string(i)).describe("A command."));
        }
        add_run_options(g->command("execute").describe("Run a notebook."));
        for (const char* name : {"dataset", "runtime"}) {
            clikit::Group& sub = g->group(name);
            for (int i = 0; i < 9; ++i) {
                add_run_options(sub.command("sub" + std::to_string(i)).describe("A subcommand."));
            }
        }
        return g;
    }();
    return *root;
}

// "--json" stands before the command name because it is declared on the root; what follows
// "execute" is declared on that command. The line mixes the "--dir=proj" and "--runtime gpu"
// forms, a number to convert, and "--only" twice for the repeatable option.
const std::vector<std::string> LINE = {"--json",     "execute",   "nb.ipynb", "--runtime", "gpu",
                                       "--dir=proj", "--timeout", "60",       "--no-gpu",  "--only",
                                       "*.csv",      "--only",    "*.json"};

void BM_InvokeLine(benchmark::State& state) {
    clikit::Group& root = tree();
    clikit::DefaultMap dm;
    // Keyed by the parameter name "folder", not by the flag "--dir".
    dm.child("execute").set("folder", "/work/project");
    clikit::RunOptions opts;
    opts.prog_name = "ostrel";
    // Only the address is stored, so the map must outlive every invoke that uses these options.
    opts.default_map = &dm;
    // Both sinks drop their text, which keeps terminal writes out of the timing.
    opts.out = [](std::string_view) {};
    opts.err = [](std::string_view) {};
    for (auto _ : state) {
        int code = clikit::invoke(root, LINE, opts);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(BM_InvokeLine);

void BM_ResilientNestedLine(benchmark::State& state) {
    clikit::Group& root = tree();
    // Invalid and unfinished at once: "ten" is no integer for "--timeout", and "--on-timeout" ends
    // the line without its value.
    const std::vector<std::string> line = {"runtime",   "sub8", "--dir",       "x",
                                           "--timeout", "ten",  "--on-timeout"};
    for (auto _ : state) {
        clikit::ResilientParse parsed = clikit::parse_resilient(root, line, {});
        benchmark::DoNotOptimize(parsed.contexts.size());
    }
}
BENCHMARK(BM_ResilientNestedLine);

void BM_RootHelp(benchmark::State& state) {
    clikit::Group& root = tree();
    std::string out;
    clikit::RunOptions opts;
    opts.prog_name = "ostrel";
    opts.out = [&out](std::string_view t) { out += t; };
    for (auto _ : state) {
        // Without this the captured help would pile up across iterations, and the growing string
        // would distort the timing.
        out.clear();
        benchmark::DoNotOptimize(clikit::invoke(root, {"--help"}, opts));
    }
}
BENCHMARK(BM_RootHelp);

}  // namespace

BENCHMARK_MAIN();
