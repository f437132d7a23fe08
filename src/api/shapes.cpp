// Reading the service's answers: fields under either spelling, timestamps, run states, sizes and
// dataset rows.

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "api/api.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "kaggle/client.hpp"

namespace ostrel::api {

// Turns the service's loosely shaped JSON answers into typed rows and run states, and turns those
// rows back into JSON for output. Fields with two spellings go through _sdk, which takes the first
// name that is present and not null, and otherwise the default. Every state word passes through
// _normalise_text, so _parse_status and the is_terminal overloads work on the same vocabulary. The
// functions keep no state between calls and can be used in any order. The to_json methods at the
// end fix the key names that readers of the output see.
Json _sdk(const Json& obj, std::initializer_list<std::string_view> names,
          const Json& default_value) {
    if (!obj.is_object()) return default_value;
    for (std::string_view name : names) {
        auto it = obj.find(name);
        if (it != obj.end() && !it->is_null()) return *it;
    }
    return default_value;
}

// Null and the empty string both mean no timestamp. Other strings pass through unchanged, with no
// check that they are dates, and a non-string value becomes its one-line JSON text.
std::optional<std::string> _iso_or_none(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.empty()) return std::nullopt;
        return text;
    }
    return base::dump_line(value);
}

// --- run states --------------------------------------------------------------------------------

namespace {

// An exact comparison, so the key must already be lower case with its separators settled;
// _normalise_text sees to that before it calls.
std::optional<std::string_view> _alias(const std::string& key) {
    for (const auto& [form, state] : detail::STATUS_ALIASES) {
        if (form == key) return state;
    }
    return std::nullopt;
}

std::string _replace_all(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    return text;
}

std::string _without(const std::string& text, char drop) {
    std::string out;
    for (char c : text) {
        if (c != drop) out.push_back(c);
    }
    return out;
}

// Reduces the many spellings of a state to one word, and the order of the steps matters. For
// example " Status.RUNNING " is stripped and lowered to "status.running", then cut after the last
// dot to "running", and only then looked up.
std::string _normalise_text(std::string_view raw) {
    std::string text = base::lower(base::strip(raw));
    // Only the part after the last dot counts. A text that ends in a dot leaves nothing, which the
    // next line turns into "unknown".
    if (auto dot = text.rfind('.'); dot != std::string::npos) text = text.substr(dot + 1);
    if (text.empty()) return "unknown";
    std::string key = _replace_all(_replace_all(std::move(text), '-', '_'), ' ', '_');
    // The service's enumeration names may carry their type as a prefix
    // ("KERNEL_WORKER_STATUS_RUNNING"); the member name is the state.
    constexpr std::string_view prefix = "kernel_worker_status_";
    // This runs after hyphens and spaces have become underscores, since the prefix is spelled with
    // them. The strict comparison keeps a word that is the bare prefix from being erased to
    // nothing.
    if (key.size() > prefix.size() && base::starts_with(key, prefix)) key.erase(0, prefix.size());
    if (auto state = _alias(key)) return std::string(*state);
    // A second lookup without underscores lets one table entry serve spellings that differ only in
    // where the words are split.
    std::string compact = _without(key, '_');
    if (auto state = _alias(compact)) return std::string(*state);
    // The fallback for cancel wordings that the alias table lacks, so it must follow both lookups.
    // Unless an alias matches first, "user_cancel_request" gives "cancelling" and
    // "cancelled_by_user" gives "cancelled".
    if (compact.find("cancel") != std::string::npos) {
        return compact.find("request") != std::string::npos ? "cancelling" : "cancelled";
    }
    // An unrecognised state is passed on with its underscores rather than folded into "unknown",
    // so a new service state stays visible to the user.
    return key;
}

}  // namespace

std::string _normalise_state(const Json& value) {
    if (value.is_null()) return "unknown";
    if (value.is_string()) return _normalise_text(value.get_ref<const std::string&>());
    return _normalise_text(base::dump_line(value));
}

std::string _normalise_state(std::string_view value) { return _normalise_text(value); }
std::string _normalise_state(const std::string& value) { return _normalise_text(value); }
// The null check has to come first, because building a string_view from a null pointer is
// undefined.
std::string _normalise_state(const char* value) {
    return value == nullptr ? std::string("unknown") : _normalise_text(value);
}

namespace {
bool _terminal_word(const std::string& state) {
    for (std::string_view s : TERMINAL_STATES) {
        if (s == state) return true;
    }
    return false;
}
}  // namespace

// Each overload normalises before comparing, so callers may pass the service's raw spelling as
// well as a word already stored in RunStatus.
bool is_terminal(const Json& state) { return _terminal_word(_normalise_state(state)); }
bool is_terminal(std::string_view state) { return _terminal_word(_normalise_state(state)); }
bool is_terminal(const std::string& state) { return _terminal_word(_normalise_state(state)); }
bool is_terminal(const char* state) { return _terminal_word(_normalise_state(state)); }

RunStatus _parse_status(const Json& raw) {
    RunStatus out;
    out.run_time = nullptr;
    // An answer that is no object says nothing about the run, so it is "unknown", unlike {}, which
    // is read as queued below.
    if (!raw.is_object()) {
        out.status = "unknown";
        return out;
    }
    // Kaggle leaves out a field at its default, and the default state (the enumeration's zero) is
    // QUEUED: an answer without "status", {} included, is a queued run.
    auto status = raw.find("status");
    // Looked up directly and not through _sdk, which would treat null like a missing field: an
    // absent status is "queued", while an explicit null becomes "unknown".
    out.status = status == raw.end() ? std::string("queued") : _normalise_state(*status);
    Json failure = _sdk(raw, {"failureMessage", "failure_message"}, "");
    // A literal false counts as no failure and leaves the field untouched. Other non-string
    // values, such as an object with details, are kept as one-line JSON.
    if (failure.is_string()) {
        out.failure = failure.get<std::string>();
    } else if (!(failure.is_boolean() && !failure.get<bool>())) {
        out.failure = base::dump_line(failure);
    }
    Json run_time = _sdk(raw, {"runningDuration", "running_duration"});
    out.run_time = run_time;
    return out;
}

Json RunStatus::to_json() const {
    Json j = Json::object();
    j["status"] = status;
    j["failure"] = failure;
    j["run_time"] = run_time;
    // The key is left out when there is no elapsed time, while the other three are written each
    // time.
    if (elapsed) j["elapsed"] = *elapsed;
    return j;
}

// --- sizes and dataset rows ---------------------------------------------------------------------

std::string _fmt_size(double n) {
    static constexpr std::array<const char*, 5> units{"B", "KB", "MB", "GB", "TB"};
    char buf[64];
    for (const char* unit : units) {
        // Each pass moves up one unit: 1536 is not below 1024, so it becomes 1.5 and prints as
        // "1.5 KB".
        if (n < 1024) {
            std::snprintf(buf, sizeof buf, "%.1f %s", n, unit);
            return buf;
        }
        n /= 1024;
    }
    // Reached after five divisions, so n now counts petabytes. There is no larger unit, and bigger
    // sizes just show a larger number here.
    std::snprintf(buf, sizeof buf, "%.1f PB", n);
    return buf;
}

// A float keeps its fraction, and other values must be readable by json_int. Anything it does not
// take throws, and the message quotes the value.
std::string _fmt_size(const Json& n) {
    if (n.is_number_float()) return _fmt_size(n.get<double>());
    if (auto whole = kaggle::json_int(n)) return _fmt_size(static_cast<double>(*whole));
    throw std::invalid_argument("a size must be a number, not " + base::dump_line(n));
}

namespace {
// A field read without the bridge. Kaggle leaves out a field at its default, so an absent one is
// the empty text.
Json _direct_field(const Json& record, std::string_view name) {
    // Unlike _sdk, this returns a field that is present but null as null; only a missing field
    // gives the empty text.
    if (record.is_object()) {
        auto it = record.find(name);
        if (it != record.end()) return *it;
    }
    return "";
}

// Strings are taken as they are because dumping them would add quotes and escapes.
std::string _as_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : base::dump_line(value);
}
}  // namespace

// A missing size counts as 0 and shows as "0.0 B", and a missing date shows as a dash. The
// exception _fmt_size throws for an unusable size is not caught here and reaches the caller.
DatasetRow _fmt_dataset(const Json& d) {
    DatasetRow row;
    row.ref = _as_text(_direct_field(d, "ref"));
    row.title = _as_text(_direct_field(d, "title"));
    row.size = _fmt_size(_sdk(d, {"total_bytes", "totalBytes"}, 0));
    row.last_update = _as_text(_sdk(d, {"last_updated", "lastUpdated"}, "—"));
    return row;
}

Json DatasetRow::to_json() const {
    Json j = Json::object();
    j["ref"] = ref;
    j["title"] = title;
    j["size"] = size;
    j["last_update"] = last_update;
    return j;
}

Json DatasetFileRow::to_json() const {
    Json j = Json::object();
    j["name"] = name;
    j["size"] = size;
    return j;
}

Json DatasetCensus::to_json() const {
    Json j = Json::object();
    j["files"] = files;
    j["dirs"] = dirs;
    j["bytes"] = bytes;
    return j;
}

namespace {
// An unset value becomes null, so the key stays in the output and readers need not test for its
// presence.
Json _opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json KernelListRow::to_json() const {
    Json j = Json::object();
    j["ref"] = ref;
    j["title"] = title;
    j["language"] = _opt(language);
    j["type"] = _opt(type);
    j["last_run"] = _opt(last_run);
    return j;
}

Json KernelRowDetail::to_json() const {
    Json j = Json::object();
    j["machine_shape"] = _opt(machine_shape);
    j["last_run"] = _opt(last_run);
    return j;
}

Json PushResult::to_json() const {
    Json j = Json::object();
    j["ref"] = ref;
    j["folder"] = folder;
    j["version"] = version;
    j["url"] = _opt(url);
    // Set to an array before the loop, so a push with nothing refused gives [] and not null.
    j["refused"] = Json::array();
    for (const Refused& item : refused) j["refused"].push_back(item.to_json());
    return j;
}

Json PushResult::Refused::to_json() const { return Json{{"kind", kind}, {"name", name}}; }

}  // namespace ostrel::api
