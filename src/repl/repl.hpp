#pragma once
// The interactive shell: a boxed prompt that runs every ostrel command in-process.
//
// `run` keeps a prompt open in the user's terminal and hands each accepted line to `_run_line`,
// which answers one of the shell's own words (`use`, `pwd`, `help`, `?`, `hints`, `ui`, `exit`,
// `quit`) or dispatches the words through the command frame, so no command can end the shell.
// Around the loop it keeps the `Session`, prints the start-up header (built from local files
// only), and refreshes the cached quota on a background thread.
//
// Everything the shell says about a line (its exit code, the next-step hint, an adopted project,
// log streams still attached) is a muted note on standard error, never mixed into a command's
// standard output. Text from outside (folder names, the user name, cached figures) has its control
// characters removed and is escaped before it is styled.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event.hpp"
#include "clikit/clikit.hpp"
#include "lineedit/lineedit.hpp"

namespace ostrel::repl {

namespace fs = std::filesystem;

// ---- the shell's state ---------------------------------------------------------------------

// The shell's state between lines. Nothing of it is saved when the shell ends.
struct Session {
    // The folder every command's --dir defaults to; set by `use` and by an `init` that succeeded.
    std::optional<fs::path> project;
    // The exit code of the last line that ran a word or a command.
    int last_exit = 0;
    // Whether a next-step line follows a command.
    bool hints = true;

    // The project folder's own name (not its path); empty without a project or for a root folder.
    // Control characters are removed.
    std::string label() const;
    // The plain one-line prompt: "ostrel(train)> " with a project, "ostrel> " without.
    std::string prompt() const;
    // The right-hand prompt's text: the label and "GPU <hours>h", each when known, joined by
    // "  ·  "; empty when neither is. Reads the locally cached quota only. Throws when the cached
    // quota is of the wrong kind.
    std::string rprompt() const;
};

namespace detail {
// Thrown by `exit` and `quit` to end the prompt loop; only the loop catches it. Deliberately not a
// std::exception, so no handler of ordinary failures swallows it.
struct Leave {};
}  // namespace detail

// Outside text as the prompt and the header show it: on one line, with every control character
// made visible ("^[") or, for tabs and line ends, removed.
std::string _printable(std::string_view text);

// ---- terminal test and line splitting ------------------------------------------------------

inline constexpr std::string_view NO_REPL_ENV_VAR = "OSTREL_NO_REPL";
namespace detail {
inline constexpr std::array<std::string_view, 5> FALSEY = {"", "off", "no", "0", "false"};
inline constexpr std::array<char, 2> QUOTES = {'"', '\''};
}  // namespace detail

// Whether a prompt may be offered: OSTREL_NO_REPL not true, TERM not "dumb", standard input and
// standard output terminals (tested in that order).
bool interactive_ok();
// Whether the file descriptor is an open terminal; false for -1 and for a closed descriptor.
bool _is_a_tty(int fd);
// An environment value read as a switch: true unless absent or, trimmed and lower-cased, one of
// detail::FALSEY.
bool _truthy(const std::optional<std::string>& value);

// The line's words. Nothing escapes anything (a Windows path keeps its backslashes); a quote opens
// a quoted run only where a value begins (at the start of a word or right after "="), and only the
// same quote closes it. Throws std::invalid_argument("No closing quotation") for an open run.
std::vector<std::string> _split(std::string_view line);
// `_split`, or an empty list after the error line "Unbalanced quotes — No closing quotation.".
std::vector<std::string> tokenize(std::string_view line);
// The token without one matched pair of surrounding quotes.
std::string _strip_quotes(std::string_view token);

// ---- box lines -----------------------------------------------------------------------------

// The terminal's width in columns: its own, else COLUMNS, else 80.
int _width();
// "╭", max(0, width − 3) "─", "╮": one column short of the terminal.
std::string box_top(int width);
// "╰", the same rule, "╯".
std::string box_bottom(int width);

// ---- running a typed line ------------------------------------------------------------------

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NEXT_STEPS = {{
    {"init", "execute"},
    {"push", "watch"},
    {"watch", "pull"},
    {"auth", "whoami"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> FAILED_NEXT_STEPS = {{
    {"execute", "logs"},
    {"run", "logs"},
}};

// Runs one typed line: nullopt when nothing ran (a blank line, or one that did not split);
// otherwise the exit code of the word or the command. `group` null: the root group. Lets
// detail::Leave through.
std::optional<int> _run_line(std::string_view line, Session& session,
                             clikit::Group* group = nullptr);
// After a dispatched line ended with 0: moves the session into the folder `init` handed back
// (when it is an existing folder other than the current project), with the note "Project is now".
void _adopt_new_project(Session& session, int code, const clikit::ObjectMap& handback);
// The command a hint is about: the first whitespace-separated word without one pair of quotes.
std::string _command_word(std::string_view line);
// What usually follows `command` ending with `code`, or nullopt.
std::optional<std::string> next_step(std::string_view command, int code = 0);
// Prints "next:  <step>" (a note) when hints are on and a step is known; returns that step.
std::optional<std::string> _suggest_next(std::string_view line, int code, const Session& session);
// How many log-stream threads are alive.
int leaked_streamers();
// Counts the live log streams, notes the count when it is above 0 and differs from `reported`,
// and returns it.
int _report_leaked_streamers(int reported);

// ---- built-in words ------------------------------------------------------------------------

using Words = std::vector<std::string>;
using BuiltinHandler = int (*)(Session&, const Words&);

inline constexpr std::string_view PROJECT_MARKER = "kernel-metadata.json";

int _builtin_use(Session& session, const Words& args);
int _builtin_pwd(Session& session, const Words& args);
int _builtin_help(Session& session, const Words& args);
int _builtin_hints(Session& session, const Words& args);
int _builtin_ui(Session& session, const Words& args);
[[noreturn]] int _builtin_exit(Session& session, const Words& args);

// The shell's words and their handlers, in order.
inline constexpr std::array<std::pair<std::string_view, BuiltinHandler>, 8> BUILTINS = {{
    {"use", &_builtin_use},
    {"pwd", &_builtin_pwd},
    {"help", &_builtin_help},
    {"?", &_builtin_help},
    {"hints", &_builtin_hints},
    {"ui", &_builtin_ui},
    {"exit", &_builtin_exit},
    {"quit", &_builtin_exit},
}};
// The handler of a word (matched exactly, case-sensitively), or null.
BuiltinHandler _builtin(std::string_view word);

using HelpRow = std::pair<std::string_view, std::string_view>;
struct HelpGroup {
    std::string_view heading;
    std::vector<HelpRow> rows;
};
// The built-in words' help, group by group.
const std::vector<HelpGroup>& HELP_GROUPS();
// The keys' help.
const std::vector<HelpRow>& TYPING_HELP();

// Prints the rows as one aligned block of muted lines: indent, first column padded, three blanks,
// second column.
void _help_block(const std::vector<std::pair<std::string, std::string>>& rows,
                 std::string_view indent = "    ");
// The dashboard on the live session.
int _open_dashboard(Session& session);

// The dashboard's entry for the shell's bare `ui`: follows the session's project and returns its
// exit code; set by the program's start.
using DashboardEntry = std::function<int(Session&)>;
DashboardEntry& dashboard_entry();

// ---- start-up header -----------------------------------------------------------------------

inline constexpr std::string_view QUOTA_CACHE_KEY = "quota";
namespace detail {
inline constexpr std::array<std::string_view, 6> TRACE_ROWS = {
    "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u25e6",
    "\u2504\u2500\u2500\u2500\u2500\u25aa\u2500\u2500\u2500\u25e6",
    "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u25e6",
    "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u25e6",
    "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u25aa\u2500\u2500\u25e6",
    "\u2504\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u25e6",
};
inline constexpr std::string_view TRACE_NODES = "\u25e6\u25aa";
inline constexpr int TRACE_MIN = 8;
}  // namespace detail

// Prints the header (built whole first), or the one muted fallback line when building fails.
void _greet(const Session& session);
// The header as plain text lines.
std::vector<std::string> header_lines(const Session& session);
// The styled header, one markup line each; throws whatever a step throws.
std::vector<std::string> _header_markup(const Session& session);
// "ostrel 0.10.2 — 'help' for builtins, 'exit' to leave."
std::string _plain_banner();
// The user name the local authentication cache still vouches for.
std::optional<std::string> cached_username();
// GPU hours left by the last cached quota, never negative; nullopt when none is cached. Throws
// for a cached value of the wrong kind.
std::optional<double> cached_gpu_hours();
// Hours with one decimal, a trailing "0" and then "." dropped: 9 → "9", 26.46 → "26.5".
std::string _hours(double value);
// The account line's parts that can be answered locally: the user name, "GPU <h>h left".
std::vector<std::string> _state_segments();
// "no project — try:  init train.ipynb  (or .py)", or "<label> — try:  init|execute".
std::string _next_step_line(const Session& session);
// Whether the terminal has room for the art (two columns more than its widest row).
bool _room_for_art();
// The trace panels of art row `row` for gutters of `left_w` and `right_w` columns (markup).
std::pair<std::string, std::string> _side_panels(int row, int left_w, int right_w);
// A padded trace as markup: nodes in the accent, rails muted, blanks bare.
std::string _style_trace(std::string_view text);
// The next-step line as markup: the situation muted, the command after "try:" in the accent.
std::string _style_next_step(std::string_view line);

// ---- the prompt loop -----------------------------------------------------------------------

inline constexpr int QUOTA_REFRESH_SECONDS = 600;
inline constexpr std::string_view QUOTA_THREAD_NAME = "ostrel-shell-quota";

// The shell's quota refresher: `refresh` at once, then every QUOTA_REFRESH_SECONDS on base::Clock
// (virtual time under a fake clock), until `stop` is set. A refresh that throws (a failed sign-in,
// an outage) leaves the cached figure as it was and is tried again at the next turn.
void refresh_quota_until(const base::Event& stop, const std::function<void()>& refresh);

// The prompt of one turn: the top of the box measured for `box_width`, then the stile and the
// caret on the input row.
lineedit::FormattedText _message(int box_width);
// The right prompt, evaluated at every draw: the session's rprompt between two blanks, nothing
// when it is empty. A cached quota of the wrong kind shows the project alone rather than ending
// the prompt.
lineedit::FormattedText _rprompt(const Session& session);

// What the completion unit adds to the prompt: Tab's completer (over the command tree, reading the
// session's project at each request through the callable) and the palette's keys; set by the
// program's start.
struct CompletionHooks {
    std::function<lineedit::Completer(const clikit::Group& group,
                                      std::function<std::optional<fs::path>()> project)>
        make_completer;
    std::function<lineedit::KeyBindings()> make_palette_key_bindings;
};
CompletionHooks& completion_hooks();

// Runs the shell until `exit`, `quit` or end of input; 0 then, 1 when it refuses to start. `group`
// null: the root group. `session` null: a fresh one.
int run(clikit::Group* group = nullptr, Session* session = nullptr);
// Starts QUOTA_THREAD_NAME, refreshing the cached quota until `stop` is set, when Kaggle
// credentials exist.
void _start_quota_refresher(std::shared_ptr<const base::Event> stop);

namespace test_hook {
// Pins what _width() answers (nullopt: measure again).
void set_width(std::optional<int> columns);
}  // namespace test_hook

}  // namespace ostrel::repl
