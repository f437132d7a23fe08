#pragma once
// clikit: a declarative command-line framework.
//
// The command tree is data: a `Group` holds its subcommands (in registration order), a `Command`
// holds its parameters (in declaration order) and a callback. Help, the in-process dispatcher,
// completion and the command palette all walk the same tree; reading it prints nothing and changes
// nothing, so it may be read from any thread once built.
//
// Parsing follows the conventions users know: `--opt=value` and `--opt value`, `--` ends the
// options, options may stand between arguments (groups stop at their first positional word, which
// names the subcommand), short options cluster (`-fv`) and take attached values (`-n5`), the last
// of a repeated scalar option wins, and an option that takes a value takes the next word whatever
// it looks like (so `--tail -5` passes "-5"). A dash word where an argument is expected is an
// unknown option.
//
// Values come from, in this order: the command line, the invocation's default map (keyed by the
// command words as typed, then by parameter name), the declared default. `Context::source` tells
// which one supplied a value.
//
// Ways out of a run and their exit codes: one mapping (`exit_code_of`), which run_main applies
// with the conventions of the runner it is told it is (RunOptions::runner):
//
// clang-format off
//   what happens                          one-shot (a process's line)        in-process (a shell's line)
//   callback returns                      0                                  0
//   Exit (ctx.exit(code))                 code                               code
//   base::CommandExit                     its code; one with a message:      the same
//                                         the message on err, 1
//   Error / UsageError                    shown on err, its exit code        the same
//   Abort (declined confirmation,         "Aborted!" on err, 1               "Aborted." on err, 1
//     end of input at a prompt)
//   base::Interrupted (Ctrl-C), or an     a line end, then "Aborted!" on     130, nothing shown
//     Abort raised while handling it      err, 1
//   anything else                         RunOptions::on_failure's code;     the same
//                                         passes through without one
// clang-format on
//
// `invoke` is the bare in-process runner for callers that map endings themselves: it returns 0 or
// an Exit's code and throws everything else (an interrupt as Abort with interrupted() true).
//
// Neither `Exit`, `Abort` nor `Error` (with its subclasses) derives from std::exception, so
// `catch (const std::exception&)` in a command or a handler catches exactly ordinary failures and
// never swallows a usage error, an abort or an exit.
//
// Resilient parsing (`parse_resilient`, for completion) runs no callback of any kind, raises no
// error and never prompts: it returns whatever it could parse.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace clikit {

class Command;
class Group;
class Context;
struct Param;
class HelpFormatter;

// ---------------------------------------------------------------------------------------------
// Values

// One parameter value: null, a flag (bool), an integer, a text or a list of texts (repeatable
// options). The accessors throw std::logic_error when the value holds another kind; the `opt_`
// forms return nullopt for null.
class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : v_(i) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::vector<std::string> list) : v_(std::move(list)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_list() const { return std::holds_alternative<std::vector<std::string>>(v_); }

    bool as_bool() const;
    std::int64_t as_int() const;
    const std::string& as_text() const;
    const std::vector<std::string>& as_list() const;
    std::optional<bool> opt_bool() const;  // on/off pairs: true, false or not given
    std::optional<std::int64_t> opt_int() const;
    std::optional<std::string> opt_text() const;

    // The value as help shows it after "default:" (lists joined by ", "; null and empty give "").
    std::string display() const;

    friend bool operator==(const Value&, const Value&) = default;

  private:
    std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>> v_;
};

// Per-invocation defaults: each level is keyed by one command word as typed (the name a
// sub-invocation was invoked by), the innermost maps a parameter name to its default. Keys that
// name no command or parameter are ignored.
class DefaultMap {
  public:
    DefaultMap& child(const std::string& word);  // creates the level when missing
    void set(const std::string& param_name, Value value);
    const DefaultMap* find_child(std::string_view word) const;
    const Value* find(std::string_view param_name) const;
    bool empty() const { return values_.empty() && children_.empty(); }

  private:
    std::vector<std::pair<std::string, Value>> values_;
    std::vector<std::pair<std::string, DefaultMap>> children_;
};

// The context object of an invocation (the caller's hand-back map): every context of the run sees
// the same map; null when the caller gave none.
using ObjectMap = std::map<std::string, std::string>;

// Where a parameter's value came from.
enum class ParameterSource { CommandLine, DefaultMap, Default, Prompt };

// ---------------------------------------------------------------------------------------------
// Parameters

enum class ParamKind { Option, Argument };

// Text: any word. Integer: a decimal integer (sign allowed). Flag: false unless typed. Switch: an
// on/off pair such as --gpu/--no-gpu: true, false, or null when neither is typed. Choice: one of
// `choices`, matched exactly. Path: text that must pass `path_rule`; reaches the callback as text.
enum class ValueType { Text, Integer, Flag, Switch, Choice, Path };

struct PathRule {
    bool exists = false;    // must exist
    bool file_okay = true;  // may name a file
    bool dir_okay = true;   // may name a directory
    bool writable = false;  // must be writable when it exists
    bool resolve = false;   // made absolute with links resolved before the callback sees it
};

// Deprecation of a command or option: off, on without a note, or on with a note. Shown in help as
// "(DEPRECATED)" or "(DEPRECATED: note)" and warned about on stderr when used.
struct Deprecation {
    bool on = false;
    std::string note;
};

// A parameter callback: called with the converted value; returns the value to keep. Runs while the
// line is parsed (eager parameters first, in typed order), never in resilient parsing.
using ParamCallback = std::function<Value(Context&, const Param&, const Value&)>;

// Where a parameter's value goes in the command's argument struct (see Param::bind). `kind` is the
// kind of value the field holds; it is checked against the parameter when the callback is set.
enum class FieldKind { Text, Integer, Flag, Switch, List, Typed };
struct Binding {
    const std::type_info* owner = nullptr;  // the argument struct the field belongs to
    FieldKind kind = FieldKind::Text;
    // Stores `value` (and whether it was typed on the command line) into the struct at `args`.
    std::function<void(void* args, const Value& value, bool typed)> store;
};

// One declared parameter. Build with `option`, `flag`, `argument` (or the ready-made help, version
// and confirmation options) and refine with the chainable setters (verbs), which return *this.
struct Param {
    ParamKind kind = ParamKind::Option;
    std::string name;               // callback key, default-map key, source key
    std::vector<std::string> opts;  // primary spellings ("-f", "--follow"); arguments: {name}
    std::vector<std::string> secondary_opts;  // the off halves of a switch ("--no-gpu")
    ValueType type = ValueType::Text;
    std::vector<std::string> choices;
    PathRule path_rule;
    Value default_value;        // null unless set (repeatable options: an empty list)
    bool show_default = false;  // help appends "[default: ...]"
    bool required = false;      // arguments are required unless made optional
    bool multiple = false;      // repeatable: every occurrence kept, in typed order
    std::string metavar;        // placeholder in usage and help; empty: derived from the type/name
    std::string help;
    bool hidden = false;
    Deprecation deprecated;
    bool eager = false;
    bool expose_value = true;  // false: not handed to the command callback (kept out of ctx.params)
    ParamCallback callback;
    std::string prompt;             // when set and the value was not typed, ask for it
    bool hide_input = false;        // the prompt's answer is not echoed (passwords)
    std::vector<Binding> bindings;  // the struct fields the value is stored into

    // Introspection.
    bool is_option() const { return kind == ParamKind::Option; }
    bool is_argument() const { return kind == ParamKind::Argument; }
    bool is_flag() const { return type == ValueType::Flag || type == ValueType::Switch; }
    bool is_counter() const { return false; }  // no counting options (-vvv) in this framework
    bool takes_value() const { return !is_flag(); }
    int nargs() const { return is_flag() ? 0 : 1; }
    bool accepts_files() const { return type == ValueType::Path && path_rule.file_okay; }
    // Primary then secondary spellings.
    std::vector<std::string> all_opts() const;
    // The placeholder shown in usage and help ("TEXT", "INTEGER", "[warn|cancel]", "KERNEL_REF").
    std::string make_metavar() const;
    // How errors name the parameter: "'--follow' / '-f'" for options, "'SCRIPT'" for arguments.
    std::string error_hint() const;

    // Setters.
    Param& text();
    Param& integer();
    Param& choice(std::vector<std::string> words);
    Param& path(PathRule rule);
    Param& defaults_to(Value v);
    Param& shown();     // show the default in help
    Param& optional();  // arguments: not required
    Param& require();   // options: must be given (or defaulted)
    Param& repeatable();
    Param& placeholder(std::string m);
    Param& describe(std::string h);
    Param& hide();
    Param& deprecate(std::string note = {});
    Param& make_eager();
    Param& unexposed();
    Param& on_value(ParamCallback cb);
    Param& prompting(std::string question, bool hidden_input = false);

    // Binds the value to a field of the command's argument struct (see Command::call<Args>). The
    // field's initializer is the declared default: a field that starts other than empty (a text,
    // number or list of its own, a true flag, a set optional) gives the parameter that default, so
    // it is stated once; a parameter that also declares a different default is a programming
    // error (std::logic_error). Fields: std::string and std::optional<std::string> (text, choice,
    // path), std::int64_t and std::optional<std::int64_t> (integer), bool (flag),
    // std::optional<bool> (on/off switch), std::vector<std::string> (repeatable).
    template <class Args, class T>
    Param& bind(T Args::*field);
    // Binds a bool field that is true when the value was typed on the command line.
    template <class Args>
    Param& bind_typed(bool Args::*field);
};

// An option. `decls` holds its spellings (each beginning with "-") and optionally one word without
// a dash, the parameter name; without it the name comes from the longest spelling ("--session-ttl"
// -> "session_ttl"). A spelling "--on/--off" declares an on/off switch (ValueType::Switch, default
// null). Otherwise the option takes a text value, default null.
Param option(std::vector<std::string> decls);
// A flag: false unless typed, true when typed. Same `decls` rules (no "/" pairs).
Param flag(std::vector<std::string> decls);
// A positional argument, required, taking one value; its placeholder is the upper-cased name.
Param argument(std::string name);

// -h/--help style option (eager): prints the command's help on the out sink and exits 0.
Param help_option(std::vector<std::string> spellings);
// -V/--version style option (eager): prints "<prog>, version <version>" and exits 0; <prog> is the
// root's invocation name (the run's prog_name).
Param version_option(std::string version, std::vector<std::string> spellings = {"-V", "--version"});
// --yes style option: when not typed, asks `question` as a yes/no question (default no) before the
// command runs; a no aborts. Not handed to the callback.
Param confirmation_option(std::string question, std::vector<std::string> spellings = {"--yes"});

// ---------------------------------------------------------------------------------------------
// Commands and groups

using Callback = std::function<void(Context&)>;

// Settings inherited by every context beneath the command that sets them.
struct ContextSettings {
    std::optional<std::vector<std::string>> help_option_names;  // default {"--help"}
    std::optional<int> max_content_width;                       // default 80
};

class Command {
  public:
    explicit Command(std::string name);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    std::string name;
    std::string help;        // first paragraph: the one-line description; the rest: the help page
    std::string short_help;  // explicit one-line description (overrides the help's first sentence)
    std::string options_metavar = "[OPTIONS]";
    bool hidden = false;
    Deprecation deprecated;
    std::vector<Param> params;  // in declaration order; the automatic help option is not among them
    Callback callback;          // may be empty (does nothing)
    ContextSettings context_settings;

    // Chainable setters.
    Command& describe(std::string text);
    Command& summary(std::string text);
    Command& add(Param p);
    Command& hide();
    Command& deprecate(std::string note = {});
    Command& call(Callback cb);
    // A callback that takes the command's argument struct: the struct starts value-initialized,
    // every bound parameter stores its value into it, then `fn` runs with it, as `fn(args)` or as
    // `fn(ctx, args)`. When `fn` returns an int, a non-zero code ends the line with that code
    // (as ctx.exit does). Every parameter declared so far that reaches the callback must be bound
    // to a field of `Args` whose kind fits it (std::logic_error otherwise).
    template <class Args, class F>
    Command& call(F fn);
    // A callback that takes nothing; an int it returns ends the line as above.
    template <class F>
    requires std::is_invocable_v<F&> Command& call(F fn);

    // Throws std::logic_error unless every exposed parameter is bound, to fields of `args` only,
    // each able to hold the parameter's value.
    void check_bindings(const std::type_info& args) const;
    // Stores the parsed values of `ctx` into the argument struct at `args` through the bindings.
    static void store_bindings(const Context& ctx, void* args);

    virtual bool is_group() const { return false; }
    Group* as_group();
    const Group* as_group() const;

    // The one-line description fitted to `limit` characters: the explicit short help, else the help
    // text's first sentence; cut at a word with "..." when too long. No deprecation marker.
    std::string get_short_help(int limit = 45) const;

    // Declared parameters plus the automatic help option of `ctx`.
    std::vector<const Param*> get_params(const Context& ctx) const;
    // The first declared parameter with that name, or null.
    const Param* find_param(std::string_view param_name) const;

    // Help pieces; `format_help` writes the usage, the help text and the option list.
    std::string get_usage(const Context& ctx) const;
    std::string get_help(const Context& ctx) const;
    virtual void format_help(Context& ctx, HelpFormatter& formatter);
    void format_usage(const Context& ctx, HelpFormatter& formatter) const;
    void format_help_text(const Context& ctx, HelpFormatter& formatter) const;
    virtual void format_options(Context& ctx, HelpFormatter& formatter);
    virtual std::vector<std::string> collect_usage_pieces(const Context& ctx) const;

    // Parses `args` into `ctx` (values, sources; a group keeps the rest in ctx.protected_args and
    // ctx.args). Runs eager callbacks; raises usage errors unless resilient.
    virtual void parse_args(Context& ctx, std::vector<std::string> args);
    // Runs a parsed context: the deprecation warning, then the callback.
    virtual void run(Context& ctx);
};

// What command resolution returns: the name as typed, the command (null only in resilient parsing)
// and the words that follow it.
struct Resolved {
    std::string name;
    Command* command = nullptr;
    std::vector<std::string> rest;
};

class Group : public Command {
  public:
    explicit Group(std::string name);

    // Registered subcommands, in registration order. Lookups by exact name go through `find`.
    std::vector<std::unique_ptr<Command>> commands;
    // Run the group's own callback when no subcommand is named (else "Missing command.").
    bool invoke_without_command = false;
    // A group typed with no words at all shows its help on stderr and exits 2 (NoArgsIsHelpError).
    // Turned off by `invoke_without_command`.
    bool no_args_is_help = true;

    bool is_group() const override { return true; }

    // Registration: returns the registered node for further setting.
    Command& command(std::string name);
    Group& group(std::string name);
    template <class T, class... A>
    T& emplace(A&&... args) {
        auto node = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *node;
        commands.push_back(std::move(node));
        return ref;
    }
    Command& add_command(std::unique_ptr<Command> cmd);

    // Exact lookup in `commands` (hidden commands included); null on a miss. Prints nothing.
    Command* find(std::string_view cmd_name) const;

    // The framework's command lookup; a subclass may answer more names. Never raises for a miss.
    virtual Command* get_command(Context& ctx, const std::string& cmd_name);
    // The names of the registered commands, ascending by code point.
    virtual std::vector<std::string> list_commands(Context& ctx);
    // Resolves the first word to a command through `get_command`. A miss raises the usage error
    // "No such command 'x'." (an option-like word: "No such option: -x"), except in resilient
    // parsing, which returns a null command.
    virtual Resolved resolve_command(Context& ctx, const std::vector<std::string>& args);
    // Writes the "Commands" section of the help: visible commands ascending, each with its short
    // help fitted to width - 6 - longest name.
    virtual void format_commands(Context& ctx, HelpFormatter& formatter);

    void format_options(Context& ctx, HelpFormatter& formatter) override;
    std::vector<std::string> collect_usage_pieces(const Context& ctx) const override;
    void parse_args(Context& ctx, std::vector<std::string> args) override;
    // Resolves the subcommand (before any callback), runs this group's callback, then the
    // subcommand in a child context.
    void run(Context& ctx) override;
};

// ---------------------------------------------------------------------------------------------
// Running

// Writes a piece of text (no newline is added).
using Sink = std::function<void(std::string_view)>;

// A question for the caller's prompter. `text` is complete, suffix included ("Question [y/N]: ").
struct PromptRequest {
    std::string text;
    bool hide_input = false;
    bool confirm = false;  // a yes/no question
};
// Returns the typed line (without its line end), or nullopt at end of input. May throw
// base::Interrupted.
using Prompter = std::function<std::optional<std::string>(const PromptRequest&)>;

// Whose conventions a run's endings follow (see the table at the top).
enum class Runner { OneShot, InProcess };

struct RunOptions {
    Runner runner = Runner::OneShot;
    std::string prog_name;  // the root's name in usage lines; empty: the root's `name`
    const DefaultMap* default_map = nullptr;
    ObjectMap* obj = nullptr;  // the context object of every context of the run
    Sink out;                  // help, the version line; not given: dropped
    Sink err;                  // errors, warnings, prompts; not given: dropped
    // Default: reads a line from stdin after writing the question to `err`. A hidden-input prompt
    // without a prompter aborts rather than echo a secret.
    Prompter prompter;
    int terminal_width = 0;  // columns for help; 0: $COLUMNS, else 80
    // The exit code of an ending the framework does not know (an ordinary failure, the program's
    // own exceptions), called with it while it is being handled. Unset: it passes through.
    std::function<int(std::exception_ptr)> on_failure;
};

// The one mapping from the way a run ended (`ending`, an exception) to its exit code, writing what
// the ending shows to `err` (see the table at the top).
int exit_code_of(std::exception_ptr ending, const Sink& err, const RunOptions& options);

// Parses and runs a line; returns its exit code through `exit_code_of`. Never calls exit().
int run_main(Command& root, std::vector<std::string> args, RunOptions options = {});

// In-process: returns 0 or the code of an Exit; throws Error, Abort, base::CommandExit and ordinary
// failures to the caller (an interrupt arrives as Abort with interrupted() true).
int invoke(Command& root, std::vector<std::string> args, RunOptions options = {});

// State shared by every context of one run: the options with their defaults filled in.
struct RunState {
    std::string prog_name;
    Sink out;
    Sink err;
    Prompter prompter;
    int terminal_width = 80;
};

// Parses a line only to complete it: no callbacks, no errors, no prompts and no output at all (the
// run's sinks are silenced, so a subclass's get_command, still asked for the command words, prints
// nothing either); whatever is thrown on the way stops the walk and is swallowed. `contexts`
// runs from the root down to the deepest command reached (each holding the values it could parse);
// the last one's leftover words are in its protected_args and args.
struct ResilientParse {
    std::unique_ptr<RunState> state;  // what the contexts refer to
    std::vector<std::unique_ptr<Context>> contexts;
    Context& leaf() const { return *contexts.back(); }
};
ResilientParse parse_resilient(Command& root, std::vector<std::string> args,
                               RunOptions options = {});

class Context {
  public:
    Context(Command& command, Context* parent, std::string info_name, const RunState& run);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Command& command;
    Context* parent;
    std::string info_name;  // the name this command was invoked by (as typed)

    std::map<std::string, Value, std::less<>> params;  // exposed values by parameter name
    std::vector<std::string> protected_args;           // groups: the subcommand word
    std::vector<std::string> args;                     // words left over for the subcommand
    std::string invoked_subcommand;                    // set before the group's callback runs

    const DefaultMap* default_map = nullptr;  // this level of the run's default map
    ObjectMap* obj = nullptr;
    bool resilient_parsing = false;
    std::vector<std::string> help_option_names;
    std::function<std::string(std::string_view)> token_normalize;  // none unless set
    int max_content_width = 80;

    // "app dataset pull": the invocation names from the root down.
    std::string command_path() const;
    Context& find_root();
    const Context& find_root() const;

    // Where the value of `param_name` came from; nullopt when the parameter was not processed.
    std::optional<ParameterSource> source(std::string_view param_name) const;
    void set_source(const std::string& param_name, ParameterSource s);

    // Values by parameter name (a missing name reads as null).
    const Value& value(std::string_view param_name) const;
    bool flag(std::string_view param_name) const;                     // false when null
    std::optional<bool> opt_bool(std::string_view param_name) const;  // switches
    std::optional<std::int64_t> integer(std::string_view param_name) const;
    std::optional<std::string> text(std::string_view param_name) const;
    std::vector<std::string> list(std::string_view param_name) const;  // empty when null

    // Endings.
    [[noreturn]] void exit(int code = 0) const;  // throws Exit
    // Throws Abort; called while a base::Interrupted is being handled, the abort is marked
    // interrupted.
    [[noreturn]] void abort() const;
    [[noreturn]] void fail(const std::string& message) const;  // throws UsageError on this context

    // Output through the run's sinks.
    void echo(std::string_view text) const;
    void echo_err(std::string_view text) const;

    // Questions through the run's prompter. End of input aborts.
    std::string prompt(const std::string& question, bool hide_input = false,
                       std::optional<std::string> default_answer = std::nullopt) const;
    bool confirm(const std::string& question, bool default_answer = false) const;

    // A help formatter sized for this run, and the help and usage texts of this context's command.
    HelpFormatter make_formatter() const;
    std::string get_usage() const;
    std::string get_help() const;

    const RunState& run_state() const { return run_; }

    // The automatic help option of this context's command (from help_option_names), or null when
    // the names are empty.
    const Param* help_param() const;

  private:
    const RunState& run_;
    mutable std::unique_ptr<Param> help_param_;
    std::map<std::string, ParameterSource, std::less<>> sources_;
};

// ---------------------------------------------------------------------------------------------
// Endings and errors (none of them derives from std::exception)

// The framework's exit request: ends the line with `code`.
class Exit {
  public:
    explicit Exit(int code = 0) : code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// The framework's abort: a declined confirmation, end of input at a prompt, an explicit abort, or
// (interrupted() true) a Ctrl-C during the run.
class Abort {
  public:
    explicit Abort(bool interrupted = false) : interrupted_(interrupted) {}
    bool interrupted() const { return interrupted_; }

  private:
    bool interrupted_;
};

// A framework error that carries its own exit code (1 here; usage errors 2). `show` writes it
// ("Error: <message>") the way the one-shot runner does, to `err` (nothing when `err` is empty).
class Error {
  public:
    explicit Error(std::string message, int exit_code = 1);
    virtual ~Error();
    int exit_code() const { return exit_code_; }
    const std::string& message() const { return message_; }
    virtual std::string format_message() const { return message_; }
    virtual void show(const Sink& err) const;

  protected:
    std::string message_;
    int exit_code_;
};

// A usage error: shown as the usage line of the command, "Try '<path> -h' for help.", a blank line
// and "Error: <message>"; exit code 2. The usage and hint are taken from `ctx` when the error is
// made (or attached later by the framework, for errors raised without one).
class UsageError : public Error {
  public:
    explicit UsageError(std::string message, const Context* ctx = nullptr);
    void attach(const Context& ctx);  // fills usage and hint when still missing
    bool has_context() const { return has_context_; }
    void show(const Sink& err) const override;

  private:
    bool has_context_ = false;
    std::string usage_;
    std::string hint_;
};

// "Invalid value for '--x': <message>". A type check raises it without a parameter; the framework
// fills in the parameter's hint.
class BadParameter : public UsageError {
  public:
    explicit BadParameter(std::string message, const Context* ctx = nullptr,
                          std::string param_hint = {});
    const std::string& param_hint() const { return param_hint_; }
    void set_param_hint(std::string hint) { param_hint_ = std::move(hint); }
    std::string format_message() const override;

  private:
    std::string param_hint_;
};

// "Missing argument 'SCRIPT'." / "Missing option '--x'."
class MissingParameter : public BadParameter {
  public:
    MissingParameter(const Param& param, const Context* ctx = nullptr);
    std::string format_message() const override;

  private:
    std::string what_;
};

// "No such option: --x" with "Did you mean --y?" or "(Possible options: a, b)".
class NoSuchOption : public UsageError {
  public:
    // `note`, when given, follows the message on a line of its own.
    NoSuchOption(std::string option_name, std::vector<std::string> possibilities = {},
                 const Context* ctx = nullptr, const std::string& note = {});
    const std::string& option_name() const { return option_name_; }

  private:
    std::string option_name_;
};

// An option used wrongly ("Option '--dir' requires an argument.").
class BadOptionUsage : public UsageError {
  public:
    using UsageError::UsageError;
};

// A group typed without any words: shows the help on stderr; exit code 2.
class NoArgsIsHelpError : public UsageError {
  public:
    explicit NoArgsIsHelpError(const Context& ctx);
    void show(const Sink& err) const override;

  private:
    std::string help_;
};

// ---------------------------------------------------------------------------------------------
// Help formatting

// Builds a help page in plain text. Widths are in terminal cells.
class HelpFormatter {
  public:
    explicit HelpFormatter(int width = 78, int indent_increment = 2);

    int width;
    int indent_increment;
    int current_indent = 0;

    void write(std::string_view text);
    // "Usage: <prog> <args>", the args wrapped under the prefix.
    void write_usage(std::string_view prog, std::string_view args,
                     std::string_view prefix = "Usage: ");
    void write_heading(std::string_view heading);  // "<heading>:" at the current indent
    void write_paragraph();                        // a blank line unless nothing was written
    // Help text: paragraphs (split at empty lines) re-wrapped to the width at the current indent;
    // a paragraph whose first line holds only "\b" keeps its lines as they are.
    void write_text(std::string_view text);
    // Two-column definition list: first column up to `col_max` wide, then the second wrapped beside
    // it (a longer first cell puts its text on the next line).
    void write_dl(const std::vector<std::pair<std::string, std::string>>& rows, int col_max = 30,
                  int col_spacing = 2);
    // A titled section: a paragraph break, the heading, then `body` indented.
    void section(std::string_view heading, const std::function<void()>& body);
    void indent() { current_indent += indent_increment; }
    void dedent() { current_indent -= indent_increment; }

    const std::string& value() const { return buffer_; }

  private:
    std::string buffer_;
};

// Wraps `text` to `width` cells. With `preserve_paragraphs`, paragraphs split at empty lines are
// wrapped one by one (keeping each one's own indent) and "\b" paragraphs are kept verbatim.
std::string wrap_text(std::string_view text, int width, std::string_view initial_indent = "",
                      std::string_view subsequent_indent = "", bool preserve_paragraphs = false);

// A help text's one-line description within `limit` characters: its first paragraph up to the end
// of the first sentence; when that is longer than `limit`, whole words and "...".
std::string make_short_help(std::string_view help, int limit = 45);

// Dedents a help text as it is written in source: common leading white space removed, leading and
// trailing blank lines dropped, tabs expanded.
std::string clean_help(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Text helpers shared with the program's own messages

// `text` written the way a Python string literal is: single quotes, or double quotes when the text
// holds a single quote and no double quote; backslash, the quote, \t \n \r and unprintable
// characters escaped (\xNN, \uNNNN, \UNNNNNNNN).
std::string quote(std::string_view text);

// Ratcliff/Obershelp similarity 2*M/T of `candidate` and `typed`, compared by code point. Of
// equally long common runs the one starting first in `candidate` wins, then first in `typed`.
double similarity(std::string_view candidate, std::string_view typed);

// Up to `n` of `possibilities` whose similarity to `word` is at least `cutoff`, best first (equal
// scores: the greater text first).
std::vector<std::string> close_matches(std::string_view word,
                                       const std::vector<std::string>& possibilities, int n = 3,
                                       double cutoff = 0.6);

// ---------------------------------------------------------------------------------------------
// Binding parameters to struct fields (templates)

namespace detail {

template <class T>
struct Field;
template <>
struct Field<std::string> {
    static constexpr FieldKind kind = FieldKind::Text;
    static std::string read(const Value& v) { return v.is_null() ? std::string() : v.as_text(); }
    static Value write(const std::string& s) { return s; }
};
template <>
struct Field<std::optional<std::string>> {
    static constexpr FieldKind kind = FieldKind::Text;
    static std::optional<std::string> read(const Value& v) { return v.opt_text(); }
    static Value write(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
};
template <>
struct Field<std::int64_t> {
    static constexpr FieldKind kind = FieldKind::Integer;
    static std::int64_t read(const Value& v) { return v.is_null() ? 0 : v.as_int(); }
    static Value write(std::int64_t i) { return i; }
};
template <>
struct Field<std::optional<std::int64_t>> {
    static constexpr FieldKind kind = FieldKind::Integer;
    static std::optional<std::int64_t> read(const Value& v) { return v.opt_int(); }
    static Value write(const std::optional<std::int64_t>& i) { return i ? Value(*i) : Value(); }
};
template <>
struct Field<bool> {
    static constexpr FieldKind kind = FieldKind::Flag;
    static bool read(const Value& v) { return v.is_bool() && v.as_bool(); }
    static Value write(bool b) { return b; }
};
template <>
struct Field<std::optional<bool>> {
    static constexpr FieldKind kind = FieldKind::Switch;
    static std::optional<bool> read(const Value& v) { return v.opt_bool(); }
    static Value write(const std::optional<bool>& b) { return b ? Value(*b) : Value(); }
};
template <>
struct Field<std::vector<std::string>> {
    static constexpr FieldKind kind = FieldKind::List;
    static std::vector<std::string> read(const Value& v) {
        return v.is_list() ? v.as_list() : std::vector<std::string>{};
    }
    static Value write(const std::vector<std::string>& l) { return l; }
};

// Adopts `initial` as the declared default of `param` (see Param::bind).
void adopt_default(Param& param, const Value& initial, bool initial_is_empty);

// Ends the line with `code` unless it is 0.
void finish(int code);

}  // namespace detail

template <class Args, class T>
Param& Param::bind(T Args::*field) {
    using F = detail::Field<T>;
    const Args blank{};
    detail::adopt_default(*this, F::write(blank.*field), blank.*field == T{});
    bindings.push_back({&typeid(Args), F::kind, [field](void* args, const Value& value, bool) {
                            static_cast<Args*>(args)->*field = F::read(value);
                        }});
    return *this;
}

template <class Args>
Param& Param::bind_typed(bool Args::*field) {
    bindings.push_back(
        {&typeid(Args), FieldKind::Typed, [field](void* args, const Value&, bool typed) {
             static_cast<Args*>(args)->*field = typed;
         }});
    return *this;
}

template <class Args, class F>
Command& Command::call(F fn) {
    check_bindings(typeid(Args));
    callback = [fn = std::move(fn)](Context& ctx) mutable {
        Args args{};
        store_bindings(ctx, &args);
        if constexpr (std::is_invocable_v<F&, Context&, Args&>) {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Context&, Args&>>) {
                fn(ctx, args);
            } else {
                detail::finish(fn(ctx, args));
            }
        } else if constexpr (std::is_void_v<std::invoke_result_t<F&, const Args&>>) {
            fn(std::as_const(args));
        } else {
            detail::finish(fn(std::as_const(args)));
        }
    };
    return *this;
}

template <class F>
requires std::is_invocable_v<F&> Command& Command::call(F fn) {
    callback = [fn = std::move(fn)](Context&) mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            fn();
        } else {
            detail::finish(fn());
        }
    };
    return *this;
}

}  // namespace clikit
