// The program as `ostrel` starts it, with one addition for the terminal tests: a background thread
// that prints every line written to the FIFO named by OSTREL_TTY_FIFO through the terminal
// output, the way a command's background thread would while the prompt is open.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/threads.hpp"
#include "cli/cli.hpp"
#include "migrate/migrate.hpp"
#include "repl/repl.hpp"
#include "ui/output.hpp"

namespace {

void print_fifo_lines(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string pending;
    char buf[256];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        pending.append(buf, static_cast<std::size_t>(got));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            ostrel::ui::info(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    ostrel::migrate::load_step();
    ostrel::cli::Hooks& hooks = ostrel::cli::hooks();
    hooks.interactive_ok = ostrel::repl::interactive_ok;
    hooks.repl_run = [] { return ostrel::repl::run(); };
    // Tab and the palette are not what these tests drive: the shell opens without either.
    ostrel::repl::CompletionHooks& completion = ostrel::repl::completion_hooks();
    completion.make_completer = [](const clikit::Group&, auto) { return lineedit::Completer(); };
    completion.make_palette_key_bindings = [] { return lineedit::KeyBindings(); };
    if (const char* fifo = std::getenv("OSTREL_TTY_FIFO")) {
        base::spawn_named("tty-test-printer", [path = std::string(fifo)] {
            print_fifo_lines(path);
        }).detach();
    }
    return ostrel::cli::main(argc, argv);
}
