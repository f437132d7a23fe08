// ostrel: run notebooks on Kaggle from your own shell.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "term/modes.hpp"
#endif
#include "base/clock.hpp"
#include "cli/cli.hpp"
#include "completion/completer.hpp"
#include "completion/completion.hpp"
#include "dashboard/dashboard.hpp"
#include "identity/identity.hpp"
#include "migrate/migrate.hpp"
#include "repl/repl.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
    term::prepare_console();
#endif
    base::adopt_fake_clock_from_parent(ostrel::identity::ENV_TEST_FAKE_CLOCK);
    // The load step runs before anything reads the configuration directory.
    ostrel::migrate::load_step();
    ostrel::completion::install_palette_listing();
    ostrel::cli::Hooks& hooks = ostrel::cli::hooks();
    hooks.interactive_ok = ostrel::repl::interactive_ok;
    hooks.repl_run = [] { return ostrel::repl::run(); };
    hooks.dashboard_run = [](const std::filesystem::path& project, int interval) {
        return ostrel::dashboard::run(nullptr, project, interval);
    };
    ostrel::repl::dashboard_entry() = [](ostrel::repl::Session& session) {
        return ostrel::dashboard::run(&session);
    };
    ostrel::repl::CompletionHooks& completion = ostrel::repl::completion_hooks();
    completion.make_completer = ostrel::completion::make_completer;
    completion.make_palette_key_bindings = ostrel::completion::make_palette_key_bindings;
    const int code = ostrel::cli::main(argc, argv);
    // Background threads may still run (a log stream still attached, the shell's quota
    // refresher): the process ends without destroying what they use.
    std::fflush(nullptr);
#ifdef _WIN32
    std::_Exit(code);  // no quick-exit handlers are registered; Windows' runtime lacks quick_exit
#else
    std::quick_exit(code);
#endif
}
