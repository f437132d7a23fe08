// The terminal test and the splitter of typed lines.

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/env.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "repl/repl.hpp"
#include "ui/output.hpp"

namespace ostrel::repl {

bool _is_a_tty(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

// An absent value is judged as empty text. Whatever is not listed in FALSEY counts as true, after
// trimming and lowercasing, so " YES " and "yes" are judged alike.
bool _truthy(const std::optional<std::string>& value) {
    const std::string text = base::lower(base::strip(value.value_or("")));
    return std::find(detail::FALSEY.begin(), detail::FALSEY.end(), text) == detail::FALSEY.end();
}

bool interactive_ok() {
    if (_truthy(base::env_get(NO_REPL_ENV_VAR))) return false;
    if (base::lower(base::strip(base::env_get("TERM").value_or(""))) == "dumb") return false;
    // Both ends must be terminals: piping either the input or the output is enough to refuse the
    // shell.
    if (!_is_a_tty(STDIN_FILENO)) return false;
    return _is_a_tty(STDOUT_FILENO);
}

namespace {

bool _is_quote(char c) {
    return std::find(detail::QUOTES.begin(), detail::QUOTES.end(), c) != detail::QUOTES.end();
}

// The bytes of the character at `pos`: one well-formed UTF-8 sequence, or a single byte that
// starts none (kept as it is, never replaced).
std::string_view _char_at(std::string_view line, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(line[pos]);
    // A stray continuation byte (0x80 to 0xBF) also gets length 2 here; the validity test below
    // then reduces it to a single byte. The caller must pass a pos inside the line.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string_view bytes = line.substr(pos, length);
    if (length > 1 && (bytes.size() < length || !base::valid_utf8(bytes)))
        return line.substr(pos, 1);
    return bytes;
}

bool _is_space(std::string_view ch) {
    if (ch.size() == 1) {
        // A lone byte from 0x80 up is malformed input and must not be taken for the code point of
        // the same number.
        const auto byte = static_cast<unsigned char>(ch[0]);
        return byte < 0x80 && base::is_space(byte);
    }
    const std::u32string cp = base::decode_utf8(ch);
    return cp.size() == 1 && base::is_space(cp[0]);
}

}  // namespace

std::vector<std::string> _split(std::string_view line) {
    std::vector<std::string> words;
    // Unset means no word has begun, which differs from an empty word: a quoted run with nothing
    // in it still yields a word.
    std::optional<std::string> current;
    char closing = 0;  // the quote that ends the open run; 0 outside a run
    for (std::size_t pos = 0; pos < line.size();) {
        const std::string_view ch = _char_at(line, pos);
        // Advancing before the branches, by at least one byte, guarantees that the loop ends.
        pos += ch.size();
        const bool quote = ch.size() == 1 && _is_quote(ch[0]);
        if (closing != 0) {
            if (quote && ch[0] == closing) {
                closing = 0;  // the word goes on: text after the quote joins it
            } else {
                current->append(ch);
            }
        } else if (_is_space(ch)) {
            if (current) {
                words.push_back(std::move(*current));
                // Moving the text out leaves the optional engaged, so without the reset a second
                // space would push another word.
                current.reset();
            }
        } else if (quote && (!current || (!current->empty() && current->back() == '='))) {
            closing = ch[0];
            if (!current) current.emplace();
        } else {
            if (!current) current.emplace();
            current->append(ch);
        }
    }
    if (closing != 0) throw std::invalid_argument("No closing quotation");
    if (current) words.push_back(std::move(*current));
    return words;
}

// Unbalanced quotes and a blank line both return no words; only the first shows an error.
std::vector<std::string> tokenize(std::string_view line) {
    try {
        return _split(line);
    } catch (const std::invalid_argument& error) {
        ui::error(std::string("Unbalanced quotes \u2014 ") + error.what() + ".");
        return {};
    }
}

std::string _strip_quotes(std::string_view token) {
    // The size test keeps a lone quote from counting as both ends, which would make size() - 2
    // wrap around. Only one outer pair is removed.
    if (token.size() >= 2 && token.front() == token.back() && _is_quote(token.front())) {
        return std::string(token.substr(1, token.size() - 2));
    }
    return std::string(token);
}

}  // namespace ostrel::repl
