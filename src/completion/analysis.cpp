// The analysis of a half-typed line against the command tree.

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "completion/completion.hpp"
#include "dispatch/dispatch.hpp"

namespace ostrel::completion {

namespace {

// The shell's own words that take a folder; the tree does not know them.
constexpr std::string_view FOLDER_WORDS[] = {"use"};

// These four bytes are the only ones that separate words. NOT_PLAIN_BYTES is built from this test
// and _is_quote, so is_plain_word and _words cannot disagree about what splits a line.
constexpr bool _is_split_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr bool _is_quote(char c) { return c == '"' || c == '\''; }

// The words of `text`: a word opening with a quote runs to the same quote (kept in the word) and
// ends right after it; one whose quote is still open runs to the end of the text.
std::vector<std::string> _words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (_is_split_space(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        if (_is_quote(text[i])) {
            // The search starts after the opening quote, so a lone quote at the end of the text
            // finds no partner and counts as still open.
            const std::size_t close = text.find(text[i], i + 1);
            // Nothing has to follow the closing quote: "a b"c gives the word "a b" with its
            // quotes, then c as a word of its own. A quote inside a word that began without one is
            // an ordinary character.
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            while (i < text.size() && !_is_split_space(text[i])) ++i;
        }
        words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::string _unquote(const std::string& word) {
    // The size test keeps a lone quote from passing as both opening and closing quote; it falls
    // through to the next case and gives an empty word.
    if (word.size() >= 2 && _is_quote(word.front()) && word.back() == word.front()) {
        return word.substr(1, word.size() - 2);
    }
    // A quote left open loses only its opening mark, so "my d becomes my d.
    if (!word.empty() && _is_quote(word.front())) return word.substr(1);
    return word;
}

bool _is_hidden(const clikit::Command& command) { return command.hidden; }
bool _is_hidden(const clikit::Param& param) { return param.hidden; }

bool _takes_value(const clikit::Param& param) {
    // When this is false, the word after the option belongs to something else, so _pending_option
    // offers no values there and _next_argument counts that word as a positional.
    return !(param.is_flag() || param.is_counter() || param.nargs() == 0);
}

// Primary then secondary spellings, those beginning with "-" only.
std::vector<std::string> _spellings(const clikit::Param& param) {
    std::vector<std::string> out;
    for (const auto* list : {&param.opts, &param.secondary_opts}) {
        for (const auto& spelling : *list) {
            // Names without a leading dash are dropped here, which keeps positional arguments out
            // of the option list.
            if (base::starts_with(spelling, "-")) out.push_back(spelling);
        }
    }
    return out;
}

std::vector<Candidate> _subcommands(const clikit::Command& command, std::string_view word) {
    std::vector<Candidate> out;
    const clikit::Group* group = command.as_group();
    if (group == nullptr) return out;
    std::vector<const clikit::Command*> visible;
    for (const auto& sub : group->commands) {
        // The pointers borrow from the tree, so the sort below leaves the group's own order
        // untouched.
        if (!_is_hidden(*sub) && base::starts_with(sub->name, word)) visible.push_back(sub.get());
    }
    std::sort(visible.begin(), visible.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const auto* sub : visible) out.push_back({sub->name, _short_help(*sub)});
    return out;
}

std::vector<Candidate> _option_names(const clikit::Command& command, std::string_view word) {
    std::vector<Candidate> out;
    for (const auto& param : command.params) {
        if (_is_hidden(param)) continue;
        // Made once per parameter, since its spellings share the one note.
        std::string note = _meta(param.help);
        for (const auto& spelling : _spellings(param)) {
            if (base::starts_with(spelling, word)) out.push_back({spelling, note});
        }
    }
    return out;
}

// The first declared parameter that has `token` among its spellings.
const clikit::Param* _param_for_option(const clikit::Command& command, std::string_view token) {
    // Hidden parameters are not skipped: a hidden option is never listed, but once typed, its
    // value is still recognised as a value.
    for (const auto& param : command.params) {
        for (const auto& spelling : param.all_opts()) {
            if (spelling == token) return &param;
        }
    }
    return nullptr;
}

// The option the cursor is the value of, when the last finished word asks for one.
const clikit::Param* _pending_option(const clikit::Command& command,
                                     const std::vector<std::string>& tokens) {
    if (tokens.empty()) return nullptr;
    const std::string& last = tokens.back();
    // A word such as --dir=x already carries its value, so the cursor after it is not on that
    // option's value.
    if (!base::starts_with(last, "-") || last.find('=') != std::string::npos) return nullptr;
    const clikit::Param* param = _param_for_option(command, last);
    return param != nullptr && _takes_value(*param) ? param : nullptr;
}

// The positional argument the cursor is on, or null.
const clikit::Param* _next_argument(const clikit::Command& command,
                                    const std::vector<std::string>& tokens, std::size_t consumed) {
    // Counts the positional words already given after the command's own path. With consumed 1 and
    // the tokens convert, --to, x, a, where --to takes a value, x is skipped and a is counted, so
    // filled is 1 and the cursor is on slots[1].
    std::size_t filled = 0;
    bool skip = false;
    for (std::size_t i = consumed; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (skip) {
            skip = false;
            continue;
        }
        if (base::starts_with(token, "-")) {
            const clikit::Param* param = _param_for_option(command, token);
            skip = param != nullptr && _takes_value(*param) && token.find('=') == std::string::npos;
            continue;
        }
        ++filled;
    }
    std::vector<const clikit::Param*> slots;
    for (const auto& param : command.params) {
        if (param.is_argument() && !_is_hidden(param)) slots.push_back(&param);
    }
    if (slots.empty()) return nullptr;
    if (filled < slots.size()) return slots[filled];
    const clikit::Param* last = slots.back();
    // Once each slot has a word, only a last argument of unlimited length (nargs of -1) can take
    // more; otherwise there is nothing to offer.
    return last->nargs() == -1 ? last : nullptr;
}

// The value step, silent on any failure.
Analysis _guarded_values(const std::string& command_path, const clikit::Param& param,
                         std::string_view word, const std::optional<std::string>& project) {
    try {
        return _value_completions(command_path, param, word, project);
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string_view path_kind_name(PathKind kind) {
    return kind == PathKind::Files ? FILES : DIRECTORIES;
}

// The bytes that end a plain word, one bit each; they all stand below 64.
constexpr std::uint64_t NOT_PLAIN_BYTES = [] {
    // Sets bits 9, 10 and 13 for tab, line feed and carriage return, 32 for the blank, and 34 and
    // 39 for the two quotes.
    std::uint64_t bits = 0;
    for (int c = 0; c < 256; ++c) {
        if (!_is_split_space(static_cast<char>(c)) && !_is_quote(static_cast<char>(c))) continue;
        if (c >= 64) throw "a blank or quote at 64 or above";  // not a constant: will not build
        bits |= std::uint64_t{1} << c;
    }
    return bits;
}();

bool is_plain_word(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a byte of a multi-byte UTF-8 character would be negative, pass the
        // test below 64 and give a negative shift; the cast prevents that.
        const auto b = static_cast<unsigned char>(c);
        // The range test must come first, because shifting a 64-bit value by 64 or more is
        // undefined.
        if (b < 64 && (NOT_PLAIN_BYTES >> b & 1U) != 0) return false;
    }
    return true;
}

std::string quote_word(std::string text, char quote) {
    // An empty text counts as plain, so with no open quote it comes back empty rather than as a
    // pair of quotes.
    if (quote == 0 && is_plain_word(text)) return text;
    const bool has_double = text.find('"') != std::string::npos;
    const bool has_single = text.find('\'') != std::string::npos;
    // The quote the user opened is kept even around a plain word. If the text holds that quote,
    // the other kind is tried: it's with an open single quote becomes "it's".
    if (quote != 0 && text.find(quote) == std::string::npos) return quote + text + quote;
    if (!has_double) return '"' + text + '"';
    if (!has_single) return '\'' + text + '\'';
    return text;
}

SplitLine split_line(std::string_view text) {
    std::vector<std::string> words = _words(text);
    SplitLine out;
    const bool open_quote =
        !words.empty() && _is_quote(words.back().front()) &&
        (words.back().size() == 1 || words.back().back() != words.back().front());
    // An open quote keeps the last word unfinished even when the text ends in a blank. For push
    // "my d the tokens are push alone, typed is "my d with its quote, word is my d and quote is
    // the double quote. After a blank outside quotes, the words are all finished and word stays
    // empty.
    if (!text.empty() && (open_quote || !_is_split_space(text.back())) && !words.empty()) {
        out.typed = words.back();
        out.word = _unquote(words.back());
        if (open_quote) out.quote = words.back().front();
        words.pop_back();
    }
    out.tokens.reserve(words.size());
    for (const auto& w : words) out.tokens.push_back(_unquote(w));
    return out;
}

std::string _meta(std::string_view text) {
    std::string joined;
    for (const auto& part : base::split_ws(text)) {
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    // The width is counted in code points, not bytes, so the cut cannot fall inside a multi-byte
    // character.
    std::u32string points = base::decode_utf8(joined);
    if (points.size() <= detail::META_WIDTH) return joined;
    // One place is kept for the ellipsis: 57 code points become 55 plus "…", which makes 56, while
    // a text of exactly 56 is returned whole.
    return base::encode_utf8(std::u32string_view(points).substr(0, detail::META_WIDTH - 1)) + "…";
}

std::string _short_help(const clikit::Command& command) {
    try {
        return _meta(cli::_short_help(command, static_cast<int>(detail::META_WIDTH)));
    } catch (...) {
        // A command whose help fails is still listed, just without a note.
        return "";
    }
}

// The first step that applies decides the answer, so the order of the tests is part of the
// behaviour.
Analysis _analyse(const clikit::Group& group, const std::vector<std::string>& tokens,
                  std::string_view word, const std::optional<std::string>& project) {
    // Only the first word of a line can open the palette; a later word beginning with a slash,
    // such as an absolute path, goes through the steps below.
    if (tokens.empty() && base::starts_with(word, PALETTE_PREFIX)) {
        return {_palette(group, word.substr(PALETTE_PREFIX.size())), std::nullopt};
    }
    std::optional<dispatch::ResolvedPath> resolved = dispatch::resolve_path(group, tokens);
    // When no path resolves, the root group stands in, with command_path empty and consumed 0.
    const clikit::Command& command =
        resolved ? *resolved->leaf : static_cast<const clikit::Command&>(group);
    std::string command_path;
    std::size_t consumed = 0;
    if (resolved) {
        consumed = resolved->path.size();
        for (const auto& part : resolved->path) {
            if (!command_path.empty()) command_path += ' ';
            command_path += part;
        }
    }
    // Tested before the pending option, so a dash typed right after an option that wants a value
    // lists option names, not values.
    if (base::starts_with(word, "-")) return {_option_names(command, word), std::nullopt};
    if (const clikit::Param* pending = _pending_option(command, tokens)) {
        return _guarded_values(command_path, *pending, word, project);
    }
    // The shell's folder words ("use <folder>") name no command of the tree.
    if (!resolved && tokens.size() == 1 &&
        std::find(std::begin(FOLDER_WORDS), std::end(FOLDER_WORDS), tokens[0]) !=
            std::end(FOLDER_WORDS)) {
        // This has to return before the subcommand step: the root group stands in here, and its
        // command names would be offered instead of folders. A command of the same name that
        // resolves in the tree takes precedence.
        return {{}, PathKind::Directories};
    }
    const clikit::Group* sub = command.as_group();
    // A group with subcommands answers here even when none match, so its own positional arguments
    // are not reached.
    if (sub != nullptr && !sub->commands.empty())
        return {_subcommands(command, word), std::nullopt};
    if (const clikit::Param* argument = _next_argument(command, tokens, consumed)) {
        return _guarded_values(command_path, *argument, word, project);
    }
    return {};
}

std::vector<Candidate> completions_for(const clikit::Group& group,
                                       const std::vector<std::string>& tokens,
                                       std::string_view word,
                                       const std::optional<std::string>& project) {
    return _analyse(group, tokens, word, project).candidates;
}

CompletionRequest completion_request(const clikit::Group& group,
                                     std::string_view text_before_cursor,
                                     const std::optional<std::string>& project) {
    SplitLine split = split_line(text_before_cursor);
    Analysis a = _analyse(group, split.tokens, split.word, project);
    CompletionRequest out;
    out.palette = opens_palette(text_before_cursor);
    // Measured on the word as typed, including an opening quote: "my d gives -5. The replacement
    // text therefore has to bring its own quote, which is why quote is passed along.
    out.start_position = -static_cast<int>(base::decode_utf8(split.typed).size());
    out.quote = split.quote;
    out.entries = std::move(a.candidates);
    if (!out.palette) out.path_kind = a.path_kind;
    // Moved only now because the analysis above read split.word through a view.
    out.word = std::move(split.word);
    return out;
}

std::optional<PathKind> path_kind_for(const clikit::Group& group,
                                      const std::vector<std::string>& tokens, std::string_view word,
                                      const std::optional<std::string>& project) {
    // Runs the whole analysis again; a caller that needs both candidates and path kind should call
    // _analyse once.
    return _analyse(group, tokens, word, project).path_kind;
}

}  // namespace ostrel::completion
