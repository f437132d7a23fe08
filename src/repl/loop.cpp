// The prompt loop: the boxed prompt, one line at a time, until exit, quit or end of input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <termios.h>
#endif

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "api/api.hpp"
#include "base/interrupt.hpp"
#include "base/memory.hpp"
#include "base/threads.hpp"
#include "cli/cli.hpp"
#include "common/exit_codes.hpp"
#include "common/quota_cache.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "repl/repl.hpp"
#include "term/sink.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

namespace {

const std::string COMMAND(identity::CLI_COMMAND);

// True while a loop's prompt session exists: a `repl` typed inside the shell is refused.
bool g_running = false;

const lineedit::StyleTable& _style() {
    static const lineedit::StyleTable table = {
        {"box", "#5f6b60"},
        {"arrow", "#6cc494 bold"},
        {"rprompt", "#5f6b60"},
        {"bottom-toolbar", "noinherit #7d887e"},
        {"toolbar-key", "#6cc494"},
        {"completion-menu", "bg:#181c18 #b4bdb5"},
        {"completion-menu.completion", "bg:#181c18 #b4bdb5"},
        {"completion-menu.completion.current", "bg:#1f6f8b #ffffff bold"},
        {"completion-menu.meta.completion", "bg:#181c18 #6b7570"},
        {"completion-menu.meta.completion.current", "bg:#1f6f8b #dfe6e0"},
        {"scrollbar.background", "bg:#181c18"},
        {"scrollbar.button", "bg:#3a463c"},
    };
    return table;
}

// The history file, created owner-only (never readable by others, not even for a moment) and set
// back to owner-only when it is found wider; nullptr with a note when it cannot be used.
std::shared_ptr<lineedit::History> _history() {
    const fs::path path = paths::history_file();
    const fs::path folder = path.parent_path();
    std::error_code ec;
    const fs::path* failed = &folder;
    fs::create_directories(folder, ec);
    if (!ec) {
        failed = &path;
        // Opened for appending and closed again: proves the file writable now rather than after
        // every command, and never truncates it.
#ifdef _WIN32
        const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
#endif
        if (fd < 0) {
            ec.assign(errno, std::generic_category());
        } else {
#ifndef _WIN32
            (void)::fchmod(fd, S_IRUSR | S_IWUSR);
#endif
            ::close(fd);
            try {
                return lineedit::History::open_file(path);
            } catch (const std::system_error& error) {
                ec = error.code();
            }
        }
    }
    ui::note("History is disabled: " + ec.message() + ": " + failed->string());
    return nullptr;
}

// While the prompt is open, whatever any thread prints through the terminal output goes above it
// instead of through the line being edited; a command's own output, outside the prompt, goes
// straight to the terminal.
class AboveSink final : public term::Sink {
  public:
    AboveSink(lineedit::Editor& editor, term::Sink& real) : editor_(editor), real_(real) {}
    void write(std::string_view bytes) override { editor_.print_above(bytes); }
    bool is_terminal() const override { return real_.is_terminal(); }
    int terminal_width() const override { return real_.terminal_width(); }
    int terminal_height() const override { return real_.terminal_height(); }
    bool closed() const override { return real_.closed(); }
    std::shared_ptr<Sink> pin() override { return real_.pin(); }

  private:
    lineedit::Editor& editor_;
    term::Sink& real_;
};

class PrintAbove {
  public:
    PrintAbove(AboveSink& out, AboveSink& err) {
        std::fflush(stdout);
        std::fflush(stderr);
        term::set_standard_streams(&out, &err);
    }
    ~PrintAbove() { term::set_standard_streams(nullptr, nullptr); }
    PrintAbove(const PrintAbove&) = delete;
    PrintAbove& operator=(const PrintAbove&) = delete;
};

// Everything a prompt session needs, built before the shell counts as running.
struct PromptSession {
    std::unique_ptr<lineedit::Terminal> terminal;
    std::unique_ptr<lineedit::Editor> editor;
};

PromptSession _build(clikit::Group& group, Session& session) {
    PromptSession built;
    lineedit::Options options;
    options.history = _history();
    options.suggest_from_history = true;
    options.history_search = true;
    options.accept_pasted_lines = true;
    const CompletionHooks& hooks = completion_hooks();
    options.completer = hooks.make_completer(group, [&session] { return session.project; });
    options.bindings = hooks.make_palette_key_bindings();
    base::keep_freed_heap(base::SHELL_KEPT_HEAP_BYTES);  // a Tab's menu reuses the last one's pages
    built.terminal = lineedit::open_posix_terminal();
    built.editor = std::make_unique<lineedit::Editor>(*built.terminal, std::move(options));
    return built;
}

// Sets compact rendering back and lets a new shell start, on every way out of the loop.
class RunningScope {
  public:
    RunningScope() : was_compact_(ui::is_compact()) {
        g_running = true;
        ui::set_compact(true);
    }
    ~RunningScope() {
        ui::set_compact(was_compact_);
        g_running = false;
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

  private:
    bool was_compact_;
};

// A command ended by Ctrl-C (or Ctrl-\\) left the terminal's echo of the key ("^C") where the
// cursor stood: the note and what follows start on the next row.
void _end_echoed_interrupt() {
#ifndef _WIN32
    struct termios modes {};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) return;
    if ((modes.c_lflag & ECHO) && (modes.c_lflag & ECHOCTL)) ui::write_text("\n", true);
#endif
}

void _loop(lineedit::Editor& editor, clikit::Group& group, Session& session) {
    AboveSink above_out(editor, term::standard_output());
    AboveSink above_err(editor, term::standard_error());
    int reported = 0;
    lineedit::PromptOptions prompt;
    prompt.rprompt = [&session] { return _rprompt(session); };
    prompt.style = _style();
    prompt.refresh_interval = 60;
    for (;;) {
        // One width per turn: the top and the bottom of this turn's box are the same length.
        const int box_width = _width();
        prompt.message = _message(box_width);
        lineedit::PromptResult result;
        {
            PrintAbove scope(above_out, above_err);
            result = editor.prompt(prompt);
        }
        if (result.status == lineedit::PromptResult::Status::interrupted) continue;
        if (result.status == lineedit::PromptResult::Status::end_of_input) return;

        ui::dim(box_bottom(box_width));
        std::optional<int> code;
        try {
            code = _run_line(result.line, session, &group);
        } catch (const detail::Leave&) {
            return;
        }
        if (!code) continue;
        session.last_exit = *code;
        if (*code == common::EXIT_INTERRUPTED) _end_echoed_interrupt();
        if (*code != 0) ui::note("exit " + std::to_string(*code));
        _suggest_next(result.line, *code, session);
        reported = _report_leaked_streamers(reported);
    }
}

}  // namespace

lineedit::FormattedText _message(int box_width) {
    return {{"class:box", box_top(box_width)},
            {"", "\n"},
            {"class:box", "\u2502 "},
            {"class:arrow", "> "}};
}

lineedit::FormattedText _rprompt(const Session& session) {
    std::string text;
    try {
        text = session.rprompt();
    } catch (const std::exception&) {
        text = session.label();
    }
    if (text.empty()) return {};
    return {{"class:rprompt", " " + text + " "}};
}

CompletionHooks& completion_hooks() {
    static CompletionHooks hooks;
    return hooks;
}

void refresh_quota_until(const base::Event& stop, const std::function<void()>& refresh) {
    do {
        try {
            refresh();
        } catch (...) {
            // A failed sign-in or an outage: the cached figure stays; try again later.
        }
    } while (!stop.wait(QUOTA_REFRESH_SECONDS));
}

void _start_quota_refresher(std::shared_ptr<const base::Event> stop) {
    if (!api::check_credentials()) return;
    base::spawn_named(std::string(QUOTA_THREAD_NAME), [stop = std::move(stop)] {
        refresh_quota_until(*stop, [] { common::refresh_quota_cache(); });
    }).detach();
}

namespace {

// The shell's quota refresher for as long as the shell runs: it ends on every way out of the loop.
class QuotaRefresher {
  public:
    QuotaRefresher() { _start_quota_refresher(stop_); }
    ~QuotaRefresher() { stop_->set(); }
    QuotaRefresher(const QuotaRefresher&) = delete;
    QuotaRefresher& operator=(const QuotaRefresher&) = delete;

  private:
    std::shared_ptr<base::Event> stop_ = std::make_shared<base::Event>();
};

}  // namespace

int run(clikit::Group* group, Session* session) {
    if (g_running) {
        ui::error("Already in a " + COMMAND + " shell.");
        return EXIT_FAILURE;
    }
    Session fresh;
    Session& live = session != nullptr ? *session : fresh;
    clikit::Group& tree = group != nullptr ? *group : cli::cli();

    PromptSession built;
    try {
        built = _build(tree, live);
    } catch (const std::exception& error) {
        ui::error("This terminal cannot host the shell: " + std::string(error.what()));
        ui::info("Run a single command instead:  " + COMMAND + " <command>");
        return EXIT_FAILURE;
    }
    // A shell started inside a project works on it from the start, as `use .` would have it.
    if (!live.project) {
        std::error_code ec;
        const fs::path here = fs::current_path(ec);
        if (!ec && fs::is_regular_file(here / PROJECT_MARKER, ec)) live.project = here;
    }
    // Ctrl-\\ during a command stops the command, as Ctrl-C does, not the shell.
    base::install_quit_as_interrupt();
    {
        RunningScope running;
        _greet(live);
        const QuotaRefresher quota;
        _loop(*built.editor, tree, live);
    }
    ui::dim("bye");
    return common::EXIT_OK;
}

}  // namespace ostrel::repl
