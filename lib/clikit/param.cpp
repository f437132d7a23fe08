// Parameter declarations: factories, setters, placeholders, help rows and value conversion.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "clikit/clikit.hpp"
#include "clikit/detail.hpp"

namespace clikit {

namespace {

// Counts at most two dashes: 0 for "name", 1 for "-v", 2 for "--all".
std::size_t prefix_length(const std::string& opt) {
    std::size_t n = 0;
    while (n < opt.size() && n < 2 && opt[n] == '-') ++n;
    return n;
}

std::string upper(std::string text) {
    // The cast to unsigned char is required: toupper() has undefined behavior for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads option declarations: spellings (beginning with "-"), "on/off" pairs and one bare name.
Param _from_decls(std::vector<std::string> decls) {
    Param p;
    p.kind = ParamKind::Option;
    std::vector<std::string> possible;
    for (std::string& decl : decls) {
        if (decl.empty()) continue;
        // A bare word names the parameter; if there are several, the last one wins.
        if (decl[0] != '-') {
            p.name = decl;
            continue;
        }
        // "--color/--no-color" puts "--color" in opts and "--no-color" in secondary_opts and makes
        // the option a switch. With nothing after the slash there is no off spelling.
        std::size_t slash = decl.find('/');
        if (slash != std::string::npos) {
            std::string on = base::strip(decl.substr(0, slash));
            std::string off = base::strip(decl.substr(slash + 1));
            p.opts.push_back(on);
            possible.push_back(on);
            if (!off.empty()) p.secondary_opts.push_back(off);
            p.type = ValueType::Switch;
        } else {
            p.opts.push_back(decl);
            possible.push_back(decl);
        }
    }
    // Without a bare name, the spelling with the most dashes gives it, and the stable sort lets
    // the first declared win a tie: "-n" and "--dry-run" give "dry_run".
    if (p.name.empty() && !possible.empty()) {
        std::stable_sort(possible.begin(), possible.end(), [](const auto& a, const auto& b) {
            return prefix_length(a) > prefix_length(b);
        });
        p.name = base::lower_ascii(possible.front().substr(prefix_length(possible.front())));
        std::replace(p.name.begin(), p.name.end(), '-', '_');
    }
    return p;
}

std::string _join_opts(std::vector<std::string> opts) {
    // Single-dash spellings come first: "--follow" and "-f" read "-f, --follow". The vector is
    // passed by value because the sort reorders it.
    std::stable_sort(opts.begin(), opts.end(), [](const auto& a, const auto& b) {
        return prefix_length(a) < prefix_length(b);
    });
    std::string out;
    for (const std::string& o : opts) {
        if (!out.empty()) out += ", ";
        out += o;
    }
    return out;
}

// Python's int() of a text: surrounding white space, an optional sign, digits with single
// underscores between them.
std::optional<std::int64_t> parse_integer(const std::string& raw) {
    std::string text = base::strip(raw);
    std::string digits;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // An underscore is accepted only right after a digit and must be followed by one, so "1_000"
    // gives 1000, while "_1", "1__0" and "1_" are refused.
    bool last_digit = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            last_digit = true;
        } else if (c == '_' && last_digit) {
            last_digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty() || !last_digit) return std::nullopt;
    // from_chars accepts a minus but no plus, so just the minus is put back. It has to be there
    // before the conversion, because the magnitude of the smallest int64 does not fit in a
    // positive one.
    if (negative) digits.insert(digits.begin(), '-');
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number beyond the int64 range comes back as an error code and so yields nullopt, not a
    // clipped value.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string path_kind_name(const PathRule& rule) {
    if (rule.file_okay && !rule.dir_okay) return "File";
    if (rule.dir_okay && !rule.file_okay) return "Directory";
    return "Path";
}

std::string _check_path(const PathRule& rule, const std::string& value) {
    namespace fs = std::filesystem;
    std::string result = value;
    // weakly_canonical follows symbolic links and accepts a path whose last parts do not exist. If
    // it fails, the absolute path is used; if even that cannot be formed, the text stays as typed.
    if (rule.resolve) {
        std::error_code ec;
        fs::path absolute = fs::absolute(value, ec);
        if (!ec) {
            fs::path canonical = fs::weakly_canonical(absolute, ec);
            result = ec ? absolute.string() : canonical.string();
        }
    }
    std::error_code ec;
    fs::file_status st = fs::status(result, ec);
    std::string kind = path_kind_name(rule);
    // A path that cannot be examined is treated as missing. Unless the rule demands existence it
    // is accepted here, so the kind and write checks below apply to existing paths alone.
    if (ec || !fs::exists(st)) {
        if (rule.exists) throw BadParameter(kind + " " + quote(value) + " does not exist.");
        return result;
    }
    if (!rule.file_okay && fs::is_regular_file(st)) {
        throw BadParameter(kind + " '" + value + "' is a file.");
    }
    if (!rule.dir_okay && fs::is_directory(st)) {
        throw BadParameter(kind + " '" + value + "' is a directory.");
    }
    // access() tests with the process's real user id, not the effective one.
    if (rule.writable && ::access(result.c_str(), W_OK) != 0) {
        throw BadParameter(kind + " " + quote(value) + " is not writable.");
    }
    return result;
}

// Converts a single value, not a list; convert() takes lists apart first. A `break` leads to the
// shared error at the end, for raw values of a kind that the type has no rule for.
Value _convert_one(const Param& p, const Value& raw) {
    switch (p.type) {
        case ValueType::Flag:
        case ValueType::Switch:
            if (raw.is_bool()) return raw;
            if (raw.is_text()) {
                std::string t = base::lower_ascii(base::strip(raw.as_text()));
                if (t == "1" || t == "true" || t == "t" || t == "yes" || t == "y" || t == "on") {
                    return true;
                }
                if (t == "0" || t == "false" || t == "f" || t == "no" || t == "n" || t == "off") {
                    return false;
                }
                throw BadParameter(quote(raw.as_text()) + " is not a valid boolean.");
            }
            if (raw.is_int()) return raw.as_int() != 0;
            break;
        case ValueType::Integer:
            if (raw.is_int()) return raw;
            if (raw.is_text()) {
                if (auto v = parse_integer(raw.as_text())) return *v;
                throw BadParameter(quote(raw.as_text()) + " is not a valid integer.");
            }
            break;
        case ValueType::Choice: {
            // The match is exact, including case and surrounding blanks.
            std::string word = raw.is_text() ? raw.as_text() : raw.display();
            if (std::find(p.choices.begin(), p.choices.end(), word) != p.choices.end()) return word;
            std::string listed;
            for (const std::string& c : p.choices) {
                if (!listed.empty()) listed += ", ";
                listed += quote(c);
            }
            throw BadParameter(quote(word) +
                               (p.choices.size() == 1 ? " is not " : " is not one of ") + listed +
                               ".");
        }
        case ValueType::Path:
            return _check_path(p.path_rule, raw.is_text() ? raw.as_text() : raw.display());
        case ValueType::Text:
            if (raw.is_text()) return raw;
            return raw.display();
    }
    throw BadParameter(quote(raw.display()) + " is not a valid value.");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::vector<std::string> Param::all_opts() const {
    std::vector<std::string> out = opts;
    out.insert(out.end(), secondary_opts.begin(), secondary_opts.end());
    return out;
}

std::string Param::make_metavar() const {
    // An explicit placeholder is used as it stands, with no brackets added for an optional
    // argument. Otherwise an argument src reads SRC when required and [SRC] when optional.
    if (!metavar.empty()) return metavar;
    if (is_argument()) {
        std::string m = upper(name);
        return required ? m : "[" + m + "]";
    }
    switch (type) {
        case ValueType::Text:
            return "TEXT";
        case ValueType::Integer:
            return "INTEGER";
        case ValueType::Choice: {
            std::string out = "[";
            for (std::size_t i = 0; i < choices.size(); ++i) {
                if (i) out += '|';
                out += choices[i];
            }
            return out + "]";
        }
        case ValueType::Path:
            return upper(path_kind_name(path_rule));
        case ValueType::Flag:
        case ValueType::Switch:
            break;
    }
    return {};
}

std::string Param::error_hint() const {
    if (is_argument()) return "'" + make_metavar() + "'";
    std::string out;
    // Lists opts alone, so the off spelling of a pair does not appear: "-f" and "--follow" give
    // "'-f' / '--follow'".
    for (const std::string& o : opts) {
        if (!out.empty()) out += " / ";
        out += "'" + o + "'";
    }
    return out;
}

Param& Param::text() {
    type = ValueType::Text;
    return *this;
}
Param& Param::integer() {
    type = ValueType::Integer;
    return *this;
}
Param& Param::choice(std::vector<std::string> words) {
    type = ValueType::Choice;
    choices = std::move(words);
    return *this;
}
Param& Param::path(PathRule rule) {
    type = ValueType::Path;
    path_rule = rule;
    return *this;
}
Param& Param::defaults_to(Value v) {
    default_value = std::move(v);
    return *this;
}
Param& Param::shown() {
    show_default = true;
    return *this;
}
Param& Param::optional() {
    required = false;
    return *this;
}
Param& Param::require() {
    required = true;
    return *this;
}
Param& Param::repeatable() {
    multiple = true;
    // A default set earlier is kept; a null one becomes an empty list.
    if (default_value.is_null()) default_value = std::vector<std::string>{};
    return *this;
}
Param& Param::placeholder(std::string m) {
    metavar = std::move(m);
    return *this;
}
Param& Param::describe(std::string h) {
    help = std::move(h);
    return *this;
}
Param& Param::hide() {
    hidden = true;
    return *this;
}
Param& Param::deprecate(std::string note) {
    deprecated = {true, std::move(note)};
    return *this;
}
Param& Param::make_eager() {
    eager = true;
    return *this;
}
Param& Param::unexposed() {
    expose_value = false;
    return *this;
}
Param& Param::on_value(ParamCallback cb) {
    callback = std::move(cb);
    return *this;
}
Param& Param::prompting(std::string question, bool hidden_input) {
    prompt = std::move(question);
    hide_input = hidden_input;
    return *this;
}

Param option(std::vector<std::string> decls) { return _from_decls(std::move(decls)); }

Param flag(std::vector<std::string> decls) {
    Param p = _from_decls(std::move(decls));
    p.type = ValueType::Flag;
    // False rather than null, so that callbacks such as the one in help_option can call as_bool()
    // on a flag nobody typed.
    p.default_value = false;
    return p;
}

Param argument(std::string name) {
    Param p;
    p.kind = ParamKind::Argument;
    // `name` is copied here, so this line has to come before the one that moves it.
    p.opts = {name};
    p.name = std::move(name);
    p.required = true;
    return p;
}

Param help_option(std::vector<std::string> spellings) {
    Param p = flag(std::move(spellings));
    p.name = "help";
    p.eager = true;
    p.expose_value = false;
    p.help = "Show this message and exit.";
    p.callback = [](Context& ctx, const Param&, const Value& v) -> Value {
        // The callback also runs for a flag that was not typed, with the value false, and then has
        // to hand that value back and do nothing else.
        if (!v.as_bool() || ctx.resilient_parsing) return v;
        ctx.echo(ctx.get_help());
        ctx.echo("\n");
        // exit() throws, so no return is needed and the parameters still waiting in parse_into are
        // not settled.
        ctx.exit(0);
    };
    return p;
}

Param version_option(std::string version, std::vector<std::string> spellings) {
    Param p = flag(std::move(spellings));
    p.name = "version";
    p.eager = true;
    p.expose_value = false;
    p.help = "Show the version and exit.";
    // The version text is captured by value, because the callback outlives this call.
    p.callback = [version](Context& ctx, const Param&, const Value& v) -> Value {
        if (!v.as_bool() || ctx.resilient_parsing) return v;
        // The name comes from the root context, so the program's name is printed even when a
        // subcommand carries this option.
        ctx.echo(ctx.find_root().info_name + ", version " + version + "\n");
        ctx.exit(0);
    };
    return p;
}

Param confirmation_option(std::string question, std::vector<std::string> spellings) {
    Param p = flag(std::move(spellings));
    p.name = "yes";
    p.expose_value = false;
    p.help = "Confirm the action without prompting.";
    // When the flag has no value from the command line or the default map, the question is asked
    // with no as its default, and the callback aborts on a no. The option is not eager, so a typed
    // `--help` ends the run before the question appears.
    p.prompt = std::move(question);
    p.callback = [](Context& ctx, const Param&, const Value& v) -> Value {
        if (!v.as_bool()) ctx.abort();
        return v;
    };
    return p;
}

// ---------------------------------------------------------------------------------------------

namespace detail {

Value convert(const Param& param, const Value& raw) {
    // Null means that no value was given. It passes through, and the caller decides whether that
    // is an error.
    if (raw.is_null()) return raw;
    if (param.multiple) {
        std::vector<std::string> out;
        if (raw.is_list()) {
            for (const std::string& item : raw.as_list()) {
                // Each item is converted to check it against the type, then stored as text again,
                // since the list holds strings.
                Value v = _convert_one(param, item);
                out.push_back(v.is_text() ? v.as_text() : v.display());
            }
        } else {
            Value v = _convert_one(param, raw);
            out.push_back(v.is_text() ? v.as_text() : v.display());
        }
        return out;
    }
    if (raw.is_list()) {
        // A list given where one value is declared: the last one, as typed repetition would.
        if (raw.as_list().empty()) return {};
        return _convert_one(param, raw.as_list().back());
    }
    return _convert_one(param, raw);
}

std::string deprecation_label(const Deprecation& d) {
    return d.note.empty() ? "(DEPRECATED)" : "(DEPRECATED: " + d.note + ")";
}

std::string deprecation_warning(const char* what, const std::string& name, const Deprecation& d) {
    std::string text =
        std::string("DeprecationWarning: The ") + what + " " + quote(name) + " is deprecated";
    // A full stop is added unless the note brings its own: "use x" and "use x." both end the
    // warning in ": use x."
    text += d.note.empty() ? "." : ": " + d.note + (d.note.back() == '.' ? "" : ".");
    return text + "\n";
}

std::optional<std::pair<std::string, std::string>> help_record(const Param& p) {
    if (p.is_argument() || p.hidden) return std::nullopt;
    std::string first = _join_opts(p.opts);
    if (p.takes_value()) first += " " + p.make_metavar();
    if (!p.secondary_opts.empty()) first += " / " + _join_opts(p.secondary_opts);
    std::string help = p.help;
    if (p.deprecated.on) {
        if (!help.empty()) help += " ";
        help += deprecation_label(p.deprecated);
    }
    std::vector<std::string> extra;
    if (p.show_default) {
        std::string shown = p.default_value.display();
        // A default that displays as empty text is left out, which avoids a bare "default: ".
        if (!shown.empty()) extra.push_back("default: " + shown);
    }
    if (p.required) extra.push_back("required");
    if (!extra.empty()) {
        std::string joined;
        for (const std::string& e : extra) {
            if (!joined.empty()) joined += "; ";
            joined += e;
        }
        // Two blanks set the bracket apart from the help text: "Port." on a required option reads
        // "Port.  [required]", and without help text the row holds just "[required]".
        help += (help.empty() ? "[" : "  [") + joined + "]";
    }
    return std::make_pair(first, help);
}

}  // namespace detail

}  // namespace clikit
