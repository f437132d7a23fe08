#pragma once
// The terminal output unit: the only writer to the terminal.
//
// Human output (message lines, headings, tables, badges, the spinner) goes to standard output, or
// to standard error once JSON mode is on; standard output then carries only JSON documents, one per
// line. Every line is markup printed through lib/term's two consoles, which write its styles in
// the colour depth lib/term decides for their stream (term::detect_color_depth): bare text
// without colour.
//
// Text from outside (service messages, log lines, titles, file names) is never read as markup and
// never reaches the terminal with control characters in it: the message operations and tables clean
// and escape their text themselves; callers who compose markup for emit() pass outside text through
// safe_text().

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "term/console.hpp"
#include "term/sink.hpp"
#include "term/style.hpp"
#include "term/table.hpp"

namespace ostrel::ui {

// ---------------------------------------------------------------------------------------------
// Streams, modes and routing

namespace detail {
// Glyphs the output uses; a stream that cannot carry them is switched to UTF-8.
inline constexpr std::string_view GLYPH_PROBE =
    "\u2500\u2588\u2192\u2190\u2713\u2717\u26a0\u2139\u25cf\u23f1\u2504\u25e6\u25aa";
}  // namespace detail
inline constexpr std::string_view ENV_COMPACT = "OSTREL_COMPACT";

// Initialises the unit once, before the command line is parsed: stream encoding, the Windows
// console mode, the consoles, compact mode from OSTREL_COMPACT, JSON mode off.
// Later calls do nothing.
void initialize();
void configure_streams();
void _enable_windows_vt();

// The consoles: human output (standard output; standard error in JSON mode) and failures and
// notes (standard error). Never nullptr.
term::Console* console();
term::Console* err_console();

// The colour depth of human output (the console's, see term::detect_color_depth): what text
// styled outside the consoles (the banner of the help text) is written in.
term::ColorDepth color_depth();

void set_compact(bool enabled = true);
bool is_compact();

// JSON mode: on pins the current standard output as the data stream and moves `console` to
// standard error; off undoes both.
void set_json(bool enabled = true);
bool is_json();

// The stream for human text written outside _emit: standard error in JSON mode, else standard
// output; chosen at each call.
term::Sink& _human();
// The stream for JSON documents: the pinned data stream, or the current standard output when none
// is pinned or the pinned one has been closed.
term::Sink& _data_out();

// Writes one line of markup to standard output, or standard error when `err` is true or JSON mode
// is on.
void _emit(std::string_view markup, bool err = false);
void emit(std::string_view markup, bool err = false);

// Text as it is (no markup, no styling, line ends included) on standard output, or standard error
// when `err` is true or JSON mode is on; above any live surface, like every line.
void write_text(std::string_view text, bool err = false);

// Rings the terminal bell on standard error when it is a terminal.
void bell();

// The markup escape: `text` shown as it stands.
std::string _markup_escape(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Outside text

// Makes outside text harmless for a terminal: control characters other than tab and line feed
// are shown in caret form ("^[" for ESC), a carriage return that ends the text is dropped, C1
// controls and bytes that are not UTF-8 become U+FFFD. Does not escape markup.
std::string clean_text(std::string_view text);
// clean_text and then literal(): outside text ready to be combined with markup for emit().
std::string safe_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Styles and message lines

// The roles' styles (term::parse_style definitions): the single source of the program's colours.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> PALETTE = {{
    {"success", "bold green"},
    {"warning", "bold yellow"},
    {"failure", "bold red"},
    {"info", "cyan"},
    {"heading", "bold"},
    {"muted", "dim"},
    {"active", "bold yellow"},
    {"pending", "dim"},
    {"stopped", "bold magenta"},
    {"plain", ""},
}};
// The style of a role; a role not in the palette gets the "plain" one ("").
std::string_view palette(std::string_view role);

// `text` wrapped in the markup of `role`'s style (not escaped: pass data through literal()
// first).
std::string style(std::string_view role, std::string_view text);
// Text marked as data: the markup escape.
std::string _literal(std::string_view text);
std::string literal(std::string_view text);

// One line each; `msg` is plain text (cleaned and escaped here).
void ok(std::string_view msg);     // "✓  msg", standard output
void warn(std::string_view msg);   // "⚠  msg", standard output
void info(std::string_view msg);   // "ℹ  msg", standard output
void error(std::string_view msg);  // "✗  msg" in the failure style, standard error
void note(std::string_view msg);   // muted, standard error always
void dim(std::string_view msg);    // muted, standard output
// A section heading: one styled line in compact mode, else a rule across the width with the
// title in it.
void header(std::string_view msg);

// ---------------------------------------------------------------------------------------------
// Tables

inline constexpr int COMPACT_BOLD_HEADER_MIN_ROWS = 3;

using Row = std::vector<std::string>;

// Draws a table of plain-text cells on the human stream (see _human_table).
void print_table(std::string_view title, const std::vector<std::string>& columns,
                 const std::vector<Row>& rows);
// The table with the density rules applied, not printed: compact mode drops the edge, the title
// and the header's bold under COMPACT_BOLD_HEADER_MIN_ROWS rows.
term::Table _human_table(std::string_view title, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows);
bool _compact_header_is_bold(const std::vector<Row>& rows);

// ---------------------------------------------------------------------------------------------
// Banner

// The art's rows' colours, from teal to light green (entries of the 256-colour palette).
extern const std::array<std::string_view, 6> BANNER_RAMP_MARKUP;

// Characters of the longest row of BANNER_ART.
int banner_width();
// The art's rows, each in its ramp colour as markup.
std::vector<std::string> banner_markup();
// The whole art as text, each row in its ramp colour written for color_depth() (bare without
// colour).
std::string banner_art();
// The root command's help text (first line: the no-rewrap marker "\b").
std::string banner();

// ---------------------------------------------------------------------------------------------
// Spinner

// The scoped indicator of a long step. Constructed with a message it starts at once (entry) and
// stops when it goes out of scope (exit), also when the step fails. Silent in JSON mode; else a
// transient progress display (animated glyph, message, elapsed time) that shows only on a
// terminal, redrawn by a thread named SPINNER_THREAD.
inline constexpr std::string_view SPINNER_THREAD = "ostrel-spinner";
class Spinner {
  public:
    // Constructs and enters.
    explicit Spinner(std::string message);
    // Constructs without entering (enter() later).
    Spinner(std::string message, std::defer_lock_t);
    ~Spinner();
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    void enter();
    void exit();
    // Replaces the message (markup, as given).
    void update(std::string msg);

    bool silent() const { return _silent; }

  private:
    struct State;
    std::shared_ptr<State> state_;
    bool _silent;
    bool entered_ = false;
    bool exited_ = false;
};

// ---------------------------------------------------------------------------------------------
// Run-state badges and lines

// Glyph, blank and label of a run state, styled in the state's role. Prints nothing.
std::string status_badge(std::string_view status);
// An empty line, then "  Status:   " and the badge.
void status_line(std::string_view status);
// "  [HH:MM:SS]  badge" plus "  (waited Ns)" when `waited` is given.
void tick_line(std::string_view status, std::optional<double> waited = std::nullopt,
               std::string_view timestamp = {});
// An empty line, then "  [HH:MM:SS]  badge"; without the empty line when `separated` is false
// (an empty line already stands right above).
void transition_line(std::string_view status, std::string_view timestamp = {},
                     bool separated = true);
// Two blanks and the text, muted.
void tracker_line(std::string_view text);

// ---------------------------------------------------------------------------------------------
// JSON documents, questions and failure reports

inline constexpr int JSON_SCHEMA = 1;
inline constexpr std::string_view TRACEBACK_ENV_VAR = "OSTREL_TRACEBACK";

// A question reached where nobody can answer it (JSON mode, or standard input not a terminal).
class NeedsAnswer : public std::runtime_error {
  public:
    explicit NeedsAnswer(std::string_view question, std::string_view remedy = {},
                         std::string reason = "NEEDS_CONFIRMATION");
    std::string question;
    std::string remedy;
    std::string reason;  // "NEEDS_CONFIRMATION" or "NEEDS_INPUT"
};

// In JSON mode writes one envelope {"ostrel", "schema", "ok", "command", "data"} on one line to the
// data stream and flushes; outside JSON mode does nothing.
void data(const base::Json& payload, std::optional<std::string> command = std::nullopt,
          bool ok = true);
// One line of a kernel's own output: {"line": ...} on the data stream in JSON mode, else the line
// (cleaned of control characters, never read as markup) on standard output; flushed.
void log_line(std::string_view line);
// The same, but on plain standard output the line may wait in its buffer until flush_log_lines():
// for a caller that prints a run of lines as they came together and flushes after the last.
void log_line_held(std::string_view line);
void flush_log_lines();

// OSTREL_TRACEBACK, trimmed and lower-cased, is anything but "", "off", "no", "0", "false".
bool traceback_enabled();

// The name a failure is shown by: its C++ class name without namespaces (for example
// "runtime_error", "HttpError", "NeedsAnswer"); "unknown error" for a thrown value that is not a
// std::exception.
std::string error_type_name(std::exception_ptr error);
// The type name, ": " and the first non-blank line of the message (the type name alone when the
// message is blank).
std::string one_line(const std::exception& error, std::string_view type_name);
std::string one_line(std::exception_ptr error);

// Whether a question can be asked: not in JSON mode, and standard input is a terminal.
bool can_ask();
// A yes/no question ("question [y/N]: "); an empty answer takes `default_answer`. Raises
// NeedsAnswer when can_ask() is false; end of input ends the command ("Aborted!", 1).
bool confirm(std::string_view question, bool default_answer = false, std::string_view remedy = {});
// A value to type ("question: "), hidden while typed when `hide`. Raises NeedsAnswer (reason
// "NEEDS_INPUT") when can_ask() is false.
std::string ask(std::string_view question, bool hide = false, std::string_view remedy = {});
// The prompt itself, without the can_ask() test: writes `text` to the human stream, reads one line
// from standard input (echo off when `hide`); nullopt at end of input. Interruptible by Ctrl-C
// (base::Interrupted).
std::optional<std::string> read_answer(std::string_view text, bool hide);

// Reports an unanswerable question; returns 2.
int report_needs_answer(const NeedsAnswer& error,
                        std::optional<std::string> command = std::nullopt);
// Reports a failure nothing else reported; returns 1. With OSTREL_TRACEBACK on, the full trace
// (type, whole message, nested causes) replaces the one-line report.
int report_unexpected(std::exception_ptr error, std::optional<std::string> command = std::nullopt);
// The full trace of `error` as printed by report_unexpected (several lines, each ending in "\n").
std::string full_trace(std::exception_ptr error);

// ---------------------------------------------------------------------------------------------
// Test hook

namespace test_hook {

struct CaptureOptions {
    int width = 80;  // console width
    // The consoles' colour depth; nullopt: decided from the environment and the captured
    // streams, as outside tests.
    std::optional<term::ColorDepth> color = term::ColorDepth::none;
    bool stdout_terminal = false;
    bool stderr_terminal = false;
    bool stdin_terminal = false;  // what can_ask() sees
};

// Points standard output and standard error (and both consoles) at strings for its lifetime and
// resets JSON and compact mode to off; restores everything when it goes away.
class Capture {
  public:
    explicit Capture(CaptureOptions options = {});
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string out() const;
    std::string err() const;
    void clear();
    term::StringSink& out_sink() { return *out_; }
    term::StringSink& err_sink() { return *err_; }

  private:
    std::shared_ptr<term::StringSink> out_;
    std::shared_ptr<term::StringSink> err_;
    bool saved_compact_;
    bool saved_json_;
};

// What can_ask() sees as standard input: nullopt for the real test.
void set_stdin_terminal(std::optional<bool> terminal);

}  // namespace test_hook

}  // namespace ostrel::ui
