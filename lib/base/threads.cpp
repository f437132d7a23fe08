#include "base/threads.hpp"

#include <pthread.h>

#include <map>
#include <mutex>

namespace base {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, int, std::less<>> live;
};

Registry& _registry() {
    // Never destroyed: detached threads may still unregister while the process exits.
    static auto* r = new Registry;
    return *r;
}

void _enter(const std::string& name) {
    auto& r = _registry();
    std::lock_guard guard(r.lock);
    ++r.live[name];
}

void _leave(const std::string& name) {
    auto& r = _registry();
    std::lock_guard guard(r.lock);
    auto it = r.live.find(name);
    if (it != r.live.end() && --it->second <= 0) r.live.erase(it);
}

// The thread body: named, registered until `fn` returns, nothing escapes.
std::thread _start(std::string name, std::function<void()> fn) {
    // Registered before the thread exists, so a count taken right after the spawn includes it.
    _enter(name);
    try {
        return std::thread([name, fn = std::move(fn)]() {
            struct Leave {
                const std::string& name;
                ~Leave() { _leave(name); }
            } leave{name};
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            try {
                fn();
            } catch (...) {
                // A background thread has nobody to report to; its owner sees the effect instead.
            }
        });
    } catch (...) {
        _leave(name);
        throw;
    }
}

}  // namespace

void spawn_named(std::string name, std::function<void()> fn) {
    _start(std::move(name), std::move(fn)).detach();
}

std::thread spawn_named_joinable(std::string name, std::function<void()> fn) {
    return _start(std::move(name), std::move(fn));
}

int live_threads(std::string_view name) {
    auto& r = _registry();
    std::lock_guard guard(r.lock);
    auto it = r.live.find(name);
    return it == r.live.end() ? 0 : it->second;
}

}  // namespace base
