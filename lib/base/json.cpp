/*
 * Reads and writes JSON state files and produces their exact text. Reading goes from file bytes
 * through parse_json to a result that says whether the value or the defaults came back. Writing
 * first sets aside an existing file that does not parse, then hands the text from dump_state to an
 * atomic replace. Both dump forms share one recursive writer, which formats strings and floats
 * itself and leaves the other scalars to the JSON library.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "base/utf8_detail.hpp"

namespace base {

namespace fs = std::filesystem;

bool parse_json(std::string_view text, Json& out) {
    if (!valid_utf8(text)) throw InvalidUtf8Error("not valid UTF-8 text");
    // A byte-order mark is not JSON text (Python's reader refuses it too).
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    // Parsed into a local first, so `out` keeps its old value on every failure. With exceptions
    // off, a syntax error comes back as a discarded value.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
}

StateReadResult read_state(const fs::path& path, Json defaults) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // An error from the status call itself, such as a folder that may not be searched, also counts
    // as missing.
    if (ec || !fs::exists(st)) return {std::move(defaults), StateRead::missing};
    auto content = read_file(path);
    if (!content) return {std::move(defaults), StateRead::unreadable};
    Json value;
    try {
        if (!parse_json(*content, value)) return {std::move(defaults), StateRead::invalid};
    } catch (const InvalidUtf8Error&) {
        // Thrown again because parse_json sees only bytes and cannot name the file.
        throw InvalidUtf8Error(path.string() + " is not valid UTF-8 text");
    }
    return {std::move(value), StateRead::ok};
}

namespace {

// True when `path` holds something a save would lose: a file that exists but is not JSON.
bool _holds_unparseable(const fs::path& path) {
    std::error_code ec;
    // A missing path or a folder stops here: there is no file content to keep.
    if (!fs::is_regular_file(path, ec)) return false;
    auto content = read_file(path);
    // Content that cannot be read cannot be shown to be JSON, so it counts as worth keeping.
    if (!content) return true;
    try {
        Json ignored;
        return !parse_json(*content, ignored);
    } catch (const InvalidUtf8Error&) {
        return true;
    }
}

void _prepare(const fs::path& path) {
    // A bare file name has an empty parent, which is no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Must come before the replace, after which the old content is gone from `path`.
    if (_holds_unparseable(path)) keep_bad_copy(path);
}

}  // namespace

void write_state(const fs::path& path, const Json& value) {
    _prepare(path);
    atomic_replace(path, dump_state(value));
}

void write_state(const fs::path& path, const Json& value, fs::perms mode) {
    _prepare(path);
    atomic_replace(path, dump_state(value), mode);
}

// Takes the shortest round-trip digits from to_chars in scientific form, then places the decimal
// point itself. 1234.5 arrives as "1.2345e+03": digits "12345" and exponent 3, so four digits go
// before the point.
std::string float_repr(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no such numbers
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_at = sci.find('e');
    // Kept apart from the digits, so that zeros can be put between them; -0.0 keeps its sign this
    // way.
    std::string sign;
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c == '-') {
            sign = "-";
        } else if (c != '.') {
            digits.push_back(c);
        }
    }
    int exp = 0;
    // from_chars accepts a minus but not a plus, so a '+' is stepped over.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exp);
    if (exp >= -4 && exp < 16) {
        // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
        if (exp < 0)
            return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        const auto int_len = static_cast<std::size_t>(exp) + 1;
        // Too few digits to reach the point: 100 has the single digit "1" and int_len 3, so two
        // zeros are added, then ".0" to keep it a float.
        if (digits.size() <= int_len) {
            return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
        }
        return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int mag = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    // The exponent has at least two digits, as in "1e-05".
    if (mag < 10) out.push_back('0');
    out += std::to_string(mag);
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto u_escape = [&](unsigned v) {
        out.append("\\u");
        out.push_back(HEX[(v >> 12) & 0xF]);
        out.push_back(HEX[(v >> 8) & 0xF]);
        out.push_back(HEX[(v >> 4) & 0xF]);
        out.push_back(HEX[v & 0xF]);
    };
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b >= 0x20 && b < 0x7F) {
            if (b == '"' || b == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        const auto d = detail::decode_at(text, pos);
        pos += d.length;
        switch (d.cp) {
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (d.cp >= 0x10000) {
                    const unsigned v = static_cast<unsigned>(d.cp) - 0x10000;
                    u_escape(0xD800 + (v >> 10));
                    u_escape(0xDC00 + (v & 0x3FF));
                } else {
                    u_escape(static_cast<unsigned>(d.cp));
                }
        }
    }
    out.push_back('"');
}

namespace {

// A negative `indent` selects the one-line form. `level` is the depth of the line that holds this
// value: children go one deeper, and the closing bracket returns to it.
void _write(const Json& value, std::string& out, int indent, int level) {
    const auto newline = [&](int depth) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * depth), ' ');
    };
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        // Handled before the bracket is written, since the path below would put a line break
        // inside an empty container.
        if (value.empty()) {
            out.append(object ? "{}" : "[]");
            return;
        }
        out.push_back(object ? '{' : '[');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.append(indent >= 0 ? "," : ", ");
            first = false;
            if (indent >= 0) newline(level + 1);
            if (object) {
                append_json_string(out, it.key());
                out.append(": ");
            }
            _write(it.value(), out, indent, level + 1);
        }
        if (indent >= 0) newline(level);
        out.push_back(object ? '}' : ']');
    } else if (value.is_string()) {
        append_json_string(out, value.get_ref<const std::string&>());
    } else if (value.is_number_float()) {
        out.append(float_repr(value.get<double>()));
    } else {
        // Integers, booleans and null reach this line; their text is the same in both forms.
        out.append(value.dump(-1, ' ', true));
    }
}

}  // namespace

std::string dump_state(const Json& value) {
    std::string out;
    _write(value, out, 2, 0);
    return out;
}

std::string dump_line(const Json& value) {
    std::string out;
    _write(value, out, -1, 0);
    return out;
}

}  // namespace base
