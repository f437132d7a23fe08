/*
 * Reads and writes JSON so that integers beyond 64 bits survive unchanged, and retells syntax
 * errors in plain words. Parsing goes through DigitKeepingSax, which stores such integers as
 * binary values, and _dump writes those bytes back, so the two must agree on this convention.
 * _describe and its helpers pick apart the text of nlohmann's exceptions and therefore depend on
 * its wording. The file functions add the UTF-8 check and the path to reading, and the platform's
 * line end and an atomic replace to writing.
 */
#include "notebook/json_form.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "notebook/exact_file.hpp"

namespace ostrel::notebook {
namespace {

// Builds the document as nlohmann's DOM parser does, except that an integer too long for 64 bits
// keeps its digits: it is held as a binary value (which JSON text can never produce) and written
// back digit for digit by dump_json.
class DigitKeepingSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    using Base::Base;

    bool number_float(Json::number_float_t value, const Json::string_t& raw) {
        // The parser reports an integer that fits neither 64-bit type as a float, together with
        // its source text. For 18446744073709551616, one above the unsigned maximum, the text has
        // no '.', 'e' or 'E', so its 20 characters are stored as bytes. 1.5 and 1e5 contain one of
        // these and stay doubles.
        if (raw.find_first_of(".eE") == std::string::npos) {
            Json::binary_t digits(std::vector<std::uint8_t>(raw.begin(), raw.end()));
            return binary(digits);
        }
        return Base::number_float(value, raw);
    }
};

// A double as Python's repr writes it; a NaN and the infinities as Python's json module writes
// them.
void _append_double(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
    } else {
        out += base::float_repr(v);
    }
}

// Writes a value at the current position and adds no line end after it, so the caller controls
// what follows. Items go one per line, two spaces deeper than their container. With "\n",
// {"a":[1]} becomes five lines: the brace, "a": [ after two spaces, 1 after four, ] after two, and
// the closing brace. Each nesting level is one recursive call.
void _dump(std::string& out, const Json& v, int depth, std::string_view nl) {
    auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                out += nl;
                indent(depth + 1);
                base::append_json_string(out, it.key());
                out += ": ";
                // The value starts on its key's line, but takes the key's depth so that its
                // closing bracket lines up under the key.
                _dump(out, it.value(), depth + 1, nl);
            }
            out += nl;
            indent(depth);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const Json& e : v) {
                if (!first) out += ',';
                first = false;
                out += nl;
                indent(depth + 1);
                _dump(out, e, depth + 1, nl);
            }
            out += nl;
            indent(depth);
            out += ']';
            return;
        }
        case Json::value_t::string:
            base::append_json_string(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        // Unsigned values need their own conversion, since 18446744073709551615 does not fit a
        // signed 64-bit integer.
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            _append_double(out, v.get<double>());
            return;
        // The bytes are taken to be digits kept by DigitKeepingSax and go out without quotes or
        // escapes. A binary value from elsewhere would be written raw too, so callers must not
        // pass one.
        case Json::value_t::binary: {
            const auto& digits = v.get_binary();
            out.append(digits.begin(), digits.end());
            return;
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
    }
}

}  // namespace

// The second argument only names the source in the message: _read_exact passes the file name,
// read_json_file the whole path.
void require_utf8(std::string_view text, std::string_view what) {
    if (!base::valid_utf8(text)) {
        throw DecodeError(std::string(what) + " is not valid UTF-8");
    }
}

namespace {

// The text between `from` and the next `until` (or the end) of `message`, or "" without `from`.
std::string _between(std::string_view message, std::string_view from, std::string_view until) {
    const auto at = message.find(from);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = message.substr(at + from.size());
    return std::string(rest.substr(0, rest.find(until)));
}

// A token of the reader's vocabulary in the program's words.
std::string _token_words(std::string_view token, std::string_view context) {
    if (token == "string literal")
        return context == "object key" ? "a key in double quotes" : "a text in double quotes";
    if (token == "':'") return "a ':' after the key";
    if (token == "'}'") return "a ',' before the next member or the '}' that closes the object";
    if (token == "']'") return "a ',' before the next item or the ']' that closes the list";
    if (token == "'[', '{', or a literal" || token == "value")
        return "a value (a text in double quotes, a number, true, false, null, a list or an "
               "object)";
    // The reader expects this when more text follows a complete document, as in "1 2".
    if (token == "end of input") return "the end of the file, the document being complete";
    // A token not listed above passes through in the reader's own words, so the message still says
    // something useful.
    return std::string(token);
}

// What the reader met, in the program's words.
std::string _found_words(std::string_view token) {
    if (token == "end of input") return "the end of the file";
    if (token == "number literal") return "a number";
    if (token == "string literal") return "a text";
    if (token == "true literal") return "true";
    if (token == "false literal") return "false";
    if (token == "null literal") return "null";
    // Punctuation tokens such as '}' arrive already quoted, and a second pair of quotes would be
    // added below.
    if (token.size() >= 2 && token.front() == '\'') return std::string(token);
    return "'" + std::string(token) + "'";
}

// The reader's report of a syntax error ("[json.exception.parse_error.101] parse error at line 3,
// column 12: syntax error while parsing value - invalid literal; last read: '\"title\": x'")
// retold: "line 3, column 12: expected a value (...), found 'x'".
std::string _describe(std::string_view text, const std::string& message) {
    // A file with nothing but JSON white space is answered first, so the message can say that it
    // is empty instead of naming a missing value.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return "the file is empty: expected a JSON document";
    std::string where = _between(message, "at line ", ":");
    where = where.empty() ? std::string("at the start") : "line " + where;
    const std::string context = _between(message, "while parsing ", " - ");
    const std::string problem = _between(message, " - ", ";");
    const std::string last = _between(message, "last read: '", "'");
    std::string expected = _between(message, "; expected ", "\n");
    // Keeps only the expected token if the last-read part comes after it in the message.
    if (const auto cut = expected.find("; last read"); cut != std::string::npos)
        expected.erase(cut);
    std::string found;
    if (problem.rfind("unexpected ", 0) == 0) {
        // 11 is the length of "unexpected ". From "unexpected end of input" the token "end of
        // input" remains, which becomes "the end of the file".
        found = _found_words(problem.substr(11));
    } else if (!last.empty()) {
        // The piece of the last token that went wrong, without the structure read before it.
        const auto start = last.find_last_of(" \t\r\n{[,:\"");
        // From "title": x the last separator is the space, which leaves x. When the text ends in a
        // separator the piece is empty, and the ", found" part is dropped.
        std::string piece = start == std::string::npos ? last : last.substr(start + 1);
        // A backslash takes priority, so that a bad escape is shown whole: a last token of "a\q
        // gives \q and not a\q.
        if (const auto slash = last.rfind('\\'); slash != std::string::npos)
            piece = last.substr(slash);
        if (!piece.empty()) found = "'" + piece + "'";
    }
    std::string wanted;
    if (problem.find("missing closing quote") != std::string::npos) {
        wanted = "a '\"' that closes the text";
        found.clear();
    } else if (problem.find("control character") != std::string::npos) {
        wanted = "a control character inside a text to be written as an escape, such as \\n";
        found.clear();
    } else if (problem.find("after backslash") != std::string::npos ||
               problem.find("\\u") != std::string::npos) {
        wanted = "an escape such as \\n, \\\" or \\u00e9 after the backslash";
    } else if (problem.rfind("invalid number", 0) == 0) {
        wanted = "a number";
    } else if (!expected.empty()) {
        wanted = _token_words(expected, context);
    } else {
        wanted = _token_words("value", context);
    }
    return where + ": expected " + wanted + (found.empty() ? "" : ", found " + found);
}

}  // namespace

Json parse_json(std::string_view text) {
    // nlohmann's reader skips a byte-order mark silently, so it has to be refused before parsing.
    // substr shortens its range for texts under three bytes, so an empty text passes on to the
    // reader.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw JsonSyntaxError(
            "line 1, column 1: expected a JSON document, found a byte-order mark (save the file "
            "as UTF-8 without one)");
    }
    Json result;
    // The second argument turns exceptions on, so that a syntax error arrives below with its
    // message and position.
    DigitKeepingSax sax(result, true);
    try {
        // Parsing is strict by default: text after the complete document is an error.
        Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const Json::exception& e) {
        throw JsonSyntaxError(_describe(text, e.what()));
    }
    // With an empty message, _describe finds no position and reports "at the start: expected a
    // value".
    if (sax.is_errored()) throw JsonSyntaxError(_describe(text, ""));
    return result;
}

Json parse_json(std::string_view text, const std::filesystem::path& file) {
    try {
        return parse_json(text);
    } catch (const JsonSyntaxError& fault) {
        // Rebuilds the error from its detail with the file added, so that the position and wording
        // stay the same.
        throw JsonSyntaxError(file, fault.detail());
    }
}

// The result has no final line end, and write_json_file adds none.
std::string dump_json(const Json& value, std::string_view line_end) {
    std::string out;
    _dump(out, value, 0, line_end);
    return out;
}

std::string_view platform_line_end() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

Json read_json_file(const std::filesystem::path& path) {
    // Binary mode keeps the stored bytes as they are, without line-end translation on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot open", path,
                                                std::error_code(errno, std::generic_category()));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::make_error_code(std::errc::io_error));
    }
    // Checking the encoding before parsing makes bad bytes a DecodeError and not a syntax error.
    require_utf8(text, path.string());
    return parse_json(text, path);
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
    // Flushed sibling and rename; an existing file keeps its permission bits (and a linked file
    // stays linked), a new one gets the usual 0666 less the umask.
    base::atomic_replace(path, dump_json(value, platform_line_end()));
}

// Null, false, zero, and empty texts, lists and objects count as not set. A NaN counts as set,
// because it compares unequal to 0.0.
bool is_set(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        case Json::value_t::binary:
            // A binary value from parse_json holds an integer too long for 64 bits, which cannot
            // be zero.
            return true;
    }
    return true;
}

// A missing key and a value that is not an object both give the shared null, so lookups can be
// nested without checks between them. A key that holds null looks the same as a missing one.
// Otherwise the reference points into `object` and is valid only as long as that element is, so
// the result must not be kept from a temporary.
const Json& member(const Json& object, std::string_view key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}

}  // namespace ostrel::notebook
