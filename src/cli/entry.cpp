// The one-shot entry point, the root callback and the shell and dashboard commands.

#include <filesystem>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "common/outcome.hpp"
#include "identity/identity.hpp"
#include "paths/paths.hpp"
#include "term/sink.hpp"
#include "term/surface.hpp"
#include "ui/output.hpp"

namespace ostrel::cli {

namespace fs = std::filesystem;

// Starts the process and hands its command line to the tree: `main` prepares output, the config
// warning and the interrupt handler, then runs the words through `cli()`. A line that names no
// command ends in `_root_callback`, which, like `repl_cmd` and `ui_cmd`, reaches the shell or
// dashboard through the one static `Hooks` object kept here. Its functions start empty, and
// calling an empty std::function throws, so they must be set before a command needs them.
Hooks& hooks() {
    static Hooks instance;
    return instance;
}

namespace {

clikit::RunOptions _run_options() {
    clikit::RunOptions options;
    options.prog_name = std::string(identity::CLI_COMMAND);
    // Help and the version line are human output: in JSON mode they keep off the data channel.
    options.out = [](std::string_view text) { term::write_above(ui::_human(), text); };
    options.err = [](std::string_view text) { term::write_above(term::standard_error(), text); };
    options.prompter = [](const clikit::PromptRequest& request) {
        return ui::read_answer(request.text, request.hide_input);
    };
    return options;
}

}  // namespace

clikit::RunOptions _frame_run_options() { return _run_options(); }

// {"--json", "push", "x"} gives "push", and {"--help"} gives nullopt; the words are not parsed, so
// an option's separate value would count as the command if it came first.
std::optional<std::string> _command_name(const std::vector<std::string>& argv) {
    for (const auto& word : argv) {
        if (!base::starts_with(word, "-")) return word;
    }
    return std::nullopt;
}

clikit::Value _set_json_mode(clikit::Context&, const clikit::Param&, const clikit::Value& value) {
    // False leaves the mode as it is, so this callback can switch JSON on but not off again.
    if (value.is_bool() && value.as_bool()) ui::set_json(true);
    return value;
}

void _no_args_is_help(clikit::Context& ctx) { throw clikit::NoArgsIsHelpError(ctx); }

void _root_callback(clikit::Context& ctx) {
    if (!ctx.invoked_subcommand.empty()) return;
    // The exit has to leave this function by throwing, since the help error follows without an
    // else.
    if (hooks().interactive_ok()) ctx.exit(hooks().repl_run());
    _no_args_is_help(ctx);
}

void repl_cmd() {
    if (hooks().interactive_ok()) throw base::CommandExit(hooks().repl_run());
    ui::error("No usable terminal \u2014 the shell needs one.");
    ui::note(
        "It wants a terminal on stdin and stdout, TERM other than 'dumb', and "
        "OSTREL_NO_REPL unset.");
    ui::note("Run a single command instead:  " + std::string(identity::CLI_COMMAND) + " <command>");
    throw base::CommandExit(EXIT_FAILURE);
}

void ui_cmd(const UiArgs& args) {
    fs::path project = base::expand_user(args.folder);
    // Each call resets `ec`, so one variable serves both steps; a step that fails keeps the path
    // from the step before instead of ending the command.
    std::error_code ec;
    fs::path absolute = fs::absolute(project, ec);
    if (!ec) project = absolute;
    fs::path resolved = fs::weakly_canonical(project, ec);
    if (!ec) project = resolved;
    // "a/missing/.." resolves lexically to "a/"; the folder is "a".
    if (project.has_relative_path() && project.filename().empty()) project = project.parent_path();
    throw base::CommandExit(hooks().dashboard_run(project, static_cast<int>(args.interval)));
}

int main(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    ui::initialize();
    paths::set_config_warning([](std::string_view text) { ui::warn(text); });
    base::install_interrupt_handler();
    clikit::RunOptions options = _run_options();
    // The command name is worked out here, before parsing, so a failure in the parse itself can
    // still be filed under it. Only this run sets `on_failure`; `_frame_run_options` hands out
    // options without it.
    options.on_failure = [command = _command_name(args)](std::exception_ptr ending) {
        return common::failure_exit_code(ending, command);
    };
    return clikit::run_main(cli(), args, options);
}

}  // namespace ostrel::cli
