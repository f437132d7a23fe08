#include "base/json.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace base {

namespace fs = std::filesystem;

bool parse_json(std::string_view text, Json& out) {
    if (!valid_utf8(text)) throw InvalidUtf8Error("not valid UTF-8 text");
    // A byte-order mark is not JSON text (Python's reader refuses it too).
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
}

StateReadResult read_state(const fs::path& path, Json defaults) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return {std::move(defaults), StateRead::missing};
    auto content = read_file(path);
    if (!content) return {std::move(defaults), StateRead::unreadable};
    Json value;
    try {
        if (!parse_json(*content, value)) return {std::move(defaults), StateRead::invalid};
    } catch (const InvalidUtf8Error&) {
        throw InvalidUtf8Error(path.string() + " is not valid UTF-8 text");
    }
    return {std::move(value), StateRead::ok};
}

Json read_state_json(const fs::path& path, Json defaults) {
    return read_state(path, std::move(defaults)).value;
}

namespace {

// True when `path` holds something a save would lose: a file that exists but is not JSON.
bool _holds_unparseable(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    auto content = read_file(path);
    if (!content) return true;
    try {
        Json ignored;
        return !parse_json(*content, ignored);
    } catch (const InvalidUtf8Error&) {
        return true;
    }
}

void _prepare(const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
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

std::string dump_state(const Json& value) { return value.dump(2, ' ', true); }

namespace {

void _dump_line(const Json& value, std::string& out) {
    if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.append(", ");
            first = false;
            out.append(Json(it.key()).dump(-1, ' ', true));
            out.append(": ");
            _dump_line(it.value(), out);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.append(", ");
            first = false;
            _dump_line(item, out);
        }
        out.push_back(']');
    } else {
        out.append(value.dump(-1, ' ', true));
    }
}

}  // namespace

std::string dump_line(const Json& value) {
    std::string out;
    _dump_line(value, out);
    return out;
}

}  // namespace base
