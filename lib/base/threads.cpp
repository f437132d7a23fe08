/*
 * Runs functions on named threads and counts the live ones by name in one process-wide map guarded
 * by a mutex. Spawning registers the name, starts the thread and returns a handle that shares a
 * stop state and an end event with it. When the function returns or throws, the thread unregisters
 * its name and then sets the event, which the bounded join waits on.
 */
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
    // The last thread of a name removes the entry, so names no longer in use do not pile up in the
    // map.
    if (it != r.live.end() && --it->second <= 0) r.live.erase(it);
}

// The thread body: named, registered until `fn` returns, nothing escapes; `ended` set last.
std::thread _start(std::string name, std::function<void()> fn, std::shared_ptr<Event> ended) {
    // Registered before the thread exists, so a count taken right after the spawn includes it.
    _enter(name);
    try {
        // The thread gets its own copy of `name`; the handler below still needs the original when
        // the thread cannot be started.
        return std::thread([name, fn = std::move(fn), ended = std::move(ended)]() {
            struct Leave {
                const std::string& name;
                Event* ended;
                // Unregisters before setting the event, so whoever sees the event set no longer
                // finds this thread in live_threads().
                ~Leave() {
                    _leave(name);
                    ended->set();
                }
            } leave{name, ended.get()};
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

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread terminates the process, so the old thread is let
        // go first.
        if (thread_.joinable()) {
            stop_.request_stop();
            thread_.detach();
        }
        stop_ = std::move(other.stop_);
        ended_ = std::move(other.ended_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (!thread_.joinable()) return;
    stop_.request_stop();
    thread_.detach();
}

bool NamedThread::request_stop() { return stop_.request_stop(); }

void NamedThread::join() {
    if (thread_.joinable()) thread_.join();
}

bool NamedThread::join_for(double seconds) {
    if (!thread_.joinable()) return true;
    const int fd = ended_->fd();
    // The wait's result is ignored: the event is asked again below, so a thread that ends right at
    // the time-out is still joined.
    if (!ended_->is_set()) wait_readable(&fd, 1, seconds);
    if (ended_->is_set()) {
        thread_.join();
        return true;
    }
    thread_.detach();
    return false;
}

void NamedThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

NamedThread spawn_named_thread(std::string name, std::function<void(std::stop_token)> fn) {
    NamedThread t;
    // A default handle has no stop state; the token taken below needs a real one.
    t.stop_ = std::stop_source();
    t.ended_ = std::make_shared<Event>();
    t.thread_ = _start(
        std::move(name), [fn = std::move(fn), token = t.stop_.get_token()] { fn(token); },
        t.ended_);
    return t;
}

int live_threads(std::string_view name) {
    auto& r = _registry();
    std::lock_guard guard(r.lock);
    auto it = r.live.find(name);
    return it == r.live.end() ? 0 : it->second;
}

}  // namespace base
