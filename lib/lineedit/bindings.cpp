/*
 * Stores key bindings and looks them up newest first, so a later one wins for the same key.
 */
#include <utility>

#include "lineedit/lineedit.hpp"

namespace lineedit {

void KeyBindings::add(std::string key, Action action, Condition condition) {
    bindings_.push_back({std::move(key), std::move(action), std::move(condition)});
}

const KeyBinding* KeyBindings::find(const Key& key, const Input& input) const {
    if (bindings_.empty()) return nullptr;
    const std::string name = key_name(key);
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->key != name) continue;
        // A binding without a condition always applies; a false condition lets an older binding
        // match.
        if (!it->condition || it->condition(input)) return &*it;
    }
    return nullptr;
}

}  // namespace lineedit
