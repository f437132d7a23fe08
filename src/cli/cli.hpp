#pragma once
// The command tree and the one-shot entry point.
//
// `cli()` is the root group: the whole `ostrel` command line, declared once (on first use) and
// never changed afterwards. The one-shot entry (`main`), the in-process dispatcher, the shell's
// help, the completion and the palette all walk it. Reading it prints nothing, except the root
// group's `get_command` for a retired name, which warns; walkers use each group's own `find`
// instead.
//
// The shell, the dashboard and the palette listing are reached through `hooks()`, set by the
// program's start, so the frame never links them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/constants.hpp"
#include "clikit/clikit.hpp"
#include "common/exit_codes.hpp"

namespace ostrel::cli {

// ---- retired names, sections and suggestions ----------------------------------------------------

// The current name of a retired root command name, else nullopt. Prints nothing.
std::optional<std::string> resolve_alias(std::string_view cmd_name);

// The names grouped for display: each section of COMMAND_SECTIONS in order with its listed names
// that were handed in, then every other name in input order under OTHER_SECTION; empty sections
// left out; each name once.
std::vector<std::pair<std::string, std::vector<std::string>>> command_sections(
    const std::vector<std::string>& names);

// One command's help line fitted to `limit`, with "(DEPRECATED)" or "(DEPRECATED: note)" after it
// for a deprecated command (unless the text already mentions a deprecation).
std::string _short_help(const clikit::Command& command, int limit);

// The one candidate `name` was most likely meant to be (similarity at least SUGGESTION_CUTOFF; ties
// go to the greatest name), or nullopt.
std::optional<std::string> suggest_command(std::string_view name,
                                           const std::vector<std::string>& candidates);

// "No such command 'x'." followed, with a suggestion, by "  Did you mean 'y'?".
std::string no_such_command_message(std::string_view name,
                                    const std::optional<std::string>& suggestion);

namespace detail {
// The root group: answers retired names (after a notice on stderr), lists its commands in labelled
// sections, and turns a near-miss command name into a usage error that names the close one.
class AliasedGroup : public clikit::Group {
  public:
    using clikit::Group::Group;

    clikit::Command* get_command(clikit::Context& ctx, const std::string& cmd_name) override;
    void format_commands(clikit::Context& ctx, clikit::HelpFormatter& formatter) override;
    clikit::Resolved resolve_command(clikit::Context& ctx,
                                     const std::vector<std::string>& args) override;
    std::optional<std::string> _suggestion_for(clikit::Context& ctx,
                                               const std::vector<std::string>& args);
};
}  // namespace detail

// ---- the tree ---------------------------------------------------------------------------------

// The root group, built on first use.
detail::AliasedGroup& cli();

// ---- hooks to the units built on top of the frame -----------------------------------------------

using PaletteEntries = std::vector<std::pair<std::string, std::string>>;

// Every hook is set by the program's start; a test that reaches one sets its own.
struct Hooks {
    // The shell's terminal test (stdin and stdout terminals, TERM not "dumb", OSTREL_NO_REPL not
    // true).
    std::function<bool()> interactive_ok;
    // Runs the interactive shell; returns its exit code.
    std::function<int()> repl_run;
    // Opens the dashboard on a project folder with a poll interval; returns its exit code.
    std::function<int(const std::filesystem::path& project, int interval)> dashboard_run;
    // The palette's (label, help) list over a group, in palette order.
    std::function<PaletteEntries(const clikit::Group& group)> palette_entries;
};

// The process's hooks; the program's start fills them before calling `main`.
Hooks& hooks();

// ---- entry point ------------------------------------------------------------------------------

// The run options every run of the tree uses, one-shot or in-process: the program name, human
// output through the terminal output unit, and its prompt for questions.
clikit::RunOptions _frame_run_options();

// The one-shot run of the process's command line (argv[0] is the program's own path and is not
// parsed). Returns the exit code for the process.
int main(int argc, const char* const* argv);

// The command a one-shot failure report is filed under: the first word not beginning with "-".
std::optional<std::string> _command_name(const std::vector<std::string>& argv);

// The callback of the root --json flag: switches JSON mode on while the line is parsed.
clikit::Value _set_json_mode(clikit::Context& ctx, const clikit::Param& param,
                             const clikit::Value& value);

// The root group's own callback: nothing when a command is named; otherwise the shell on a usable
// terminal, else the root help on stderr and exit 2.
void _root_callback(clikit::Context& ctx);
[[noreturn]] void _no_args_is_help(clikit::Context& ctx);

// ---- the frame's own commands -------------------------------------------------------------------

[[noreturn]] void repl_cmd();

struct UiArgs {
    std::string folder = ".";  // --dir
    std::int64_t interval = 15;
};
[[noreturn]] void ui_cmd(const UiArgs& args);

struct AuthArgs {
    bool setup = false;
    bool logout = false;
    std::optional<std::int64_t> session_ttl;
    bool show_status = false;
};
int auth(const AuthArgs& args);
void _print_auth_status();
int whoami();

int commands_cmd();

struct PathsShowArgs {
    std::optional<std::string> kernel;  // --kernel
};
int paths_show(const PathsShowArgs& args);

struct PathsSetArgs {
    std::string key;
    std::string path;
    std::optional<std::string> kernel;  // --kernel
};
int paths_set(const PathsSetArgs& args);

struct PathsUnsetArgs {
    std::string kernel;              // KERNEL_REF
    std::optional<std::string> key;  // --key
};
int paths_unset(const PathsUnsetArgs& args);

int paths_reset();

}  // namespace ostrel::cli
