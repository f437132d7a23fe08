/*
 * Answers lookups from a mutex-guarded table of overrides first and from getenv second. A table
 * entry holding nullopt hides the real variable, while a missing entry lets it show through.
 * ScopedEnv notes what the table held for a name before its own first change and puts that back in
 * its destructor.
 */
#include "base/env.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace base {

namespace {

struct Overrides {
    std::mutex lock;
    std::map<std::string, std::optional<std::string>, std::less<>> values;
};

Overrides& _overrides() {
    // Never destroyed: daemon threads may read the environment while the process exits.
    static auto* o = new Overrides;
    return *o;
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
    {
        auto& o = _overrides();
        std::lock_guard guard(o.lock);
        // The value is copied while the lock is held. A nullopt entry also returns here, so getenv
        // is not asked.
        if (auto it = o.values.find(name); it != o.values.end()) return it->second;
    }
    const std::string key(name);
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
    return std::nullopt;
}

void env_override(std::string_view name, std::optional<std::string> value) {
    auto& o = _overrides();
    std::lock_guard guard(o.lock);
    o.values.insert_or_assign(std::string(name), std::move(value));
}

void env_drop_override(std::string_view name) {
    auto& o = _overrides();
    std::lock_guard guard(o.lock);
    if (auto it = o.values.find(name); it != o.values.end()) o.values.erase(it);
}

void env_clear_overrides() {
    auto& o = _overrides();
    std::lock_guard guard(o.lock);
    o.values.clear();
}

ScopedEnv& ScopedEnv::set(std::string_view name, std::optional<std::string> value) {
    bool seen = false;
    // Just the first change of a name is recorded: after set("A", "1") and set("A", "2"), the
    // destructor restores what stood before "1".
    for (const auto& s : saved_) seen = seen || s.name == name;
    if (!seen) {
        auto& o = _overrides();
        std::lock_guard guard(o.lock);
        auto it = o.values.find(name);
        if (it == o.values.end()) {
            saved_.push_back({std::string(name), false, std::nullopt});
        } else {
            saved_.push_back({std::string(name), true, it->second});
        }
    }
    // The guard above ended with its block; env_override locks the same non-recursive mutex and
    // would deadlock under it.
    env_override(name, std::move(value));
    return *this;
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->had_override) {
            env_override(it->name, it->value);
        } else {
            env_drop_override(it->name);
        }
    }
}

}  // namespace base
