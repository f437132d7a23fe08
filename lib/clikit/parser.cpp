// The line parser: words to raw values per parameter, in the order they were typed.

#include "clikit/parser.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace clikit::detail {

namespace {

// Sorts the words of one command line into option values, argument values and leftovers. The
// Parser constructor files option spellings into a long and a short table and keeps the arguments
// in order; parse() then makes two passes over a shared ParseState. The option pass consumes rargs
// from the front, storing values and setting positional words aside in largs. The argument pass
// rejoins both queues and deals the words out, so it has to run second. A value attached to an
// option is pushed back onto rargs, so attached and separate values are taken the same way.
struct Spelling {
    std::string text;
    const Param* param;
    // Set for spellings from secondary_opts; record() stores false for a Switch typed this way.
    bool secondary;
};

// "-x": one dash and one character; everything else ("--name", "-name") is a long spelling.
bool _is_short_spelling(const std::string& s) {
    // The test counts bytes, so a dash followed by a multi-byte UTF-8 character goes to the long
    // table.
    return s.size() == 2 && s[0] == '-' && s[1] != '-';
}

class Parser {
  public:
    Parser(Context& ctx, const std::vector<const Param*>& params, bool interspersed)
        : ctx_(ctx), interspersed_(interspersed) {
        for (const Param* p : params) {
            if (p->is_argument()) {
                arguments_.push_back(p);
                continue;
            }
            for (const std::string& s : p->opts) add(s, p, false);
            for (const std::string& s : p->secondary_opts) add(s, p, true);
        }
    }

    // Returns the words left after options and arguments took theirs.
    std::vector<std::string> parse(std::vector<std::string> args, ParseState& st) {
        st.rargs.assign(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        try {
            // The order matters: options must take their values out of the line before the
            // remaining words are handed to arguments.
            parse_options(st);
            parse_arguments(st);
        } catch (const UsageError&) {
            // Under resilient parsing, whatever was stored before the error stays in st, and an
            // error among the options skips the argument pass.
            if (!ctx_.resilient_parsing) throw;
        }
        std::vector<std::string> rest = std::move(st.largs);
        // After a normal run rargs is already empty; it holds words here when an error stopped the
        // option pass early.
        rest.insert(rest.end(), st.rargs.begin(), st.rargs.end());
        // A moved-from vector has an unspecified value, so largs is cleared explicitly.
        st.largs.clear();
        st.rargs.clear();
        return rest;
    }

  private:
    void add(const std::string& spelling, const Param* p, bool secondary) {
        auto& table = _is_short_spelling(spelling) ? short_ : long_;
        table.push_back({spelling, p, secondary});
    }

    // The first match wins if a spelling was added twice. The returned pointer stays valid because
    // the tables stop growing once the constructor is done.
    static const Spelling* lookup(const std::vector<Spelling>& table, std::string_view s) {
        for (const Spelling& sp : table) {
            if (sp.text == s) return &sp;
        }
        return nullptr;
    }

    void parse_options(ParseState& st) {
        while (!st.rargs.empty()) {
            std::string arg = std::move(st.rargs.front());
            st.rargs.pop_front();
            // The "--" itself is dropped; the words behind it stay in rargs, so even dashed ones
            // are treated as positional.
            if (arg == "--") return;
            // A lone "-" fails the size test and counts as a positional word.
            if (arg.size() > 1 && arg[0] == '-') {
                process_opts(arg, st);
            } else if (interspersed_) {
                st.largs.push_back(std::move(arg));
            } else {
                // Without interspersing, the first positional word ends option parsing. It goes
                // back to the front so that it keeps its place before the words that follow it.
                st.rargs.push_front(std::move(arg));
                return;
            }
        }
    }

    void parse_arguments(ParseState& st) {
        // Words in largs were typed before those still in rargs, so this concatenation restores
        // the typed order.
        std::deque<std::string> words(st.largs.begin(), st.largs.end());
        words.insert(words.end(), st.rargs.begin(), st.rargs.end());
        st.largs.clear();
        st.rargs.clear();
        for (const Param* p : arguments_) {
            // Arguments that get no word have no entry in st at all, which is how they differ from
            // an argument given as an empty string.
            if (words.empty()) break;
            st.store(p, Value(std::move(words.front())));
            words.pop_front();
        }
        st.largs.assign(words.begin(), words.end());
    }

    void process_opts(const std::string& arg, ParseState& st) {
        std::string name = arg;
        std::optional<std::string> explicit_value;
        if (std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            explicit_value = arg.substr(eq + 1);
        }
        // The long table is tried first even for a single dash, so a registered "-ab" wins over
        // the cluster "-a -b".
        if (const Spelling* sp = lookup(long_, name)) {
            match_long(*sp, name, explicit_value, st);
            return;
        }
        if (arg.compare(0, 2, "--") != 0) {
            match_short(arg, st);
            return;
        }
        std::vector<std::string> spellings;
        // Suggestions are drawn from the long table alone, and the "=value" part is left out of
        // the comparison.
        for (const Spelling& s : long_) spellings.push_back(s.text);
        throw NoSuchOption(name, close_matches(name, spellings), where(), enclosing_hint(name));
    }

    // An option of an enclosing group typed after the subcommand: where it belongs instead.
    std::string enclosing_hint(const std::string& name) const {
        // Walks outward from the parent, so the nearest enclosing group that knows the option is
        // the one named.
        for (const Context* up = ctx_.parent; up != nullptr; up = up->parent) {
            for (const Param& p : up->command.params) {
                if (p.is_argument()) continue;
                const std::vector<std::string> all = p.all_opts();
                if (std::find(all.begin(), all.end(), name) == all.end()) continue;
                const std::string outer = up->command_path();
                std::string inner = ctx_.command_path();
                // With outer "app" and inner "app run", inner becomes " run", and the hint for
                // --debug ends in "app --debug run".
                if (inner.compare(0, outer.size(), outer) == 0) inner.erase(0, outer.size());
                return name + " is an option of '" + outer +
                       "' itself and goes before the command: " + outer + " " + name + inner;
            }
        }
        return {};
    }

    // Takes the next word whatever it looks like, so a value may start with a dash or even be
    // "--".
    std::string take_value(const std::string& opt, ParseState& st) {
        if (st.rargs.empty()) {
            throw BadOptionUsage("Option " + quote(opt) + " requires an argument.", where());
        }
        std::string v = std::move(st.rargs.front());
        st.rargs.pop_front();
        return v;
    }

    void match_long(const Spelling& sp, const std::string& opt,
                    const std::optional<std::string>& explicit_value, ParseState& st) {
        std::optional<std::string> value;
        if (sp.param->takes_value()) {
            // "--name=" pushes an empty string, so the option gets an empty value instead of
            // swallowing the next word.
            if (explicit_value) st.rargs.push_front(*explicit_value);
            value = take_value(opt, st);
        } else if (explicit_value) {
            throw BadOptionUsage("Option " + quote(opt) + " does not take a value.", where());
        }
        record(sp, std::move(value), st);
    }

    void match_short(const std::string& arg, ParseState& st) {
        std::size_t k = 1;
        while (k < arg.size()) {
            std::size_t len = 1;
            // Takes in UTF-8 continuation bytes (10xxxxxx), so an unknown option is reported as a
            // whole character, not as half of one.
            while (k + len < arg.size() &&
                   (static_cast<unsigned char>(arg[k + len]) & 0xC0) == 0x80) {
                ++len;
            }
            std::string opt = "-" + arg.substr(k, len);
            k += len;
            const Spelling* sp = lookup(short_, opt);
            if (!sp) throw NoSuchOption(opt, {}, where());
            if (sp->param->takes_value()) {
                // The rest of the cluster becomes the value: in "-vn5", with v a flag and n taking
                // a value, v is recorded first and n then gets "5".
                if (k < arg.size()) st.rargs.push_front(arg.substr(k));
                record(*sp, take_value(opt, st), st);
                return;
            }
            record(*sp, std::nullopt, st);
        }
    }

    // For types other than Flag and Switch, value must be set, since it is dereferenced unchecked;
    // callers fill it when takes_value() holds.
    static void record(const Spelling& sp, std::optional<std::string> value, ParseState& st) {
        const Param* p = sp.param;
        if (p->type == ValueType::Flag) {
            st.store(p, true);
        } else if (p->type == ValueType::Switch) {
            st.store(p, !sp.secondary);
        } else if (p->multiple) {
            std::vector<std::string> list;
            // Extends the list gathered so far and stores it whole. A non-multiple option typed
            // twice keeps its last value, while st.order gains an entry for both occurrences.
            if (Value* existing = st.find(p); existing && existing->is_list())
                list = existing->as_list();
            list.push_back(std::move(*value));
            st.store(p, std::move(list));
        } else {
            st.store(p, Value(std::move(*value)));
        }
    }

    // Errors carry their context's usage for display; resilient parsing swallows them, so it skips
    // building that text.
    const Context* where() const { return ctx_.resilient_parsing ? nullptr : &ctx_; }

    Context& ctx_;
    bool interspersed_;
    std::vector<Spelling> long_;
    std::vector<Spelling> short_;
    std::vector<const Param*> arguments_;
};

}  // namespace

// The Parser lasts for this one call, but st keeps the Param pointers as keys, so the parameters
// must outlive st.
std::vector<std::string> parse_line(Context& ctx, const std::vector<const Param*>& params,
                                    bool interspersed, std::vector<std::string> args,
                                    ParseState& st) {
    return Parser(ctx, params, interspersed).parse(std::move(args), st);
}

}  // namespace clikit::detail
