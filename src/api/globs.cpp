// Shell-style globs of `pull --only/--exclude` as one regular expression, and the folder snapshot
// that tells which files a download wrote.

#include <system_error>

#include "api/api.hpp"

namespace fs = std::filesystem;

namespace ostrel::api {

namespace {

// Characters that mean something to an ECMAScript regular expression outside a bracket set.
bool _special(char c) {
    switch (c) {
        case '\\':
        case '^':
        case '$':
        case '.':
        case '|':
        case '?':
        case '*':
        case '+':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

// The whole-name translation of one glob: '*' any run of characters ("/" and line breaks included,
// several in a row act as one), '?' any one character, '[...]' and '[!...]' sets with ranges, a '['
// without its ']' a literal '['; everything else, the backslash included, stands for itself. The
// result must reach the end of the name.
std::string _translate(std::string_view glob) {
    std::string out;
    const std::size_t n = glob.size();
    std::size_t i = 0;
    while (i < n) {
        char c = glob[i++];
        if (c == '*') {
            while (i < n && glob[i] == '*') ++i;
            out += "[\\s\\S]*";
        } else if (c == '?') {
            out += "[\\s\\S]";
        } else if (c == '[') {
            std::size_t j = i;
            if (j < n && glob[j] == '!') ++j;
            if (j < n && glob[j] == ']') ++j;
            while (j < n && glob[j] != ']') ++j;
            if (j >= n) {
                out += "\\[";
                continue;
            }
            std::string_view body = glob.substr(i, j - i);
            i = j + 1;
            std::string set;
            std::size_t k = 0;
            if (!body.empty() && body[0] == '!') {
                set += '^';
                k = 1;
            } else if (!body.empty() && body[0] == '^') {
                set += "\\^";
                k = 1;
            }
            for (; k < body.size(); ++k) {
                char b = body[k];
                if (b == '\\' || b == ']' || b == '[') set += '\\';
                set += b;
            }
            out += '[';
            out += set;
            out += ']';
        } else {
            if (_special(c)) out += '\\';
            out += c;
        }
    }
    out += '$';
    return out;
}

std::string _alternation(const std::vector<std::string>& globs) {
    std::string out;
    for (std::size_t i = 0; i < globs.size(); ++i) {
        if (i) out += '|';
        out += "(?:.*/)?";
        out += _translate(globs[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> _output_filter_regex(const std::vector<std::string>& only,
                                                const std::vector<std::string>& exclude) {
    if (only.empty() && exclude.empty()) return std::nullopt;
    // "^" without the multiline flag matches only at the start of the text: both lookaheads stand
    // there, so a path passes or fails as a whole.
    std::string pattern = "^";
    if (!only.empty()) pattern += "(?=(?:" + _alternation(only) + "))";
    if (!exclude.empty()) pattern += "(?!(?:" + _alternation(exclude) + "))";
    return pattern;
}

std::set<std::string> _snapshot_files(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) return {};
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;  // follows links to files
        fs::path resolved = fs::canonical(it->path(), ec);
        if (ec) return {};
        out.insert(resolved.string());
    }
    if (ec) return {};
    return out;
}

}  // namespace ostrel::api
