#pragma once
// A value and the lock that guards it, in one object: the value is reached only with the lock held.
//
//   base::Guarded<State> state;
//   state.with([](State& s) { s.count += 1; });   // a locked change
//   State copy = state.snapshot();                // a copy to read without the lock
//   { auto s = state.lock(); s->count = 0; }      // a longer locked stretch

#include <mutex>
#include <utility>

namespace base {

template <class T>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // A copy taken under the lock.
    T snapshot() const {
        std::lock_guard guard(mu_);
        return value_;
    }

    // Replaces the value under the lock.
    void set(T value) {
        std::lock_guard guard(mu_);
        value_ = std::move(value);
    }

    // Calls `fn` with the value while holding the lock; returns what `fn` returns.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard guard(mu_);
        return std::forward<F>(fn)(value_);
    }
    template <class F>
    decltype(auto) with(F&& fn) const {
        std::lock_guard guard(mu_);
        return std::forward<F>(fn)(std::as_const(value_));
    }

    // The value with the lock held until the returned handle goes away.
    template <class V>
    class Locked {
      public:
        Locked(std::mutex& mu, V& value) : guard_(mu), value_(&value) {}
        V* operator->() const { return value_; }
        V& operator*() const { return *value_; }

      private:
        std::unique_lock<std::mutex> guard_;
        V* value_;
    };
    Locked<T> lock() { return Locked<T>(mu_, value_); }
    Locked<const T> lock() const { return Locked<const T>(mu_, value_); }

  private:
    mutable std::mutex mu_;
    T value_;
};

}  // namespace base
