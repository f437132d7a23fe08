// Commands, groups, contexts and the runners.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "clikit/clikit.hpp"
#include "clikit/detail.hpp"
#include "clikit/parser.hpp"

namespace clikit {

namespace {

// An empty list counts as missing for a repeatable parameter, because _handle_parse_result turns
// null into an empty list before asking. Testing for null alone would let a required repeatable
// parameter pass with nothing given.
bool _value_is_missing(const Param& p, const Value& v) {
    if (v.is_null()) return true;
    return p.multiple && v.is_list() && v.as_list().empty();
}

Value _prompt_for_value(Context& ctx, const Param& p) {
    if (p.type == ValueType::Flag) {
        bool def = p.default_value.is_bool() && p.default_value.as_bool();
        return ctx.confirm(p.prompt, def);
    }
    std::optional<std::string> def;
    if (!p.default_value.is_null()) def = p.default_value.display();
    return ctx.prompt(p.prompt, p.hide_input, def);
}

// Settles one parameter: where its value comes from, its conversion and checks, the deprecation
// warning and its callback.
void _handle_parse_result(Context& ctx, const Param& p, detail::ParseState& st) {
    Value value;
    ParameterSource src;
    // First match wins: the command line, then the default map, then the declared default or a
    // prompt. A default-map entry therefore also keeps the question from being asked. The lookup
    // goes by the parameter's address, so `p` must be the very object that get_params listed for
    // parse_line.
    if (Value* typed = st.find(&p)) {
        value = *typed;
        src = ParameterSource::CommandLine;
    } else if (const Value* dv = ctx.default_map ? ctx.default_map->find(p.name) : nullptr) {
        value = *dv;
        src = ParameterSource::DefaultMap;
    } else {
        value = p.default_value;
        src = ParameterSource::Default;
        if (!p.prompt.empty() && !ctx.resilient_parsing) {
            value = _prompt_for_value(ctx, p);
            src = ParameterSource::Prompt;
        }
    }
    if (!p.name.empty()) ctx.set_source(p.name, src);
    try {
        value = detail::convert(p, value);
        if (p.multiple && value.is_null()) value = std::vector<std::string>{};
        if (p.required && _value_is_missing(p, value)) throw MissingParameter(p, &ctx);
        if (p.deprecated.on && src == ParameterSource::CommandLine && !ctx.resilient_parsing) {
            std::string spelled = p.is_argument() ? p.make_metavar() : p.opts.front();
            ctx.echo_err(detail::deprecation_warning(p.is_argument() ? "argument" : "option",
                                                     spelled, p.deprecated));
        }
        // The returned value replaces the converted one, so a callback that merely checks has to
        // return what it received.
        if (p.callback && !ctx.resilient_parsing) value = p.callback(ctx, p, value);
    } catch (BadParameter& e) {
        if (ctx.resilient_parsing) {
            value = Value();
        } else {
            // A hint the thrower already chose is kept; errors from detail::convert arrive without
            // one and get the parameter's spelling here. This handler has to stand before the
            // UsageError one, which would otherwise catch BadParameter too and leave the hint
            // empty.
            if (e.param_hint().empty()) e.set_param_hint(p.error_hint());
            e.attach(ctx);
            throw;
        }
    } catch (UsageError& e) {
        if (ctx.resilient_parsing) {
            value = Value();
        } else {
            e.attach(ctx);
            throw;
        }
    }
    if (p.expose_value && !p.name.empty()) ctx.params[p.name] = std::move(value);
}

// Parses `args` for `cmd` into `ctx`; returns the words no parameter took.
std::vector<std::string> parse_into(Command& cmd, Context& ctx, std::vector<std::string> args,
                                    bool interspersed, bool allow_extra) {
    std::vector<const Param*> params = cmd.get_params(ctx);
    detail::ParseState st;
    std::vector<std::string> rest =
        detail::parse_line(ctx, params, interspersed, std::move(args), st);

    // Eager parameters first, then in the order first typed; untyped ones in declaration order.
    auto rank = [&](const Param* p) {
        // If b and then a were typed and c was not, the ranks are 0, 1 and the maximum, which
        // gives b, a, c. Untyped parameters share one rank, so the sort below must be stable to
        // keep their declaration order.
        auto it = std::find(st.order.begin(), st.order.end(), p);
        return it == st.order.end() ? std::numeric_limits<std::ptrdiff_t>::max()
                                    : it - st.order.begin();
    };
    std::vector<const Param*> processing = params;
    std::stable_sort(processing.begin(), processing.end(), [&](const Param* a, const Param* b) {
        if (a->eager != b->eager) return a->eager;
        return rank(a) < rank(b);
    });
    // The eager help option is settled before the ordinary parameters and its callback throws
    // Exit, so `--help` works even when a required argument is absent.
    for (const Param* p : processing) _handle_parse_result(ctx, *p, st);

    // Checked after the parameters are settled, so a bad value is reported before surplus words.
    // For leftover words a and b the message ends in "(a b)".
    if (!rest.empty() && !allow_extra && !ctx.resilient_parsing) {
        std::string joined;
        for (const std::string& w : rest) {
            if (!joined.empty()) joined += ' ';
            joined += w;
        }
        ctx.fail(std::string(rest.size() == 1 ? "Got unexpected extra argument ("
                                              : "Got unexpected extra arguments (") +
                 joined + ")");
    }
    return rest;
}

RunState _make_run_state(const Command& root, const RunOptions& options) {
    RunState st;
    st.prog_name = options.prog_name.empty() ? root.name : options.prog_name;
    // The framework writes only to the sinks it is given; a sink not given drops what it gets.
    st.out = options.out ? options.out : Sink([](std::string_view) {});
    st.err = options.err ? options.err : Sink([](std::string_view) {});
    if (options.prompter) {
        st.prompter = options.prompter;
    } else {
        // The prompter captures its own copy of the sink; `st` is a local that is returned by
        // value, so a reference to it could dangle.
        Sink err = st.err;
        st.prompter = [err](const PromptRequest& r) -> std::optional<std::string> {
            // Without the caller's terminal handling a hidden answer would be echoed.
            if (r.hide_input) throw Abort();
            err(r.text);
            // C stdio, not std::cin: a program that links the standard streams builds them and
            // their locale at every start, whether it prompts or not.
            std::string line;
            int c = 0;
            while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
            // End of input counts as no answer only when nothing was read: "abc" without a newline
            // is still returned as "abc". Clearing the stream's end-of-file state lets a later
            // prompt read again.
            if (c == EOF && line.empty()) {
                std::clearerr(stdin);
                base::check_interrupt();
                return std::nullopt;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        };
    }
    st.terminal_width = options.terminal_width;
    // A positive width from the caller wins, then a positive COLUMNS, then 80. atoi returns 0 for
    // text such as "wide", so that keeps 80.
    if (st.terminal_width <= 0) {
        st.terminal_width = 80;
        if (const char* cols = std::getenv("COLUMNS")) {
            int n = std::atoi(cols);
            if (n > 0) st.terminal_width = n;
        }
    }
    return st;
}

void _run_root(Command& root, std::vector<std::string> args, const RunOptions& options,
               const RunState& st) {
    Context ctx(root, nullptr, st.prog_name, st);
    ctx.default_map = options.default_map;
    ctx.obj = options.obj;
    root.parse_args(ctx, std::move(args));
    root.run(ctx);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(Command& command_, Context* parent_, std::string info_name_, const RunState& run)
    : command(command_), parent(parent_), info_name(std::move(info_name_)), run_(run) {
    if (parent) {
        // A subcommand sees just the part of the default map filed under its own name. With no
        // such part it has no map, and the commands below it inherit none either.
        default_map = parent->default_map ? parent->default_map->find_child(info_name) : nullptr;
        obj = parent->obj;
        // The settings are copied at construction, so a later change on the parent does not reach
        // a child that already exists.
        resilient_parsing = parent->resilient_parsing;
        help_option_names = parent->help_option_names;
        token_normalize = parent->token_normalize;
        max_content_width = parent->max_content_width;
    } else {
        help_option_names = {"--help"};
    }
    // Applied after the inherited values, so a command's own setting wins and passes on to its
    // subcommands. A group that sets "-h" gives its subcommands "-h" unless they set something
    // else.
    if (command.context_settings.help_option_names) {
        help_option_names = *command.context_settings.help_option_names;
    }
    if (command.context_settings.max_content_width) {
        max_content_width = *command.context_settings.max_content_width;
    }
}

// Builds the path from the root down: contexts named tool, db and add give "tool db add". An empty
// path above adds no leading space.
std::string Context::command_path() const {
    if (!parent) return info_name;
    std::string up = parent->command_path();
    return up.empty() ? info_name : up + " " + info_name;
}

Context& Context::find_root() {
    Context* c = this;
    while (c->parent) c = c->parent;
    return *c;
}

const Context& Context::find_root() const {
    const Context* c = this;
    while (c->parent) c = c->parent;
    return *c;
}

std::optional<ParameterSource> Context::source(std::string_view param_name) const {
    auto it = sources_.find(param_name);
    if (it == sources_.end()) return std::nullopt;
    return it->second;
}

void Context::set_source(const std::string& param_name, ParameterSource s) {
    sources_[param_name] = s;
}

// Unknown names share one static null, which is what makes returning a reference possible. The
// typed readers below go through here, so for them a missing parameter and a null one look alike.
const Value& Context::value(std::string_view param_name) const {
    static const Value null_value;
    auto it = params.find(param_name);
    return it == params.end() ? null_value : it->second;
}

bool Context::flag(std::string_view param_name) const {
    const Value& v = value(param_name);
    return v.is_bool() && v.as_bool();
}

std::optional<bool> Context::opt_bool(std::string_view param_name) const {
    return value(param_name).opt_bool();
}

std::optional<std::int64_t> Context::integer(std::string_view param_name) const {
    return value(param_name).opt_int();
}

std::optional<std::string> Context::text(std::string_view param_name) const {
    return value(param_name).opt_text();
}

std::vector<std::string> Context::list(std::string_view param_name) const {
    const Value& v = value(param_name);
    return v.is_list() ? v.as_list() : std::vector<std::string>{};
}

void Context::exit(int code) const { throw Exit(code); }

void Context::abort() const {
    // An abort raised while an interrupt is being handled keeps that cause.
    bool interrupted = false;
    // current_exception() is non-null only while an exception is being handled. Rethrowing it is
    // the way to learn its type; the catch-all swallows other kinds, so that Abort is what leaves
    // this function.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const base::Interrupted&) {
            interrupted = true;
        } catch (...) {
        }
    }
    throw Abort(interrupted);
}

void Context::fail(const std::string& message) const { throw UsageError(message, this); }

void Context::echo(std::string_view text) const { run_.out(text); }

void Context::echo_err(std::string_view text) const { run_.err(text); }

std::string Context::prompt(const std::string& question, bool hide_input,
                            std::optional<std::string> default_answer) const {
    std::string text = question;
    // The default of a hidden question is left out of the text, yet an empty answer still selects
    // it. "Port" with the default "80" reads "Port [80]: ".
    if (default_answer && !hide_input) text += " [" + *default_answer + "]";
    text += ": ";
    for (;;) {
        std::optional<std::string> answer = run_.prompter({text, hide_input, false});
        if (!answer) throw Abort();
        if (!answer->empty()) return *answer;
        if (default_answer) return *default_answer;
    }
}

bool Context::confirm(const std::string& question, bool default_answer) const {
    std::string text = question + (default_answer ? " [Y/n]: " : " [y/N]: ");
    for (;;) {
        std::optional<std::string> answer = run_.prompter({text, false, true});
        if (!answer) throw Abort();
        // Trimming and lowering make " YES " count as yes. Empty input takes the default; anything
        // else writes an error and repeats the question.
        std::string a = base::lower_ascii(base::strip(*answer));
        if (a == "y" || a == "yes") return true;
        if (a == "n" || a == "no") return false;
        if (a.empty()) return default_answer;
        echo_err("Error: invalid input\n");
    }
}

HelpFormatter Context::make_formatter() const {
    // Two columns less than the smaller limit, but at least 50. A terminal of 120 with a content
    // limit of 100 gives 98; a terminal of 40 gives 50, wider than the terminal itself.
    int width = std::max(std::min(run_.terminal_width, max_content_width) - 2, 50);
    return HelpFormatter(width);
}

std::string Context::get_usage() const { return command.get_usage(*this); }

std::string Context::get_help() const { return command.get_help(*this); }

const Param* Context::help_param() const {
    if (help_option_names.empty()) return nullptr;
    // The option is built on first use and kept, so that repeated get_params calls hand out the
    // same address, by which typed values are looked up. A change of names rebuilds it and
    // destroys the old object, so the names must stay fixed while a parse holds these pointers.
    if (!help_param_ || help_param_->opts != help_option_names) {
        help_param_ = std::make_unique<Param>(clikit::help_option(help_option_names));
    }
    return help_param_.get();
}

// ---------------------------------------------------------------------------------------------
// Command

Command::Command(std::string name_) : name(std::move(name_)) {}
Command::~Command() = default;

Command& Command::describe(std::string text) {
    help = std::move(text);
    return *this;
}
Command& Command::summary(std::string text) {
    short_help = std::move(text);
    return *this;
}
Command& Command::add(Param p) {
    params.push_back(std::move(p));
    return *this;
}
Command& Command::hide() {
    hidden = true;
    return *this;
}
Command& Command::deprecate(std::string note) {
    deprecated = {true, std::move(note)};
    return *this;
}
Command& Command::call(Callback cb) {
    callback = std::move(cb);
    return *this;
}

// static_cast checks nothing at run time, so is_group() may return true only for objects that
// really derive from Group.
Group* Command::as_group() { return is_group() ? static_cast<Group*>(this) : nullptr; }
const Group* Command::as_group() const {
    return is_group() ? static_cast<const Group*>(this) : nullptr;
}

std::string Command::get_short_help(int limit) const {
    if (!short_help.empty()) return make_short_help(clean_help(short_help), limit);
    if (!help.empty()) return make_short_help(clean_help(help), limit);
    return {};
}

std::vector<const Param*> Command::get_params(const Context& ctx) const {
    std::vector<const Param*> out;
    out.reserve(params.size() + 1);
    for (const Param& p : params) out.push_back(&p);
    // The help option comes last, so it also ends the Options list. The pointers refer to objects
    // owned by the command and by the context, and both must outlive the use of the returned
    // vector.
    if (const Param* h = ctx.help_param()) out.push_back(h);
    return out;
}

const Param* Command::find_param(std::string_view param_name) const {
    for (const Param& p : params) {
        if (p.name == param_name) return &p;
    }
    return nullptr;
}

std::vector<std::string> Command::collect_usage_pieces(const Context& ctx) const {
    std::vector<std::string> pieces;
    if (!options_metavar.empty()) pieces.push_back(options_metavar);
    // Of the parameters, just the arguments appear one by one. A required src and an optional dst
    // add "SRC [DST]".
    for (const Param* p : get_params(ctx)) {
        if (p->is_argument()) pieces.push_back(p->make_metavar());
    }
    return pieces;
}

void Command::format_usage(const Context& ctx, HelpFormatter& formatter) const {
    std::string args;
    for (const std::string& piece : collect_usage_pieces(ctx)) {
        if (!args.empty()) args += ' ';
        args += piece;
    }
    formatter.write_usage(ctx.command_path(), args);
}

std::string Command::get_usage(const Context& ctx) const {
    HelpFormatter formatter = ctx.make_formatter();
    format_usage(ctx, formatter);
    return base::rstrip(formatter.value());
}

void Command::format_help_text(const Context&, HelpFormatter& formatter) const {
    std::string text = clean_help(help);
    if (deprecated.on) {
        if (!text.empty()) text += "\n\n";
        text += detail::deprecation_label(deprecated);
    }
    if (text.empty()) return;
    formatter.write_paragraph();
    formatter.indent();
    formatter.write_text(text);
    formatter.dedent();
}

void Command::format_options(Context& ctx, HelpFormatter& formatter) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Param* p : get_params(ctx)) {
        if (auto record = detail::help_record(*p)) rows.push_back(std::move(*record));
    }
    if (rows.empty()) return;
    formatter.section("Options", [&] { formatter.write_dl(rows); });
}

void Command::format_help(Context& ctx, HelpFormatter& formatter) {
    format_usage(ctx, formatter);
    format_help_text(ctx, formatter);
    format_options(ctx, formatter);
}

std::string Command::get_help(const Context& ctx) const {
    HelpFormatter formatter = ctx.make_formatter();
    // Formatting reads the tree only; the context is not changed.
    const_cast<Command*>(this)->format_help(const_cast<Context&>(ctx), formatter);
    std::string text = formatter.value();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void Command::parse_args(Context& ctx, std::vector<std::string> args) {
    // Options may follow arguments here, and leftover words are an error. In resilient parsing
    // those words end up in ctx.args instead.
    ctx.args = parse_into(*this, ctx, std::move(args), true, false);
}

void Command::run(Context& ctx) {
    if (deprecated.on) ctx.echo_err(detail::deprecation_warning("command", name, deprecated));
    if (!callback) return;
    try {
        callback(ctx);
    } catch (UsageError& e) {
        // An error a callback threw without a context gets this command's usage; one that already
        // has a context keeps it.
        e.attach(ctx);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Group

Group::Group(std::string name_) : Command(std::move(name_)) {}

Command& Group::command(std::string cmd_name) { return emplace<Command>(std::move(cmd_name)); }

Group& Group::group(std::string group_name) { return emplace<Group>(std::move(group_name)); }

Command& Group::add_command(std::unique_ptr<Command> cmd) {
    // The reference is taken before the move, since `cmd` is null afterwards. `cmd` must not be
    // null on entry.
    Command& ref = *cmd;
    commands.push_back(std::move(cmd));
    return ref;
}

Command* Group::find(std::string_view cmd_name) const {
    for (const auto& c : commands) {
        if (c->name == cmd_name) return c.get();
    }
    return nullptr;
}

Command* Group::get_command(Context&, const std::string& cmd_name) { return find(cmd_name); }

std::vector<std::string> Group::list_commands(Context&) {
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const auto& c : commands) names.push_back(c->name);
    // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b
    // becomes a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Resolved Group::resolve_command(Context& ctx, const std::vector<std::string>& args) {
    Resolved r;
    if (args.empty()) return r;
    const std::string& word = args.front();
    Command* cmd = get_command(ctx, word);
    if (!cmd && ctx.token_normalize) cmd = get_command(ctx, ctx.token_normalize(word));
    if (!cmd && !ctx.resilient_parsing) {
        // A word such as "-x" or "--foo" is reported as an unknown option, a lone "-" as an
        // unknown command. Both branches throw, so below this point `cmd` is null only in
        // resilient parsing.
        if (word.size() > 1 && word[0] == '-') throw NoSuchOption(word, {}, &ctx);
        ctx.fail("No such command " + quote(word) + ".");
    }
    // The name stays as typed even when the normalized form matched, and the subcommand's context
    // then carries it into its command path and default-map lookup.
    if (cmd) r.name = word;
    r.command = cmd;
    r.rest.assign(args.begin() + 1, args.end());
    return r;
}

void Group::format_commands(Context& ctx, HelpFormatter& formatter) {
    std::vector<std::pair<std::string, Command*>> shown;
    for (const std::string& n : list_commands(ctx)) {
        Command* c = get_command(ctx, n);
        if (c && !c->hidden) shown.emplace_back(n, c);
    }
    if (shown.empty()) return;
    std::size_t widest = 0;
    for (const auto& [n, c] : shown) widest = std::max(widest, n.size());
    // The summaries all get the same room, set by the longest visible name. With a width of 78 and
    // a longest name of 8 bytes the limit is 64.
    int limit = formatter.width - 6 - static_cast<int>(widest);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [n, c] : shown) rows.emplace_back(n, c->get_short_help(limit));
    formatter.section("Commands", [&] { formatter.write_dl(rows); });
}

void Group::format_options(Context& ctx, HelpFormatter& formatter) {
    Command::format_options(ctx, formatter);
    format_commands(ctx, formatter);
}

std::vector<std::string> Group::collect_usage_pieces(const Context& ctx) const {
    std::vector<std::string> pieces = Command::collect_usage_pieces(ctx);
    pieces.push_back("COMMAND [ARGS]...");
    return pieces;
}

void Group::parse_args(Context& ctx, std::vector<std::string> args) {
    // Tested before parsing, so a bare call shows the help, while a call with options alone goes
    // on to run() and fails there with "Missing command." unless invoke_without_command is set.
    if (args.empty() && no_args_is_help && !invoke_without_command && !ctx.resilient_parsing) {
        throw NoArgsIsHelpError(ctx);
    }
    // Options are not mixed with words here, so those typed after the subcommand's name stay in
    // `rest` for the subcommand to parse. Extra words are allowed for the same reason.
    std::vector<std::string> rest = parse_into(*this, ctx, std::move(args), false, true);
    ctx.protected_args.clear();
    ctx.args.clear();
    if (!rest.empty()) {
        // The words add, -v and x leave "add" in protected_args and the other two in args; run()
        // and parse_resilient join them again.
        ctx.protected_args.push_back(std::move(rest.front()));
        ctx.args.assign(std::make_move_iterator(rest.begin() + 1),
                        std::make_move_iterator(rest.end()));
    }
}

void Group::run(Context& ctx) {
    if (ctx.protected_args.empty()) {
        if (invoke_without_command) {
            Command::run(ctx);
            return;
        }
        ctx.fail("Missing command.");
    }
    std::vector<std::string> words = ctx.protected_args;
    words.insert(words.end(), ctx.args.begin(), ctx.args.end());
    Resolved r = resolve_command(ctx, words);
    if (!r.command) return;
    ctx.invoked_subcommand = r.name;
    // The group's callback runs before the subcommand's context exists, so an obj it sets on `ctx`
    // is inherited by `sub`. It also runs before the subcommand's arguments are checked, so its
    // effects remain when those turn out to be wrong.
    Command::run(ctx);
    Context sub(*r.command, &ctx, r.name, ctx.run_state());
    r.command->parse_args(sub, std::move(r.rest));
    r.command->run(sub);
}

// ---------------------------------------------------------------------------------------------
// Runners

int exit_code_of(std::exception_ptr ending, const Sink& err, const RunOptions& options) {
    const bool in_process = options.runner == Runner::InProcess;
    try {
        std::rethrow_exception(ending);
    } catch (const Exit& e) {
        return e.code();
    } catch (const base::CommandExit& e) {
        // Without a message the code passes through; with one the message is written and the
        // result is 1, whatever code() says.
        if (!e.message()) return e.code();
        err(*e.message() + "\n");
        return 1;
    } catch (const Error& e) {
        e.show(err);
        return e.exit_code();
    } catch (const Abort& e) {
        if (in_process) {
            // In process, an interrupt yields its own exit code and writes nothing, so the caller
            // can tell it from an ordinary abort.
            if (e.interrupted()) return base::EXIT_INTERRUPTED;
            err("Aborted.\n");
        } else {
            err(e.interrupted() ? "\nAborted!\n" : "Aborted!\n");
        }
        return 1;
    } catch (const base::Interrupted&) {
        if (in_process) return base::EXIT_INTERRUPTED;
        err("\nAborted!\n");
        return 1;
    } catch (...) {
        if (!options.on_failure) throw;
        return options.on_failure(std::current_exception());
    }
}

int run_main(Command& root, std::vector<std::string> args, RunOptions options) {
    // Built outside the try block, because the handler still needs st.err. By then the contexts
    // are gone, unwound with _run_root, so an error has to carry the text it will show.
    RunState st = _make_run_state(root, options);
    try {
        _run_root(root, std::move(args), options, st);
        return 0;
    } catch (...) {
        return exit_code_of(std::current_exception(), st.err, options);
    }
}

// In contrast to run_main, errors and aborts reach the caller as exceptions; Exit becomes a return
// value and an interrupt becomes an Abort marked as interrupted.
int invoke(Command& root, std::vector<std::string> args, RunOptions options) {
    RunState st = _make_run_state(root, options);
    try {
        _run_root(root, std::move(args), options, st);
        return 0;
    } catch (const Exit& e) {
        return e.code();
    } catch (const base::Interrupted&) {
        throw Abort(true);
    }
}

ResilientParse parse_resilient(Command& root, std::vector<std::string> args, RunOptions options) {
    ResilientParse out;
    // Nothing is shown and nothing asked, whatever a command or a subclass's lookup would write:
    // the completer parses on every keystroke, with the terminal in the line editor's hands.
    options.out = [](std::string_view) {};
    options.err = [](std::string_view) {};
    options.prompter = [](const PromptRequest&) { return std::optional<std::string>(); };
    // Kept on the heap and returned together with the contexts built on it, so its address does
    // not change when `out` is moved.
    out.state = std::make_unique<RunState>(_make_run_state(root, options));
    const RunState& st = *out.state;
    // Owning pointers keep each Context in place when the vector grows, which `ctx` and the
    // children's parent pointers rely on.
    out.contexts.push_back(std::make_unique<Context>(root, nullptr, st.prog_name, st));
    Context* ctx = out.contexts.back().get();
    ctx->default_map = options.default_map;
    ctx->obj = options.obj;
    // Must be set before the first parse and before a child is built, since children copy it.
    // Parameter callbacks, prompts and errors about missing values are held back by this setting.
    ctx->resilient_parsing = true;
    Command* cmd = &root;
    std::vector<std::string> words = std::move(args);
    // Nothing is raised in resilient parsing; a stray ending or a failure of a subclass's lookup
    // only stops the walk, keeping what was parsed so far.
    try {
        // Follows the same descent as Group::run, but without run(), so no command callback is
        // called. If db is a group holding add, the words db and add yield contexts for the root,
        // db and add, in that order.
        for (;;) {
            cmd->parse_args(*ctx, std::move(words));
            Group* group = cmd->as_group();
            if (!group || ctx->protected_args.empty()) break;
            std::vector<std::string> rest = ctx->protected_args;
            rest.insert(rest.end(), ctx->args.begin(), ctx->args.end());
            Resolved r = group->resolve_command(*ctx, rest);
            // An unknown word ends the walk with the group's own context last in the list, its
            // unresolved words still in protected_args and args.
            if (!r.command) break;
            ctx->invoked_subcommand = r.name;
            out.contexts.push_back(std::make_unique<Context>(*r.command, ctx, r.name, st));
            ctx = out.contexts.back().get();
            cmd = r.command;
            words = std::move(r.rest);
        }
    } catch (...) {
    }
    return out;
}

}  // namespace clikit
