// Parameter values and the per-invocation default map.

#include <stdexcept>
#include <string>

#include "clikit/clikit.hpp"

namespace clikit {

namespace {

// Asking for the wrong kind is a caller's mistake, hence logic_error. Being noreturn, it lets the
// accessors end on this call without a return of their own.
[[noreturn]] void _wrong_kind(const char* wanted) {
    throw std::logic_error(std::string("clikit::Value does not hold ") + wanted);
}

}  // namespace

bool Value::as_bool() const {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    _wrong_kind("a flag");
}

std::int64_t Value::as_int() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
    _wrong_kind("an integer");
}

const std::string& Value::as_text() const {
    if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
    _wrong_kind("a text");
}

const std::vector<std::string>& Value::as_list() const {
    if (const auto* l = std::get_if<std::vector<std::string>>(&v_)) return *l;
    _wrong_kind("a list");
}

// Null becomes nullopt, but a value of another kind still throws through as_bool(), so a mismatch
// is not mistaken for "not given".
std::optional<bool> Value::opt_bool() const {
    if (is_null()) return std::nullopt;
    return as_bool();
}

std::optional<std::int64_t> Value::opt_int() const {
    if (is_null()) return std::nullopt;
    return as_int();
}

std::optional<std::string> Value::opt_text() const {
    if (is_null()) return std::nullopt;
    return as_text();
}

std::string Value::display() const {
    if (is_bool()) return as_bool() ? "true" : "false";
    if (is_int()) return std::to_string(as_int());
    if (is_text()) return as_text();
    if (is_list()) {
        std::string out;
        for (const std::string& item : as_list()) {
            // The separator goes in front of an item once there is text before it, so "a" and "b"
            // give "a, b" with nothing trailing.
            if (!out.empty()) out += ", ";
            out += item;
        }
        return out;
    }
    // What is left is null, shown as empty text.
    return {};
}

// Finds or creates: an unknown word gets an empty map, so nested defaults can be filled in one
// chain of calls. find_child() is the lookup that adds nothing.
DefaultMap& DefaultMap::child(const std::string& word) {
    for (auto& [key, map] : children_) {
        if (key == word) return map;
    }
    children_.emplace_back(word, DefaultMap{});
    return children_.back().second;
}

// Replaces the value of a name already present, which keeps one entry per name and lets find()
// stop at its first match.
void DefaultMap::set(const std::string& param_name, Value value) {
    for (auto& [key, v] : values_) {
        if (key == param_name) {
            v = std::move(value);
            return;
        }
    }
    values_.emplace_back(param_name, std::move(value));
}

const DefaultMap* DefaultMap::find_child(std::string_view word) const {
    for (const auto& [key, map] : children_) {
        if (key == word) return &map;
    }
    return nullptr;
}

// The pointer refers to the entry held in this map, and nullptr means no default was set, which
// differs from a default that holds null.
const Value* DefaultMap::find(std::string_view param_name) const {
    for (const auto& [key, v] : values_) {
        if (key == param_name) return &v;
    }
    return nullptr;
}

}  // namespace clikit
